#!/usr/bin/env bash
# Builds the libFuzzer programs with clang and runs each one briefly: in
# build/fuzz, or in FUZZ_BUILD_DIR, a build configured with ZEL_FUZZ.
# FUZZ_SECONDS sets the time per program (default 20). FUZZ_TOTAL_SECONDS, when
# FUZZ_SECONDS is not set, is one budget shared by all programs (at least
# FUZZ_MIN_SECONDS, default 5, each).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
start=$SECONDS
if [ -n "${FUZZ_BUILD_DIR:-}" ]; then
  # A sanitizer build that was configured with ZEL_FUZZ (scripts/test.sh's).
  dir=$FUZZ_BUILD_DIR
else
  dir="$top/build/fuzz"
  CC=clang CXX=clang++ cmake -S "$top" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DZEL_FUZZ=ON -DZEL_BUILD_TESTS=OFF -DZEL_BUILD_BENCH=OFF >/dev/null
fi
cmake --build "$dir" --target zel_fuzzers
echo "== build $dir: $((SECONDS - start)) s"

mapfile -t names < <(grep -v '^$' "$dir/fuzzers.txt")
[ ${#names[@]} -gt 0 ] || { echo "no fuzz programs"; exit 0; }
if [ -n "${FUZZ_SECONDS:-}" ]; then
  seconds=$FUZZ_SECONDS
elif [ -n "${FUZZ_TOTAL_SECONDS:-}" ]; then
  seconds=$(( FUZZ_TOTAL_SECONDS / ${#names[@]} ))
  floor=${FUZZ_MIN_SECONDS:-5}
  [ "$seconds" -ge "$floor" ] || seconds=$floor
else
  seconds=20
fi

# FUZZ_JOBS programs (default: one per CPU) run at a time, each for its own
# seconds; their output is shown in order once all have ended.
par=${FUZZ_JOBS:-$(nproc)}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
run_one() {
  local name=$1
  local corpus="$dir/corpus/$name"
  mkdir -p "$corpus" "$dir/artifacts"
  local seeds
  seeds=$(find "$top" -path "*/tests/fuzz/corpus/$name" -type d -not -path "$top/build/*" | head -1)
  local rc=0
  # Settings and error logs of its own: none from earlier runs, none left in the user's.
  mkdir -p "$out/$name.config"
  XDG_CONFIG_HOME="$out/$name.config" "$dir/bin/$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=0 \
    -artifact_prefix="$dir/artifacts/$name-" \
    "$corpus" ${seeds:+"$seeds"} >"$out/$name.log" 2>&1 || rc=$?
  echo "$rc" >"$out/$name.rc"
}
for name in "${names[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$par" ]; do
    wait -n || true
  done
  run_one "$name" &
done
wait

failed=0
for name in "${names[@]}"; do
  echo "== fuzz $name (${seconds}s)"
  if [ "$(cat "$out/$name.rc")" = 0 ]; then
    tail -n 3 "$out/$name.log"
  else
    tail -n 60 "$out/$name.log"
    echo "== fuzz $name failed"
    failed=1
  fi
done
exit $failed
