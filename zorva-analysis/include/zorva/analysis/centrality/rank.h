#pragma once
// Kernels shared by the iterative centralities (HITS, Katz, PageRank).
#include <span>

namespace zorva::analysis::rank {

// Σ |a[i] − b[i]| over the shorter length, summed over fixed blocks added in block order,
// so that a comparison with a tolerance (and so the iteration count) never depends on the
// number of threads.
double l1_change(std::span<const double> a, std::span<const double> b);

}  // namespace zorva::analysis::rank
