#!/usr/bin/env bash
# The node as a process on a fresh install root: folders, log lines, SIGTERM shutdown, exit 0.
set -u
exe="$1"
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
mkdir -p "$root/Config"
printf '[Interface]\r\nBroadcastAddress=127.0.0.1\r\n' > "$root/Config/vornikXap.ini"
printf '[Sonar]\r\nDebugLog=True\r\nServerPort=0\r\n' > "$root/Config/Tessamon.ini"

"$exe" --bogus >/dev/null 2>&1
[ $? -eq 2 ] || { echo "bad arguments must exit with 2"; exit 1; }

"$exe" --root "$root" &
pid=$!
for _ in $(seq 1 100); do
  [ -s "$root/Data/Tessamon.txt" ] && break
  sleep 0.05
done
[ -d "$root/Data" ] || { echo "Data folder missing"; kill -9 $pid; exit 1; }
grep -q "| Tessamon " "$root/Data/Tessamon.txt" || { echo "no log line"; kill -9 $pid; exit 1; }
start=$(date +%s%N)
kill -TERM $pid
for _ in $(seq 1 40); do
  kill -0 $pid 2>/dev/null || break
  sleep 0.05
done
if kill -0 $pid 2>/dev/null; then
  echo "node still running 2 s after SIGTERM"
  kill -9 $pid
  exit 1
fi
wait $pid
rc=$?
[ $rc -eq 0 ] || { echo "exit code $rc after SIGTERM"; exit 1; }
echo "process test passed ($(( ($(date +%s%N) - start) / 1000000 )) ms to exit)"
