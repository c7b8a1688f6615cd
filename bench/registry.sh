#!/bin/bash
# Site registry benchmark.
#
# 1. Registration alone: registry_bench registers N sites (default 50,100)
#    one after the other in an empty metabase and prints the mean time per
#    site of the 100 registrations after 0, 1,000, 10,000 and 50,000 sites,
#    and its peak memory; ROUNDS times, with the median CPU time of each.
# 2. Whole runs: dornis-batch provisions a template that holds only its
#    configuration file, without the database stage, into one installation:
#    1,000 domains on an empty registry, 8,000 more, then 1,000 more (the
#    first and the last 1,000 of 10,000); time per domain of each. ROUNDS
#    times (default 3), each in a new installation, and the median ratio:
#    on a shared machine one round can be off by a third either way.
# 3. One dornis-batch run of BIG domains (default 50,000) on an empty
#    registry: its time and peak memory.
# 4. Removal (dornis-batch --remove): the 100 lowest-numbered of 100 sites
#    and of 3,000 sites, ROUNDS times each in new installations, CPU time
#    (user + system) with the median ratio; then the 1,000 lowest-numbered
#    of the BIG sites of step 3.
#
#   bash bench/registry.sh [N] [BIG] [ROUNDS]
set -eu
export LC_ALL=C.UTF-8
cd "$(dirname "$0")/.."
ROOT=$PWD
N=${1:-50100}
BIG=${2:-50000}
ROUNDS=${3:-3}

[ -x /usr/bin/time ] || apt-get install -y -qq time >/dev/null
cmake --build build --target registry_bench dornis-batch >/dev/null

WORK=$(mktemp -d /tmp/dornis-registry-bench-XXXXXX)
trap 'rm -rf "$WORK"' EXIT
calc() { awk "BEGIN { printf \"%.2f\", $1 }"; }

median() { sort -n | awk '{r[NR] = $1} END {print r[int((NR + 1) / 2)]}'; }

echo "== registration alone, $N sites, $ROUNDS rounds"
for round in $(seq "$ROUNDS"); do
  rm -f "$WORK/metabase.txt"
  /usr/bin/time -f "peak memory %M KiB" build/bench/registry_bench "$WORK/metabase.txt" "$N" \
    0 1000 10000 50000 > "$WORK/reg$round" 2>&1
  sed "s/^/round $round: /" "$WORK/reg$round"
done
for at in 0 1000 10000 50000; do
  CPU=$(cat "$WORK"/reg* | awk -v at="$at" '$1 == "at" && $2 == at { sub(/\)/, "", $9); print $9 }' | median)
  if [ -n "$CPU" ]; then printf "median CPU per registration at %d sites  %s ms\n" "$at" "$CPU"; fi
done

mkdir -p "$WORK/tpl"
printf '<?php $db = "test"; $host = "www.example.com";\n' > "$WORK/tpl/conn.php"
install_dir() {  # install_dir DIR: dornis-batch and its settings in DIR
  mkdir -p "$1/sites"
  cp "$ROOT/build/app/dornis-batch" "$1/"
  cat > "$1/dornis.ini" <<INI
[quillon]
edit1=$1/sites
edit2=$WORK/tpl
edit7=test
edit8=www.example.com
edit11=$WORK/tpl/conn.php
check=0
INI
}
run() {  # run DIR FROM COUNT -> seconds; peak KiB in DIR/rss
  seq -f "d%g.registry.test" "$2" $(($2 + $3 - 1)) > "$1/domains"
  local start end
  start=$(date +%s.%N)
  /usr/bin/time -f %M -o "$1/rss" "$1/dornis-batch" --domains "$1/domains" \
    > "$1/out" 2> "$1/err" || { echo "dornis-batch failed:"; head -5 "$1/out" "$1/err"; exit 1; }
  end=$(date +%s.%N)
  calc "$end - $start"
}

echo "== dornis-batch, configuration-only template, 10,000 domains in three runs, $ROUNDS rounds"
RATIOS=""
for round in $(seq "$ROUNDS"); do
  install_dir "$WORK/a$round"
  T1=$(run "$WORK/a$round" 1 1000)
  run "$WORK/a$round" 1001 8000 >/dev/null
  T3=$(run "$WORK/a$round" 9001 1000)
  rm -rf "$WORK/a$round"
  printf "round %d: first 1,000 domains %.2f ms per domain, last 1,000 %.2f ms, ratio %.2f\n" \
    "$round" "$(calc "$T1")" "$(calc "$T3")" "$(calc "$T3 / $T1")"
  RATIOS="$RATIOS $(calc "$T3 / $T1")"
done
printf "median ratio last / first  %s\n" "$(printf "%s\n" $RATIOS | median)"

echo "== dornis-batch, $BIG domains in one run"
install_dir "$WORK/b"
TB=$(run "$WORK/b" 1 "$BIG")
printf "%d domains            %.1f s (%.2f ms per domain), peak memory %.1f MB\n" "$BIG" "$TB" \
  "$(calc "1000 * $TB / $BIG")" "$(calc "$(cat "$WORK/b/rss") / 1024")"

remove_run() {  # remove_run DIR COUNT -> "seconds cpu-seconds"
  seq -f "d%g.registry.test" 1 "$2" > "$1/remove"
  # (CPU time to the microsecond, from the child's resource usage)
  python3 - "$1" > "$1/rtime" <<'PY' || { echo "dornis-batch --remove failed:"; head -5 "$1/rout" "$1/rerr"; exit 1; }
import resource, subprocess, sys, time
d = sys.argv[1]
start = time.monotonic()
with open(d + "/rout", "w") as out, open(d + "/rerr", "w") as err:
    rc = subprocess.call([d + "/dornis-batch", "--remove", "--domains", d + "/remove"],
                         stdout=out, stderr=err)
wall = time.monotonic() - start
u = resource.getrusage(resource.RUSAGE_CHILDREN)
print("%.3f %.4f" % (wall, u.ru_utime + u.ru_stime))
sys.exit(rc)
PY
  # (one line per site: the report's Chinese text, in the locale's UTF-8)
  [ "$(grep -c "已删除网站" "$1/rout")" = "$2" ] || { echo "not every site removed"; head -3 "$1/rout" "$1/rerr"; exit 1; }
  cat "$1/rtime"
}

echo "== dornis-batch --remove, the 1,000 lowest-numbered of $BIG sites"
read -r RS RC <<< "$(remove_run "$WORK/b" 1000)"
printf "1,000 of %d sites    %.2f s (CPU %.2f s)\n" "$BIG" "$RS" "$RC"
rm -rf "$WORK/b"

echo "== dornis-batch --remove, the 100 lowest-numbered of 100 and of 3,000 sites, $ROUNDS rounds"
RATIOS=""
for round in $(seq "$ROUNDS"); do
  install_dir "$WORK/s$round"
  run "$WORK/s$round" 1 100 >/dev/null
  read -r _ C100 <<< "$(remove_run "$WORK/s$round" 100)"
  install_dir "$WORK/l$round"
  run "$WORK/l$round" 1 3000 >/dev/null
  read -r _ C3000 <<< "$(remove_run "$WORK/l$round" 100)"
  rm -rf "$WORK/s$round" "$WORK/l$round"
  printf "round %d: 100 of 100 CPU %.3f s, 100 of 3,000 CPU %.3f s, ratio %.2f\n" \
    "$round" "$C100" "$C3000" "$(calc "$C3000 / $C100")"
  RATIOS="$RATIOS $(calc "$C3000 / $C100")"
done
printf "median ratio 3,000 / 100  %s\n" "$(printf "%s\n" $RATIOS | median)"
