#!/usr/bin/env bash
# Builds and runs every test: a normal build (g++, as shipped); one with
# AddressSanitizer and UBSan (clang), which also builds the fuzzers; one with
# ThreadSanitizer (clang) for the test programs labelled tsan, those whose code
# runs threads; then the fuzzers from the sanitizer build, FUZZ_TOTAL_SECONDS
# (default 300) for all of them together. Tests labelled long are left out.
# scripts/test.sh --long: the normal build, then only the tests labelled long.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/deps.sh"
jobs=$(nproc)

# phase <name> <command...>: runs the command and reports how long it took.
phase() {
  local name=$1; shift
  local start=$SECONDS
  echo "== $name"
  "$@"
  echo "== $name: $((SECONDS - start)) s"
}

configure() {
  local dir=$1; shift
  cmake -S "$top" -B "$dir" -G Ninja "$@" >/dev/null
}

run_ctest() {
  local dir=$1; shift
  (cd "$dir" && ctest --output-on-failure -j "$jobs" --timeout 300 "$@")
}

# The benchmarks are built by scripts/run.sh, not here: no stage runs them.
release="$top/build/release"
configure "$release" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEL_BUILD_BENCH=OFF
phase "build $release" cmake --build "$release"
if [ "${1:-}" = "--long" ]; then
  phase "long tests $release" run_ctest "$release" -L long
  echo "All long tests passed."
  exit 0
fi
phase "test $release" run_ctest "$release" -LE long

asan="$top/build/asan"
CC=clang CXX=clang++ configure "$asan" -DCMAKE_BUILD_TYPE=Debug -DZEL_SANITIZE=ON -DZEL_FUZZ=ON \
  -DZEL_BUILD_BENCH=OFF -DZEL_LONG_TESTS=OFF
phase "build $asan" cmake --build "$asan"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  phase "test $asan" run_ctest "$asan" -LE long

tsan="$top/build/tsan"
CC=clang CXX=clang++ configure "$tsan" -DCMAKE_BUILD_TYPE=Debug -DZEL_TSAN=ON -DZEL_BUILD_BENCH=OFF
phase "build $tsan" cmake --build "$tsan" --target zel_tsan_tests
TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$top/scripts/tsan.supp" \
  phase "test $tsan" run_ctest "$tsan" -L tsan -LE long

FUZZ_BUILD_DIR="$asan" FUZZ_TOTAL_SECONDS=${FUZZ_TOTAL_SECONDS:-300} phase "fuzz" "$top/scripts/fuzz.sh"
echo "All tests passed."
