"""The peers of bench-triangles_bench, timed on the same edge list, compared value for value.

Usage: triangles_peer.py ANALYSIS EDGES OURS
EDGES: "source target" per line (integer IDs 0..n-1). OURS as the bench writes it.
  clustering: igraph transitivity_local_undirected(mode="zero") of the simple undirected graph
  truss:      networkx k_truss for k = 3, 4, ... (each on the previous truss) on the simple
              undirected graph; every pair's truss number
  triads:     networkx triadic_census of the simple directed graph
"""
import sys
import time


def main():
    analysis, edges, ours = sys.argv[1], sys.argv[2], sys.argv[3]
    if analysis == "clustering":
        import igraph

        t0 = time.perf_counter()
        g = igraph.Graph.Read_Edgelist(edges, directed=False)
        g.simplify()
        t1 = time.perf_counter()
        cc = g.transitivity_local_undirected(mode="zero")
        t2 = time.perf_counter()
        worst = 0.0
        with open(ours) as f:
            for line in f:
                a, b = line.split()
                worst = max(worst, abs(float(b) - cc[int(a)]))
        print(f"igraph  load {t1 - t0:.3f} s  transitivity_local_undirected {t2 - t1:.3f} s  largest difference {worst:.3g}")
    elif analysis == "truss":
        import networkx as nx

        g = nx.read_edgelist(edges, nodetype=int, create_using=nx.Graph)
        g.remove_edges_from(nx.selfloop_edges(g))
        t0 = time.perf_counter()
        truss = {tuple(sorted(e)): 2 for e in g.edges()}
        k, sub = 3, g
        while sub.number_of_edges():
            sub = nx.k_truss(sub, k)
            for e in sub.edges():
                truss[tuple(sorted(e))] = k
            k += 1
        t1 = time.perf_counter()
        differ = 0
        with open(ours) as f:
            for line in f:
                a, b, t = map(int, line.split())
                if a != b and truss[tuple(sorted((a, b)))] != t:
                    differ += 1
        print(f"networkx k_truss (k = 3..{k - 1}) {t1 - t0:.3f} s  pairs {len(truss)}  differing edges {differ}")
    else:
        import networkx as nx

        g = nx.read_edgelist(edges, nodetype=int, create_using=nx.DiGraph)
        g.remove_edges_from(nx.selfloop_edges(g))
        t0 = time.perf_counter()
        census = nx.triadic_census(g)
        t1 = time.perf_counter()
        differ = []
        with open(ours) as f:
            for line in f:
                c, x = line.split()
                if float(x) != census[c]:
                    differ.append(c)
        print(f"networkx triadic_census {t1 - t0:.3f} s  arcs {g.number_of_edges()}  differing classes {differ or 'none'}")


if __name__ == "__main__":
    main()
