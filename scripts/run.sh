#!/bin/bash
# Sets up and builds what the window and dornis-batch need
# (scripts/setup.sh), then starts the Dornis window.
#
#   bash scripts/run.sh
#
# On its first start the window finds settings for the example it ships:
# Start copies examples/template for each domain into build/example/sites,
# rewrites each site's inc/conn.php and registers the site in the metabase
# build/app/dornis-metabase.txt. Database copying is off in that example.
#
# Without a display there is no window to see: the example job
# (examples/domains.txt) runs through dornis-batch instead, with the same
# settings, and its closing message and summary are printed.
set -eu
cd "$(dirname "$0")/.."

bash scripts/setup.sh dornis dornis-batch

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

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec build/app/dornis
fi

echo "run: no display, so no window; running the example job (examples/domains.txt) with dornis-batch instead"
status=0
build/app/dornis-batch --domains examples/domains.txt || status=$?
sites=$(sed -n 's/^edit1=//p' "$settings")
echo "run: sites under ${sites:-?}, registered in build/app/dornis-metabase.txt (a second run finds them registered and says so)"
echo "run: to see the window, run this again with a display, or take a screenshot under Xvfb:"
echo "     xvfb-run -a bash -c 'build/app/dornis & sleep 3; xwd -root -silent | convert xwd:- dornis.png; kill \$!'   (xwd: x11-apps, convert: imagemagick)"
exit "$status"
