#!/bin/bash
# Sets up and builds (scripts/setup.sh), then starts the Dornis window.
#
#   bash scripts/run.sh
#
# On its first start the window finds settings for the example it ships:
# Start copies examples/template for each domain into build/example/sites,
# rewrites each site's inc/conn.php and registers the site in the metabase
# build/app/dornis-metabase.txt. Database copying is off in that example.
# Without a display the window runs under Xvfb, where nothing is seen.
set -eu
cd "$(dirname "$0")/.."

bash scripts/setup.sh

settings=build/app/dornis.ini
if [ ! -e "$settings" ]; then
  mkdir -p build/example
  cat > "$settings" <<INI
[quillon]
edit1=$PWD/build/example/sites
edit2=$PWD/examples/template
edit7=test
edit8=www.example.com
edit11=$PWD/examples/template/inc/conn.php
check=0
INI
fi

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run: no display; starting the window under Xvfb" >&2
  exec xvfb-run -a build/app/dornis
fi
exec build/app/dornis
