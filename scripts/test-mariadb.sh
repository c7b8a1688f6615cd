#!/bin/bash
# A private, disposable MariaDB server for the tests that need one (ctest
# label "mysql").
#
#   bash scripts/test-mariadb.sh start    start it (does nothing when it runs)
#   bash scripts/test-mariadb.sh status   say whether it runs; exit 1 if not
#   bash scripts/test-mariadb.sh stop     shut it down and remove its files
#
# Everything lives in ${DORNIS_MARIADB_DIR:-/tmp/dornis-mariadb}: the data
# directory data/, the socket mysqld.sock, the pid file, the error log and the
# file "credentials", which tests/mysql_server.h reads.  The credentials file
# has KEY=VALUE lines:
#   ROOT_PASSWORD  password of root@localhost and root@127.0.0.1
#   TEST_USER      a user with all privileges, from localhost and 127.0.0.1
#   TEST_PASSWORD  its password
#   DATA_DIR       the server's data directory, absolute, ending in "/"
#   SOCKET         the server's Unix socket ("localhost" connections)
#   PORT           its TCP port on 127.0.0.1
# Both passwords are random, made at each start.  The server keeps to its
# own socket and port (${DORNIS_MARIADB_PORT:-the first free one from 3307}),
# so a MariaDB of the machine's own (port 3306, the default socket) and the
# servers of other directories run beside it untouched.  The client library
# reaches it as "localhost" when MYSQL_UNIX_PORT names its socket, which
# tests/mysql_server.h sets.  A stop stops the server of this directory only.
set -eu

PATH=$PATH:/usr/sbin  # mariadbd lives there
DIR=$(realpath -m "${DORNIS_MARIADB_DIR:-/tmp/dornis-mariadb}")
DATA=$DIR/data
PIDFILE=$DIR/mariadbd.pid
LOG=$DIR/mariadbd.err
CREDENTIALS=$DIR/credentials
SOCKET=$DIR/mysqld.sock
READY_SECONDS=60

die() {
  echo "test-mariadb: $*" >&2
  exit 1
}

server_pid() {
  [ -f "$PIDFILE" ] || return 1
  local pid
  pid=$(cat "$PIDFILE" 2>/dev/null) || return 1
  [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null || return 1
  # The pid of a server that died may have gone to another process since
  # (another MariaDB, say): only the server started with this pid file is ours.
  tr '\0' '\n' <"/proc/$pid/cmdline" 2>/dev/null | grep -qxF -- "--pid-file=$PIDFILE" ||
    return 1
  echo "$pid"
}

credential() {
  sed -n "s/^$1=//p" "$CREDENTIALS"
}

# True when our server runs and the test user gets an answer to SELECT 1
# (through the socket its credentials name: a server started before the
# socket moved into $DIR is still ours).
answering() {
  server_pid >/dev/null || return 1
  [ -f "$CREDENTIALS" ] || return 1
  mariadb --no-defaults --socket="$(credential SOCKET)" --user="$(credential TEST_USER)" \
    --password="$(credential TEST_PASSWORD)" -e 'SELECT 1' >/dev/null 2>&1
}

# True when something accepts TCP connections on 127.0.0.1:$1.
port_taken() {
  (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

# The port the server is to take: DORNIS_MARIADB_PORT, or the first free one
# from 3307 on.
pick_port() {
  if [ -n "${DORNIS_MARIADB_PORT:-}" ]; then
    echo "$DORNIS_MARIADB_PORT"
    return
  fi
  local port
  for port in $(seq 3307 3406); do
    port_taken "$port" || { echo "$port"; return; }
  done
  die "no free port from 3307 to 3406; set DORNIS_MARIADB_PORT"
}

random_password() {
  head -c 48 /dev/urandom | base64 | tr -dc 'A-Za-z0-9' | cut -c1-20
}

stop_server() {
  local pid
  if pid=$(server_pid); then
    kill "$pid"
    # mariadbd finishes its shutdown and exits on SIGTERM; give it time.
    for _ in $(seq 1 $((READY_SECONDS * 10))); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -0 "$pid" 2>/dev/null && die "the server (pid $pid) did not stop"
  fi
  rm -rf "$DIR"
}

start_server() {
  command -v mariadbd >/dev/null ||
    die "mariadbd is missing: install the Debian package mariadb-server"
  command -v mariadb-install-db >/dev/null ||
    die "mariadb-install-db is missing: install the Debian package mariadb-server"
  command -v mariadb >/dev/null ||
    die "the mariadb client is missing: install the Debian package mariadb-client"

  if answering; then
    echo "test-mariadb: already running (pid $(server_pid)), credentials in $CREDENTIALS"
    return 0
  fi
  # A server of ours that no longer answers, or the files of a dead one.
  stop_server

  mkdir -p "$DATA"
  DATA=$(cd "$DATA" && pwd)
  # A Unix socket's path has at most 107 bytes.
  [ ${#SOCKET} -le 107 ] || die "$SOCKET is too long for a socket; set a shorter DORNIS_MARIADB_DIR"
  local port
  port=$(pick_port)
  port_taken "$port" && die "port $port is taken already"
  mariadb-install-db --no-defaults --datadir="$DATA" --user=root \
    --auth-root-authentication-method=normal --skip-test-db \
    >"$DIR/install.log" 2>&1 ||
    { cat "$DIR/install.log" >&2; die "mariadb-install-db failed"; }

  mariadbd --no-defaults --user=root --datadir="$DATA" \
    --port="$port" --bind-address=127.0.0.1 --socket="$SOCKET" \
    --pid-file="$PIDFILE" --log-error="$LOG" \
    --innodb-buffer-pool-size=32M --innodb-log-file-size=16M \
    </dev/null >/dev/null 2>&1 8>&- 9>&- &
  local launched=$!

  local ready=no
  for _ in $(seq 1 $((READY_SECONDS * 10))); do
    if ! kill -0 "$launched" 2>/dev/null; then
      break
    fi
    if mariadb --no-defaults --socket="$SOCKET" --user=root \
        -e 'SELECT 1' >/dev/null 2>&1; then
      ready=yes
      break
    fi
    sleep 0.1
  done
  if [ "$ready" != yes ]; then
    tail -n 20 "$LOG" >&2 || true
    kill "$launched" 2>/dev/null || true
    die "the server did not answer within $READY_SECONDS s (log above; is another server on port $port?)"
  fi

  local root_password test_user=dornis_test test_password
  root_password=$(random_password)
  test_password=$(random_password)
  # Only the accounts below may log in, each with its password.
  mariadb --no-defaults --socket="$SOCKET" --user=root <<SQL
DELETE FROM mysql.global_priv WHERE User IN ('root', '') AND Host <> 'localhost';
FLUSH PRIVILEGES;
CREATE USER 'root'@'127.0.0.1' IDENTIFIED BY '$root_password';
GRANT ALL PRIVILEGES ON *.* TO 'root'@'127.0.0.1' WITH GRANT OPTION;
CREATE USER '$test_user'@'localhost' IDENTIFIED BY '$test_password';
CREATE USER '$test_user'@'127.0.0.1' IDENTIFIED BY '$test_password';
GRANT ALL PRIVILEGES ON *.* TO '$test_user'@'localhost';
GRANT ALL PRIVILEGES ON *.* TO '$test_user'@'127.0.0.1';
ALTER USER 'root'@'localhost' IDENTIFIED BY '$root_password';
SQL

  (
    umask 077
    cat >"$CREDENTIALS" <<EOF
ROOT_PASSWORD=$root_password
TEST_USER=$test_user
TEST_PASSWORD=$test_password
DATA_DIR=$DATA/
SOCKET=$SOCKET
PORT=$port
EOF
  )
  chmod 600 "$CREDENTIALS"
  answering || die "the server runs but the test user cannot log in"
  echo "test-mariadb: started (pid $(server_pid), port $port, socket $SOCKET), credentials in $CREDENTIALS"
}

# Helpers share one server: one start or stop at a time.
with_lock() {
  mkdir -p "$(dirname "$DIR")"
  exec 9>"$DIR.lock"
  flock -w $((READY_SECONDS * 2)) 9 || die "another start or stop holds $DIR.lock"
  "$@"
}

# Servers of different directories start one at a time, so that two never
# pick the same free port.
with_port_lock() {
  exec 8>/tmp/dornis-mariadb-ports.lock
  flock -w $((READY_SECONDS * 2)) 8 || die "another start holds /tmp/dornis-mariadb-ports.lock"
  "$@"
  exec 8>&-
}

case "${1:-}" in
  start) with_lock with_port_lock start_server ;;
  stop) with_lock stop_server; echo "test-mariadb: stopped" ;;
  status)
    if answering; then
      echo "test-mariadb: running (pid $(server_pid)), credentials in $CREDENTIALS"
    else
      echo "test-mariadb: not running"
      exit 1
    fi
    ;;
  *)
    echo "usage: $0 start|stop|status" >&2
    exit 2
    ;;
esac
