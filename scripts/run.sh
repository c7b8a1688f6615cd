#!/bin/bash
# Sets up and builds (scripts/setup.sh), then starts Dornis.
#
#   bash scripts/run.sh
#
# Until the window lands this runs the headless command on the example it
# ships: the template in examples/template is copied for each domain of
# examples/domains.txt into build/example/sites.
set -eu
cd "$(dirname "$0")/.."

bash scripts/setup.sh

example=$PWD/build/example
mkdir -p "$example"
cat > "$example/dornis.ini" <<INI
[quillon]
edit1=$example/sites
edit2=$PWD/examples/template
edit7=test
edit8=www.example.com
edit11=$PWD/examples/template/inc/conn.php
check=0
INI
exec build/app/dornis-batch --settings "$example/dornis.ini" \
  --domains examples/domains.txt
