#!/bin/bash
# The window's delay in handling an event (a click) during a run: the real
# Qt window copies WordPress into DOMAINS sites (default 4), without the
# database stage, first with the disk cache warm, then ROUNDS times (default
# 3) with it dropped just before the click (root only). Goal: the largest
# delay at most 250 ms, cold or warm.
#
#   bash bench/window_latency.sh [DOMAINS] [ROUNDS]
set -eu
cd "$(dirname "$0")/.."
DOMAINS=${1:-4}
ROUNDS=${2:-3}
TPL=$PWD/build/third_party/wordpress/usr/share/wordpress
[ -d "$TPL" ] || bash scripts/fetch-wordpress.sh >/dev/null
cmake --build build --target window_latency >/dev/null

run() {  # run [--cold]
  local work
  work=$(mktemp -d /tmp/dornis-latency-bench-XXXXXX)
  build/bench/window_latency "$@" "$TPL" "$work" "$DOMAINS" 2>/dev/null | sed -n 1p
  rm -rf "$work"
}
echo "== warm cache"
run
for i in $(seq "$ROUNDS"); do
  echo "== cold cache, round $i"
  run --cold
done
