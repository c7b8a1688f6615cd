#!/bin/bash
# The Ansible role against two hosts on this machine: two fresh Debian
# roots (make_root.sh), each reached through Ansible's chroot connection
# with its own package install, dornis.ini, registry, records and sites
# (the registry-only mode: no nginx, no database). The sample playbook
# deploy/ansible/site.yml runs: a first run makes every site (changed), a
# second changes nothing, check mode previews a new site and changes
# nothing (while an error, exit 2, fails the other host alone), one host's
# failure lines are reported while the other completes, and state=absent
# takes the sites back and removes the package. ansible-lint passes the role and playbook.
#
#   bash tests/fleet/ansible_test.sh DEB_DIR WORK_DIR
set -eu
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../.." && pwd)
deb=$(ls "$1"/dornis_*_amd64.deb)
work=$2
rm -rf "$work"
mkdir -p "$work"

if [ "$(id -u)" -ne 0 ]; then
  echo "skipped: needs root (chroot, a mount namespace)"
  exit 77
fi

fail() {
  echo "ansible_test: FAILED: $*" >&2
  exit 1
}
# `json FILE EXPR`: EXPR of the fleet's report (a Python expression of `r`).
json() {
  /usr/bin/python3 -c '
import json, sys
r = json.load(open(sys.argv[1]))
v = eval(sys.argv[2])
print(" ".join(map(str, v)) if isinstance(v, tuple) else v)' "$1" "$2"
}
expect() {  # expect DESCRIPTION EXPR WANTED
  local got
  got=$(json "$work/fleet.json" "$2")
  [ "$got" = "$3" ] || fail "$1: got $got, wanted $3 (report: $(cat "$work/fleet.json"))"
}

(cd "$src/deploy/ansible" && ansible-lint --offline -q site.yml inventory.yml roles/dornis) ||
  fail "ansible-lint"

bash "$here/make_root.sh" "$work/base" "$deb" python3 python3-apt apt >/dev/null
for h in h1 h2; do
  cp -al "$work/base" "$work/$h"
  mkdir -p "$work/$h/srv/tpl/inc" "$work/$h/srv/www"
  printf '<?php $db = "test"; $host = "www.example.com";\n' >"$work/$h/srv/tpl/inc/conn.php"
done

# inventory H1_DOMAINS H2_DOMAINS [H2_TEMPLATE]: the two hosts, their lists
# (YAML flow sequences) and host 2's template directory.
inventory() {
  cat >"$work/inventory.yml" <<YAML
dornis_servers:
  vars:
    ansible_connection: community.general.chroot
    ansible_python_interpreter: /usr/bin/python3
    ansible_become: false
    dornis_package_file: $deb
    dornis_fleet_report: $work/fleet.json
    dornis_settings:
      quillon: {edit1: /srv/www, edit2: /srv/tpl, edit11: /srv/tpl/inc/conn.php, check: false}
  hosts:
    h1: {ansible_host: $work/h1, dornis_domains: $1, dornis_db_password: '"pw" '}
    h2:
      ansible_host: $work/h2
      dornis_domains: $2
      dornis_settings:
        quillon: {edit1: /srv/www, edit2: ${3:-/srv/tpl}, edit11: /srv/tpl/inc/conn.php, check: 0}
YAML
}
# play NAME [ansible-playbook arguments]: runs the sample playbook with
# /proc in both roots (a mount namespace of its own, gone with the run);
# its output in $work/NAME.txt, its exit status in $status.
play() {
  local name=$1
  shift
  rm -f "$work/fleet.json"
  status=0
  ANSIBLE_ROLES_PATH="$src/deploy/ansible/roles" ANSIBLE_NOCOLOR=1 ANSIBLE_PIPELINING=1 \
    unshare --mount --propagation private bash -c '
      for h in h1 h2; do mount -t proc proc "$1/$h/proc"; done
      shift
      exec ansible-playbook "$@"' _ "$work" -i "$work/inventory.yml" \
    "$src/deploy/ansible/site.yml" "$@" >"$work/$name.txt" 2>&1 || status=$?
}
recap() {  # recap NAME HOST FIELD: a number of the play recap
  sed -n "s/^$2 *:.* $3=\([0-9]*\).*/\1/p" "$work/$1.txt"
}
changed() { [ "$(recap "$1" "$2" changed)" != 0 ]; }

# First run: every site made, both hosts changed.
inventory '[a.test, b.test]' '[c.test]'
play first
[ $status = 0 ] || fail "first run: exit $status: $(tail -30 "$work/first.txt")"
changed first h1 && changed first h2 || fail "first run not changed"
expect "first run, host 1" "r['h1']['made']" "['a.test', 'b.test']"
expect "first run, host 2" "r['h2']['made']" "['c.test']"
grep -q 'www.a.test' "$work/h1/srv/www/a.test/inc/conn.php" || fail "a.test's configuration"
grep -q 'c.test' "$work/h2/var/lib/dornis/dornis-metabase.txt" || fail "host 2's registry"
! grep -q 'c.test' "$work/h1/var/lib/dornis/dornis-metabase.txt" || fail "host 1 has host 2's site"
grep -qx 'edit1=/srv/www' "$work/h1/etc/dornis/dornis.ini" || fail "dornis.ini not written"
# A YAML false is Dornis's 0 (the run above copied no database); a value
# with a quote or a blank at its ends is quoted, to be read as given.
grep -qx 'check=0' "$work/h1/etc/dornis/dornis.ini" || fail "check=false not written as 0"
grep -qxF 'edit4=""pw" "' "$work/h1/etc/dornis/dornis.ini" || fail "the password's quotes"

# Second run: nothing changes.
play second
[ $status = 0 ] || fail "second run: exit $status"
[ "$(recap second h1 changed)" = 0 ] && [ "$(recap second h2 changed)" = 0 ] ||
  fail "second run changed: $(grep -A3 'PLAY RECAP' "$work/second.txt")"
expect "second run" "r['h1']['untouched'], r['h1']['made']" "['a.test', 'b.test'] []"

# A value with a line break would add a line of its own to dornis.ini:
# refused before anything is written.
cp "$work/h1/etc/dornis/dornis.ini" "$work/ini.before"
play unsafe --limit h1 \
  -e '{"dornis_settings": {"quillon": {"edit1": "/srv/www", "edit7": "test\nedit2=/etc"}}}'
[ $status != 0 ] && [ "$(recap unsafe h1 failed)" = 1 ] || fail "a value with a line break was taken"
cmp -s "$work/h1/etc/dornis/dornis.ini" "$work/ini.before" || fail "dornis.ini was written with it"
# The play's only host failed: the fleet's report is written all the same.
expect "a failed play's report" "'error' in r['h1']" True

# Check mode: host 1 would make a new domain and makes nothing; host 2's
# preview ends in an error (no template: exit 2), which fails host 2 alone.
inventory '[a.test, b.test, d.test]' '[c.test]' /srv/missing
sum() {
  (cd "$work/$1" && find srv etc/dornis usr/bin var/lib/dornis -type f ! -name '*.lock' -print0 |
    sort -z | xargs -0 md5sum; find srv | sort)
}
before=$(sum h1; sum h2)
play check --check
[ $status = 2 ] || fail "check mode with an error on host 2: exit $status, wanted 2: $(tail -30 "$work/check.txt")"
[ "$(recap check h2 failed)" = 1 ] && [ "$(recap check h1 failed)" = 0 ] ||
  fail "check mode: $(grep -A3 'PLAY RECAP' "$work/check.txt")"
changed check h1 || fail "check mode does not say host 1 would change"
expect "check mode" "r['h1']['mode'], r['h1']['made']" "preview ['d.test']"
expect "host 2's error" "r['h2']['exit'], '/srv/missing' in r['h2']['error']" "2 True"
[ "$(sum h1; sum h2)" = "$before" ] || fail "check mode changed a host"
[ ! -e "$work/h1/srv/www/d.test" ] || fail "check mode made d.test"

# Host 2 logs failure lines (a file where its site directory would go);
# host 1 completes its new site.
: >"$work/h2/srv/www/bad.test"
inventory '[a.test, b.test, d.test]' '[c.test, bad.test]'
play lines
[ $status = 0 ] || fail "failure lines failed the play: exit $status"
expect "host 2's lines" "r['h2']['failed']" "{'bad.test': ['bad.test网站程序复制失败!']}"
expect "host 2's other site" "r['h2']['untouched']" "['c.test']"
expect "host 1 completes" "r['h1']['made']" "['d.test']"
grep -q 'bad.test网站程序复制失败!' "$work/lines.txt" || fail "the lines are not in the play's output"
[ -e "$work/h1/srv/www/d.test/inc/conn.php" ] || fail "d.test not made"

# Removal: the sites go, then the package; settings and registry stay.
inventory '[a.test, b.test, d.test]' '[c.test]'
play absent -e dornis_state=absent
[ $status = 0 ] || fail "removal: exit $status: $(tail -30 "$work/absent.txt")"
expect "host 1 removed" "r['h1']['removed']" "['a.test', 'b.test', 'd.test']"
expect "host 2 removed" "r['h2']['removed']" "['c.test']"
for h in h1 h2; do
  [ ! -e "$work/$h/usr/bin/dornis-batch" ] || fail "$h: the package is still there"
  [ -e "$work/$h/etc/dornis/dornis.ini" ] || fail "$h: dornis.ini went with the package"
  [ -e "$work/$h/var/lib/dornis/dornis-metabase.txt" ] || fail "$h: the registry went"
done
[ ! -e "$work/h1/srv/www/a.test" ] || fail "a.test's site is still there"
[ -e "$work/h2/srv/www/bad.test" ] || fail "removal took a file Dornis did not make"

rm -rf "$work"
echo "ansible_test: passed"
