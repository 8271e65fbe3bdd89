#!/usr/bin/env bash
# The idle node: CPU time over 30 s, peak resident memory, and the time from process start to the
# HTTP server answering (or, without a server, to the first log line).
#   bench/core/idle.sh [path/to/tessamon] [seconds]
set -euo pipefail
exe="${1:-build/src/tessamon}"
seconds="${2:-30}"
root=$(mktemp -d)
trap 'kill $pid 2>/dev/null || true; rm -rf "$root"' EXIT
mkdir -p "$root/Config"
printf '[Interface]\r\nBroadcastAddress=127.0.0.1\r\n' > "$root/Config/vornikXap.ini"
port=$(( 20000 + RANDOM % 20000 ))
printf '[Sonar]\r\nServerPort=%s\r\nDebugLog=True\r\n' "$port" > "$root/Config/Tessamon.ini"

start=$(date +%s%N)
"$exe" --root "$root" &
pid=$!
log_ns=""
http_ns=""
for _ in $(seq 1 2000); do
  if [ -z "$log_ns" ] && [ -s "$root/Data/Tessamon.txt" ]; then log_ns=$(( $(date +%s%N) - start )); fi
  if [ -z "$http_ns" ] && (exec 3<>/dev/tcp/127.0.0.1/$port) 2>/dev/null; then
    http_ns=$(( $(date +%s%N) - start ))
  fi
  [ -n "$log_ns" ] && [ -n "$http_ns" ] && break
  sleep 0.001
done

ticks_before=$(awk '{print $14 + $15}' /proc/$pid/stat)
sleep "$seconds"
ticks_after=$(awk '{print $14 + $15}' /proc/$pid/stat)
hz=$(getconf CLK_TCK)
peak_kib=$(awk '/VmHWM/ {print $2}' /proc/$pid/status)
kill -TERM $pid
wait $pid || true

cpu_ms=$(( (ticks_after - ticks_before) * 1000 / hz ))
awk -v cpu="$cpu_ms" -v s="$seconds" -v peak="$peak_kib" -v firstlog="${log_ns:-0}" -v http="${http_ns:-0}" 'BEGIN {
  printf "idle CPU: %d ms over %d s = %.3f%% of one core (goal < 0.1%%)\n", cpu, s, cpu / (s * 10)
  printf "peak resident memory: %.2f MiB (goal < 4 MiB)\n", peak / 1024
  if (http > 0) printf "start to HTTP listening socket answering: %.1f ms (goal < 30 ms)\n", http / 1e6
  else printf "start to HTTP listening socket: no answer within 2 s\n"
  if (firstlog > 0) printf "start to first log line: %.1f ms\n", firstlog / 1e6
}'
