# Peer figures for the Leiden and Louvain tests, from igraph (Debian's python3-igraph).
# Usage: leiden_peer.py <edges: "n" then "s t w" lines> <membership: one code per line> <gamma>
# Prints JSON: igraph's modularity of the membership at gamma and at 1, the coverage and
# CPM value recomputed from igraph's graph, the modularity of igraph's own Leiden and
# multilevel partitions, igraph's Leiden membership and igraph's NMI between ours and it.
import json
import random
import sys

import igraph

# igraph draws from Python's generator: a fixed seed keeps the peer's partitions fixed.
random.seed(1)

edges_path, membership_path, gamma = sys.argv[1], sys.argv[2], float(sys.argv[3])
with open(edges_path) as f:
    n = int(f.readline())
    pairs, weights = [], []
    for line in f:
        s, t, w = line.split()
        if s != t:  # the symmetric projection drops loops
            pairs.append((int(s), int(t)))
            weights.append(float(w))
g = igraph.Graph(n=n, edges=pairs, directed=False)
g.es["weight"] = weights
with open(membership_path) as f:
    ours = [int(x) for x in f.read().split()]

total = sum(weights)
inner = sum(w for (s, t), w in zip(pairs, weights) if ours[s] == ours[t])
sizes = {}
for c in ours:
    sizes[c] = sizes.get(c, 0) + 1
cpm = inner - gamma * sum(k * (k - 1) / 2 for k in sizes.values())



def modularity(membership, resolution):
    # Graph.modularity of python-igraph 0.10 drops its resolution argument; the method it
    # wraps takes it.
    return igraph.GraphBase.modularity(g, membership, weights="weight", resolution=resolution, directed=False)


leiden = g.community_leiden(objective_function="modularity", weights="weight", resolution_parameter=1.0, n_iterations=-1)
multilevel = g.community_multilevel(weights="weight", resolution=1.0)
print(json.dumps({
    "modularity": modularity(ours, gamma),
    "modularity_gamma1": modularity(ours, 1.0),
    "coverage": inner / total if total > 0 else 0.0,
    "cpm": cpm,
    "peer_leiden_modularity": modularity(leiden.membership, 1.0),
    "peer_multilevel_modularity": modularity(multilevel.membership, 1.0),
    "nmi_to_peer_leiden": igraph.compare_communities(ours, leiden.membership, method="nmi"),
    "peer_leiden_membership": leiden.membership,
}))
