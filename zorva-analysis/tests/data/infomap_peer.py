"""Peer codelengths for the Infomap tests, computed with igraph.

Usage: infomap_peer.py EDGES DIRECTED
EDGES holds "n" on its first line, then one "source target" pair per line. Prints one JSON
object: "codelength" of igraph's community_infomap (trials=10) and its "membership".
"""
import json
import sys

import igraph as ig


def main():
    path, directed = sys.argv[1], sys.argv[2] == "1"
    with open(path) as f:
        n = int(f.readline())
        pairs = [tuple(map(int, line.split())) for line in f if line.strip()]
    g = ig.Graph(n=n, edges=pairs, directed=directed)
    c = g.community_infomap(trials=10)
    print(json.dumps({"codelength": c.codelength, "membership": c.membership}))


if __name__ == "__main__":
    main()
