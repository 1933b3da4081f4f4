# Peers of the community benchmark, timed in the same run as ours: igraph's
# community_leiden(objective_function="modularity") and community_multilevel, and leidenalg's
# ModularityVertexPartition (Debian's python3-igraph and python3-leidenalg).
# Usage: leiden_peer.py <edge list> <our membership: "id community" lines> [block size] [peers]
#   block size: nodes i*size .. (i+1)*size-1 form planted block i (0: none); NMI is reported
#   peers: comma-separated subset of leiden,leidenalg,multilevel (default: all three)
import sys
import time

import igraph

edges, ours_path = sys.argv[1], sys.argv[2]
block = int(sys.argv[3]) if len(sys.argv) > 3 else 0
peers = sys.argv[4].split(",") if len(sys.argv) > 4 else ["leiden", "leidenalg", "multilevel"]

t0 = time.perf_counter()
g = igraph.Graph.Read_Edgelist(edges, directed=False)
print(f"peer    read {g.vcount()} nodes {g.ecount()} edges in {time.perf_counter() - t0:.1f} s", flush=True)
ours = [0] * g.vcount()
with open(ours_path) as f:
    for line in f:
        i, c = line.split()
        ours[int(i)] = int(c)
truth = [v // block for v in range(g.vcount())] if block > 0 else None


def report(name, secs, membership):
    q = g.modularity(membership)
    extra = f"  NMI {igraph.compare_communities(truth, membership, method='nmi'):.4f}" if truth else ""
    print(f"{name:<40} {secs:8.2f} s  modularity {q:.4f}  communities {max(membership) + 1}{extra}", flush=True)


report("zorva (recomputed by igraph)", 0.0, ours)
if "leiden" in peers:
    t0 = time.perf_counter()
    p = g.community_leiden(objective_function="modularity")
    report("igraph community_leiden(modularity)", time.perf_counter() - t0, p.membership)
if "leidenalg" in peers:
    import leidenalg

    t0 = time.perf_counter()
    p = leidenalg.find_partition(g, leidenalg.ModularityVertexPartition, seed=1)
    report("leidenalg ModularityVertexPartition", time.perf_counter() - t0, p.membership)
if "multilevel" in peers:
    t0 = time.perf_counter()
    p = g.community_multilevel()
    report("igraph community_multilevel", time.perf_counter() - t0, p.membership)
