"""Peer answers for the triangle, triad and null-model tests (igraph and networkx).

Usage: triangles_peer.py EDGES DIRECTED [PARTITION]
EDGES holds "n" on its first line, then "source target [weight]" per line. PARTITION, when
given, is a file of one group code per node. Prints one JSON object:
  "local_ig":   igraph transitivity_local_undirected(mode="zero") of the simple projection
  "local_nx":   networkx clustering of the simple undirected projection
  "average_nx": networkx average_clustering; "transitivity_ig", "transitivity_nx"
  "onnela_nx":  networkx clustering(weight="w"), w the summed weight of the pair's edges
  "truss":      per pair "u v" (u < v) the largest k with the pair in networkx k_truss(G, k)
  "census":     networkx triadic_census of the simple directed graph (loops dropped;
                undirected inputs hold each pair in both directions)
  "assortativity": igraph assortativity_degree of the simple graph (directed: out -> in)
  "rich_club":  networkx rich_club_coefficient(normalized=False) of the simple undirected graph
  "modularity": igraph modularity of the partition on the simple graph, a directed one with
                every arc as an undirected edge (as_undirected(mode="each"))
"""
import json
import sys

import igraph
import networkx as nx


def main():
    path, directed = sys.argv[1], sys.argv[2] == "1"
    with open(path) as f:
        n = int(f.readline())
        rows = [line.split() for line in f if line.strip()]
    pairs = [(int(r[0]), int(r[1])) for r in rows]
    weights = [float(r[2]) if len(r) > 2 else 1.0 for r in rows]
    und = nx.Graph()
    und.add_nodes_from(range(n))
    for (s, t), w in zip(pairs, weights):
        if s == t:
            continue
        if und.has_edge(s, t):
            und[s][t]["w"] += w
        else:
            und.add_edge(s, t, w=w)
    ig = igraph.Graph(n=n, edges=sorted(und.edges()), directed=False)
    out = {
        "local_ig": ig.transitivity_local_undirected(mode="zero"),
        "local_nx": [nx.clustering(und, v) for v in range(n)],
        "average_nx": nx.average_clustering(und) if n else None,
        "transitivity_ig": ig.transitivity_undirected(),
        "transitivity_nx": nx.transitivity(und),
        "onnela_nx": [nx.clustering(und, v, weight="w") for v in range(n)],
    }
    truss = {}
    k = 2
    while True:
        sub = nx.k_truss(und, k)
        if sub.number_of_edges() == 0:
            break
        for a, b in sub.edges():
            truss[f"{min(a, b)} {max(a, b)}"] = k
        k += 1
    out["truss"] = truss
    arcs = {(s, t) for s, t in pairs if s != t}
    if not directed:
        arcs |= {(t, s) for s, t in arcs}
    dg = nx.DiGraph()
    dg.add_nodes_from(range(n))
    dg.add_edges_from(arcs)
    out["census"] = nx.triadic_census(dg)
    if directed:
        simple = igraph.Graph(n=n, edges=sorted(arcs), directed=True)
        out["assortativity"] = simple.assortativity_degree(directed=True)
    else:
        simple = ig
        out["assortativity"] = ig.assortativity_degree(directed=False)
    out["rich_club"] = {str(key): val for key, val in nx.rich_club_coefficient(und, normalized=False).items()}
    if len(sys.argv) > 3:
        with open(sys.argv[3]) as f:
            codes = [int(x) for x in f.read().split()]
        out["modularity"] = simple.as_undirected(mode="each").modularity(codes)
    print(json.dumps(out))


if __name__ == "__main__":
    main()
