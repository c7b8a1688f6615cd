#!/bin/bash
# Makes a fresh Debian root at ROOT for installing the Dornis package into:
# the machine's Essential packages, the packages named, and everything
# they depend on, copied file by file from this machine's installed
# packages, with a dpkg database that lists exactly those. Nothing else of
# the machine is there, so a program that runs in ROOT finds only what the
# packages it came with declare. Seconds, no network, no download.
#
#   bash tests/fleet/make_root.sh ROOT [PACKAGE | FILE.deb]...
#
# For a .deb its Depends and Pre-Depends are taken, not the package.
# ROOT must not exist. Run as root (the files keep their owners).
set -eu
root=$1
shift
if [ -e "$root" ]; then
  echo "make_root: $root exists" >&2
  exit 1
fi

# The packages: the Essential ones, those named (a .deb's dependencies),
# and what they depend on, the first installed alternative of each (or an
# installed provider of a virtual one).
mapfile -t packages < <(
  dpkg-query -W -f='${Package}\t${db:Status-Abbrev}\t${Essential}\t${Depends}, ${Pre-Depends}\t${Provides}\n' |
    /usr/bin/python3 -c '
import re, subprocess, sys
installed, deps, provider, queue = set(), {}, {}, []
for row in sys.stdin:
    name, status, essential, depends, provides = row.rstrip("\n").split("\t")
    if not status.startswith("ii"):
        continue
    installed.add(name)
    deps[name] = depends
    for v in provides.split(","):
        v = re.sub(r"\(.*?\)", "", v).strip()
        if v:
            provider.setdefault(v, name)
    if essential == "yes":
        queue.append(name)
def pick(field):
    out = []
    for group in field.split(","):
        alts = [re.sub(r"\(.*?\)|\[.*?\]|:any", "", a).strip() for a in group.split("|")]
        alts = [a for a in alts if a]
        if not alts:
            continue
        for a in alts:
            if a in installed:
                out.append(a)
                break
            if a in provider:
                out.append(provider[a])
                break
        else:
            sys.exit("make_root: nothing installed for: " + group.strip())
    return out
for arg in sys.argv[1:]:
    if arg.endswith(".deb"):
        field = ", ".join(subprocess.run(["dpkg-deb", "-f", arg, f], capture_output=True,
                                         text=True, check=True).stdout.strip()
                          for f in ("Depends", "Pre-Depends"))
        queue += pick(field)
    else:
        queue.append(arg)
seen = []
while queue:
    p = queue.pop(0)
    if p in seen:
        continue
    if p not in installed:
        sys.exit("make_root: not installed: " + p)
    seen.append(p)
    queue += pick(deps[p])
print("\n".join(seen))
' "$@")
[ ${#packages[@]} -gt 0 ] || exit 1

mkdir -p "$root"
# Debian 12's merged /usr: the top-level links first, so that the files
# listed under /bin land in /usr/bin.
for d in bin sbin lib lib64; do
  if [ -L /$d ]; then
    mkdir -p "$root/$(readlink -m /$d)"
    ln -s "$(readlink /$d)" "$root/$d"
  fi
done
list=$(mktemp)
trap 'rm -f "$list"' EXIT
dpkg-query -L "${packages[@]}" | grep '^/' | while IFS= read -r f; do
  # Only what is there (a conffile may have been removed by hand).
  if [ -e "$f" ] || [ -L "$f" ]; then printf '%s\n' "${f#/}"; fi
done | sort -u >"$list"
tar -C / --no-recursion -cf - -T "$list" | tar -C "$root" --keep-directory-symlink -xf -

# The dpkg database of exactly those packages.
db=$root/var/lib/dpkg
mkdir -p "$db/info" "$db/updates" "$db/triggers" "$db/alternatives"
: >"$db/available"
for p in "${packages[@]}"; do
  dpkg-query -s "$p"
  echo
  for f in /var/lib/dpkg/info/"$p".* /var/lib/dpkg/info/"$p":*.*; do
    [ -e "$f" ] && cp -a "$f" "$db/info/"
  done
done >"$db/status"
# The accounts every Debian root starts with.
cp /usr/share/base-passwd/passwd.master "$root/etc/passwd"
cp /usr/share/base-passwd/group.master "$root/etc/group"
mkdir -p "$root/proc" "$root/tmp" "$root/dev" "$root/run"
chmod 1777 "$root/tmp"
echo "make_root: $root holds ${#packages[@]} packages"
