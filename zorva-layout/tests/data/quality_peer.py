"""Independent layout-quality figures for the quality tests.

Usage: quality_peer.py MODE FILE [ARGS...]; prints one JSON object.
  silhouette POINTS          POINTS: "x y group" per line; sklearn.metrics.silhouette_score
  graph EDGES POINTS K ...   (one or more triples; prints a list, one object per triple)
                             EDGES: "n" then "s t" per line (undirected); POINTS: "x y" per line.
                             Prints, over every node with a neighbour:
                             "np1", "np2": mean Jaccard of the r-hop neighbourhood and the
                             as many nearest drawn nodes (networkx hop distances, brute force);
                             "stress": normalised stress over all connected pairs after the
                             best uniform scale; "spearman": rank correlation over those pairs;
                             "trust", "continuity": with k = K, hop-distance ranks tied in the
                             node's favour, every node in the pool;
                             "sklearn_trust": sklearn.manifold.trustworthiness on the hop
                             distances (ties broken by node order instead).
A missing module fails the run: CI installs every one of them.
"""
import json
import math
import sys

import networkx as nx
import numpy as np
from scipy.stats import spearmanr
from sklearn.manifold import trustworthiness
from sklearn.metrics import silhouette_score


def read_rows(path):
    with open(path) as f:
        return [line.split() for line in f if line.strip()]


def silhouette(path):
    rows = read_rows(path)
    x = np.array([[float(r[0]), float(r[1])] for r in rows])
    labels = [int(r[2]) for r in rows]
    return {"silhouette": float(silhouette_score(x, labels))}


def bfs_order(g, i):
    """Nodes in the order a search from i reaches them, neighbours in ascending order."""
    seen, order, frontier = {i}, [], [i]
    while frontier:
        nxt = []
        for u in frontier:
            for v in sorted(g[u]):
                if v not in seen:
                    seen.add(v)
                    nxt.append(v)
                    order.append(v)
        frontier = nxt
    return order


def graph(edges_path, points_path, k):
    with open(edges_path) as f:
        n = int(f.readline())
        pairs = [tuple(map(int, line.split())) for line in f if line.strip()]
    g = nx.Graph()
    g.add_nodes_from(range(n))
    g.add_edges_from((s, t) for s, t in pairs if s != t)
    p = np.array([[float(r[0]), float(r[1])] for r in read_rows(points_path)], dtype=np.float32)
    hop = dict(nx.all_pairs_shortest_path_length(g))
    diff = p[:, None, :] - p[None, :, :]
    drawn = np.sqrt((diff.astype(np.float64) ** 2).sum(axis=2))
    # Neighbour order as the drawing compares it: squared distances in single precision.
    sq32 = diff[:, :, 1] * diff[:, :, 1] + diff[:, :, 0] * diff[:, :, 0]
    nodes = [v for v in range(n) if g.degree(v) > 0]
    out = {}
    for r in (1, 2):
        vals = []
        for i in nodes:
            ball = {j for j, d in hop[i].items() if 0 < d <= r}
            h = len(ball)
            order = sorted((j for j in range(n) if j != i), key=lambda j: (sq32[i, j], j))
            near = set(order[:h])
            hits = len(near & ball)
            vals.append(hits / (len(near) + h - hits))
        out[f"np{r}"] = sum(vals) / len(vals)
    d, x = [], []
    for i in range(n):
        for j, dist in hop[i].items():
            if j != i:
                d.append(float(dist))
                x.append(float(drawn[i, j]))
    d, x = np.array(d), np.array(x)
    q = x / d
    s = q.sum() / (q * q).sum()
    out["stress"] = float((((s * x - d) / d) ** 2).mean())
    out["spearman"] = float(spearmanr(d, x).correlation)
    # Trustworthiness and continuity with the ranks of tied hop distances all at the
    # first of them; pool = n, so nothing falls outside it.
    big = n + 1
    t_sum = c_sum = 0.0
    for i in nodes:
        hd = {j: dd for j, dd in hop[i].items() if j != i}
        graph_order = bfs_order(g, i)
        first = {}
        for pos, j in enumerate(graph_order, start=1):
            first.setdefault(hd[j], pos)
        drawn_order = sorted((j for j in range(n) if j != i), key=lambda j: (sq32[i, j], j))
        length = min(k, len(graph_order), len(drawn_order))
        dk = hd[graph_order[length - 1]]
        for j in drawn_order[:length]:
            if j in hd and hd[j] > dk:
                t_sum += max(first[hd[j]] - length, 0)
            elif j not in hd:
                t_sum += big - length
        ypos = {j: q for q, j in enumerate(drawn_order)}
        top = set(drawn_order[:length])
        for j in graph_order[:length]:
            if j not in top:
                c_sum += max(ypos[j] + 1 - length, 0)
    norm = len(nodes) * k * (2 * n - 3 * k - 1)
    out["trust"] = 1 - 2 / max(norm, 1) * t_sum
    out["continuity"] = 1 - 2 / max(norm, 1) * c_sum
    full = np.array([[hop[i].get(j, 10 * n) for j in range(n)] for i in range(n)], dtype=np.float64)
    out["sklearn_trust"] = float(trustworthiness(full, p.astype(np.float64), n_neighbors=k, metric="precomputed"))
    return out


def main():
    mode = sys.argv[1]
    if mode == "silhouette":
        print(json.dumps(silhouette(sys.argv[2])))
    elif mode == "graph":
        args = sys.argv[2:]
        print(json.dumps([graph(args[i], args[i + 1], int(args[i + 2])) for i in range(0, len(args), 3)]))
    else:
        sys.exit(f"unknown mode {mode}")


if __name__ == "__main__":
    main()
