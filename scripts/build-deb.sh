#!/bin/bash
# Builds the Debian packages from the tree: dornis_<version>_amd64.deb
# (dornis-batch) and dornis-window_<version>_amd64.deb (the window), in
# build-deb/ (or the directory given), with Debian's hardening flags, then
# checks them with lintian when it is installed (an error fails the build).
#
#   bash scripts/build-deb.sh [BUILD_DIR]
#
# Needs what scripts/setup.sh installs (dpkg-dev for the dependencies).
set -eu
cd "$(dirname "$0")/.."
dir=${1:-build-deb}

export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DDORNIS_BUILD_TESTS=OFF \
  -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)" \
  -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" >/dev/null
cmake --build "$dir" -j"$(nproc)" --target dornis-batch dornis dornis_deb_docs
rm -f "$dir"/*.deb
(cd "$dir" && cpack -G DEB >/dev/null)
ls "$dir"/*.deb
if command -v lintian >/dev/null; then
  lintian --fail-on error "$dir"/*.deb
fi
