# nginx on 127.0.0.1 for the benchmark scripts (sourced, not run).
#
#   pick_loopback_port
#     Sets `port` to a free loopback port and `base` to its URL (for pages that
#     must name the server before it starts).
#   start_loopback_nginx WORK ROOT [SERVER_DIRECTIVES]
#     Serves ROOT on `port` (picked when unset) with keep-alive off, its prefix,
#     configuration and pid file in WORK.
#   stop_loopback_nginx WORK
#     Stops it (safe to call when it never started).

pick_loopback_port() {
  port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  base="http://127.0.0.1:$port"
}

start_loopback_nginx() {
  local work=$1 root=$2 directives=${3:-}
  [ -n "${port:-}" ] || pick_loopback_port
  mkdir -p "$work/tmp" "$work/logs"
  chmod 755 "$work"  # nginx workers may run as an unprivileged user
  chmod -R a+rX "$root"
  cat >"$work/nginx.conf" <<CONF
worker_processes 2;
pid $work/nginx.pid;
error_log $work/logs/error.log;
worker_rlimit_nofile 16384;
events { worker_connections 8192; }
http {
  access_log off;
  keepalive_timeout 0;
  client_body_temp_path $work/tmp/body;
  proxy_temp_path $work/tmp/proxy;
  fastcgi_temp_path $work/tmp/fastcgi;
  uwsgi_temp_path $work/tmp/uwsgi;
  scgi_temp_path $work/tmp/scgi;
  default_type text/html;
  server {
    listen 127.0.0.1:$port backlog=4096;
    root $root;
    $directives
  }
}
CONF
  nginx -p "$work" -c "$work/nginx.conf" -e "$work/logs/error.log"
  local _
  for _ in $(seq 100); do
    curl -s -o /dev/null "$base/" && return 0
    sleep 0.1
  done
  echo "nginx did not come up on $base" >&2
  cat "$work/logs/error.log" >&2
  return 1
}

stop_loopback_nginx() {
  local work=$1
  if [ -f "$work/nginx.pid" ]; then
    kill "$(cat "$work/nginx.pid")" 2>/dev/null || true
  fi
}
