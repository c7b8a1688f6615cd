#!/bin/bash
# Builds the Windows program (scripts/build-windows.sh) and runs its tests
# under wine with ctest. The MySQL tests reach the private server that
# scripts/test.sh starts before it calls this script (scripts/test-mariadb.sh,
# its directory DORNIS_MARIADB_DIR). The Windows client takes "localhost" as
# TCP on port 3306, while the server keeps to a port of its own: the tests
# run in a network namespace of their own, where 127.0.0.1:3306 leads to the
# server's socket, so a MariaDB of the machine's own on 3306 is never
# reached (this needs root, as the whole set-up does).
#
#   bash scripts/test-windows.sh [ctest arguments...]
#
# Wine runs with LC_ALL=zh_CN.UTF-8, which makes its ANSI code page 936, the
# code page of the operators Dornis is for. One prefix
# (build-windows/wineprefix) serves every test; its server and system
# processes are started once, before ctest, or each test would wait for
# them, and wine's crash dialog is off so that a crash ends its test.
set -eu
cd "$(dirname "$0")/.."

# The build fetches what it lacks, so it runs outside the namespace below.
if [ -z "${DORNIS_TEST_NETNS:-}" ]; then
  bash scripts/build-windows.sh
  MARIADB_SOCKET=$(sed -n 's/^SOCKET=//p' "${DORNIS_MARIADB_DIR:-/tmp/dornis-mariadb}/credentials" \
    2>/dev/null || true)
  if [ -n "$MARIADB_SOCKET" ]; then
    # Everything of wine, its server included, lives in the namespace:
    # wine makes a program's sockets in its server process, so a server
    # started outside would reach the machine's own 3306.
    export DORNIS_TEST_NETNS=1 MARIADB_SOCKET
    exec unshare --net bash "$PWD/scripts/test-windows.sh" "$@"
  fi
else
  # In the namespace: the loopback up and 127.0.0.1:3306 forwarded to the
  # server's socket; the tests are told to use port 3306.
  ip link set lo up
  socat TCP-LISTEN:3306,bind=127.0.0.1,reuseaddr,fork "UNIX-CONNECT:$MARIADB_SOCKET" &
  FORWARD_PID=$!
  for _ in $(seq 100); do (exec 3<>/dev/tcp/127.0.0.1/3306) 2>/dev/null && break; sleep 0.1; done
  export DORNIS_MARIADB_PORT=3306
fi

if ! locale -a 2>/dev/null | grep -qx 'zh_CN.utf8'; then
  echo "test-windows: generating the zh_CN.UTF-8 locale" >&2
  localedef -i zh_CN -f UTF-8 zh_CN.UTF-8
fi

export LC_ALL=zh_CN.UTF-8
export WINEPREFIX=${DORNIS_WINEPREFIX:-$PWD/build-windows/wineprefix}
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="   # no .NET or browser engine to install
mkdir -p "$WINEPREFIX"

echo "test-windows: [${SECONDS}s] starting wine in $WINEPREFIX" >&2
# A display of its own for the window's tests (label gui): a GUI program
# under wine without a display hangs. Wine draws the window's frame itself,
# as there is no window manager.
XVFB_DISPLAY=$(mktemp)
Xvfb -displayfd 9 -screen 0 1280x1024x24 -nolisten tcp 9>"$XVFB_DISPLAY" >/dev/null 2>&1 &
XVFB_PID=$!
for _ in $(seq 100); do [ -s "$XVFB_DISPLAY" ] && break; sleep 0.1; done
export DISPLAY=:$(cat "$XVFB_DISPLAY")
rm -f "$XVFB_DISPLAY"

# A server of this prefix left running elsewhere (outside the namespace) goes.
wineserver -k 2>/dev/null || true
wineserver -p
trap 'wineserver -k 2>/dev/null || true; kill $XVFB_PID ${FORWARD_PID:-} 2>/dev/null || true' EXIT
wine wineboot >/dev/null 2>&1 </dev/null
wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f \
  >/dev/null 2>&1
wine reg delete 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Debugger /f \
  >/dev/null 2>&1 || true
wine reg add 'HKCU\Software\Wine\X11 Driver' /v Decorated /t REG_SZ /d N /f >/dev/null 2>&1

# Wine closes its desktop a moment after the last program using it ends,
# and a test starting in that moment cannot make a window: a keeper uses
# the desktop until the server ends.
wine build-windows/tests/dornis_desktop_keeper.exe >/dev/null 2>&1 </dev/null &

echo "test-windows: [${SECONDS}s] wine is up; running the tests" >&2

# The private MariaDB server's credentials, as a Windows path.
MARIADB_DIR=${DORNIS_MARIADB_DIR:-/tmp/dornis-mariadb}
DORNIS_MARIADB_DIR=$(winepath -w "$MARIADB_DIR" 2>/dev/null)
export DORNIS_MARIADB_DIR
if [ -z "${DORNIS_TEST_NETNS:-}" ]; then
  echo "test-windows: no server in $MARIADB_DIR; the MySQL tests will say so" >&2
fi
# A test that fails is run once more, by name, and said so: now and then a
# wine process dies before the program's first line (no output at all,
# within a few hundredths of a second) whatever the program.
if ctest --test-dir build-windows --timeout 120 --output-on-failure "$@"; then
  exit 0
fi
FAILED_LIST=build-windows/Testing/Temporary/LastTestsFailed.log
[ -s "$FAILED_LIST" ] || exit 1
echo "test-windows: running the failed tests once more:" $(cut -d: -f2 "$FAILED_LIST") >&2
if ctest --test-dir build-windows --timeout 120 --output-on-failure --rerun-failed; then
  echo "test-windows: passed when run again (see the first failure above)" >&2
  exit 0
fi
exit 1
