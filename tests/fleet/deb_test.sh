#!/bin/bash
# The Debian package in a fresh root (make_root.sh: Essential packages plus
# what the package declares, nothing else): it installs with dpkg, its
# dornis-batch runs a job with the system layout (settings in /etc/dornis,
# registry and records in /var/lib/dornis), a reinstall keeps the
# operator's dornis.ini, and removal and purge leave the registry and
# records of live sites. lintian finds no error and no warning in either package.
#
#   bash tests/fleet/deb_test.sh DEB_DIR WORK_DIR
set -eu
here=$(cd "$(dirname "$0")" && pwd)
debs=$1
work=$2
deb=$(ls "$debs"/dornis_*_amd64.deb)
rm -rf "$work"
mkdir -p "$work"

if [ "$(id -u)" -ne 0 ]; then
  echo "skipped: needs root (chroot, a mount namespace)"
  exit 77
fi

fail() {
  echo "deb_test: FAILED: $*" >&2
  exit 1
}

command -v lintian >/dev/null || fail "lintian is not installed (scripts/setup.sh installs it)"
lintian --fail-on error --tag-display-limit 0 "$debs"/*.deb 2>&1 | grep -v 'root privileges' |
  tee "$work/lintian.txt" || true
if grep -q '^[EW]:' "$work/lintian.txt"; then fail "lintian errors or warnings"; fi

root=$work/root
bash "$here/make_root.sh" "$root" "$deb" >/dev/null
cp "$deb" "$root/tmp/dornis.deb"

# Everything in the root runs in a mount namespace of its own with /proc,
# which goes with it however the test ends.
in_root() {
  unshare --mount --propagation private bash -c \
    'mount -t proc proc "$1/proc" && shift && chroot "$@"' _ "$root" "$root" "$@"
}

# Without the package the root has no Dornis; a package with an undeclared
# library would install but not run here.
[ ! -e "$root/usr/bin/dornis-batch" ] || fail "the fresh root has dornis-batch already"
in_root dpkg -i /tmp/dornis.deb >"$work/dpkg.txt" 2>&1 || { cat "$work/dpkg.txt"; fail "dpkg -i"; }
in_root dpkg-query -W -f='${Status}' dornis | grep -q 'install ok installed' ||
  fail "not installed"
[ -d "$root/var/lib/dornis" ] || fail "no /var/lib/dornis"
# The operator's MySQL password goes into dornis.ini: root's eyes only.
[ "$(stat -c '%a %U' "$root/etc/dornis/dornis.ini")" = "600 root" ] ||
  fail "dornis.ini is $(stat -c '%a %U' "$root/etc/dornis/dornis.ini")"

# A job with the installed settings file, edited by the operator.
mkdir -p "$root/srv/tpl/inc" "$root/srv/www"
printf '<?php $db = "test"; $host = "www.example.com";\n' >"$root/srv/tpl/inc/conn.php"
cat >>"$root/etc/dornis/dornis.ini" <<'INI'
edit1=/srv/www
edit2=/srv/tpl
edit11=/srv/tpl/inc/conn.php
check=0
INI
cp "$root/etc/dornis/dornis.ini" "$work/operator.ini"
printf 'a.test\nb.test\n' >"$root/tmp/domains.txt"
in_root dornis-batch --domains /tmp/domains.txt --report /tmp/report.json >"$work/run.txt" 2>&1 ||
  { cat "$work/run.txt"; fail "the job failed"; }
grep -q '"made": \["a.test", "b.test"\]' "$root/tmp/report.json" || fail "report: $(cat "$root/tmp/report.json")"
grep -q 'www.a.test' "$root/srv/www/a.test/inc/conn.php" || fail "a.test's configuration"
grep -q 'a.test' "$root/var/lib/dornis/dornis-metabase.txt" || fail "no registry in /var/lib/dornis"
[ -e "$root/var/lib/dornis/dornis-records/a.test.record" ] || fail "no record in /var/lib/dornis"
[ ! -e "$root/usr/bin/dornis-metabase.txt" ] || fail "a registry beside the executable"

# A reinstall (an upgrade to the same version) keeps the operator's file.
in_root dpkg -i /tmp/dornis.deb >"$work/dpkg2.txt" 2>&1 || { cat "$work/dpkg2.txt"; fail "reinstall"; }
cmp -s "$root/etc/dornis/dornis.ini" "$work/operator.ini" || fail "the reinstall changed dornis.ini"
[ "$(stat -c '%a' "$root/etc/dornis/dornis.ini")" = 600 ] || fail "the reinstall opened dornis.ini"

# Removal keeps the settings and the registry; purge the registry too.
in_root dpkg -r dornis >"$work/remove.txt" 2>&1 || { cat "$work/remove.txt"; fail "dpkg -r"; }
[ ! -e "$root/usr/bin/dornis-batch" ] || fail "dornis-batch left after removal"
cmp -s "$root/etc/dornis/dornis.ini" "$work/operator.ini" || fail "removal changed dornis.ini"
grep -q 'a.test' "$root/var/lib/dornis/dornis-metabase.txt" || fail "removal took the registry"
in_root dpkg -P dornis >"$work/purge.txt" 2>&1 || { cat "$work/purge.txt"; fail "dpkg -P"; }
grep -q 'a.test' "$root/var/lib/dornis/dornis-metabase.txt" || fail "purge took the registry"
[ -e "$root/var/lib/dornis/dornis-records/a.test.record" ] || fail "purge took the records"
[ -e "$root/srv/www/a.test/inc/conn.php" ] || fail "purge took a site"

rm -rf "$work"
echo "deb_test: passed"
