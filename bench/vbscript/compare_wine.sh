#!/bin/sh
# Runs the VBScript workloads on Tessamon's engine and, in the same run, on Wine's VBScript
# (wine cscript.exe), and prints each time as the scripts measure it with Timer, and the ratio.
# Goal: Tessamon's engine at least 3 times faster on every workload.
#
# usage: bench/vbscript/compare_wine.sh [path/to/vbscript-run]
set -u
here=$(cd "$(dirname "$0")" && pwd)
runner=${1:-}
if [ -z "$runner" ]; then
  for candidate in "$here/../../build-vbs/vbscript/vbscript-run" "$here/../../build/vbscript/vbscript-run"; do
    if [ -x "$candidate" ]; then runner=$candidate; break; fi
  done
fi
if [ -z "$runner" ] || [ ! -x "$runner" ]; then
  echo "vbscript-run not found; build it or pass its path" >&2
  exit 1
fi
have_wine=0
if command -v wine >/dev/null 2>&1; then have_wine=1; else echo "wine not installed: Wine column left empty" >&2; fi

# Timer is a Single, so readings are coarse (about 1/100 s); a zero reading means "below one step".
step=0.0078

printf '%-10s %12s %12s %10s\n' workload tessamon_s wine_s ratio
status=0
loop_join=0
for name in arith dict concat fib text; do
  script="$here/$name.vbs"
  ours=$("$runner" "$script" | tail -n 1)
  ours_time=$(echo "$ours" | awk '{print $2}')
  wine_time=""
  if [ $have_wine -eq 1 ]; then
    winpath="Z:$(echo "$script" | tr / '\\')"
    theirs=$(WINEDEBUG=-all timeout 600 wine cscript.exe //nologo "$winpath" 2>/dev/null | tr -d '\r' | tail -n 1)
    wine_time=$(echo "$theirs" | awk '{print $2}')
    case "$theirs" in *loop-join*) name="$name*"; loop_join=1 ;; esac
  fi
  ratio=$(awk -v o="$ours_time" -v w="$wine_time" -v s="$step" 'BEGIN {
    if (w == "") { print "-"; exit }
    if (o + 0 < s) printf(">=%.1f\n", w / s); else printf("%.1f\n", w / o) }')
  printf '%-10s %12s %12s %10s\n' "$name" "$ours_time" "${wine_time:--}" "$ratio"
  if [ -n "$wine_time" ]; then
    below=$(awk -v o="$ours_time" -v w="$wine_time" -v s="$step" 'BEGIN { o = (o + 0 < s) ? s : o; print (w / o < 3) ? 1 : 0 }')
    [ "$below" -eq 1 ] && status=2
  fi
done
if [ $loop_join -eq 1 ]; then
  echo "* Wine's VBScript has no Join: its text run rebuilds the lines with a loop."
fi
exit $status
