"""graph-tool's exact betweenness timed on the same edge list, and the seeded estimates
checked against it node for node.

Usage: betweenness_peer.py EDGES OURS DIRECTED OUR_SECONDS OUR_CPU_SECONDS EPSILON DELTA THREADS
EDGES: "source target" per line (integer IDs 0..n-1). OURS: "id s_1 … s_r" per line, one
score per seeded run, normalised over ordered pairs of distinct nodes. graph-tool's
unnormalised values are brought to that normalisation (undirected pairs count both ways).
Prints the wall and process CPU times (CPU time is the fair measure on a shared machine), the
speed-ups, and per run the largest deviation and whether every node
lies within EPSILON; then how many runs did, against the (1 - DELTA) share required.
"""
import sys
import time

import numpy as np
import graph_tool.all as gt


def main():
    edges_path, ours_path = sys.argv[1], sys.argv[2]
    directed = sys.argv[3] == "1"
    ours_s, ours_cpu = float(sys.argv[4]), float(sys.argv[5])
    eps, delta, threads = float(sys.argv[6]), float(sys.argv[7]), int(sys.argv[8])
    gt.openmp_set_num_threads(threads)
    edges = np.loadtxt(edges_path, dtype=np.int64)
    g = gt.Graph(directed=directed)
    g.add_vertex(int(edges.max()) + 1)
    g.add_edge_list(edges)
    n = g.num_vertices()
    t0, c0 = time.perf_counter(), time.process_time()
    vb, _ = gt.betweenness(g, norm=False)
    secs, cpu = time.perf_counter() - t0, time.process_time() - c0
    # graph-tool counts an undirected pair once; ours counts ordered pairs.
    exact = vb.a * (1.0 if directed else 2.0) / (n * (n - 1))
    print(f"graph-tool betweenness (exact, {threads} threads): {secs:.3f} s wall, {cpu:.3f} s CPU  "
          f"nodes {n}  edges {g.num_edges()}")
    print(f"speed-up: {secs / ours_s:.1f}x wall, {cpu / ours_cpu:.1f}x CPU (goal 20x)")
    ids, runs = [], []
    with open(ours_path) as f:
        for line in f:
            parts = line.split()
            ids.append(int(parts[0]))
            runs.append([float(x) for x in parts[1:]])
    est = np.array(runs)
    ref = exact[np.array(ids)]
    good = 0
    for r in range(est.shape[1]):
        dev = np.abs(est[:, r] - ref)
        ok = bool(dev.max() < eps)
        good += ok
        print(f"  seed {r + 1}: largest deviation {dev.max():.6f} at node {ids[int(dev.argmax())]}  within {eps}: {ok}")
    need = int(np.ceil((1 - delta) * est.shape[1]))
    print(f"runs with every node within epsilon: {good} of {est.shape[1]} (need {need}); "
          f"largest exact value {ref.max():.6f}")
    sys.exit(0 if good >= need else 1)


if __name__ == "__main__":
    main()
