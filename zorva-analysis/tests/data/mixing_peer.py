"""Peer assortativity for the mixing tests: networkx and igraph on the same graph.

Usage: mixing_peer.py EDGES GROUPS DIRECTED
EDGES holds "n" on its first line, then one "source target" pair per line (a simple graph);
GROUPS one group code per line, node by node. Prints one JSON object: "networkx" from
attribute_assortativity_coefficient, "igraph" from assortativity_nominal, and "matrix", the
networkx attribute mixing matrix as {"g h": count}.
"""
import json
import sys

import igraph as ig
import networkx as nx


def main():
    path, groups_path, directed = sys.argv[1], sys.argv[2], sys.argv[3] == "1"
    with open(path) as f:
        n = int(f.readline())
        pairs = [tuple(map(int, line.split())) for line in f if line.strip()]
    with open(groups_path) as f:
        groups = [int(line) for line in f if line.strip()]
    g = nx.DiGraph() if directed else nx.Graph()
    for v in range(n):
        g.add_node(v, group=groups[v])
    g.add_edges_from(pairs)
    mapping = {k: k for k in set(groups)}
    mm = nx.attribute_mixing_matrix(g, "group", mapping=mapping, normalized=False)
    matrix = {f"{a} {b}": float(mm[a][b]) for a in mapping for b in mapping if mm[a][b] != 0}
    h = ig.Graph(n=n, edges=pairs, directed=directed)
    print(json.dumps({
        "networkx": nx.attribute_assortativity_coefficient(g, "group"),
        "igraph": h.assortativity_nominal(groups, directed=directed),
        "matrix": matrix,
    }))


if __name__ == "__main__":
    main()
