"""Writes one small graph with networkx's own writers into the folder given as the only
argument: trio.graphml, trio.gexf, trio.gml and trio.net. The graph reader tests read
these files and compare with what networkx put in."""
import sys
import warnings

import networkx as nx

out = sys.argv[1]
G = nx.DiGraph()
people = [
    ("ada", "Ada Lovelace", 36, (10.5, -2.0), (255, 0, 16), 12.5),
    ("bo", "Bo & Co", 41, (0.0, 3.25), (0, 128, 255), 8.0),
    ("cy", "Cy <3", 29, (-7.0, 1.0), (16, 16, 16), 4.0),
]
for key, label, age, (x, y), (r, g, b), size in people:
    G.add_node(key, label=label, age=age, x=x, y=y)
G.add_edge("ada", "bo", weight=1.5, kind="friend")
G.add_edge("bo", "cy", weight=2.0, kind="colleague")
nx.write_graphml(G, f"{out}/trio.graphml")

# GEXF carries the visual properties in its viz module.
V = G.copy()
for key, label, age, (x, y), (r, g, b), size in people:
    del V.nodes[key]["x"], V.nodes[key]["y"]
    V.nodes[key]["viz"] = {
        "color": {"r": r, "g": g, "b": b, "a": 1.0},
        "size": size,
        "position": {"x": x, "y": y, "z": 0.0},
    }
nx.write_gexf(V, f"{out}/trio.gexf")

# GML: positions in each node's graphics list.
M = nx.DiGraph()
for key, label, age, (x, y), (r, g, b), size in people:
    M.add_node(key, age=age, graphics={"x": x, "y": y, "w": size, "fill": "#%02x%02x%02x" % (r, g, b)})
for u, v, d in G.edges(data=True):
    M.add_edge(u, v, **d)
nx.write_gml(M, f"{out}/trio.gml")

# Pajek keeps only labels, positions and weights; networkx warns about the rest.
warnings.simplefilter("ignore")
nx.write_pajek(G, f"{out}/trio.net")
