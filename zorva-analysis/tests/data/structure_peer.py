"""Peer answers for the structure tests, computed with igraph and networkx.

Usage: structure_peer.py EDGES DIRECTED
EDGES holds "n" on its first line, then one "source target" pair per line. Prints one JSON
object:
  "weak":   igraph connected_components(mode="weak") membership per node
  "strong": igraph connected_components(mode="strong") membership per node
  "nx_strong": the networkx condensation's component of each node
  "depth", "height": per node, the longest path in the networkx condensation from a source
             component to the node's component, and from it to a sink component
  "reciprocity_nx": networkx overall_reciprocity of the distinct links between distinct nodes
  "reciprocity_ig": igraph reciprocity (loops ignored) of the same links
"""
import json
import sys

import igraph
import networkx as nx


def main():
    path, directed = sys.argv[1], sys.argv[2] == "1"
    with open(path) as f:
        n = int(f.readline())
        pairs = [tuple(map(int, line.split())) for line in f if line.strip()]
    ig = igraph.Graph(n=n, edges=pairs, directed=directed)
    out = {
        "weak": ig.connected_components(mode="weak").membership,
        "strong": ig.connected_components(mode="strong").membership,
    }
    if directed:
        g = nx.DiGraph()
        g.add_nodes_from(range(n))
        g.add_edges_from(pairs)
        c = nx.condensation(g)
        mapping = c.graph["mapping"]
        depth = {}
        for x in nx.topological_sort(c):
            depth[x] = max((depth[p] + 1 for p in c.predecessors(x)), default=0)
        height = {}
        for x in reversed(list(nx.topological_sort(c))):
            height[x] = max((height[s] + 1 for s in c.successors(x)), default=0)
        out["nx_strong"] = [mapping[v] for v in range(n)]
        out["depth"] = [depth[mapping[v]] for v in range(n)]
        out["height"] = [height[mapping[v]] for v in range(n)]
        links = sorted({(s, t) for s, t in pairs if s != t})
        simple = igraph.Graph(n=n, edges=links, directed=True)
        loopless = nx.DiGraph(links)
        out["reciprocity_nx"] = nx.overall_reciprocity(loopless) if links else None
        out["reciprocity_ig"] = simple.reciprocity(ignore_loops=True)
    print(json.dumps(out))


if __name__ == "__main__":
    main()
