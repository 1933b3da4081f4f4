# A planted partition for the community benchmark: n nodes in equal blocks (node v in block
# v // (n / blocks)), about n * degree / 2 edges, each between two nodes of one block with
# probability 1 - mu and between two nodes anywhere otherwise; loops are left out.
# Usage: planted_partition.py <n> <blocks> <mu> <degree> <seed> <edge list out>
import sys

import numpy as np

n, blocks, mu, degree, seed, out = (int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3]),
                                    float(sys.argv[4]), int(sys.argv[5]), sys.argv[6])
size = n // blocks
rng = np.random.default_rng(seed)
m = int(n * degree / 2)
u = rng.integers(0, n, m)
inside = rng.random(m) >= mu
v = np.where(inside, (u // size) * size + rng.integers(0, size, m), rng.integers(0, n, m))
keep = u != v
np.savetxt(out, np.stack([u[keep], v[keep]], axis=1), fmt="%d")
