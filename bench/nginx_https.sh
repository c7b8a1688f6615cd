#!/bin/bash
# nginx's memory per site with HTTPS: a private nginx (one worker, its own
# prefix and ports in a temporary directory) serving SITES (default 1,000)
# sites published by dornis-batch with PHP on, once without [tls] and once
# with `https=1`, each site with a certificate of its own (its domain and
# its "www." name, ECDSA P-256 as certbot makes by default, signed by a
# throw-away CA whose certificate follows it in fullchain.pem as an
# intermediate would). The certificates come from a stand-in ACME client
# (the [tls] client setting) that signs them locally, so no authority is
# needed: nginx loads them as it loads certbot's. nginx started afresh for
# each count; the RSS of master and worker, the worker's PSS, and the
# growth per 1,000 sites over nginx serving none.
#
#   bash bench/nginx_https.sh [SITES]
set -eu
cd "$(dirname "$0")/.."
ROOT=$PWD
SITES=${1:-1000}

cmake --build build --target dornis-batch >/dev/null

WORK=$(mktemp -d /tmp/dornis-nginx-https-XXXXXX)
NGX=$WORK/nginx
stop_nginx() {
  if [ -f "$NGX/nginx.pid" ]; then
    kill "$(cat "$NGX/nginx.pid")" 2>/dev/null || true
    for _ in $(seq 100); do [ -f "$NGX/nginx.pid" ] || break; sleep 0.1; done
  fi
}
trap 'stop_nginx; rm -rf "$WORK"' EXIT
calc() { awk "BEGIN { printf \"%.1f\", $1 }"; }
port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
PORT=$(port)
TLS_PORT=$(port)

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

# The stand-in client: `certonly ... --config-dir D --cert-name N --domain
# H ...` leaves D/live/N/fullchain.pem and privkey.pem.
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 \
  -subj "/CN=bench CA" -keyout "$WORK/ca.key" -out "$WORK/ca.pem" 2>/dev/null
cat > "$WORK/client" <<'CLIENT'
#!/bin/bash
set -eu
ca=$(dirname "$0")
dir= name= sans=
while [ $# -gt 0 ]; do
  case $1 in
    --config-dir) dir=$2; shift ;;
    --cert-name) name=$2; shift ;;
    --domain) sans="${sans:+$sans,}DNS:$2"; shift ;;
  esac
  shift
done
live=$dir/live/$name
mkdir -p "$live"
openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "/CN=${name#dornis-}" \
  -keyout "$live/privkey.pem" -out "$live/csr.pem" 2>/dev/null
openssl x509 -req -in "$live/csr.pem" -CA "$ca/ca.pem" -CAkey "$ca/ca.key" -days 2 \
  -extfile <(echo "subjectAltName=$sans") -out "$live/cert.pem" 2>/dev/null
cat "$live/cert.pem" "$ca/ca.pem" > "$live/fullchain.pem"
CLIENT
chmod 755 "$WORK/client"

mkdir -p "$WORK/tpl"
printf '<?php $db = "test"; $host = "www.example.com";\n' > "$WORK/tpl/conn.php"
install_dir() {  # install_dir DIR HTTPS(0|1)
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
[nginx]
sites=$NGX/sites
check=$CHECK
reload=$RELOAD
listen=127.0.0.1:$PORT
php=unix:$WORK/php.sock
[tls]
https=$2
client=$WORK/client
certificates=$WORK/certificates
listen=127.0.0.1:$TLS_PORT
INI
}

rss_kb() { awk '/^VmRSS/ {print $2}' "/proc/$1/status"; }
pss_kb() { awk '/^Pss:/ {print $2}' "/proc/$1/smaps_rollup"; }
measure() {  # measure LABEL: nginx started afresh with the sites there
  local master worker i
  stop_nginx
  nginx -p "$NGX" -c "$NGX/nginx.conf"
  master=$(cat "$NGX/nginx.pid")
  for i in $(seq 100); do
    [ "$(pgrep -P "$master" | wc -l)" = 1 ] && break
    sleep 0.1
  done
  worker=$(pgrep -P "$master" | head -1)
  M=$(rss_kb "$master"); W=$(rss_kb "$worker"); P=$(pss_kb "$worker")
  printf "%-28s master %7.1f MB, worker %7.1f MB (PSS %.1f MB)\n" "$1" \
    "$(calc "$M / 1024")" "$(calc "$W / 1024")" "$(calc "$P / 1024")"
}
growth() {
  printf "%-28s master %7.1f MB, worker %7.1f MB (PSS %.1f MB)\n" "  per 1,000 sites:" \
    "$(calc "($M - $M0) / 1024 * 1000 / $SITES")" "$(calc "($W - $W0) / 1024 * 1000 / $SITES")" \
    "$(calc "($P - $P0) / 1024 * 1000 / $SITES")"
}
provision() {  # provision DIR HTTPS
  rm -f "$NGX/sites/"*.conf
  install_dir "$1" "$2"
  seq -f "d%g.nginx.test" 1 "$SITES" > "$1/domains"
  "$1/dornis-batch" --domains "$1/domains" > "$1/out" 2> "$1/err" ||
    { echo "dornis-batch failed:"; head -5 "$1/out" "$1/err"; exit 1; }
}

echo "== nginx memory (RSS), one worker, PHP on, $SITES sites"
measure "0 sites"
M0=$M; W0=$W; P0=$P
provision "$WORK/plain" 0
measure "$SITES sites, HTTP only"
growth
provision "$WORK/https" 1
[ "$(grep -l ' ssl;' "$NGX/sites/"*.conf | wc -l)" = "$SITES" ] ||
  { echo "not every site has HTTPS"; head -5 "$WORK/https/out"; exit 1; }
measure "$SITES sites, HTTPS"
growth
