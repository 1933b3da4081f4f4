"""graph-tool's exact harmonic centrality and closeness timed on the same edge list, and our
exact values compared node for node.

Usage: distances_peer.py EDGES OURS DIRECTED HARMONIC_SECONDS CLOSENESS_SECONDS THREADS
EDGES: "source target" per line (integer IDs 0..n-1). OURS: "id harmonic closeness" per line.
Harmonic: closeness(harmonic=True, norm=False), Σ 1/d. Closeness: closeness(norm=True), the
inverse mean distance within the node's component; on a connected graph it equals the
Wasserman–Faust value ours stores (on others the peer's value leaves out the correction).
"""
import sys
import time

import numpy as np
import graph_tool.all as gt


def main():
    edges_path, ours_path = sys.argv[1], sys.argv[2]
    directed = sys.argv[3] == "1"
    ours_h, ours_c, threads = float(sys.argv[4]), float(sys.argv[5]), int(sys.argv[6])
    gt.openmp_set_num_threads(threads)
    edges = np.loadtxt(edges_path, dtype=np.int64)
    g = gt.Graph(directed=directed)
    g.add_vertex(int(edges.max()) + 1)
    g.add_edge_list(edges)
    if directed:
        g.set_reversed(True)  # distances from other nodes, as ours with direction "in"
    t0 = time.perf_counter()
    harmonic = gt.closeness(g, harmonic=True, norm=False).a
    t1 = time.perf_counter()
    closeness = gt.closeness(g).a
    t2 = time.perf_counter()
    ids, h, c = [], [], []
    with open(ours_path) as f:
        for line in f:
            a, b, d = line.split()
            ids.append(int(a))
            h.append(float(b))
            c.append(float(d))
    ids = np.array(ids)
    dh = np.nanmax(np.abs(np.array(h) - harmonic[ids]))
    dc = np.nanmax(np.abs(np.array(c) - np.nan_to_num(closeness[ids])))
    n = g.num_vertices()
    print(f"graph-tool closeness(harmonic=True) {t1 - t0:.3f} s, closeness() {t2 - t1:.3f} s  "
          f"({threads} threads, nodes {n}, edges {g.num_edges()})")
    print(f"harmonic: ours {ours_h:.3f} s, {(t1 - t0) / ours_h:.1f}x; largest difference {dh:.3e}")
    print(f"closeness: ours {ours_c:.3f} s, {(t2 - t1) / ours_c:.1f}x; largest difference {dc:.3e}")
    sys.exit(0 if dh < 1e-9 and dc < 1e-9 else 1)


if __name__ == "__main__":
    main()
