#!/usr/bin/env bash
# Builds the libFuzzer programs with clang and runs each one briefly.
# FUZZ_SECONDS sets the time per program (default 20).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
dir="$top/build/fuzz"
seconds=${FUZZ_SECONDS:-20}
CC=clang CXX=clang++ "$top/scripts/build.sh" "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZEL_FUZZ=ON -DZEL_BUILD_TESTS=OFF -DZEL_BUILD_BENCH=OFF
while read -r name; do
  [ -n "$name" ] || continue
  corpus="$dir/corpus/$name"
  mkdir -p "$corpus" "$dir/artifacts"
  seeds=$(find "$top" -path "*/tests/fuzz/corpus/$name" -type d -not -path "$top/build/*" | head -1)
  echo "== fuzz $name (${seconds}s)"
  "$dir/bin/$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=0 \
    -artifact_prefix="$dir/artifacts/$name-" \
    "$corpus" ${seeds:+"$seeds"} 2>&1 | tail -n 3
done < "$dir/fuzzers.txt"
