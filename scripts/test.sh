#!/usr/bin/env bash
# Builds and runs every test three times: an optimised build; one with
# AddressSanitizer and UBSan, which also builds the fuzzers; one with
# ThreadSanitizer for the test programs labelled tsan (those whose code runs
# threads); then runs the fuzzers, FUZZ_TOTAL_SECONDS (default 300) for all of
# them together. Tests labelled long are left out. The three builds use clang
# with precompiled headers; each test program runs as a few shards, each a
# process for a share of its test cases, several shards a core (the tests
# mostly wait on lines, processes and time-outs); the next build runs beside
# a build's tests at the lowest priority.
# scripts/test.sh --long: the program's build (build/release, as
# scripts/run.sh makes it), then only the tests labelled long.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/deps.sh"
jobs=$(nproc)
# Shards of a test program, and shards run at once (three a core).
shards=4
ctest_jobs=$((jobs * 3))

# phase <name> <command...>: runs the command and reports how long it took.
phase() {
  local name=$1; shift
  local start=$SECONDS
  echo "== $name"
  "$@"
  echo "== $name: $((SECONDS - start)) s"
}

# A build beside the tests: started by background_build, ended by wait_build,
# which shows its output and fails when it failed.
bg_pid=
bg_name=
bg_log=
bg_start=
background_build() {
  bg_name=$1; shift
  bg_log=$(mktemp)
  bg_start=$SECONDS
  echo "== $bg_name (beside the tests)"
  # A session of its own is a scheduling group of its own where the kernel
  # groups sessions (autogroup): niceness counts only within the group, so
  # the group itself is made the lowest priority too.
  setsid sh -c '{ echo 19 >/proc/self/autogroup; } 2>/dev/null; exec nice -n 19 "$@"' sh "$@" >"$bg_log" 2>&1 &
  bg_pid=$!
}
# A failing test ends the script: the build beside it (its own process
# group) ends with it.
trap '[ -z "$bg_pid" ] || kill -- "-$bg_pid" 2>/dev/null || true' EXIT
wait_build() {
  local rc=0
  wait "$bg_pid" || rc=$?
  bg_pid=
  tail -n 40 "$bg_log"
  rm -f "$bg_log"
  echo "== $bg_name: $((SECONDS - bg_start)) s"
  return $rc
}

# Line tables are all the debug information a failing test or a sanitizer's
# report needs; the code is the same as with -g. LLVM's linker links the
# sanitizers' programs in a quarter of the time.
configure() {
  local dir=$1; shift
  local g=-gline-tables-only lld=-fuse-ld=lld
  CC=clang CXX=clang++ cmake -S "$top" -B "$dir" -G Ninja -DZEL_BUILD_BENCH=OFF -DZEL_TEST_SHARDS=$shards \
    "-DCMAKE_EXE_LINKER_FLAGS=$lld" "-DCMAKE_SHARED_LINKER_FLAGS=$lld" "-DCMAKE_MODULE_LINKER_FLAGS=$lld" \
    "-DCMAKE_C_FLAGS_DEBUG=$g" "-DCMAKE_CXX_FLAGS_DEBUG=$g" \
    "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 $g -DNDEBUG" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 $g -DNDEBUG" \
    "$@" >/dev/null
}

run_ctest() {
  local dir=$1; shift
  (cd "$dir" && ctest --output-on-failure -j "$ctest_jobs" --timeout 300 "$@") ||
    { show_failures "$dir"; return 1; }
}

# The output of each failed test once more, at the end where a short log
# still shows it: of a shard, the test cases that failed or did not end.
show_failures() {
  local dir=$1 name
  echo "== output of the failed tests (order: ZEL_TEST_SEED=$GTEST_RANDOM_SEED)"
  while IFS=: read -r _ name; do
    echo "-- $name"
    awk -v t="Test: $name" '$0 ~ /^[0-9]+\/[0-9]+ Test: / { on = (substr($0, index($0, "Test: ")) == t) } on' \
      "$dir/Testing/Temporary/LastTest.log" | failed_cases | tail -n 80
  done <"$dir/Testing/Temporary/LastTestsFailed.log"
}

# The lines of the test cases that failed or did not end (a crash, a hang),
# then the program's own last lines.
failed_cases() {
  awk '
    /^\[ RUN      \]/ { buf = $0; inside = 1; next }
    inside && /^\[       OK \]|^\[  SKIPPED \]/ { inside = 0; buf = ""; next }
    inside && /^\[  FAILED  \]/ { print buf; print; inside = 0; buf = ""; next }
    inside { buf = buf "\n" $0; next }
    /^\[==========\]|^\[  (PASSED|FAILED)  \]|FAILED TEST/ { print }
    END { if (inside) print buf }'
}

# Each test program runs its cases in a shuffled order, one seed for the
# whole run, printed here: ZEL_TEST_SEED=<seed> runs the same order again
# (ctest -R <shard> with GTEST_SHUFFLE=1 GTEST_RANDOM_SEED=<seed> one shard).
seed=${ZEL_TEST_SEED:-$(( (RANDOM * 32768 + RANDOM) % 99999 + 1 ))}
export GTEST_SHUFFLE=1 GTEST_RANDOM_SEED=$seed
echo "== test order shuffled with seed $seed"

if [ "${1:-}" = "--long" ]; then
  release="$top/build/release"
  ctest_jobs=$jobs # one test case a process, the load and soak runs one a core
  cmake -S "$top" -B "$release" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  phase "build $release" cmake --build "$release"
  phase "long tests $release" run_ctest "$release" -L long
  echo "All long tests passed."
  exit 0
fi

release="$top/build/test-release"
asan="$top/build/asan"
tsan="$top/build/tsan"
configure "$release" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEL_LONG_TESTS=OFF
configure "$asan" -DCMAKE_BUILD_TYPE=Debug -DZEL_SANITIZE=ON -DZEL_FUZZ=ON -DZEL_LONG_TESTS=OFF
configure "$tsan" -DCMAKE_BUILD_TYPE=Debug -DZEL_TSAN=ON -DZEL_LONG_TESTS=OFF

phase "build $release" cmake --build "$release"
background_build "build $asan" cmake --build "$asan"
phase "test $release" run_ctest "$release" -LE long
wait_build

background_build "build $tsan" cmake --build "$tsan" --target zel_tsan_tests
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  phase "test $asan" run_ctest "$asan" -LE long
wait_build

TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$top/scripts/tsan.supp" \
  phase "test $tsan" run_ctest "$tsan" -L tsan -LE long

FUZZ_BUILD_DIR="$asan" FUZZ_TOTAL_SECONDS=${FUZZ_TOTAL_SECONDS:-300} phase "fuzz" "$top/scripts/fuzz.sh"
echo "All tests passed."
