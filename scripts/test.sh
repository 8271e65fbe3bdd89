#!/usr/bin/env bash
# Builds the node and runs every test twice: a normal build, then under AddressSanitizer and
# UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs=$(nproc)

for type in RelWithDebInfo Asan; do
  dir="build-ci-$type"
  echo "== $type build"
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE="$type" -DTESSAMON_BENCH=OFF >/dev/null
  cmake --build "$dir" -j"$jobs"
  echo "== $type tests"
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir "$dir" --output-on-failure -j"$jobs" --timeout 300
done
