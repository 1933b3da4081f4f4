#!/usr/bin/env bash
# Installs what is needed, builds, and runs the whole test suite: the Release build,
# the same tests under AddressSanitizer and UndefinedBehaviorSanitizer, and every fuzz
# target over its seed corpus for a few seconds.
set -euo pipefail
cd "$(dirname "$0")/.."
start=$(date +%s)
bash scripts/setup.sh --test-peers
jobs=$(nproc)

echo "== Release build and tests"
bash scripts/build.sh build -DCMAKE_BUILD_TYPE=Release
ctest --test-dir build --output-on-failure --parallel "$jobs" --timeout 600

echo "== Sanitizer build: tests and fuzz targets"
# One clang build serves both: the tests run under AddressSanitizer and
# UndefinedBehaviorSanitizer, then each fuzz target over its corpus.
bash scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DZORVA_FUZZ=ON -DZORVA_BENCH=OFF \
  -DCMAKE_CXX_FLAGS=-O1 -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure --parallel "$jobs" --timeout 900
bash scripts/run-fuzz.sh build-asan 5

echo "run-tests: all passed in $(( $(date +%s) - start )) s"
