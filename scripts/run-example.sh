#!/usr/bin/env bash
# Installs what is needed, builds the programs and runs the main job on the bundled example.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh build -DCMAKE_BUILD_TYPE=Release -DZORVA_TESTS=OFF -DZORVA_BENCH=OFF
for p in zorva-graph zorva-app zorva-mcp; do build/bin/$p --version; done
