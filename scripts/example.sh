#!/usr/bin/env bash
# example.sh: the main job on the bundled example. Imports examples/village.csv (a made-up
# village of 80 people and 250 weighted acquaintances) into a bundle, prints its summary,
# audits it, finds its communities and ranks its people, lays it out, draws it and exports
# it to GraphML.
#   ZORVA_GRAPH   the program (default build/bin/zorva-graph)
#   OUT           where the bundle and the export go (default: a new temporary folder)
set -euo pipefail
cd "$(dirname "$0")/.."
graph=${ZORVA_GRAPH:-build/bin/zorva-graph}
out=${OUT:-$(mktemp -d /tmp/zorva-example-XXXXXX)}
mkdir -p "$out"

echo "== import examples/village.csv -> $out/village.zorva"
"$graph" import examples/village.csv --out "$out/village.zorva" --force --undirected --weight weight:count
echo "== info"
"$graph" info "$out/village.zorva"
echo "== verify"
"$graph" verify "$out/village.zorva"
echo "== analyze: communities (leiden) and a centrality (pagerank)"
"$graph" analyze "$out/village.zorva" --only leiden,pagerank
echo "== layout"
"$graph" layout "$out/village.zorva"
echo "== render -> $out/village.png and $out/village.svg (coloured by community, sized by rank, with the legend)"
# Without a Vulkan driver the PNG comes from the CPU snapshot instead.
"$graph" render "$out/village.zorva" --out "$out/village.png" --color analysis:leiden --size analysis:pagerank ||
  "$graph" snapshot "$out/village.zorva" --out "$out/village.png" --size 600 --edges
"$graph" render "$out/village.zorva" --out "$out/village.svg" --color analysis:leiden --size analysis:pagerank
echo "== export -> $out/village.graphml"
"$graph" export "$out/village.zorva" --out "$out/village.graphml" --force
echo "== done: $(grep -c '<node ' "$out/village.graphml") nodes and $(grep -c '<edge ' "$out/village.graphml") edges in $out/village.graphml"
echo "== picture: $out/village.png (also as $out/village.svg)"
