#!/bin/bash
# Provisioning benchmark: N domains (default 200) from the WordPress tree with
# dornis-batch, against
#   - the same copies made by a shell loop of `cp -a` (tree and database
#     directory per domain), alternating with dornis-batch over several
#     rounds; medians are compared;
#   - the machine's copy limit for the same bytes: a `cat` of every file of
#     the tree into /dev/null (reading), and one large file of the tree's size
#     copied N times (sequential copying);
# and it measures
#   - the run's peak memory at N and at 4N domains;
#   - the time per domain of the work beside the copy (configuration,
#     database, registration), from a run whose template holds only the
#     configuration file.
# Needs root (the private MariaDB server, Debian packages) and about
# 4N x 55 MB of free disk for the 4N memory run (it falls back to the small
# template and says so when there is less).
#
#   bash bench/provision.sh [N] [ROUNDS]
set -eu
cd "$(dirname "$0")/.."
ROOT=$PWD
N=${1:-200}
ROUNDS=${2:-3}

bash scripts/setup.sh >/dev/null
bash scripts/fetch-wordpress.sh
bash scripts/test-mariadb.sh start >/dev/null
[ -x /usr/bin/time ] || apt-get install -y -qq time >/dev/null

BATCH=$ROOT/build/app/dornis-batch
WP=$ROOT/build/third_party/wordpress/usr/share/wordpress
CRED=${DORNIS_MARIADB_DIR:-/tmp/dornis-mariadb}/credentials
cred() { sed -n "s/^$1=//p" "$CRED"; }
DATA_DIR=$(cred DATA_DIR)
# dornis-batch reaches the server's own socket as "localhost".
export MYSQL_UNIX_PORT
MYSQL_UNIX_PORT=$(cred SOCKET)
ROOT_PW=$(cred ROOT_PASSWORD)
sql() { mariadb --no-defaults -uroot -p"$ROOT_PW" -S "$(cred SOCKET)" -N -e "$1"; }

WORK=$(mktemp -d /tmp/dornis-bench-XXXXXX)
trap 'rm -rf "$WORK"; sql "DROP DATABASE IF EXISTS dornis_bench_tpl" || true' EXIT
cp "$BATCH" "$WORK/dornis-batch"   # its metabase goes next to it

# The template database: MyISAM, a few rows.
sql "DROP DATABASE IF EXISTS dornis_bench_tpl; CREATE DATABASE dornis_bench_tpl;
     CREATE TABLE dornis_bench_tpl.wp_options (option_name VARCHAR(191),
       option_value TEXT) ENGINE=MyISAM;
     INSERT INTO dornis_bench_tpl.wp_options VALUES ('siteurl','http://www.example.com'),
       ('home','http://www.example.com'), ('blogname','Template');"
TPL_DB=${DATA_DIR}dornis_bench_tpl

# A site template with only the configuration file: the run's work beside
# the copy of a large tree.
mkdir -p "$WORK/small"
cp "$WP/wp-config-sample.php" "$WORK/small/"

domains() {  # domains N -> file
  seq -f "d%g.bench.test" 1 "$1" > "$2"
}
printf "UPDATE wp_options SET option_value = 'http://^domain^' WHERE option_name = 'home'\n" \
  > "$WORK/statements"

settings() {  # settings TEMPLATE SITEROOT -> $WORK/dornis.ini
  cat > "$WORK/dornis.ini" <<INI
[quillon]
edit1=$2
edit2=$1
edit3=root
edit4=$ROOT_PW
edit7=database_name_here
edit8=www.example.com
edit9=$DATA_DIR
edit10=$TPL_DB
edit11=$1/wp-config-sample.php
check=1
INI
  chmod 600 "$WORK/dornis.ini"
}

# Removes what a run made: sites, databases, registrations.
clean() {
  rm -rf "$WORK/sites" "$WORK/cp" "$WORK/seq" "$WORK/dornis-metabase.txt"
  local drops
  drops=$(sql "SELECT CONCAT('DROP DATABASE \`', schema_name, '\`;')
               FROM information_schema.schemata WHERE schema_name LIKE 'd%\\_bench\\_test'")
  [ -z "$drops" ] || sql "$drops"
  sync
}

now() { date +%s.%N; }
calc() { awk "BEGIN { print $1 }"; }
median() { sort -g | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }

# dornis-batch over N domains; prints seconds, leaves peak KiB in $WORK/rss.
run_dornis() {  # run_dornis TEMPLATE N
  settings "$1" "$WORK/sites"
  domains "$2" "$WORK/domains"
  local t0 t1
  t0=$(now)
  /usr/bin/time -f %M -o "$WORK/rss" "$WORK/dornis-batch" --settings "$WORK/dornis.ini" \
    --domains "$WORK/domains" --statements "$WORK/statements" > "$WORK/out" 2> "$WORK/err" ||
    { echo "dornis-batch failed:"; head -5 "$WORK/out" "$WORK/err"; exit 1; }
  t1=$(now)
  calc "$t1 - $t0"
}

# The same copies by cp -a: the tree and the database directory per domain.
run_cp() {  # run_cp N
  mkdir -p "$WORK/cp/sites" "$WORK/cp/db"
  local t0 t1 i
  t0=$(now)
  for ((i = 1; i <= $1; i++)); do
    cp -a "$WP" "$WORK/cp/sites/d$i.bench.test"
    cp -a "$TPL_DB" "$WORK/cp/db/d${i}_bench_test"
  done
  t1=$(now)
  calc "$t1 - $t0"
}

# One large file of the tree's size, copied N times.
BYTES=$(du -sb --apparent-size "$WP" | cut -f1)
FILES=$(find "$WP" -type f | wc -l)
ENTRIES=$(find "$WP" | wc -l)
head -c "$BYTES" /dev/urandom > "$WORK/big"
run_seq() {  # run_seq N
  mkdir -p "$WORK/seq"
  local t0 t1 i
  t0=$(now)
  for ((i = 1; i <= $1; i++)); do cp "$WORK/big" "$WORK/seq/$i"; done
  t1=$(now)
  calc "$t1 - $t0"
}

echo "tree: $WP ($ENTRIES entries, $FILES files, $BYTES bytes); N=$N, $ROUNDS rounds"
clean
: > "$WORK/t_dornis"; : > "$WORK/t_cp"; : > "$WORK/t_seq"; : > "$WORK/t_read"
for ((r = 1; r <= ROUNDS; r++)); do
  run_dornis "$WP" "$N" >> "$WORK/t_dornis"; rss_n=$(cat "$WORK/rss"); clean
  run_cp "$N" >> "$WORK/t_cp"; clean
  run_seq "$N" >> "$WORK/t_seq"; clean
  t0=$(now); find "$WP" -type f -print0 | xargs -0 cat > /dev/null; t1=$(now)
  calc "$t1 - $t0" >> "$WORK/t_read"
  echo "round $r: dornis $(tail -1 "$WORK/t_dornis")s, cp -a $(tail -1 "$WORK/t_cp")s," \
       "sequential $(tail -1 "$WORK/t_seq")s"
done
T_DORNIS=$(median < "$WORK/t_dornis")
T_CP=$(median < "$WORK/t_cp")
T_SEQ=$(median < "$WORK/t_seq")
T_READ=$(median < "$WORK/t_read")

# Work beside the copy: the small template, N domains.
: > "$WORK/t_small"
for ((r = 1; r <= ROUNDS; r++)); do
  run_dornis "$WORK/small" "$N" >> "$WORK/t_small"; clean
done
T_SMALL=$(median < "$WORK/t_small")

# Peak memory at N and 4N.
need_kb=$(( 4 * N * (BYTES / 1024 + 1024) ))
free_kb=$(df -Pk "$WORK" | awk 'NR == 2 {print $4}')
mem_tpl=$WP; mem_note="WordPress tree"
if [ "$free_kb" -lt "$need_kb" ]; then mem_tpl=$WORK/small; mem_note="small template (disk too small for 4N trees)"; fi
run_dornis "$mem_tpl" "$N" > /dev/null; rss_n=$(cat "$WORK/rss"); clean
run_dornis "$mem_tpl" $((4 * N)) > /dev/null; rss_4n=$(cat "$WORK/rss"); clean

pct() { awk "BEGIN { printf \"%.1f\", 100 * $1 }"; }
echo
echo "== dornis-batch, $N domains (medians of $ROUNDS rounds)"
printf "dornis-batch            %8.2f s  (%.1f ms/domain)\n" "$T_DORNIS" "$(calc "1000 * $T_DORNIS / $N")"
printf "cp -a loop              %8.2f s\n" "$T_CP"
printf "sequential copy limit   %8.2f s  (%d x one %d-byte file)\n" "$T_SEQ" "$N" "$BYTES"
printf "reading every file      %8.3f s  per tree (cat > /dev/null)\n" "$T_READ"
printf "ratio dornis / cp -a    %8.3f    (goal <= 1.0)\n" "$(calc "$T_DORNIS / $T_CP")"
printf "share of copy limit     %8s %%  (sequential / dornis; goal >= 80)\n" "$(pct "$T_SEQ / $T_DORNIS")"
printf "work beside the copy    %8.2f ms/domain (small template; goal < 5)\n" "$(calc "1000 * $T_SMALL / $N")"
printf "peak memory             %8d KiB at N=%d, %d KiB at 4N=%d (%s)\n" "$rss_n" "$N" "$rss_4n" $((4 * N)) "$mem_note"
