#!/bin/bash
# Where nginx's memory per site goes: hand-made variants of a site's server
# block, SITES (default 1,000) of each, served by a private nginx (one
# worker, its own prefix and port in a temporary directory), started afresh
# for each variant. For the master and the worker: RSS, PSS and USS (private
# pages) from /proc/<pid>/smaps_rollup, and the growth per 1,000 sites over
# the same nginx serving no site.
#
#   bash bench/nginx_memory.sh [SITES] [VARIANT...]
#
# Without VARIANT every variant is measured (the list: `variants` below).
# SYSTEM=1 in the environment starts from the system's own
# /etc/nginx/nginx.conf instead (the dynamic modules its modules-enabled
# loads, its http settings, its conf.d), only its pid file, logs, worker
# count and sites directory made private: what the operator's nginx holds.
set -eu
cd "$(dirname "$0")/.."
SITES=${1:-1000}
shift || true

WORK=$(mktemp -d /tmp/dornis-nginx-memory-XXXXXX)
NGX=$WORK/nginx
stop_nginx() {
  if [ -f "$NGX/nginx.pid" ]; then
    nginx -s stop -p "$NGX" -c "$NGX/nginx.conf" 2>/dev/null || true
    for _ in $(seq 100); do [ -f "$NGX/nginx.pid" ] || break; sleep 0.1; done
  fi
}
trap 'stop_nginx; rm -rf "$WORK"' EXIT
calc() { awk "BEGIN { printf \"%.1f\", $1 }"; }

PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
mkdir -p "$NGX/sites" "$NGX/logs" "$NGX/tmp" "$WORK/www"

# The http level; $1 is added to it (a variant's shared settings).
write_conf() {
  local http="
  client_body_temp_path $NGX/tmp;
  fastcgi_temp_path $NGX/tmp;
  proxy_temp_path $NGX/tmp;
  server_names_hash_bucket_size 128;
  server_names_hash_max_size 131072;
$1
  server { listen 127.0.0.1:$PORT default_server; return 421; }
  include $NGX/sites/*.conf;"
  if [ "${SYSTEM:-0}" = 1 ]; then
    # Every include of sites-enabled becomes the private directory's.
    HTTP="$http" awk -v ngx="$NGX" '
      /^[ \t]*pid[ \t]/ { print "pid " ngx "/nginx.pid;"; next }
      /^[ \t]*worker_processes[ \t]/ { print "worker_processes 1;"; next }
      /^[ \t]*error_log[ \t]/ { print "error_log " ngx "/logs/error.log;"; next }
      /^[ \t]*access_log[ \t]/ { print "access_log off;"; next }
      /^[ \t]*include[ \t]+\/etc\/nginx\/sites-enabled/ { print ENVIRON["HTTP"]; next }
      { print }' /etc/nginx/nginx.conf > "$NGX/nginx.conf"
    grep -q "include $NGX/sites" "$NGX/nginx.conf" ||
      { echo "no sites-enabled include in /etc/nginx/nginx.conf" >&2; exit 1; }
    return
  fi
  cat > "$NGX/nginx.conf" <<CONF
daemon on;
worker_processes 1;
pid $NGX/nginx.pid;
error_log $NGX/logs/error.log;
events { worker_connections 64; }
http {
  access_log off;
  include /etc/nginx/mime.types;
$http
}
CONF
}

# The 20 FastCGI parameters a site's PHP location used to set; a site's
# block now sets the first 17 (the last three repeat SCRIPT_NAME or are
# constants).
PARAMS='fastcgi_param SCRIPT_FILENAME $document_root$fastcgi_script_name;
fastcgi_param SCRIPT_NAME $fastcgi_script_name;
fastcgi_param QUERY_STRING $query_string;
fastcgi_param REQUEST_METHOD $request_method;
fastcgi_param CONTENT_TYPE $content_type;
fastcgi_param CONTENT_LENGTH $content_length;
fastcgi_param REQUEST_URI $request_uri;
fastcgi_param DOCUMENT_ROOT $document_root;
fastcgi_param SERVER_PROTOCOL $server_protocol;
fastcgi_param REQUEST_SCHEME $scheme;
fastcgi_param HTTPS $https if_not_empty;
fastcgi_param REMOTE_ADDR $remote_addr;
fastcgi_param REMOTE_PORT $remote_port;
fastcgi_param SERVER_ADDR $server_addr;
fastcgi_param SERVER_PORT $server_port;
fastcgi_param SERVER_NAME $server_name;
fastcgi_param HTTP_HOST $host;
fastcgi_param DOCUMENT_URI $document_uri;
fastcgi_param GATEWAY_INTERFACE CGI/1.1;
fastcgi_param REDIRECT_STATUS 200;'
PASS="fastcgi_pass \"unix:$WORK/php.sock\";"
TRY='try_files $fastcgi_script_name =404;'
HIDDEN='location ~ /\. { deny all; }'

# variant NAME N: site N's server block for variant NAME; http_extra NAME:
# what the variant adds to the http level.
#   bare                listen, two server names, root, index
#   bare-noindex, bare-noroot, bare-onename   the same without index, root
#                       or the www. name
#   hidden              bare + the hidden files' regex location
#   hidden-prefix       bare + a prefix location instead
#   hidden-if           bare + the refusal as a server-level `if`
#   nophp-two           bare + hidden files and .php refused in two locations
#   nophp-one           the same in one location
#   php-pass            bare + a PHP location with fastcgi_pass only
#   php-tryfiles        ... and try_files
#   php-params-K        ... and the first K parameters
#   php-params-include  ... and the system's fastcgi_params (and SCRIPT_FILENAME)
#   php-params-server   the 20 parameters at the server level
#   php-params-http     the 20 parameters at the http level (nginx.conf)
#   php-site-K          a site with PHP: hidden files, PHP with K parameters
#   php-site-K-pools    the same, each site's PHP to a socket of its own
#   php-site-http       a site with PHP, its parameters at the http level
server_head() {
  printf 'server {\n listen "127.0.0.1:%s";\n server_name "d%s.test" "www.d%s.test";\n' \
    "$PORT" "$1" "$1"
  printf ' root "%s/www/d%s.test/";\n index "index.html" "index.php";\n' "$WORK" "$1"
}
php_location() {  # php_location K [PASS]: K parameters (or none)
  echo " location ~ \.php\$ { $TRY ${2:-$PASS}"
  [ "$1" -gt 0 ] && echo "$PARAMS" | head -"$1"
  echo " }"
}
variant() {
  local name=$1 n=$2 k
  case $name in
    bare) server_head "$n" ;;
    bare-noindex) server_head "$n" | grep -v ' index' ;;
    bare-noroot) server_head "$n" | grep -v ' root' ;;
    bare-onename) server_head "$n" | sed 's/ "www[^"]*"//' ;;
    hidden) server_head "$n"; echo " $HIDDEN" ;;
    hidden-prefix) server_head "$n"; echo ' location /x/ { deny all; }' ;;
    hidden-if) server_head "$n"; echo ' if ($uri ~ /\.) { return 403; }' ;;
    nophp-two) server_head "$n"; echo " $HIDDEN"; echo ' location ~ \.php$ { return 403; }' ;;
    nophp-one) server_head "$n"; echo ' location ~ /\.|\.php$ { deny all; }' ;;
    php-pass) server_head "$n"; echo " location ~ \.php\$ { $PASS }" ;;
    php-tryfiles) server_head "$n"; php_location 0 ;;
    php-params-include) server_head "$n"
      echo " location ~ \.php\$ { $TRY $PASS"
      echo "include /etc/nginx/fastcgi_params;"
      echo "fastcgi_param SCRIPT_FILENAME \$document_root\$fastcgi_script_name; }" ;;
    php-params-server) server_head "$n"; echo "$PARAMS"; php_location 0 ;;
    php-params-http) server_head "$n"; php_location 0 ;;
    php-params-[0-9]*) server_head "$n"; php_location "${name#php-params-}" ;;
    php-site-http) server_head "$n"; echo " $HIDDEN"; php_location 0 ;;
    php-site-[0-9]*-pools) k=${name#php-site-}; k=${k%-pools}
      server_head "$n"; echo " $HIDDEN"
      php_location "$k" "fastcgi_pass \"unix:$WORK/sockets/d$n.sock\";" ;;
    php-site-[0-9]*) server_head "$n"; echo " $HIDDEN"; php_location "${name#php-site-}" ;;
    *) echo "no variant $name" >&2; exit 2 ;;
  esac
  echo "}"
}
http_extra() {
  case $1 in
    php-params-http|php-site-http) echo "$PARAMS" ;;
  esac
}
variants="bare bare-noindex bare-noroot bare-onename hidden hidden-prefix hidden-if
  nophp-two nophp-one php-pass php-tryfiles php-params-7 php-params-14 php-params-16
  php-params-17 php-params-18 php-params-20 php-params-include php-params-server
  php-params-http php-site-20 php-site-17 php-site-16 php-site-20-pools php-site-17-pools
  php-site-http"
[ $# -gt 0 ] && variants="$*"

# kB of RSS, PSS and USS of a process.
mem() {
  awk '/^Rss:/ {r=$2} /^Pss:/ {p=$2} /^Private_(Clean|Dirty):/ {u+=$2}
       END {print r, p, u}' "/proc/$1/smaps_rollup"
}
# measure: nginx started afresh; sets M (master) and W (worker) "rss pss uss".
measure() {
  local master worker
  stop_nginx
  nginx -t -q -p "$NGX" -c "$NGX/nginx.conf"
  nginx -p "$NGX" -c "$NGX/nginx.conf"
  master=$(cat "$NGX/nginx.pid")
  for _ in $(seq 100); do
    [ "$(pgrep -P "$master" | wc -l)" = 1 ] && break
    sleep 0.1
  done
  sleep 0.3
  worker=$(pgrep -P "$master" | head -1)
  M=$(mem "$master"); W=$(mem "$worker")
}
per1000() {  # per1000 "r p u" "r0 p0 u0": MB per 1,000 sites
  set -- $1 $2
  printf "%6s %6s %6s" "$(calc "($1 - $4) / 1024 * 1000 / $SITES")" \
    "$(calc "($2 - $5) / 1024 * 1000 / $SITES")" "$(calc "($3 - $6) / 1024 * 1000 / $SITES")"
}

echo "nginx $(nginx -v 2>&1 | sed 's/.*\///'), $SITES sites a variant," \
  "$([ "${SYSTEM:-0}" = 1 ] && echo "the system's nginx.conf" || echo "a minimal nginx.conf")," \
  "$(grep -c '^load_module' /etc/nginx/modules-enabled/*.conf 2>/dev/null | awk -F: '{n+=$NF} END {print n+0}') dynamic modules enabled on the system"
echo "growth per 1,000 sites, MB:            master: RSS    PSS    USS  worker: RSS    PSS    USS"
for name in $variants; do
  rm -f "$NGX/sites/"*.conf
  write_conf "$(http_extra "$name")"
  measure
  M0=$M; W0=$W
  tmpl=$(variant "$name" @N@)
  for n in $(seq "$SITES"); do printf '%s\n' "${tmpl//@N@/$n}" > "$NGX/sites/$n.conf"; done
  measure
  printf "%-36s        %s         %s\n" "$name" "$(per1000 "$M" "$M0")" "$(per1000 "$W" "$W0")"
done
