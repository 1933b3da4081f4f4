"""Peer answers for the centrality tests.

Usage: centrality_peer.py EDGES DIRECTED ALPHA SEED DAMPING
EDGES holds "n" on its first line, then "source target weight" per line. Prints one JSON
object, each entry a list of n floats:
  "pagerank", "pagerank_w": igraph Graph.pagerank(damping=0.85) without and with weights
                            (multi-edges kept)
  "eigenvector":            igraph Graph.eigenvector_centrality(scale=False), multi-edges kept
  "katz":                   networkx katz_centrality(alpha=ALPHA, beta=1, normalized=False)
                            on the simple graph
  "hits_hub", "hits_auth":  networkx hits(normalized=True) on the simple directed graph
                            (its pure-Python form, _hits_python)
  "ppr":                    networkx pagerank(alpha=DAMPING, personalization={SEED: 1},
                            tol=1e-13) on the simple graph (pure-Python form, _pagerank_python)
"""
import json
import os
import sys

# One OpenMP thread: left to its default, igraph starts one per core, and their idle spinning
# cost five times the peer's own work.
os.environ.setdefault("OMP_NUM_THREADS", "1")
import igraph  # noqa: E402
import networkx as nx
# The pure-Python forms of nx.hits and nx.pagerank (the default forms need scipy).
from networkx.algorithms.link_analysis.hits_alg import _hits_python as nx_hits
from networkx.algorithms.link_analysis.pagerank_alg import _pagerank_python as nx_pagerank


def main():
    path, directed = sys.argv[1], sys.argv[2] == "1"
    alpha, seed, damping = float(sys.argv[3]), int(sys.argv[4]), float(sys.argv[5])
    with open(path) as f:
        n = int(f.readline())
        rows = [line.split() for line in f if line.strip()]
    pairs = [(int(a), int(b)) for a, b, _ in rows]
    weights = [float(w) for _, _, w in rows]

    g = igraph.Graph(n=n, edges=pairs, directed=directed)
    out = {
        "pagerank": g.pagerank(damping=0.85),
        "pagerank_w": g.pagerank(damping=0.85, weights=weights),
        "eigenvector": g.eigenvector_centrality(scale=False, directed=directed),
    }
    simple = nx.DiGraph() if directed else nx.Graph()
    simple.add_nodes_from(range(n))
    simple.add_edges_from(pairs)
    katz = nx.katz_centrality(simple, alpha=alpha, beta=1.0, normalized=False, max_iter=100000, tol=1e-14)
    out["katz"] = [katz[v] for v in range(n)]
    if directed:
        hub, auth = nx_hits(simple, max_iter=100000, tol=1e-14, normalized=True)
        out["hits_hub"] = [hub[v] for v in range(n)]
        out["hits_auth"] = [auth[v] for v in range(n)]
    ppr = nx_pagerank(simple, alpha=damping, personalization={seed: 1.0}, tol=1e-13, max_iter=100000)
    out["ppr"] = [ppr[v] for v in range(n)]
    print(json.dumps(out))


if __name__ == "__main__":
    main()
