"""Reads a GEXF or GraphML export with a peer library and prints what it found as JSON.

usage: peer_read.py networkx-gexf|networkx-graphml|igraph-graphml FILE

Output: {"directed": bool, "nodes": {id: {attr: value}}, "edges": [[source, target,
{attr: value}]], "positions": {id: [x, y]}, "colours": {id: [r, g, b]}}. Visual values
are taken out of the attributes; NaN becomes null, the infinities "inf" and "-inf".
"""
import json
import math
import sys

VISUAL_GRAPHML = {"x", "y", "size", "r", "g", "b"}


def plain(v):
    if isinstance(v, float) and math.isnan(v):
        return None
    if isinstance(v, float) and math.isinf(v):
        return "inf" if v > 0 else "-inf"
    return v


def networkx_graph(kind, path):
    import networkx as nx

    if kind == "gexf":
        # Debian's networkx predates GEXF 1.3; teach it the 1.3 namespaces.
        from networkx.readwrite import gexf

        gexf.GEXF.versions.setdefault(
            "1.3",
            {
                "NS_GEXF": "http://gexf.net/1.3",
                "NS_VIZ": "http://gexf.net/1.3/viz",
                "NS_XSI": "http://www.w3.org/2001/XMLSchema-instance",
                "SCHEMALOCATION": "http://gexf.net/1.3 http://gexf.net/1.3/gexf.xsd",
                "VERSION": "1.3",
            },
        )
        return nx.read_gexf(path, version="1.3")
    return nx.read_graphml(path)


def from_networkx(kind, path):
    g = networkx_graph(kind, path)
    out = {"directed": g.is_directed(), "nodes": {}, "edges": [], "positions": {}, "colours": {}}
    for node, data in g.nodes(data=True):
        attrs = {}
        for k, v in data.items():
            if kind == "gexf" and k == "viz":
                if "position" in v:
                    out["positions"][node] = [v["position"]["x"], v["position"]["y"]]
                if "color" in v:
                    out["colours"][node] = [v["color"]["r"], v["color"]["g"], v["color"]["b"]]
            elif kind == "graphml" and k in VISUAL_GRAPHML:
                continue
            else:
                attrs[k] = plain(v)
        if kind == "graphml":
            if "x" in data and "y" in data:
                out["positions"][node] = [data["x"], data["y"]]
            if "r" in data:
                out["colours"][node] = [data["r"], data["g"], data["b"]]
        out["nodes"][node] = attrs
    for s, t, data in g.edges(data=True):
        out["edges"].append([s, t, {k: plain(v) for k, v in data.items()}])
    return out


def from_igraph(path):
    import igraph

    g = igraph.Graph.Read_GraphML(path)
    out = {"directed": g.is_directed(), "nodes": {}, "edges": [], "positions": {}, "colours": {}}
    # igraph 0.10 hands back an escaped ampersand in an attribute value as the text "&#38;".
    ids = [i.replace("&#38;", "&") for i in g.vs["id"]]
    for v in g.vs:
        attrs = {k: plain(x) for k, x in v.attributes().items() if k not in VISUAL_GRAPHML and k != "id"}
        node = ids[v.index]
        if "x" in v.attributes() and plain(v["x"]) is not None and plain(v["y"]) is not None:
            out["positions"][node] = [v["x"], v["y"]]
        if "r" in v.attributes():
            out["colours"][node] = [int(v["r"]), int(v["g"]), int(v["b"])]
        out["nodes"][node] = attrs
    for e in g.es:
        out["edges"].append([ids[e.source], ids[e.target], {k: plain(x) for k, x in e.attributes().items()}])
    return out


def main():
    reader, path = sys.argv[1], sys.argv[2]
    try:
        if reader == "networkx-gexf":
            out = from_networkx("gexf", path)
        elif reader == "networkx-graphml":
            out = from_networkx("graphml", path)
        elif reader == "igraph-graphml":
            out = from_igraph(path)
        else:
            sys.exit(f"unknown reader {reader}")
    except ModuleNotFoundError as e:
        sys.exit(f"missing peer module: {e.name} (install python3-networkx and python3-igraph)")
    print(json.dumps(out, sort_keys=True, allow_nan=False))


main()
