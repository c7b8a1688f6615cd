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
  libidn2-dev                                    # internationalised host names
  nginx php8.2-fpm php8.2-mysql                  # the tests' private web server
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
  # The server packages (MariaDB, nginx, PHP-FPM) must not start system-wide
  # services of their own: the tests start private ones, and a system nginx
  # would hold port 80. A policy-rc.d that refuses every start does that
  # while they install.
  policy=/usr/sbin/policy-rc.d
  own_policy=0
  if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\nexit 101\n' > "$policy"
    chmod 755 "$policy"
    own_policy=1
  fi
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null || status=$?
  [ "$own_policy" = 1 ] && rm -f "$policy"
  [ "${status:-0}" = 0 ] || exit "$status"
  # Where services start anyway (systemd enables them at the next boot),
  # nginx and PHP-FPM stay off until an operator turns them on.
  if command -v systemctl >/dev/null && [ -d /run/systemd/system ]; then
    systemctl disable --now nginx php8.2-fpm >/dev/null 2>&1 || true
  fi
fi

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
targets=()
for t in "$@"; do targets+=(--target "$t"); done
cmake --build build -j"$(nproc)" "${targets[@]}"
