#!/usr/bin/env bash
# nginx serving a folder on 127.0.0.1 for tests and benchmarks, with a config,
# pid file, logs and temp folders of its own, so that it never meets a system
# nginx.
#   tests/servers/nginx.sh start ROOT PORT [LIMIT_RATE]   (e.g. 2m = 2 MB/s per connection)
#   tests/servers/nginx.sh stop PORT
set -euo pipefail

usage() { sed -n '2,6p' "$0"; exit 2; }
command=${1:-}
case "$command" in
  start) port=${3:-} ;;
  stop) port=${2:-} ;;
  *) usage ;;
esac
[[ -n "$port" ]] || usage
dir=/tmp/corvalen-nginx-$port

case "$command" in
  start)
    root=$(cd "$2" && pwd)
    rate=${4:-0}
    "$0" stop "$port" || true
    mkdir -p "$dir"
    # As root the workers would switch to another user who may not read the
    # test's files; they stay the user that starts us.
    user_line=""
    [[ $(id -u) == 0 ]] && user_line="user root root;"
    cat >"$dir/nginx.conf" <<EOF
$user_line
worker_processes 2;
pid $dir/nginx.pid;
error_log $dir/error.log warn;
events { worker_connections 512; }
http {
  access_log off;
  client_body_temp_path $dir/body;
  proxy_temp_path $dir/proxy;
  fastcgi_temp_path $dir/fastcgi;
  uwsgi_temp_path $dir/uwsgi;
  scgi_temp_path $dir/scgi;
  default_type application/octet-stream;
  sendfile on;
  tcp_nopush on;
  server {
    listen 127.0.0.1:$port;
    root $root;
    limit_rate $rate;
  }
}
EOF
    /usr/sbin/nginx -p "$dir" -c "$dir/nginx.conf" -g 'daemon on;'
    for _ in $(seq 100); do
      (exec 3<>/dev/tcp/127.0.0.1/"$port") 2>/dev/null && exit 0
      sleep 0.05
    done
    echo "nginx did not start on $port" >&2
    exit 1
    ;;
  stop)
    if [[ -f "$dir/nginx.pid" ]]; then
      pid=$(cat "$dir/nginx.pid")
      kill "$pid" 2>/dev/null || true
      for _ in $(seq 100); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.05
      done
    fi
    rm -rf "$dir"
    ;;
esac
