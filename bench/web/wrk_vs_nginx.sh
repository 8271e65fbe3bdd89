#!/usr/bin/env bash
# Throughput of the node's web server against nginx serving the same bytes, on loopback only.
#
# The node answers a fixed text page of about 5 KB (its help page); nginx (one worker,
# keep-alive off) serves the same bytes as a static file. wrk drives each with 25 connections for
# 10 s. Prints both rates, their ratio and the node's peak resident memory.
#
# Usage: bench/web/wrk_vs_nginx.sh [build-dir]   (default: build-bench-web in the repository)
set -euo pipefail

repo=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$repo/build-bench-web}
duration=${BENCH_DURATION:-10s}
connections=25

need_packages=()
command -v wrk >/dev/null || need_packages+=(wrk)
command -v nginx >/dev/null && [ -x "$(command -v nginx)" ] || need_packages+=(nginx)
command -v curl >/dev/null || need_packages+=(curl)
if [ ${#need_packages[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get install -y "${need_packages[@]}" >/dev/null 2>&1 ||
    { apt-get update >/dev/null && apt-get install -y "${need_packages[@]}" >/dev/null; }
fi
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)

if [ ! -x "$build/src/tessamon" ]; then
  cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" --target tessamon -j2 >/dev/null
fi

work=$(mktemp -d)
node_pid=""
nginx_pid=""
cleanup() {
  [ -n "$node_pid" ] && kill "$node_pid" 2>/dev/null && wait "$node_pid" 2>/dev/null || true
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()'
}
wait_for_port() {
  for _ in $(seq 1 100); do
    curl -s -o /dev/null "http://127.0.0.1:$1$2" && return 0
    sleep 0.05
  done
  echo "nothing answers on port $1" >&2
  return 1
}

# The page: fixed text of about 5 KB.
page="$work/page.htm"
{
  echo "<html><head><title>Tessamon help</title></head><body>"
  for i in $(seq 1 60); do
    printf '<p>Line %02d of the fixed benchmark page, the same bytes for both servers.</p>\n' "$i"
  done
  echo "</body></html>"
} >"$page"

# The node's install root; nothing it sends may leave loopback.
root="$work/root"
mkdir -p "$root/Config" "$root/HTML/Help/Tessamon"
printf '[Interface]\r\nBroadcastAddress=127.0.0.1\r\n' >"$root/Config/vornikXap.ini"
node_port=$(free_port)
printf '[Sonar]\r\nServerPort=%s\r\n' "$node_port" >"$root/Config/Tessamon.ini"
cp "$page" "$root/HTML/Help/Tessamon/Tessamon.htm"
"$build/src/tessamon" --root "$root" >/dev/null 2>&1 &
node_pid=$!
wait_for_port "$node_port" /help

# nginx: one worker, no keep-alive, everything in the work folder.
nginx_port=$(free_port)
mkdir -p "$work/www" "$work/nginx"
cp "$page" "$work/www/help"
chmod -R a+rX "$work"
cat >"$work/nginx/nginx.conf" <<CONF
worker_processes 1;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  keepalive_timeout 0;
  default_type text/html;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  server {
    listen 127.0.0.1:$nginx_port;
    root $work/www;
  }
}
CONF
"$nginx_bin" -c "$work/nginx/nginx.conf" -p "$work/nginx" &
nginx_pid=$!
wait_for_port "$nginx_port" /help

node_url="http://127.0.0.1:$node_port/help"
nginx_url="http://127.0.0.1:$nginx_port/help"
if ! cmp -s <(curl -s "$node_url") <(curl -s "$nginx_url"); then
  echo "the two servers do not serve the same bytes" >&2
  exit 1
fi

rate() {
  wrk -t2 -c"$connections" -d"$duration" "$1" | tee "$work/wrk.out" >&2
  awk '/Requests\/sec:/ {print $2}' "$work/wrk.out"
}

echo "== node: $node_url ($(wc -c <"$page") bytes)" >&2
node_rate=$(rate "$node_url")
node_peak_kb=$(awk '/VmHWM/ {print $2}' "/proc/$node_pid/status")
echo "== nginx: $nginx_url" >&2
nginx_rate=$(rate "$nginx_url")

echo
printf 'node   %10.1f requests/s\n' "$node_rate"
printf 'nginx  %10.1f requests/s\n' "$nginx_rate"
awk -v a="$node_rate" -v b="$nginx_rate" 'BEGIN { printf "ratio  %10.2f (node / nginx, goal >= 0.8)\n", a / b }'
awk -v k="$node_peak_kb" 'BEGIN { printf "node peak resident memory %.2f MiB (goal < 8 MiB)\n", k / 1024 }'
