#!/usr/bin/env bash
# Runs the sanitizer lane's tests again and again while another process keeps every core
# busy, to catch tests whose outcome depends on timing:
#   1. the whole suite RUNS times in a row (default 5);
#   2. the suites of zorva-workbench, zorva-app, zorva-control and zorva-mcp with
#      `ctest --repeat until-fail:REPEAT` (default 20).
# It builds build-asan as scripts/run-tests.sh does unless --no-build is given, and loads the
# machine with `stress-ng --cpu 0` (installed from Debian when missing). Each step's time,
# the load and the outcome are printed and kept in soak.log.
#
# --suites names the suites of step 2 (default the four above) and --regex narrows both steps
# to the tests whose names match (ctest -R), so a change to the window can soak its own tests.
#
#   bash scripts/soak.sh [--no-build] [--runs N] [--repeat N] [--jobs N] [--only-repeat | --only-runs]
#                        [--suites "zorva-app ..."] [--regex REGEX]
set -euo pipefail
cd "$(dirname "$0")/.."

runs=5
repeat=20
jobs=$(nproc)
build=1
do_runs=1
do_repeat=1
suites="zorva-workbench zorva-app zorva-control zorva-mcp"
regex=()
while [ $# -gt 0 ]; do
  case "$1" in
    --no-build) build=0 ;;
    --runs) runs=$2; shift ;;
    --repeat) repeat=$2; shift ;;
    --jobs) jobs=$2; shift ;;
    --only-repeat) do_runs=0 ;;
    --only-runs) do_repeat=0 ;;
    --suites) suites=$2; shift ;;
    --regex) regex=(-R "$2"); shift ;;
    *) echo "soak: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO=sudo
if ! command -v stress-ng >/dev/null; then
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq stress-ng
fi

if [ "$build" -eq 1 ]; then
  bash scripts/setup.sh
  bash scripts/setup.sh --test-peers
  bash scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DZORVA_FUZZ=ON -DZORVA_BENCH=OFF -DZORVA_WERROR=ON -DZORVA_UNITY=ON \
    -DCMAKE_CXX_FLAGS=-O1 -DCMAKE_CXX_FLAGS_DEBUG=-gline-tables-only -DCMAKE_C_FLAGS_DEBUG=-gline-tables-only \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DZORVA_TEST_OPTIMIZE=-O0
fi

log=build-asan/soak.log
: > "$log"
say() { echo "$*" | tee -a "$log"; }

# The load: one CPU worker per core, at normal priority, for as long as the soak runs.
stress-ng --cpu 0 --quiet &
stress_pid=$!
trap 'kill "$stress_pid" 2>/dev/null || true; wait "$stress_pid" 2>/dev/null || true' EXIT
say "soak: stress-ng --cpu 0 (pid $stress_pid) on $(nproc) cores; ctest -j$jobs"

export ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1
status=0
step() {  # step NAME CTEST-ARGS...: runs ctest once, printing its time, the load and its summary
  local name=$1; shift
  local t0 out rc=0
  t0=$(date +%s)
  out=$(ctest --test-dir build-asan --parallel "$jobs" --timeout 900 --output-on-failure -LE '^release$' ${regex[@]+"${regex[@]}"} "$@" 2>&1) || rc=$?
  echo "$out" >> "$log"
  say "soak: $name: exit $rc in $(( $(date +%s) - t0 )) s, load $(cut -d' ' -f1-3 /proc/loadavg); $(echo "$out" | grep -E 'tests passed|tests failed' | tail -1)"
  echo "$out" | sed -n '/The following tests/,$p' | tee -a "$log"
  [ "$rc" -eq 0 ] || status=1
}

if [ "$do_runs" -eq 1 ]; then
  for i in $(seq 1 "$runs"); do step "whole suite, run $i of $runs"; done
fi
if [ "$do_repeat" -eq 1 ]; then
  for suite in $suites; do
    step "$suite, --repeat until-fail:$repeat" -L "^$suite(-core)?\$" --repeat "until-fail:$repeat"
  done
fi

if [ "$status" -ne 0 ]; then
  say "soak: FAILED (see $log)"
  exit 1
fi
say "soak: all passed"
