#!/usr/bin/env bash
# Installs what is needed, builds, and runs the whole test suite in two lanes:
#  - sanitizer lane: one clang build whose tests run under AddressSanitizer and
#    UndefinedBehaviorSanitizer, then every fuzz target over its seed corpus for a few seconds;
#  - Release lane: one GCC -O3 build with the benchmarks compiled (not run), so the optimised
#    paths and every benchmark source keep compiling, and the suites labelled `release`
#    (cases that test scale rather than memory safety) run there; it compiles only the test
#    sources that define such suites.
# Warnings are errors in both builds. Both are unity builds (each target's sources compiled in
# batches, see cmake/Unity.cmake), which from an empty compiler cache halves the Release build's CPU,
# and both compile the test and benchmark sources at -O0 (ZORVA_TEST_OPTIMIZE), which halves
# what those cost again: they are most of the sources, and their speed is not what is tested.
# A batch lets a source use what the sources before it declared, so every batched source is also
# compiled on its own, syntax only (scripts/compile-alone.py), as every other build compiles it.
set -euo pipefail
cd "$(dirname "$0")/.."
start=$(date +%s)
echo "disk free at start: $(df -h --output=avail . | tail -1)"
bash scripts/setup.sh
# The npm test peers are needed only once the tests run: they install beside the build.
peers_log=setup-peers.log
bash scripts/setup.sh --test-peers > "$peers_log" 2>&1 &
peers_pid=$!
jobs=$(nproc)

echo "== Sanitizer lane: build"
# Line tables are all a sanitizer report needs; full debug information would triple the
# build folder (several GB) and the link times.
bash scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DZORVA_FUZZ=ON -DZORVA_BENCH=OFF -DZORVA_WERROR=ON -DZORVA_UNITY=ON \
  -DCMAKE_CXX_FLAGS=-O1 -DCMAKE_CXX_FLAGS_DEBUG=-gline-tables-only -DCMAKE_C_FLAGS_DEBUG=-gline-tables-only \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DZORVA_TEST_OPTIMIZE=-O0
echo "sanitizer build: $(( $(date +%s) - start )) s"

# Beside the tests, at a lower priority, as the Release build; the compiler cache keeps what an
# unchanged source cost.
echo "== Sources compiled on their own (in the background)"
alone_log=compile-alone.log
( nice -n 10 python3 scripts/compile-alone.py build-asan --jobs "$jobs" > "$alone_log" 2>&1 ) &
alone_pid=$!

# The Release build runs beside the sanitizer tests at a lower priority: it takes the cores
# that the tests' last, longest suites leave idle.
echo "== Release lane: build (in the background)"
release_log=build-release.log
( nice -n 10 bash scripts/build.sh build-release -DCMAKE_BUILD_TYPE=Release -DZORVA_BENCH=ON -DZORVA_WERROR=ON -DZORVA_UNITY=ON \
    -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ -DZORVA_TEST_OPTIMIZE=-O0 -DZORVA_RELEASE_LANE_ONLY=ON > "$release_log" 2>&1 ) &
release_pid=$!

if ! wait "$peers_pid"; then
  cat "$peers_log"
  echo "run-tests: installing the test peers failed"
  exit 1
fi
cat "$peers_log"

echo "== Sanitizer lane: tests"
status=0
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure --parallel "$jobs" --timeout 900 -LE '^release$' || status=$?
bash scripts/run-fuzz.sh build-asan 5 || status=$?
echo "sanitizer lane: $(( $(date +%s) - start )) s"
echo "== Sources compiled on their own"
wait "$alone_pid" || status=$?
cat "$alone_log"

echo "== Release lane: tests labelled release"
if ! wait "$release_pid"; then
  tail -100 "$release_log"
  echo "run-tests: the Release build failed"
  exit 1
fi
ctest --test-dir build-release --output-on-failure --parallel "$jobs" --timeout 900 -L '^release$' || status=$?
# The sources only the Release build compiles (the samples).
python3 scripts/compile-alone.py build-release --except build-asan --jobs "$jobs" || status=$?

if [ "$status" -ne 0 ]; then
  echo "run-tests: failed after $(( $(date +%s) - start )) s"
  exit "$status"
fi
echo "run-tests: all passed in $(( $(date +%s) - start )) s"
