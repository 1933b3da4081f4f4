"""Planted partition for the Infomap benchmark: igraph's SBM with `blocks` equal blocks,
expected degree 16 and mixing mu (the expected share of a node's links that leave its
block). Writes PREFIX.txt (edge list) and PREFIX.blocks (one block per node).

Usage: infomap_sbm.py NODES BLOCKS MU PREFIX
"""
import sys

import igraph

n, k, mu, prefix = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3]), sys.argv[4]
size = n // k
degree = 16.0
p_in = degree * (1 - mu) / (size - 1)
p_out = degree * mu / (n - size)
pref = [[p_in if i == j else p_out for j in range(k)] for i in range(k)]
g = igraph.Graph.SBM(n, pref, [size] * k, directed=False, loops=False)
g.write_edgelist(prefix + ".txt")
with open(prefix + ".blocks", "w") as f:
    f.write("\n".join(str(v // size) for v in range(n)))
    f.write("\n")
