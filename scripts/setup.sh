#!/bin/bash
# Installs what Dornis needs to build, test and run on Debian 12 (as root),
# then configures and builds it in build/: every target, or only those named.
#
#   bash scripts/setup.sh [TARGET...]
set -eu
cd "$(dirname "$0")/.."

PACKAGES=(
  build-essential cmake ninja-build pkg-config   # the tool chain
  libgtest-dev                                   # GoogleTest
  libmariadb-dev                                 # MariaDB Connector/C
  mariadb-server mariadb-client                  # the tests' private server
  qt6-base-dev qt6-qpa-plugins libgl-dev         # Qt 6 Widgets and its X plugin
  qt6-translations-l10n                          # Qt's own dialogs in Chinese
  fonts-wqy-microhei                             # a font for the Chinese texts
  xvfb xauth                                     # a window without a display
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' ||
    missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "setup: run as root to install: ${missing[*]}" >&2
    exit 1
  fi
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  # The server package must not start a system-wide server of its own.
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
targets=()
for t in "$@"; do targets+=(--target "$t"); done
cmake --build build -j"$(nproc)" "${targets[@]}"
