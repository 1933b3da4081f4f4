#!/usr/bin/env bash
# Installs what is needed, builds, and runs the whole test suite under AddressSanitizer
# and UndefinedBehaviorSanitizer, then every fuzz target over its seed corpus for a few
# seconds.
set -euo pipefail
cd "$(dirname "$0")/.."
start=$(date +%s)
bash scripts/setup.sh --test-peers
jobs=$(nproc)

echo "== Sanitizer build: tests and fuzz targets"
# One clang build serves both: the tests run under AddressSanitizer and
# UndefinedBehaviorSanitizer, then each fuzz target over its corpus. A second, optimised
# build would double the compile time of CI machines with two cores for no test the
# sanitizers do not already run; scripts/build.sh builds one (`bash scripts/build.sh
# build -DCMAKE_BUILD_TYPE=Release`, then `ctest --test-dir build`).
bash scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DZORVA_FUZZ=ON -DZORVA_BENCH=OFF \
  -DCMAKE_CXX_FLAGS=-O1 -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure --parallel "$jobs" --timeout 900
bash scripts/run-fuzz.sh build-asan 5

echo "run-tests: all passed in $(( $(date +%s) - start )) s"
