#!/usr/bin/env bash
# build.sh DIR [cmake options...]: configure and build one build folder.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=$1; shift
# Paths under the checkout are hashed relative to it, so a fresh clone elsewhere still
# finds what an earlier build put in the compiler cache.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
cmake -S . -B "$dir" -G Ninja "$@" > "$dir.configure.log" 2>&1 || { cat "$dir.configure.log"; exit 1; }
cmake --build "$dir" --parallel "$(nproc)"
