"""Bandwidth of scipy's reverse Cuthill-McKee order, the oracle of the member-matrix order.

Usage: rcm_peer.py EDGES...
Each EDGES file holds "n" on its first line, then one "a b" pair per line (an undirected edge).
Prints, one line per file, the bandwidth max |pos[a] - pos[b]| over the edges under
scipy.sparse.csgraph.reverse_cuthill_mckee of the symmetric adjacency.
"""
import sys

import numpy as np
from scipy.sparse import csr_matrix
from scipy.sparse.csgraph import reverse_cuthill_mckee


def bandwidth(path):
    with open(path) as f:
        n = int(f.readline())
        edges = [tuple(map(int, line.split())) for line in f if line.strip()]
    rows = [a for a, b in edges] + [b for a, b in edges]
    cols = [b for a, b in edges] + [a for a, b in edges]
    m = csr_matrix((np.ones(len(rows)), (rows, cols)), shape=(n, n))
    order = reverse_cuthill_mckee(m, symmetric_mode=True)
    pos = np.empty(n, dtype=np.int64)
    pos[order] = np.arange(n)
    return max((abs(int(pos[a]) - int(pos[b])) for a, b in edges), default=0)


for path in sys.argv[1:]:
    print(bandwidth(path))
