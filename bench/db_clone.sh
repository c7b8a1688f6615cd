#!/bin/bash
# Database clone benchmark: one domain's database made by dornis-batch from
# an InnoDB template of about 50 MB (WordPress's tables, with a view, a
# trigger, a procedure and an event), against
#   mariadb-dump --single-transaction --routines --triggers --events | mariadb
# of the same template into a new database, side by side in one run,
# alternating which goes first, over ROUNDS rounds; medians are compared.
# A third figure is the clone by a user without the RELOAD privilege, who
# cannot export tablespaces: every row then goes through the server
# (CREATE TABLE and INSERT ... SELECT), the other method.
# The dornis-batch time is the whole command for one domain (the site copy
# of a one-file template and the registration included, a few ms).
# Needs root (the private MariaDB server, Debian packages).
#
#   bash bench/db_clone.sh [ROUNDS]    (default 5)
set -eu
cd "$(dirname "$0")/.."
ROOT=$PWD
ROUNDS=${1:-5}

[ -x build/app/dornis-batch ] || bash scripts/setup.sh >/dev/null
cmake --build build --target dornis-batch >/dev/null
bash scripts/test-mariadb.sh start >/dev/null

CRED=${DORNIS_MARIADB_DIR:-/tmp/dornis-mariadb}/credentials
cred() { sed -n "s/^$1=//p" "$CRED"; }
DATA_DIR=$(cred DATA_DIR)
SOCKET=$(cred SOCKET)
# dornis-batch reaches the server's own socket as "localhost".
export MYSQL_UNIX_PORT
MYSQL_UNIX_PORT=$(cred SOCKET)
export MYSQL_PWD
MYSQL_PWD=$(cred ROOT_PASSWORD)  # kept off the command lines
sql() { mariadb --no-defaults -uroot -S "$SOCKET" -N "$@"; }

TPL=dornis_bench_clone_tpl
DOMAIN=clone.bench.test
CLONE=clone_bench_test
DUMPED=dornis_bench_dumped
WORK=$(mktemp -d /tmp/dornis-bench-clone-XXXXXX)
drop_clone() {
  sql -e "DROP DATABASE IF EXISTS $CLONE"
  rm -rf "$WORK/sites" "$WORK/dornis-metabase.txt"
}
drop_copies() {
  drop_clone
  sql -e "DROP DATABASE IF EXISTS $DUMPED"
}
NORELOAD=dornis_bench_noreload
trap 'drop_copies || true; sql -e "DROP DATABASE IF EXISTS $TPL; DROP USER IF EXISTS $NORELOAD@localhost" || true; rm -rf "$WORK"' EXIT

echo "db_clone: making the template database ($TPL)"
sql <<SQL
DROP DATABASE IF EXISTS $TPL;
CREATE DATABASE $TPL CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_520_ci;
USE $TPL;
CREATE TABLE wp_posts (ID BIGINT UNSIGNED NOT NULL AUTO_INCREMENT PRIMARY KEY,
  post_author BIGINT UNSIGNED NOT NULL DEFAULT 0, post_date DATETIME NOT NULL,
  post_title TEXT NOT NULL, post_content LONGTEXT NOT NULL,
  post_status VARCHAR(20) NOT NULL DEFAULT 'publish', post_name VARCHAR(200) NOT NULL,
  post_type VARCHAR(20) NOT NULL DEFAULT 'post', KEY post_name (post_name(191)),
  KEY type_status_date (post_type, post_status, post_date, ID),
  KEY post_author (post_author)) ENGINE=InnoDB;
CREATE TABLE wp_postmeta (meta_id BIGINT UNSIGNED NOT NULL AUTO_INCREMENT PRIMARY KEY,
  post_id BIGINT UNSIGNED NOT NULL DEFAULT 0, meta_key VARCHAR(255), meta_value LONGTEXT,
  KEY post_id (post_id), KEY meta_key (meta_key(191))) ENGINE=InnoDB;
CREATE TABLE wp_options (option_id BIGINT UNSIGNED NOT NULL AUTO_INCREMENT PRIMARY KEY,
  option_name VARCHAR(191) NOT NULL UNIQUE, option_value LONGTEXT NOT NULL,
  autoload VARCHAR(20) NOT NULL DEFAULT 'yes') ENGINE=InnoDB;
INSERT INTO wp_posts (post_author, post_date, post_title, post_content, post_name)
  SELECT seq % 7, '2024-01-01' - INTERVAL seq MINUTE, CONCAT('Post ', seq),
    REPEAT(CONCAT(MD5(seq), ' lorem ipsum dolor sit amet '), 40), CONCAT('post-', seq)
  FROM mysql.seq_1_to_7000;
INSERT INTO wp_postmeta (post_id, meta_key, meta_value)
  SELECT seq DIV 4, CONCAT('_meta_', seq % 13), REPEAT(MD5(seq), 4) FROM mysql.seq_1_to_40000;
INSERT INTO wp_options (option_name, option_value)
  SELECT CONCAT('opt_', seq), REPEAT('x', seq % 500) FROM mysql.seq_1_to_2000;
CREATE VIEW published AS SELECT ID, post_title FROM wp_posts WHERE post_status = 'publish';
CREATE TRIGGER post_added AFTER INSERT ON wp_posts FOR EACH ROW
  INSERT INTO wp_postmeta (post_id, meta_key, meta_value) VALUES (NEW.ID, '_added', NOW());
CREATE PROCEDURE publish_all() UPDATE wp_posts SET post_status = 'publish';
CREATE EVENT tidy ON SCHEDULE EVERY 1 DAY DISABLE DO DELETE FROM wp_options WHERE autoload = 'no';
SQL
sql -e "FLUSH TABLES"
size=$(du -sm "$DATA_DIR$TPL" | cut -f1)
echo "db_clone: template $size MB on disk"

# dornis-batch keeps its metabase next to itself: a copy of it runs here.
cp "$ROOT/build/app/dornis-batch" "$WORK/"
mkdir -p "$WORK/small"
echo '<?php define("DB_NAME", "database_name_here");' > "$WORK/small/wp-config.php"
echo "$DOMAIN" > "$WORK/domains"
settings() {  # settings USER PASSWORD -> stdout
  cat <<INI
[quillon]
edit1=$WORK/sites
edit2=$WORK/small
edit3=$1
edit4=$2
edit7=database_name_here
edit8=www.example.com
edit9=$DATA_DIR
edit10=$DATA_DIR$TPL
edit11=$WORK/small/wp-config.php
check=1
INI
}
noreload_pw=$(head -c 24 /dev/urandom | base64 | tr -dc 'A-Za-z0-9')
sql <<SQL
DROP USER IF EXISTS $NORELOAD@localhost;
CREATE USER $NORELOAD@localhost IDENTIFIED BY '$noreload_pw';
GRANT SELECT, INSERT, CREATE, DROP, ALTER, INDEX, REFERENCES, CREATE VIEW, SHOW VIEW,
  CREATE ROUTINE, ALTER ROUTINE, EXECUTE, TRIGGER, EVENT, SET USER ON *.* TO $NORELOAD@localhost;
SQL
(umask 077; settings root "$MYSQL_PWD" > "$WORK/dornis.ini";
 settings "$NORELOAD" "$noreload_pw" > "$WORK/noreload.ini")

now() { date +%s.%N; }
calc() { awk "BEGIN { print $1 }"; }
run_dornis() {  # run_dornis SETTINGS
  local t0 t1
  drop_clone
  t0=$(now)
  (cd "$WORK" && ./dornis-batch --settings "$1" --domains domains >/dev/null 2>"$WORK/err") ||
    { cat "$WORK/err" >&2; exit 1; }
  t1=$(now)
  calc "$t1 - $t0"
}
run_dump() {
  local t0 t1
  sql -e "DROP DATABASE IF EXISTS $DUMPED"
  t0=$(now)
  sql -e "CREATE DATABASE $DUMPED"
  mariadb-dump --no-defaults -uroot -S "$SOCKET" --single-transaction --routines \
    --triggers --events "$TPL" | mariadb --no-defaults -uroot -S "$SOCKET" "$DUMPED"
  t1=$(now)
  calc "$t1 - $t0"
}
median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }

dornis_times=()
dump_times=()
server_times=()
for round in $(seq 1 "$ROUNDS"); do
  # Through the server first, so that the copies checked below are those
  # by export and by dump.
  s=$(run_dornis noreload.ini)
  if [ $((round % 2)) -eq 1 ]; then
    d=$(run_dornis dornis.ini); m=$(run_dump)
  else
    m=$(run_dump); d=$(run_dornis dornis.ini)
  fi
  if [ "$round" -eq 1 ]; then
    # Both copies hold what the template holds.
    for t in wp_posts wp_postmeta wp_options; do
      sums=$(sql -e "CHECKSUM TABLE $TPL.$t, $CLONE.$t, $DUMPED.$t" | cut -f2 | sort -u | wc -l)
      [ "$sums" -eq 1 ] || { echo "db_clone: $t differs between the copies" >&2; exit 1; }
    done
    objects=$(sql -e "SELECT (SELECT COUNT(*) FROM information_schema.VIEWS WHERE TABLE_SCHEMA = '$CLONE')
      + (SELECT COUNT(*) FROM information_schema.TRIGGERS WHERE TRIGGER_SCHEMA = '$CLONE')
      + (SELECT COUNT(*) FROM information_schema.ROUTINES WHERE ROUTINE_SCHEMA = '$CLONE')
      + (SELECT COUNT(*) FROM information_schema.EVENTS WHERE EVENT_SCHEMA = '$CLONE')")
    [ "$objects" -eq 4 ] || { echo "db_clone: the clone lacks views, triggers, routines or events" >&2; exit 1; }
    echo "db_clone: round 1 copies checked (table checksums, view, trigger, procedure, event)"
  fi
  printf 'db_clone: round %d: dornis-batch %.2f s, dump|restore %.2f s, rows through the server %.2f s\n' \
    "$round" "$d" "$m" "$s"
  dornis_times+=("$d")
  dump_times+=("$m")
  server_times+=("$s")
done
drop_copies

dmed=$(printf '%s\n' "${dornis_times[@]}" | median)
mmed=$(printf '%s\n' "${dump_times[@]}" | median)
smed=$(printf '%s\n' "${server_times[@]}" | median)
printf '\n| figure | value | goal |\n|---|---|---|\n'
printf '| template | %s MB InnoDB, 3 tables, view, trigger, procedure, event | |\n' "$size"
printf '| dornis-batch, one domain (median of %d) | %.2f s | |\n' "$ROUNDS" "$dmed"
printf '| mariadb-dump \\| mariadb (median of %d) | %.2f s | |\n' "$ROUNDS" "$mmed"
printf '| ratio | %.2f | at most 0.5 |\n' "$(calc "$dmed / $mmed")"
printf '| dornis-batch without RELOAD: rows through the server (median of %d) | %.2f s | |\n' \
  "$ROUNDS" "$smed"
