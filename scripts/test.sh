#!/bin/bash
# Sets up and builds (scripts/setup.sh), unpacks WordPress for the end-to-end
# test, starts the private MariaDB server the tests need, runs every test
# with ctest and stops the server again.
#
#   bash scripts/test.sh [ctest arguments...]
set -eu
cd "$(dirname "$0")/.."

bash scripts/setup.sh
bash scripts/fetch-wordpress.sh
bash scripts/test-mariadb.sh start
trap 'bash scripts/test-mariadb.sh stop' EXIT
ctest --test-dir build --output-on-failure "$@"
