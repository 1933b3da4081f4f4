"""Peer answers for the graph-query tests, computed with networkx.

Usage: query_peer.py EDGES DIRECTED HOPS
EDGES holds "n" on its first line, then one "source target" pair per line. Prints one JSON
object:
  "paths":   {"s t": length or null}  nx.shortest_path_length for every ordered pair
  "first":   {"s t": nodes}  of nx.all_shortest_paths, the one whose nodes (as numbers)
             come first, for every ordered pair with a path
  "hops":    {"out"|"in"|"both": {"s": {"v": hops}}}  nx.single_source_shortest_path_length
             with cutoff HOPS, on G, G.reverse() and the undirected simple graph
  "links":   {"u": {"x": [adamic_adar, resource_allocation, common]}}  on the undirected
             simple graph without self-loops, for every non-adjacent x with a common neighbour
"""
import json
import sys

import networkx as nx


def main():
    path, directed, hops = sys.argv[1], sys.argv[2] == "1", int(sys.argv[3])
    with open(path) as f:
        n = int(f.readline())
        pairs = [tuple(map(int, line.split())) for line in f if line.strip()]
    g = nx.DiGraph() if directed else nx.Graph()
    g.add_nodes_from(range(n))
    g.add_edges_from(pairs)

    paths, first = {}, {}
    for s in range(n):
        lengths = nx.single_source_shortest_path_length(g, s)
        for t in range(n):
            paths[f"{s} {t}"] = lengths.get(t)
            if t in lengths:
                first[f"{s} {t}"] = min(nx.all_shortest_paths(g, s, t))
    # One direct call of the named function as a check of the table above.
    if n > 1 and nx.has_path(g, 0, n - 1):
        assert paths[f"0 {n - 1}"] == nx.shortest_path_length(g, 0, n - 1)

    und = nx.Graph()
    und.add_nodes_from(range(n))
    und.add_edges_from(pairs)
    und.remove_edges_from(list(nx.selfloop_edges(und)))
    views = {"out": g, "in": g.reverse() if directed else g, "both": und}
    hop_out = {}
    for name, h in views.items():
        hop_out[name] = {str(s): {str(v): d for v, d in nx.single_source_shortest_path_length(h, s, cutoff=hops).items()}
                         for s in range(n)}

    links = {}
    for u in range(n):
        cands = [x for x in range(n) if x != u and not und.has_edge(u, x)
                 and any(True for _ in nx.common_neighbors(und, u, x))]
        aa = {x: p for _, x, p in nx.adamic_adar_index(und, [(u, x) for x in cands])}
        ra = {x: p for _, x, p in nx.resource_allocation_index(und, [(u, x) for x in cands])}
        links[str(u)] = {str(x): [aa[x], ra[x], len(list(nx.common_neighbors(und, u, x)))] for x in cands}

    json.dump({"paths": paths, "first": first, "hops": hop_out, "links": links}, sys.stdout)


if __name__ == "__main__":
    main()
