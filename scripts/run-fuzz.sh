#!/usr/bin/env bash
# run-fuzz.sh BUILD_DIR SECONDS: runs each fuzz target over its seed corpus
# (<component>/fuzz/corpus/<target>/) and then fuzzes it for SECONDS.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=$1; secs=${2:-5}
shopt -s nullglob
# One scratch folder for the run (each target's working corpus and log, and as TMPDIR the
# targets' own files), removed however the run ends. A crashing input is still written to
# the current folder, where libFuzzer puts it.
scratch=$(mktemp -d "${TMPDIR:-/tmp}/zorva-fuzz-run.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
for bin in "$dir"/fuzz/fuzz-*; do
  name=$(basename "$bin"); name=${name#fuzz-}
  corpus=$(find . -path "./build*" -prune -o -type d -path "*/fuzz/corpus/$name" -print | head -1)
  work="$scratch/$name"
  mkdir "$work"
  [ -n "$corpus" ] && cp -r "$corpus"/. "$work"/
  echo "fuzz: $name for ${secs}s"
  TMPDIR="$scratch" "$bin" -max_total_time="$secs" -print_final_stats=0 "$work" > "$work.log" 2>&1 ||
    { tail -50 "$work.log"; exit 1; }
  rm -rf "$work" "$work.log"
done
