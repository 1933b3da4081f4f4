"""igraph's coreness timed on the same edge list, and compared node for node.

Usage: cores_peer.py EDGES OURS
EDGES: "source target" per line (integer IDs 0..n-1). OURS: "id core" per line.
Prints the load and coreness times and the number of nodes whose core numbers differ.
"""
import sys
import time

import igraph


def main():
    t0 = time.perf_counter()
    g = igraph.Graph.Read_Edgelist(sys.argv[1], directed=False)
    t1 = time.perf_counter()
    core = g.coreness()
    t2 = time.perf_counter()
    ours = {}
    with open(sys.argv[2]) as f:
        for line in f:
            a, b = line.split()
            ours[int(a)] = int(b)
    differ = sum(1 for v in range(g.vcount()) if ours.get(v, 0) != core[v])
    print(f"igraph  load {t1 - t0:.3f} s  coreness {t2 - t1:.3f} s  nodes {g.vcount()}  differing core numbers {differ}")


if __name__ == "__main__":
    main()
