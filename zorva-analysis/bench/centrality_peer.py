"""Peers of the score analyses timed on the same edge list, and compared node for node.

Usage: centrality_peer.py EDGES DIRECTED ANALYSIS OURS [ALPHA]
EDGES: "source target" per line (integer IDs). OURS: "id score" per line (for hits,
"id authority hub"). ALPHA: Katz's α, as ours used it.
Prints, per peer, its load and run times and the largest per-node difference from ours:
  pagerank     igraph Graph.pagerank(damping=0.85) and graph-tool pagerank(damping=0.85)
  eigenvector  igraph eigenvector_centrality(scale=False) and graph-tool eigenvector
               (both L2-normalised before comparing)
  katz         graph-tool katz(alpha=ALPHA, norm=False) (igraph has none); its β = 1 is our walk of length 0
  hits         igraph hub_score / authority_score and graph-tool hits (L2-normalised)
"""
import sys
import time

import graph_tool.all as gt
import igraph
import numpy as np


def l2(x):
    x = np.asarray(x, dtype=float)
    n = np.linalg.norm(x)
    return x / n if n > 0 else x


def main():
    path, directed, analysis, ours_path = sys.argv[1], sys.argv[2] == "1", sys.argv[3], sys.argv[4]
    alpha = float(sys.argv[5]) if len(sys.argv) > 5 else 0.0
    t0 = time.perf_counter()
    g = igraph.Graph.Read_Edgelist(path, directed=directed)
    t1 = time.perf_counter()
    edges = np.loadtxt(path, dtype=np.int64)
    gg = gt.Graph(directed=directed)
    gg.add_vertex(int(edges.max()) + 1)
    gg.add_edge_list(edges)
    t2 = time.perf_counter()
    print(f"peers   load: igraph {t1 - t0:.3f} s  graph-tool {t2 - t1:.3f} s  nodes {g.vcount()}  edges {g.ecount()}")

    ours = {}
    with open(ours_path) as f:
        for line in f:
            parts = line.split()
            ours[int(parts[0])] = [float(p) for p in parts[1:]]
    n = g.vcount()
    mine = np.array([ours.get(v, [0.0, 0.0])[0] for v in range(n)])

    def report(name, secs, theirs, normalise=False, col=0):
        own = np.array([ours.get(v, [0.0, 0.0])[col] for v in range(n)])
        a, b = (l2(own), l2(theirs)) if normalise else (own, np.asarray(theirs, dtype=float))
        rel = np.max(np.abs(a - b) / np.maximum(np.abs(b), 1e-300)) if len(b) else 0.0
        print(f"{name:<26} {secs:8.3f} s  max |ours - peer| {np.max(np.abs(a - b)):.3e}  relative {rel:.3e}")

    if analysis == "pagerank":
        t = time.perf_counter(); pr = g.pagerank(damping=0.85); s = time.perf_counter() - t
        report("igraph pagerank", s, pr)
        t = time.perf_counter(); pr = gt.pagerank(gg, damping=0.85); s = time.perf_counter() - t
        report("graph-tool pagerank", s, pr.a)
    elif analysis == "eigenvector":
        t = time.perf_counter(); ev = g.eigenvector_centrality(scale=False, directed=directed); s = time.perf_counter() - t
        report("igraph eigenvector", s, ev, True)
        t = time.perf_counter(); _, ev = gt.eigenvector(gg, epsilon=1e-9); s = time.perf_counter() - t
        report("graph-tool eigenvector", s, ev.a, True)
    elif analysis == "katz":
        t = time.perf_counter(); kz = gt.katz(gg, alpha=alpha, norm=False, epsilon=1e-9); s = time.perf_counter() - t
        report("graph-tool katz", s, kz.a)
    elif analysis == "hits":
        t = time.perf_counter(); auth = g.authority_score(); hub = g.hub_score(); s = time.perf_counter() - t
        report("igraph authority+hub", s, auth, True)
        report("  (hubs)", 0.0, hub, True, 1)
        t = time.perf_counter(); _, auth, hub = gt.hits(gg, epsilon=1e-8); s = time.perf_counter() - t
        report("graph-tool hits", s, auth.a, True)
        report("  (hubs)", 0.0, hub.a, True, 1)
    del mine


if __name__ == "__main__":
    main()
