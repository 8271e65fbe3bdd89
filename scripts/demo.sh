#!/usr/bin/env bash
# Builds the node and the sensor simulator and runs the node on a demo install root (demo-root/)
# with a simulated MaxSonar sensor on a pseudo-terminal mapped as COM1. xAP goes to 127.0.0.1
# only. The monitor window's text is mirrored to this terminal; Ctrl-C stops everything.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

build=build-demo
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSAMON_TESTS=OFF \
  -DTESSAMON_BENCH=OFF >/dev/null
cmake --build "$build" --target tessamon sonar_sim -j"$(nproc)"

root="$PWD/demo-root"
mkdir -p "$root/Config" "$root/Data"
# Loopback only: the node's default broadcast address must never be used from here.
printf '[Interface]\r\nBroadcastAddress=127.0.0.1\r\n' > "$root/Config/vornikXap.ini"
if [ ! -f "$root/Config/Tessamon.ini" ]; then
  printf '%s\r\n' '[SERIAL DEVICES]' "COM1=$root/sensor" \
    '[SONAR]' 'SerialPort=1' 'ServerPort=8027' 'RangingInterval=1000' 'MaxDistance=250' \
    'Hysteresis=1' 'Weight=0.5' 'ReadingSelection=1' > "$root/Config/Tessamon.ini"
fi

sim_out=$(mktemp)
"$build/tools/sonar_sim/sonar_sim" --pty --pattern ramp --min 20 --max 200 --step 10 \
  --interval 250 >"$sim_out" &
sim=$!
node=""
cleanup() {
  [ -n "$node" ] && kill -TERM "$node" 2>/dev/null && wait "$node" 2>/dev/null
  kill "$sim" 2>/dev/null || true
  rm -f "$sim_out"
}
trap cleanup EXIT INT TERM
for _ in $(seq 1 100); do
  [ -s "$sim_out" ] && break
  sleep 0.05
done
pty=$(head -n 1 "$sim_out")
ln -sfn "$pty" "$root/sensor"

echo "Simulated sensor on $pty (COM1). Status page: http://127.0.0.1:8027/status"
echo "Log: $root/Data/Tessamon.txt. Ctrl-C to stop."
"$build/src/tessamon" --root "$root" --monitor &
node=$!
wait "$node" || true
node=""
