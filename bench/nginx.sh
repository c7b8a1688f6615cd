#!/bin/bash
# nginx publishing benchmark, with a private nginx (its own prefix, port
# and configuration in a temporary directory; stopped at the end).
#
# 1. Publishing: dornis-batch provisions N domains (default 1,000) of a
#    template that holds only its configuration file, without the database
#    stage, once without [nginx] and once publishing to the private nginx,
#    each into a new installation; then one check and one reload by hand of
#    the same server files. ROUNDS times (default 3); medians. The goal:
#    publishing at most 2 x (the run without it) + (one check and reload).
# 2. Memory: the private nginx (one worker) serving 0, SITES1 (default
#    1,000) and SITES2 (default 5,000) sites published by dornis-batch with
#    PHP on, and SITES1 sites without PHP: the resident memory (RSS) of its
#    master and of its worker, and the growth per 1,000 sites; and the
#    worker's proportional share (PSS, from /proc/<pid>/smaps_rollup): the
#    master and its workers share the configuration's pages, so the machine
#    holds them once, whatever the number of workers.
#    (Where that memory goes, variant by variant: bench/nginx_memory.sh.)
#
# ROUNDS=0 measures the memory only.
#
#   bash bench/nginx.sh [N] [ROUNDS] [SITES1] [SITES2]
set -eu
cd "$(dirname "$0")/.."
ROOT=$PWD
N=${1:-1000}
ROUNDS=${2:-3}
SITES1=${3:-1000}
SITES2=${4:-5000}

cmake --build build --target dornis-batch >/dev/null

WORK=$(mktemp -d /tmp/dornis-nginx-bench-XXXXXX)
NGX=$WORK/nginx
stop_nginx() {
  [ -f "$NGX/nginx.pid" ] && nginx -s stop -p "$NGX" -c "$NGX/nginx.conf" 2>/dev/null || true
}
trap 'stop_nginx; rm -rf "$WORK"' EXIT
calc() { awk "BEGIN { printf \"%.3f\", $1 }"; }
median() { sort -g | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }
now() { date +%s.%N; }

PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
mkdir -p "$NGX/sites" "$NGX/logs" "$NGX/tmp"
cat > "$NGX/nginx.conf" <<CONF
daemon on;
worker_processes 1;
pid $NGX/nginx.pid;
error_log $NGX/logs/error.log;
events { worker_connections 64; }
http {
  access_log off;
  client_body_temp_path $NGX/tmp;
  fastcgi_temp_path $NGX/tmp;
  proxy_temp_path $NGX/tmp;
  server_names_hash_bucket_size 128;
  server_names_hash_max_size 131072;
  include /etc/nginx/mime.types;
  server { listen 127.0.0.1:$PORT default_server; return 421; }
  include $NGX/sites/*.conf;
}
CONF
CHECK="nginx -t -q -p $NGX -c $NGX/nginx.conf"
RELOAD="nginx -s reload -p $NGX -c $NGX/nginx.conf"
nginx -p "$NGX" -c "$NGX/nginx.conf"

mkdir -p "$WORK/tpl"
printf '<?php $db = "test"; $host = "www.example.com";\n' > "$WORK/tpl/conn.php"
install_dir() {  # install_dir DIR PUBLISH (0 no, 1 with PHP, 2 without PHP)
  rm -rf "$1"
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
  if [ "$2" != 0 ]; then
    cat >> "$1/dornis.ini" <<INI
[nginx]
sites=$NGX/sites
check=$CHECK
reload=$RELOAD
listen=127.0.0.1:$PORT
INI
    if [ "$2" = 1 ]; then echo "php=unix:$WORK/php.sock" >> "$1/dornis.ini"; fi
  fi
}
run() {  # run DIR FROM COUNT -> seconds
  seq -f "d%g.nginx.test" "$2" $(($2 + $3 - 1)) > "$1/domains"
  local start end
  start=$(now)
  "$1/dornis-batch" --domains "$1/domains" > "$1/out" 2> "$1/err" ||
    { echo "dornis-batch failed:"; head -5 "$1/out" "$1/err"; exit 1; }
  end=$(now)
  calc "$end - $start"
}

if [ "$ROUNDS" -gt 0 ]; then
echo "== publishing $N domains, configuration-only template, $ROUNDS rounds"
: > "$WORK/t_plain"; : > "$WORK/t_nginx"; : > "$WORK/t_hand"
for round in $(seq "$ROUNDS"); do
  rm -f "$NGX/sites/"*.conf
  $RELOAD 2>/dev/null
  install_dir "$WORK/plain" 0
  T0=$(run "$WORK/plain" 1 "$N")
  install_dir "$WORK/pub" 1
  T1=$(run "$WORK/pub" 1 "$N")
  start=$(now); $CHECK; $RELOAD 2>/dev/null; end=$(now)
  TC=$(calc "$end - $start")
  echo "$T0" >> "$WORK/t_plain"; echo "$T1" >> "$WORK/t_nginx"; echo "$TC" >> "$WORK/t_hand"
  printf "round %d: without publishing %.2f s, publishing %.2f s, one check and reload %.2f s\n" \
    "$round" "$T0" "$T1" "$TC"
done
T0=$(median < "$WORK/t_plain"); T1=$(median < "$WORK/t_nginx"); TC=$(median < "$WORK/t_hand")
printf "medians: without %.2f s, publishing %.2f s, check and reload %.2f s;" "$T0" "$T1" "$TC"
printf " goal (2 x without + check and reload) %.2f s: %s\n" "$(calc "2 * $T0 + $TC")" \
  "$(awk "BEGIN { print ($T1 <= 2 * $T0 + $TC) ? \"met\" : \"NOT met\" }")"
fi

echo "== nginx memory (RSS), one worker, PHP on, nginx started afresh at each count"
rss_kb() { awk '/^VmRSS/ {print $2}' "/proc/$1/status"; }
pss_kb() { awk '/^Pss:/ {print $2}' "/proc/$1/smaps_rollup"; }
measure() {  # measure SITES: nginx started afresh with the sites there
  local master worker i
  stop_nginx
  for i in $(seq 100); do [ -f "$NGX/nginx.pid" ] || break; sleep 0.1; done
  nginx -p "$NGX" -c "$NGX/nginx.conf"
  master=$(cat "$NGX/nginx.pid")
  for i in $(seq 100); do
    [ "$(pgrep -P "$master" | wc -l)" = 1 ] && break
    sleep 0.1
  done
  worker=$(pgrep -P "$master" | head -1)
  M=$(rss_kb "$master"); W=$(rss_kb "$worker"); P=$(pss_kb "$worker")
  printf "%5d sites: master %7.1f MB, worker %7.1f MB (PSS %.1f MB)\n" "$1" \
    "$(calc "$M / 1024")" "$(calc "$W / 1024")" "$(calc "$P / 1024")"
}
growth() {  # growth SITES: per 1,000 sites over nginx without any
  printf "      per 1,000 sites: master %.1f MB, worker %.1f MB (PSS %.1f MB)\n" \
    "$(calc "($M - $M0) / 1024 * 1000 / $1")" "$(calc "($W - $W0) / 1024 * 1000 / $1")" \
    "$(calc "($P - $P0) / 1024 * 1000 / $1")"
}
rm -f "$NGX/sites/"*.conf
measure 0
M0=$M; W0=$W; P0=$P
install_dir "$WORK/mem" 1
run "$WORK/mem" 1 "$SITES1" >/dev/null
measure "$SITES1"
growth "$SITES1"
run "$WORK/mem" $((SITES1 + 1)) $((SITES2 - SITES1)) >/dev/null
measure "$SITES2"
growth "$SITES2"

echo "== nginx memory (RSS), one worker, PHP off (.php refused)"
rm -f "$NGX/sites/"*.conf
install_dir "$WORK/mem2" 2
run "$WORK/mem2" 1 "$SITES1" >/dev/null
measure "$SITES1"
growth "$SITES1"
