"""graph-tool's exact betweenness timed on the same edge list, and the seeded estimates
checked node for node against an exact reference.

Usage:
  betweenness_peer.py time EDGES DIRECTED THREADS OUT
      Times graph-tool's exact betweenness and writes "id value" per node to OUT, in our
      normalisation (ordered pairs of distinct nodes; undirected pairs count both ways).
  betweenness_peer.py check OURS EXACT EPSILON DELTA [PEER_VALUES]
      OURS: "id s_1 ... s_r" per line, one score per seeded run. EXACT: "id value" per line.
      Prints per run the largest deviation and whether every node lies within EPSILON, then
      how many runs did against the (1 - DELTA) share required. With PEER_VALUES (a file
      written by `time`), also the largest difference between EXACT and graph-tool's values.
  betweenness_peer.py EDGES OURS DIRECTED OUR_SECONDS OUR_CPU_SECONDS EPSILON DELTA THREADS EXACT
      Both in one run: times graph-tool, prints the speed-ups (CPU time is the fair measure
      on a shared machine), and checks the seeded runs against EXACT and graph-tool.
EDGES: "source target" per line (integer IDs 0..n-1).
"""
import sys
import time

import numpy as np


def read_columns(path):
    ids, rows = [], []
    with open(path) as f:
        for line in f:
            parts = line.split()
            ids.append(int(parts[0]))
            rows.append([float(x) for x in parts[1:]])
    return np.array(ids), np.array(rows)


def by_id(path):
    ids, rows = read_columns(path)
    out = np.full(int(ids.max()) + 1, np.nan)
    out[ids] = rows[:, 0]
    return out


def time_peer(edges_path, directed, threads, out_path):
    import graph_tool.all as gt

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
    with open(out_path, "w") as f:
        for v in range(n):
            f.write(f"{v} {exact[v]!r}\n")
    print(f"graph-tool betweenness (exact, {threads} threads): {secs:.3f} s wall, {cpu:.3f} s CPU  "
          f"nodes {n}  edges {g.num_edges()}", flush=True)
    return secs, cpu


def check(ours_path, exact_path, eps, delta, peer_path=None):
    exact = by_id(exact_path)
    if peer_path:
        peer = by_id(peer_path)
        diff = np.abs(exact - peer)
        print(f"our exact Brandes vs graph-tool: largest difference {np.nanmax(diff):.3e} "
              f"(largest value {np.nanmax(peer):.6f})")
    ids, est = read_columns(ours_path)
    ref = exact[ids]
    good = 0
    for r in range(est.shape[1]):
        dev = np.abs(est[:, r] - ref)
        ok = bool(dev.max() < eps)
        good += ok
        print(f"  seed {r + 1}: largest deviation {dev.max():.6f} at node {ids[int(dev.argmax())]}  within {eps}: {ok}")
    need = int(np.ceil((1 - delta) * est.shape[1]))
    print(f"runs with every node within epsilon: {good} of {est.shape[1]} (need {need}); "
          f"largest exact value {ref.max():.6f}")
    return good >= need


def main():
    a = sys.argv[1:]
    if a[0] == "time":
        time_peer(a[1], a[2] == "1", int(a[3]), a[4])
        return 0
    if a[0] == "check":
        return 0 if check(a[1], a[2], float(a[3]), float(a[4]), a[5] if len(a) > 5 else None) else 1
    edges_path, ours_path, directed = a[0], a[1], a[2] == "1"
    ours_s, ours_cpu, eps, delta, threads, exact_path = (float(a[3]), float(a[4]), float(a[5]), float(a[6]),
                                                         int(a[7]), a[8])
    peer_path = exact_path + ".graph-tool"
    secs, cpu = time_peer(edges_path, directed, threads, peer_path)
    print(f"speed-up: {secs / ours_s:.1f}x wall, {cpu / ours_cpu:.1f}x CPU (goal 20x)")
    return 0 if check(ours_path, exact_path, eps, delta, peer_path) else 1


if __name__ == "__main__":
    sys.exit(main())
