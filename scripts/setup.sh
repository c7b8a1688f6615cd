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
  certbot pebble openssl curl                    # HTTPS: the ACME client, a private authority
  socat iproute2                                 # the Windows tests' way to the test server
  dpkg-dev lintian                               # the Debian packages and their check
  ansible ansible-lint                           # the fleet role and its tests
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
  # It goes again however the installation ends (an error, Ctrl-C, a kill
  # other than -9); one that was there before is the machine's and stays.
  policy=/usr/sbin/policy-rc.d
  if [ ! -e "$policy" ] && [ ! -L "$policy" ]; then
    trap 'rm -f "$policy"' EXIT
    trap 'exit 130' INT
    trap 'exit 143' TERM HUP
    printf '#!/bin/sh\nexit 101\n' > "$policy.dornis-tmp"
    chmod 755 "$policy.dornis-tmp"
    mv -f "$policy.dornis-tmp" "$policy"
  fi
  own_policy=$(trap -p EXIT)
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  if [ -n "$own_policy" ]; then
    rm -f "$policy"
    trap - EXIT INT TERM HUP
  fi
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
