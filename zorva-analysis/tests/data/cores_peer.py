"""Peer answers for the core tests.

Usage: cores_peer.py EDGES
EDGES holds "n" on its first line, then one "source target" pair per line. Prints one JSON
object with, on the undirected simple graph without self-loops:
  "nx_core":   networkx core_number, one value per node
  "nx_onion":  networkx onion_layers, one value per node
  "ig_core":   igraph coreness (mode "all") on the same simple graph
"""
import json
import sys

import igraph
import networkx as nx


def main():
    with open(sys.argv[1]) as f:
        n = int(f.readline())
        pairs = [tuple(map(int, line.split())) for line in f if line.strip()]
    g = nx.Graph()
    g.add_nodes_from(range(n))
    g.add_edges_from((s, t) for s, t in pairs if s != t)
    core = nx.core_number(g)
    onion = nx.onion_layers(g)
    ig = igraph.Graph(n=n, edges=list(g.edges()))
    print(json.dumps({
        "nx_core": [core[v] for v in range(n)],
        "nx_onion": [onion[v] for v in range(n)],
        "ig_core": ig.coreness(),
    }))


if __name__ == "__main__":
    main()
