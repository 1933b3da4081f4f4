#!/usr/bin/env bash
# build.sh DIR [cmake options...]: configure and build one build folder.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=$1; shift
# Paths under the checkout are hashed relative to it, so a fresh clone elsewhere still
# finds what an earlier build put in the compiler cache.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
# The cache keys on the dependency lists the compiler writes anyway, instead of running the
# preprocessor a second time for every source it has not seen.
export CCACHE_DEPEND=1
cmake -S . -B "$dir" -G Ninja "$@" > "$dir.configure.log" 2>&1 || { cat "$dir.configure.log"; exit 1; }
cmake --build "$dir" --parallel "$(nproc)"
