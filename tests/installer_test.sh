#!/bin/bash
# The Windows installer under wine: a silent install (/S) puts the
# executables, the README and the licence texts into the 64-bit Program
# Files, registers the uninstaller and a Start-menu entry; a silent
# uninstall takes them away again. The files are checked, not the exit
# codes (NSIS's uninstaller runs a copy of itself and returns at once).
# Also links both executables again from the zip's relink kit.
#
#   bash tests/installer_test.sh BUILD_DIR CONNECTOR_LIBRARY
#
# Runs in the wine prefix that WINEPREFIX names (scripts/test-windows.sh's).
set -u
BUILD=$1
MARIADB_LIB=$2
SETUP=$BUILD/dornis-setup.exe
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
# Waits up to a minute for a condition (a command) to hold.
wait_for() {
  for _ in $(seq 600); do "$@" && return 0; sleep 0.1; done
  return 1
}

[ -n "${WINEPREFIX:-}" ] || { echo "FAIL: WINEPREFIX is not set"; exit 1; }
[ -f "$SETUP" ] || { echo "FAIL: no $SETUP (made by scripts/build-windows.sh)"; exit 1; }

DIR="$WINEPREFIX/drive_c/Program Files/Dornis"
MENU="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Dornis"
KEY='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Dornis'
FILES=(dornis.exe dornis-batch.exe README.md Uninstall.exe
       licenses/THIRD-PARTY-NOTICES.txt licenses/MariaDB-Connector-C-COPYING.LIB.txt
       licenses/MinGW-w64-runtime-copyright.txt)

# A 64-bit installer, not the 32-bit one NSIS makes without its amd64 stubs.
if ! x86_64-w64-mingw32-objdump -f "$SETUP" 2>/dev/null | grep -q 'pei-x86-64'; then
  fail "the installer is not a 64-bit program"
fi

wine "$SETUP" /S >/dev/null 2>&1 </dev/null
wait_for test -f "$DIR/Uninstall.exe" || fail "nothing installed in $DIR"
for f in "${FILES[@]}"; do
  [ -f "$DIR/$f" ] || fail "not installed: $f"
done
cmp -s "$DIR/dornis.exe" "$BUILD/app/dornis.exe" || fail "dornis.exe differs from the build's"
grep -q "MariaDB Connector/C" "$DIR/licenses/THIRD-PARTY-NOTICES.txt" ||
  fail "the notices do not name MariaDB Connector/C"
grep -q "GNU LESSER GENERAL PUBLIC LICENSE" "$DIR/licenses/MariaDB-Connector-C-COPYING.LIB.txt" ||
  fail "no LGPL text"
uninstall=$(wine reg query "$KEY" /v UninstallString 2>/dev/null | tr -d '\r')
echo "$uninstall" | grep -qi 'Program Files\\Dornis\\Uninstall.exe' ||
  fail "uninstall key: $uninstall"
[ -f "$MENU/Dornis.lnk" ] || fail "no Start-menu entry in $MENU"

# The settings file next to the executable stays the operator's: it is
# written there and an uninstall does not take it.
printf '[quillon]\r\nedit1=D:\\sites\r\n' >"$DIR/dornis.ini"

wine "$DIR/Uninstall.exe" /S >/dev/null 2>&1 </dev/null
wait_for test ! -e "$DIR/dornis.exe" || fail "dornis.exe still there after uninstall"
wait_for test ! -e "$DIR/Uninstall.exe" || fail "Uninstall.exe still there"
for f in "${FILES[@]}"; do
  [ -e "$DIR/$f" ] && fail "left after uninstall: $f"
done
[ -e "$MENU/Dornis.lnk" ] && fail "Start-menu entry left after uninstall"
wine reg query "$KEY" >/dev/null 2>&1 && fail "uninstall key left after uninstall"
[ -f "$DIR/dornis.ini" ] || fail "the uninstaller removed the settings file"
rm -rf "$DIR"

# The relink kit of the zip links both executables.
KIT=$BUILD/package/dornis/relink
if [ -f "$KIT/relink.sh" ]; then
  out=$(mktemp -d)
  cp -r "$KIT/." "$out/"
  if sh "$out/relink.sh" "$MARIADB_LIB" >"$out/log" 2>&1; then
    for exe in dornis.exe dornis-batch.exe; do
      [ -s "$out/$exe" ] || fail "relink made no $exe"
    done
  else
    fail "relink.sh failed: $(tail -5 "$out/log")"
  fi
  rm -rf "$out"
else
  fail "no relink kit in $KIT"
fi

if [ "$failures" -gt 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "installer: installed, registered and uninstalled; relinked"
