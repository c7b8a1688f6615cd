#!/bin/bash
# Sets up and builds (scripts/setup.sh), unpacks WordPress for the end-to-end
# test, starts the private MariaDB server the tests need, runs every test
# with ctest, then builds the Windows program and runs its tests under wine
# (scripts/test-windows.sh; DORNIS_SKIP_WINDOWS=1 leaves them out), and
# stops the server again.
#
#   bash scripts/test.sh [ctest arguments for the Linux tests...]
set -eu
cd "$(dirname "$0")/.."

bash scripts/setup.sh
bash scripts/fetch-wordpress.sh
bash scripts/test-mariadb.sh start
trap 'bash scripts/test-mariadb.sh stop' EXIT
status=0
ctest --test-dir build --output-on-failure "$@" || status=$?
if [ "${DORNIS_SKIP_WINDOWS:-0}" != 1 ]; then
  bash scripts/test-windows.sh || status=$?
fi
exit $status
