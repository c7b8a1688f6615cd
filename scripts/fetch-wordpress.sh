#!/bin/bash
# Unpacks WordPress from Debian's package into build/third_party/wordpress,
# the real application the end-to-end test and the benchmark provision from.
# Does nothing when it is there already.
#
#   bash scripts/fetch-wordpress.sh [DEST]
set -eu
cd "$(dirname "$0")/.."

dest=${1:-build/third_party/wordpress}
tree=$dest/usr/share/wordpress
if [ -f "$tree/wp-config-sample.php" ]; then
  exit 0
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# apt-get download needs the package lists; a fresh machine may not have them.
if ! (cd "$work" && apt-get download -qq wordpress 2>/dev/null); then
  apt-get update -qq
  (cd "$work" && apt-get download -qq wordpress)
fi
rm -rf "$dest"
mkdir -p "$dest"
dpkg-deb -x "$work"/wordpress_*.deb "$dest"
echo "fetch-wordpress: $(find "$tree" | wc -l) entries in $tree"
