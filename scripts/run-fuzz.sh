#!/usr/bin/env bash
# run-fuzz.sh BUILD_DIR SECONDS [JOBS]: runs each fuzz target over its seed corpus
# (<component>/fuzz/corpus/<target>/) and then fuzzes it for SECONDS. Targets run JOBS at a
# time (default: the number of cores); each is one process on one core.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=$1; secs=${2:-5}; jobs=${3:-$(nproc)}
shopt -s nullglob
# One scratch folder for the run (each target's working corpus and log, and as TMPDIR the
# targets' own files), removed however the run ends. A crashing input is still written to
# the current folder, where libFuzzer puts it.
scratch=$(mktemp -d "${TMPDIR:-/tmp}/zorva-fuzz-run.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

fuzz_one() {
  local bin=$1 name corpus work
  name=$(basename "$bin"); name=${name#fuzz-}
  corpus=$(find . -path "./build*" -prune -o -type d -path "*/fuzz/corpus/$name" -print | head -1)
  work="$scratch/$name"
  mkdir "$work"
  [ -n "$corpus" ] && cp -r "$corpus"/. "$work"/
  if TMPDIR="$scratch" "$bin" -max_total_time="$secs" -print_final_stats=0 "$work" > "$work.log" 2>&1; then
    echo "fuzz: $name for ${secs}s: ok"
    rm -rf "$work" "$work.log"
  else
    echo "fuzz: $name FAILED"; tail -50 "$work.log"
    return 1
  fi
}

for bin in "$dir"/fuzz/fuzz-*; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  { fuzz_one "$bin" || touch "$scratch/failed"; } &
done
wait
[ ! -e "$scratch/failed" ]
