"""Dense eigenvalues of the magnetic Laplacian, as the oracle of the Lanczos tests (numpy).

Usage: maglap_peer.py ARCS Q
ARCS holds "n" on its first line, then one "source target" position pair per line. The
matrix: for every unordered pair {u, v} with a arcs u->v and b arcs v->u (loops left out),
w = (a + b) / 2 and theta = 2*pi*q*(a - b); H_uv = w*exp(i*theta), H_vu its conjugate;
L = diag(D) - H with D_u the sum of u's w. Prints numpy.linalg.eigvalsh(L) ascending as a
JSON list.
"""
import json
import sys
from collections import Counter

import numpy as np


def main():
    with open(sys.argv[1]) as f:
        n = int(f.readline())
        arcs = [tuple(map(int, line.split())) for line in f if line.strip()]
    q = float(sys.argv[2])
    count = Counter((a, b) for a, b in arcs if a != b)
    h = np.zeros((n, n), dtype=complex)
    d = np.zeros(n)
    for u, v in {(min(a, b), max(a, b)) for a, b in count}:
        a, b = count.get((u, v), 0), count.get((v, u), 0)
        w = (a + b) / 2
        theta = 2 * np.pi * q * (a - b)
        h[u, v] = w * np.exp(1j * theta)
        h[v, u] = np.conj(h[u, v])
        d[u] += w
        d[v] += w
    print(json.dumps(sorted(np.linalg.eigvalsh(np.diag(d) - h).tolist())))


if __name__ == "__main__":
    main()
