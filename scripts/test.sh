#!/bin/bash
# Sets up and builds (scripts/setup.sh), unpacks WordPress for the end-to-end
# test, starts a private MariaDB server for this run, runs every test with
# ctest, then builds the Windows program and runs its tests under wine
# (scripts/test-windows.sh; DORNIS_SKIP_WINDOWS=1 leaves them out), and
# stops the server again. The last line names the suites that failed.
#
# The server (scripts/test-mariadb.sh) has a directory, a socket and a port
# of its own: a fresh directory for each run, or DORNIS_MARIADB_DIR. A server
# that runs there already is used and left running; the run stops only the
# server it started. A MariaDB of the machine's own (port 3306, the default
# socket) and other runs at the same time are not disturbed.
#
#   bash scripts/test.sh [ctest arguments for the Linux tests...]
set -eu
cd "$(dirname "$0")/.."

bash scripts/setup.sh
bash scripts/fetch-wordpress.sh

own_dir=
if [ -z "${DORNIS_MARIADB_DIR:-}" ]; then
  own_dir=$(mktemp -d /tmp/dornis-mariadb-run.XXXXXX)
  export DORNIS_MARIADB_DIR=$own_dir
fi
started=no
cleanup() {
  if [ "$started" = yes ]; then
    bash scripts/test-mariadb.sh stop >/dev/null ||
      echo "test: the server in $DORNIS_MARIADB_DIR did not stop" >&2
    started=no
  fi
  if [ -n "$own_dir" ]; then
    rm -rf "$own_dir" "$own_dir.lock"
    own_dir=
  fi
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP
if ! bash scripts/test-mariadb.sh status >/dev/null; then
  started=yes  # a start cut short leaves a server to stop as well
  bash scripts/test-mariadb.sh start
fi

failed=()
passed=()
if ctest --test-dir build --output-on-failure "$@"; then passed+=(Linux); else failed+=(Linux); fi
skipped=
if [ "${DORNIS_SKIP_WINDOWS:-0}" = 1 ]; then
  skipped=" (Windows left out: DORNIS_SKIP_WINDOWS=1)"
elif bash scripts/test-windows.sh; then
  passed+=(Windows)
else
  failed+=(Windows)
fi
cleanup

if [ ${#failed[@]} -gt 0 ]; then
  echo "test: FAILED: ${failed[*]}${passed[*]:+ (passed: ${passed[*]})}$skipped"
  exit 1
fi
echo "test: passed: ${passed[*]}$skipped"
