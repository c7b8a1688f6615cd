#!/bin/bash
# Builds Dornis for 64-bit Windows on Debian 12 (as root): installs what is
# missing, builds the Windows dependencies once into a cache that later runs
# reuse, then builds build-windows/ and packs build-windows/dornis-windows.zip.
#
#   bash scripts/build-windows.sh
#
# The dependencies, cross-compiled with MinGW-w64 into $DORNIS_WINDOWS_CACHE
# (default /var/cache/dornis-windows):
#   GoogleTest            from Debian's /usr/src/googletest
#   MariaDB Connector/C   the libmariadb/ part of Debian's mariadb source
#                         package, static, TLS through Schannel, with the
#                         authentication plugins MySQL 8 servers ask for
#                         linked in
set -eu
cd "$(dirname "$0")/.."
ROOT=$PWD
CACHE=${DORNIS_WINDOWS_CACHE:-/var/cache/dornis-windows}
PREFIX=$CACHE/prefix
TOOLCHAIN=$ROOT/cmake/mingw-w64-x86_64.cmake
JOBS=${DORNIS_JOBS:-$(nproc)}

PACKAGES=(
  cmake ninja-build                     # the build
  g++-mingw-w64-x86-64-posix            # MinGW-w64 GCC with std::thread
  wine wine64                           # runs the tests and gtest's discovery
  locales                               # zh_CN.UTF-8, wine's code page 936
  libgtest-dev                          # GoogleTest's sources
  nsis                                  # the installer (its 64-bit stubs too)
  xvfb                                  # a display for the window's tests
)

log() { echo "build-windows: [${SECONDS}s] $*" >&2; }

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' ||
    missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    log "run as root to install: ${missing[*]}"
    exit 1
  fi
  log "installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
mkdir -p "$CACHE" "$PREFIX"

# GoogleTest, static, for the cross compiler.
build_gtest() {
  [ -f "$PREFIX/.gtest-done" ] && return
  log "building GoogleTest"
  rm -rf "$CACHE/build-gtest"
  cmake -S /usr/src/googletest -B "$CACHE/build-gtest" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$PREFIX" -DBUILD_GMOCK=OFF -DINSTALL_GTEST=ON >/dev/null
  cmake --build "$CACHE/build-gtest" -j"$JOBS" >/dev/null
  cmake --install "$CACHE/build-gtest" >/dev/null
  rm -rf "$CACHE/build-gtest"
  touch "$PREFIX/.gtest-done"
}

# The source of Debian's mariadb package through a source list of our own,
# so that the system's lists stay as they are (Debian 12 ships no deb-src
# entry). The newest version a security update names may have no source on
# the mirror yet: the versions are tried newest first, or the one pinned in
# DORNIS_MARIADB_VERSION.
fetch_mariadb_source() {
  local apt=$CACHE/apt
  mkdir -p "$apt/lists/partial" "$CACHE/src"
  local mirror
  mirror=$(sed -n 's/^URIs: *\(http[^ ]*debian\)$/\1/p' /etc/apt/sources.list.d/debian.sources \
             2>/dev/null | head -n1)
  mirror=${mirror:-http://deb.debian.org/debian}
  cat >"$apt/sources.list" <<EOF
deb-src $mirror bookworm main
deb-src $mirror bookworm-updates main
deb-src ${mirror}-security bookworm-security main
EOF
  local opts=(-o Dir::Etc::SourceList="$apt/sources.list" -o Dir::Etc::SourceParts=/dev/null
              -o Dir::State::Lists="$apt/lists" -o Dir::Cache="$apt/cache")
  apt-get "${opts[@]}" update -qq >/dev/null
  local versions
  if [ -n "${DORNIS_MARIADB_VERSION:-}" ]; then
    versions=$DORNIS_MARIADB_VERSION
  else
    versions=$(apt-cache "${opts[@]}" showsrc mariadb | sed -n 's/^Version: //p' |
                 sort -r -V -u)
  fi
  local v
  for v in $versions; do
    local upstream=${v#*:}
    upstream=${upstream%%-*}
    if ls "$CACHE/src/mariadb_${upstream}.orig.tar.gz" >/dev/null 2>&1; then
      log "using the Connector/C of mariadb $v (its source is in $CACHE/src)"
      echo "$upstream"
      return
    fi
    log "fetching the source of mariadb $v"
    if (cd "$CACHE/src" && apt-get "${opts[@]}" source --download-only -qq "mariadb=$v" \
          >/dev/null 2>&1); then
      log "using the Connector/C of mariadb $v (the newest version whose source $mirror has)"
      echo "$upstream"
      return
    fi
    # Normal: the index can name a version whose files the mirror has
    # already dropped for a newer one. The next version listed is tried.
    log "mariadb $v is listed but its source is gone from $mirror; trying the next version"
    rm -f "$CACHE/src/mariadb_${upstream}"*
  done
  log "no version of mariadb's source could be fetched"
  exit 1
}

# libmariadb alone: a static library and its headers in $PREFIX.
build_mariadb() {
  [ -f "$PREFIX/.mariadb-done" ] && return
  local upstream
  upstream=$(fetch_mariadb_source)
  local src=$CACHE/src/mariadb-$upstream/libmariadb
  if [ ! -f "$src/CMakeLists.txt" ]; then
    tar -xzf "$CACHE/src/mariadb_${upstream}.orig.tar.gz" -C "$CACHE/src" \
      --wildcards "mariadb-$upstream/libmariadb/*"
  fi
  log "building MariaDB Connector/C $upstream"
  local build=$CACHE/build-mariadb
  cmake -S "$src" -B "$build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DCMAKE_BUILD_TYPE=Release \
    -DWITH_SSL=SCHANNEL -DWITH_CURL=OFF -DWITH_UNIT_TESTS=OFF \
    -DCLIENT_PLUGIN_CACHING_SHA2_PASSWORD=STATIC \
    -DCLIENT_PLUGIN_SHA256_PASSWORD=STATIC \
    -DCLIENT_PLUGIN_CLIENT_ED25519=STATIC \
    -DCLIENT_PLUGIN_DIALOG=STATIC \
    -DCLIENT_PLUGIN_MYSQL_CLEAR_PASSWORD=STATIC >/dev/null
  cmake --build "$build" -j"$JOBS" --target mariadbclient >/dev/null
  # Only the static library is built, so it is placed by hand.
  mkdir -p "$PREFIX/include/mariadb" "$PREFIX/lib"
  cp -r "$src"/include/. "$PREFIX/include/mariadb/"
  cp "$build"/include/*.h "$PREFIX/include/mariadb/"
  cp "$build"/libmariadb/libmariadbclient.a "$PREFIX/lib/"
  rm -rf "$build" "$CACHE/src/mariadb-$upstream"
  echo "$upstream" >"$PREFIX/.mariadb-done"
}

# MariaDB Connector/C's licence text and the Debian version of the source it
# was built from, for the notices the zip and the installer carry.
connector_licence() {
  local doc=$PREFIX/share/doc/mariadb-connector-c
  [ -f "$doc/COPYING.LIB" ] && [ -s "$doc/debian-version" ] && return
  local upstream
  upstream=$(cat "$PREFIX/.mariadb-done")
  mkdir -p "$doc"
  tar -xzf "$CACHE/src/mariadb_${upstream}.orig.tar.gz" -O \
    "mariadb-$upstream/libmariadb/COPYING.LIB" >"$doc/COPYING.LIB"
  local dsc
  dsc=$(ls "$CACHE/src/mariadb_${upstream}"-*.dsc | head -n1)
  sed -n 's/^Version: //p' "$dsc" | head -n1 >"$doc/debian-version"
}

# Dornis's own objects and libraries and a script that links both
# executables from them against a libmariadbclient.a of the user's choice
# (the LGPL lets them change the library they were linked with).
make_relink_kit() {
  local kit=$1
  mkdir -p "$kit"
  cp build-windows/app/CMakeFiles/dornis.dir/Project1_win32.cc.obj \
     build-windows/app/CMakeFiles/dornis-batch.dir/dornis_batch.cc.obj \
     build-windows/app/CMakeFiles/dornis.dir/dornis.rc.res "$kit/"
  cp build-windows/*/libdornis_*.a "$kit/"
  {
    echo '#!/bin/sh'
    echo '# Links dornis.exe and dornis-batch.exe from the files of this folder and'
    echo '# the MariaDB Connector/C static library named as the argument, with'
    echo '# MinGW-w64 (CXX, by default x86_64-w64-mingw32-g++-posix).'
    echo '#   sh relink.sh /path/to/libmariadbclient.a'
    echo 'set -eu'
    echo 'MARIADB=$(realpath "$1")'
    echo 'cd "$(dirname "$0")"'
    echo 'CXX=${CXX:-x86_64-w64-mingw32-g++-posix}'
    local exe obj flags libs
    for exe in dornis dornis-batch; do
      obj=Project1_win32.cc.obj
      [ "$exe" = dornis-batch ] && obj=dornis_batch.cc.obj
      flags=$(awk -v t="build app/$exe.exe:" 'index($0, t) == 1 {f = 1}
                f && /^ *LINK_FLAGS = / {sub(/^ *LINK_FLAGS = /, ""); print; exit}' \
                build-windows/build.ninja)
      libs=$(awk -v t="build app/$exe.exe:" 'index($0, t) == 1 {f = 1}
               f && /^ *LINK_LIBRARIES = / {sub(/^ *LINK_LIBRARIES = /, ""); print; exit}' \
               build-windows/build.ninja)
      libs=$(echo "$libs" | sed -e 's|[^ ]*/libmariadbclient\.a|"$MARIADB"|' \
                                -e 's|[^ ]*/\(libdornis_[a-z0-9_]*\.a\)|\1|g')
      echo "\$CXX $flags -o $exe.exe $obj dornis.rc.res $libs"
    done
  } >"$kit/relink.sh"
}

build_gtest
build_mariadb
connector_licence

log "building Dornis in build-windows/"
cmake -S . -B build-windows -G Ninja -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" \
  -DDORNIS_WINDOWS_DEPS="$PREFIX" -DDORNIS_BUILD_GUI=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-windows -j"$JOBS"

# The executables and the README; never the test servers.
rm -rf build-windows/package build-windows/dornis-windows.zip
mkdir -p build-windows/package/dornis
cp build-windows/app/*.exe README.md build-windows/package/dornis/
# The notices and licence texts of the libraries linked in, and what
# relinking them takes.
cp -r build-windows/licenses build-windows/package/dornis/
make_relink_kit build-windows/package/dornis/relink
(cd build-windows/package && cmake -E tar cf ../dornis-windows.zip --format=zip dornis)
log "made build-windows/dornis-windows.zip"

# The installer: 64-bit, into Program Files, with an uninstaller and a
# Start-menu entry.
rm -f build-windows/dornis-setup.exe
(cd build-windows && cpack -G NSIS -B "$PWD/cpack" >/dev/null)
mv build-windows/cpack/dornis-setup.exe build-windows/dornis-setup.exe
rm -rf build-windows/cpack
log "made build-windows/dornis-setup.exe"
