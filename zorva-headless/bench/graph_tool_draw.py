"""The peer of the render benchmark: graph-tool's graph_draw (cairo) draws a graph with the
positions and colours Zorva drew it with.

    graph_tool_draw.py NODES EDGES OUT SIZE

NODES: one line per node, "x y r g b" (layout units, colours 0..1); EDGES: "s t" per line.
Prints the seconds graph_draw took (the graph and its properties are built before the clock
starts, so the figure is the drawing alone).
"""
import sys
import time

import numpy as np
import graph_tool.all as gt


def main():
    nodes_path, edges_path, out, size = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
    nodes = np.loadtxt(nodes_path, dtype=np.float64, ndmin=2)
    edges = np.loadtxt(edges_path, dtype=np.int64, ndmin=2)
    g = gt.Graph(directed=False)
    g.add_vertex(len(nodes))
    if len(edges):
        g.add_edge_list(edges)
    pos = g.new_vertex_property("vector<double>")
    # graph_draw puts y downwards; Zorva's layout y grows upwards.
    pos.set_2d_array(np.vstack([nodes[:, 0], -nodes[:, 1]]))
    fill = g.new_vertex_property("vector<double>")
    fill.set_2d_array(np.vstack([nodes[:, 2], nodes[:, 3], nodes[:, 4], np.ones(len(nodes))]))
    t0 = time.perf_counter()
    gt.graph_draw(g, pos=pos, vertex_fill_color=fill, vertex_color=fill, vertex_size=2,
                  edge_pen_width=0.3, edge_color=[0.6, 0.6, 0.6, 0.25], bg_color=[0, 0, 0, 1],
                  output_size=(size, size), output=out)
    print(f"{time.perf_counter() - t0:.3f}")


if __name__ == "__main__":
    main()
