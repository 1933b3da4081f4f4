"""Peer answers for Katz centrality on a directed graph.

Usage: katz_peer.py EDGES ALPHA_SHARE
EDGES holds "n" on its first line, then "source target" per line.
Prints one JSON object: "lambda_max", the spectral radius from ARPACK (scipy.sparse.linalg.eigs);
"katz", the scores solving (I - alpha A) x = 1 with alpha = ALPHA_SHARE / max(lambda_max, 1),
where A[v, u] counts the edges u -> v.
"""
import json
import sys

import numpy as np
import scipy.sparse as sp
import scipy.sparse.linalg as sl


def main():
    path, share = sys.argv[1], float(sys.argv[2])
    with open(path) as f:
        n = int(f.readline())
        rows = [line.split() for line in f if line.strip()]
    src = [int(r[0]) for r in rows]
    dst = [int(r[1]) for r in rows]
    a = sp.csr_matrix((np.ones(len(rows)), (dst, src)), shape=(n, n))
    lam = float(max(abs(sl.eigs(a, k=1, which="LM", return_eigenvectors=False, tol=1e-14))))
    alpha = share / max(lam, 1.0)
    x = sl.spsolve((sp.identity(n, format="csc") - alpha * a).tocsc(), np.ones(n))
    print(json.dumps({"lambda_max": lam, "katz": [float(v) for v in x]}))


if __name__ == "__main__":
    main()
