#!/bin/bash
# The Ansible role against hosts on this machine: fresh Debian roots
# (make_root.sh), each reached through Ansible's chroot connection with its
# own package install, dornis.ini, registry, records and sites (the
# registry-only mode: no nginx, no database), and a host whose ssh port
# refuses the connection. The sample playbook deploy/ansible/site.yml runs:
# a first run makes every site (changed), with [tls] written from host
# variables and the host that cannot be reached in the fleet's report; a
# value with a line break is refused before anything is written (and a
# play whose every host failed still has its report); check mode previews
# a new site and changes nothing (while an error, exit 2, fails the other
# host alone); a second run changes nothing, one host's failure lines
# reported while the other completes; state=absent takes the sites back
# and removes the package. The role's checks of its variables run on a
# table of hostile values, one host each, in one play. ansible-lint passes
# the role and playbook.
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
expect() {  # expect DESCRIPTION EXPR WANTED: of the report of the play $seen
  local got
  got=$(json "$work/$seen.json" "$2")
  [ "$got" = "$3" ] || fail "$1: got $got, wanted $3 (report: $(cat "$work/$seen.json"))"
}

# ansible-lint alongside the roots' making (its own process, its own file).
(cd "$src/deploy/ansible" && ansible-lint --offline -q site.yml inventory.yml roles/dornis) \
  >"$work/lint.txt" 2>&1 &
lint=$!

bash "$here/make_root.sh" "$work/base" "$deb" python3 python3-apt apt >/dev/null
for h in h1 h2 h3; do
  cp -al "$work/base" "$work/$h"
  mkdir -p "$work/$h/srv/tpl/inc" "$work/$h/srv/www"
  printf '<?php $db = "test"; $host = "www.example.com";\n' >"$work/$h/srv/tpl/inc/conn.php"
done
wait $lint || fail "ansible-lint: $(cat "$work/lint.txt")"

# inventory H1_DOMAINS H2_DOMAINS [H2_TEMPLATE]: the hosts, the lists of
# hosts 1 and 2 (YAML flow sequences) and host 2's template directory.
# Host 3's settings hold a line break; port 1 of the loopback refuses u;
# nopy (host 3's root) has no Python where its inventory says.
inventory() {
  cat >"$work/inventory.yml" <<YAML
dornis_servers:
  vars:
    ansible_connection: community.general.chroot
    ansible_python_interpreter: /usr/bin/python3
    ansible_become: false
    dornis_package_file: $deb
    dornis_settings:
      quillon: {edit1: /srv/www, edit2: /srv/tpl, edit11: /srv/tpl/inc/conn.php, check: false}
  hosts:
    h1:
      ansible_host: $work/h1
      dornis_domains: $1
      dornis_db_password: '"pw" '
      dornis_tls: {https: true, redirect: 0, email: '"ops" ', acme-directory: 'https://127.0.0.1:14000/dir'}
    h2:
      ansible_host: $work/h2
      dornis_domains: $2
      dornis_settings:
        quillon: {edit1: /srv/www, edit2: ${3:-/srv/tpl}, edit11: /srv/tpl/inc/conn.php, check: 0}
    h3:
      ansible_host: $work/h3
      dornis_domains: [e.test]
      dornis_settings:
        quillon: {edit1: /srv/www, edit7: "test\nedit2=/etc"}
    u: {ansible_connection: ssh, ansible_host: 127.0.0.1, ansible_port: 1, ansible_user: nobody}
    nopy: {ansible_host: $work/h3, ansible_python_interpreter: /usr/bin/python-none}
YAML
}
# play NAME [ansible-playbook arguments]: runs the sample playbook with
# /proc in the roots (a mount namespace of its own, gone with the run);
# its output in $work/NAME.txt, the fleet's report in $work/NAME.json, its
# exit status in $status. Plays on different hosts may run at once: `play
# NAME ... &`, then `seen NAME` when it is over.
play() {
  local name=$1 rc=0
  shift
  ANSIBLE_ROLES_PATH="$src/deploy/ansible/roles" ANSIBLE_NOCOLOR=1 ANSIBLE_PIPELINING=1 \
    unshare --mount --propagation private bash -c '
      for h in h1 h2 h3; do mount -t proc proc "$1/$h/proc"; done
      shift
      exec ansible-playbook "$@"' _ "$work" -i "$work/inventory.yml" \
    -e dornis_fleet_report="$work/$name.json" \
    "$src/deploy/ansible/site.yml" "$@" >"$work/$name.txt" 2>&1 || rc=$?
  echo $rc >"$work/$name.status"
  seen "$name"
}
seen() {  # seen NAME: the play whose status and report are checked next
  seen=$1
  status=$(cat "$work/$1.status")
}
recap() {  # recap NAME HOST FIELD: a number of the play recap
  sed -n "s/^$2 *:.* $3=\([0-9]*\).*/\1/p" "$work/$1.txt"
}
changed() { [ "$(recap "$1" "$2" changed)" != 0 ]; }

# The role's checks of its variables, one host (connection local) per case:
# ok_* passes them, the others are refused before the host is touched.
cat >"$work/cases.yml" <<'YAML'
all:
  vars: {ansible_connection: local, ansible_python_interpreter: /usr/bin/python3}
  hosts:
    ok_plain: {dornis_domains: [a.test, ' b.test ', '# c', ''], dornis_settings: {quillon: {check: false}, nginx: {php: 'a=b;c'}}, dornis_tls: {https: true, redirect: '0', email: '"o" '}}
    ok_no_tls: {dornis_settings: {tls: {https: 1}}, dornis_db_password: "p'w"}
    domain_line: {dornis_domains: ["a.test\nb.test"]}
    domain_empty_item: {dornis_domains: [a.test, null]}
    domain_list_nested: {dornis_domains: [[a.test]]}
    domains_string: {dornis_domains: a.test}
    statement_line: {dornis_statements: ["SELECT 1;\nDROP DATABASE x"]}
    value_line: {dornis_settings: {quillon: {edit7: "t\redit2=/etc"}}}
    password_line: {dornis_db_password: "pw\n[nginx]"}
    key_equals: {dornis_settings: {quillon: {"edit1=/etc": x}}}
    key_comment: {dornis_settings: {quillon: {";edit1": x}}}
    section_bracket: {dornis_settings: {"quillon]x": {a: b}}}
    section_not_map: {dornis_settings: {quillon: /srv/www}}
    value_map: {dornis_settings: {quillon: {edit1: {a: b}}}}
    tls_unknown_key: {dornis_tls: {acme_directory: "https://x"}}
    tls_switch_word: {dornis_tls: {https: "yes"}}
    tls_not_map: {dornis_tls: [https]}
    state_unknown: {dornis_state: gone}
YAML
printf -- '- name: The checks\n  hosts: all\n  gather_facts: false\n  tasks:\n%s\n' \
  '    - {name: Check, ansible.builtin.include_role: {name: dornis, tasks_from: check}}' \
  >"$work/cases-play.yml"
ANSIBLE_ROLES_PATH="$src/deploy/ansible/roles" ANSIBLE_NOCOLOR=1 \
  ansible-playbook -i "$work/cases.yml" "$work/cases-play.yml" >"$work/cases.txt" 2>&1 &
cases=$!

# First run: every site made, both hosts changed; u, that cannot be
# reached, is in the report with Ansible's reason and unreachable in the
# recap (exit 4), and does not keep the others from their sites.
inventory '[a.test, b.test]' '[c.test]'
# Alongside, on hosts of their own: host 3 and u (below).
play unsafe --limit h3,u,nopy &
unsafe=$!
play first --limit h1,h2,u
[ $status = 4 ] || fail "first run: exit $status, wanted 4: $(tail -30 "$work/first.txt")"
changed first h1 && changed first h2 || fail "first run not changed"
[ "$(recap first u unreachable)" = 1 ] || fail "u not unreachable: $(grep -A4 'PLAY RECAP' "$work/first.txt")"
expect "first run, host 1" "r['h1']['made']" "['a.test', 'b.test']"
expect "first run, host 2" "r['h2']['made']" "['c.test']"
expect "first run, u" "r['u']['unreachable'], '127.0.0.1' in r['u']['error']" "True True"
grep -q 'www.a.test' "$work/h1/srv/www/a.test/inc/conn.php" || fail "a.test's configuration"
grep -q 'c.test' "$work/h2/var/lib/dornis/dornis-metabase.txt" || fail "host 2's registry"
! grep -q 'c.test' "$work/h1/var/lib/dornis/dornis-metabase.txt" || fail "host 1 has host 2's site"
# dornis.ini as Dornis reads it: a YAML false is its 0 (the run above
# copied no database), a value with a quote or a blank at its ends is
# quoted, and [tls] is there for the host that set dornis_tls alone.
for line in 'edit1=/srv/www' 'check=0' 'edit4=""pw" "' '[tls]' 'https=1' 'redirect=0' \
  'email=""ops" "' 'acme-directory=https://127.0.0.1:14000/dir'; do
  grep -qxF "$line" "$work/h1/etc/dornis/dornis.ini" || fail "host 1's dornis.ini lacks $line"
done
! grep -q 'tls' "$work/h2/etc/dornis/dornis.ini" || fail "host 2 has a [tls] it did not ask for"

# Host 3's value with a line break would add a line of its own to
# dornis.ini: refused before anything is written or installed. With u and
# nopy, no host of the play is left: its report is written all the same.
wait $unsafe
seen unsafe
[ $status != 0 ] && [ "$(recap unsafe h3 failed)" = 1 ] || fail "a value with a line break was taken"
[ ! -e "$work/h3/etc/dornis" ] && [ ! -e "$work/h3/var/cache/dornis" ] ||
  fail "host 3 was written to with a value it refused"
expect "a failed play's report" "'line break' in r['h3']['error'], r['u']['unreachable']" "True True"
# A host that answers but runs no module: failed, in the report with why.
[ "$(recap unsafe nopy failed)" = 1 ] || fail "nopy: $(grep -A5 'PLAY RECAP' "$work/unsafe.txt")"
expect "nopy's report" "'python-none' in r['nopy']['error'], 'unreachable' in r['nopy']" "True False"

wait $cases || true
for h in $(sed -n 's/^    \([a-z_]*\): {.*/\1/p' "$work/cases.yml"); do
  want=1
  case $h in ok_*) want=0 ;; esac
  [ "$(recap cases "$h" failed)" = $want ] ||
    fail "the checks, case $h: failed=$(recap cases "$h" failed), wanted $want: $(grep -A3 "\[$h\]" "$work/cases.txt")"
done

# Check mode: host 1 would make a new domain and makes nothing; host 2's
# preview ends in an error (no template: exit 2), which fails host 2 alone.
inventory '[a.test, b.test, d.test]' '[c.test]' /srv/missing
sum() {
  (cd "$work/$1" && find srv etc/dornis usr/bin var/lib/dornis -type f ! -name '*.lock' -print0 |
    sort -z | xargs -0 md5sum; find srv | sort)
}
before=$(sum h1; sum h2)
play check --check --limit h1,h2
[ $status = 2 ] || fail "check mode with an error on host 2: exit $status, wanted 2: $(tail -30 "$work/check.txt")"
[ "$(recap check h2 failed)" = 1 ] && [ "$(recap check h1 failed)" = 0 ] ||
  fail "check mode: $(grep -A3 'PLAY RECAP' "$work/check.txt")"
changed check h1 || fail "check mode does not say host 1 would change"
expect "check mode" "r['h1']['mode'], r['h1']['made']" "preview ['d.test']"
expect "host 2's error" "r['h2']['exit'], '/srv/missing' in r['h2']['error']" "2 True"
[ "$(sum h1; sum h2)" = "$before" ] || fail "check mode changed a host"
[ ! -e "$work/h1/srv/www/d.test" ] || fail "check mode made d.test"

# Second run: host 1's sites are all there, nothing changes; host 2 logs
# failure lines (a file where its site directory would go), which are
# reported, change nothing and fail nothing, while host 1 completes.
: >"$work/h2/srv/www/bad.test"
inventory '[a.test, b.test]' '[c.test, bad.test]'
play second --limit h1,h2
[ $status = 0 ] || fail "second run: exit $status: $(tail -30 "$work/second.txt")"
[ "$(recap second h1 changed)" = 0 ] && [ "$(recap second h2 changed)" = 0 ] ||
  fail "second run changed: $(grep -A3 'PLAY RECAP' "$work/second.txt")"
expect "second run" "r['h1']['untouched'], r['h1']['made']" "['a.test', 'b.test'] []"
expect "host 2's lines" "r['h2']['failed']" "{'bad.test': ['bad.test网站程序复制失败!']}"
expect "host 2's other site" "r['h2']['untouched'], r['h2']['made']" "['c.test'] []"
grep -q 'bad.test网站程序复制失败!' "$work/second.txt" || fail "the lines are not in the play's output"

# Removal: the sites go, then the package; settings and registry stay.
inventory '[a.test, b.test]' '[c.test]'
play absent -e dornis_state=absent --limit h1,h2
[ $status = 0 ] || fail "removal: exit $status: $(tail -30 "$work/absent.txt")"
expect "host 1 removed" "r['h1']['removed']" "['a.test', 'b.test']"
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
