#!/usr/bin/env bash
# nginx serving a folder on 127.0.0.1 for tests and benchmarks, on a port
# chosen free at start, with a config, pid file, logs and temp folders of its
# own in DIR, so that it never meets a system nginx or another copy.
#   tests/servers/nginx.sh start DIR ROOT [LIMIT_RATE] [USER]   (e.g. 2m = 2 MB/s per connection;
#                             0 for none; USER: the workers run as that user, as a web host's do)
#   tests/servers/nginx.sh stop DIR
# start writes the port to DIR/port once nginx listens (DIR/failed on failure).
# Inside a Wine session the session's clean-up also stops it (the pid file).
set -euo pipefail

usage() { sed -n '2,9p' "$0"; exit 2; }
command=${1:-}
dir=${2:-}
[[ -n "$dir" ]] || usage

stop() {
  if [[ -f "$dir/nginx.pid" ]]; then
    pid=$(cat "$dir/nginx.pid")
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 100); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.05
    done
  fi
  rm -rf "$dir"
}

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

case "$command" in
  start)
    root=$(cd "${3:?ROOT}" && pwd)
    rate=${4:-0}
    worker=${5:-}
    mkdir -p "$dir"
    # As root the workers would switch to another user who may not read the
    # test's files; they stay the user that starts us, unless one is named.
    user_line=""
    [[ $(id -u) == 0 ]] && user_line="user root root;"
    [[ -n $worker ]] && user_line="user $worker;"
    # A port found free can be taken before nginx binds it: then another.
    for _ in 1 2 3 4 5; do
      port=$(free_port)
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
      # With daemon on, nginx returns once it listens, or fails at the bind.
      if /usr/sbin/nginx -p "$dir" -c "$dir/nginx.conf" -g 'daemon on;' 2>>"$dir/start.log"; then
        echo "$port" >"$dir/port.part" && mv "$dir/port.part" "$dir/port"
        exit 0
      fi
    done
    cp "$dir/start.log" "$dir/failed" 2>/dev/null || echo "nginx did not start" >"$dir/failed"
    exit 1
    ;;
  stop) stop ;;
  *) usage ;;
esac
