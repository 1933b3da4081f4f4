#!/usr/bin/env bash
# Installs what is needed, builds the programs and runs the main job on the bundled example:
# import a small edge list, print its summary, verify it, analyse, lay out and draw it, and
# export it to GraphML.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh build -DCMAKE_BUILD_TYPE=Release -DZORVA_TESTS=OFF -DZORVA_BENCH=OFF
build/bin/zorva-graph --version
bash scripts/example.sh
