"""Peer answers for the distance-analysis tests, computed with networkx.

Usage: paths_peer.py EDGES DIRECTED
EDGES holds "n" on its first line, then one "source target" pair per line. Prints one JSON
object with, per direction "in" (distances from other nodes, networkx's default) and "out"
(on the reversed graph), a list of n values:
  "closeness": nx.closeness_centrality(wf_improved=True)
  "harmonic":  nx.harmonic_centrality
"""
import json
import sys

import networkx as nx


def main():
    path, directed = sys.argv[1], sys.argv[2] == "1"
    with open(path) as f:
        n = int(f.readline())
        pairs = [tuple(map(int, line.split())) for line in f if line.strip()]
    g = nx.DiGraph() if directed else nx.Graph()
    g.add_nodes_from(range(n))
    g.add_edges_from(pairs)
    out = {"closeness": {}, "harmonic": {}}
    for name, h in (("in", g), ("out", g.reverse() if directed else g)):
        c = nx.closeness_centrality(h, wf_improved=True)
        hc = nx.harmonic_centrality(h)
        out["closeness"][name] = [c[v] for v in range(n)]
        out["harmonic"][name] = [hc[v] for v in range(n)]
    print(json.dumps(out))


if __name__ == "__main__":
    main()
