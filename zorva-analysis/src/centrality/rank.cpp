#include "zorva/analysis/centrality/rank.h"

#include <algorithm>
#include <cmath>

#include "zorva/analysis/determinism.h"

namespace zorva::analysis::rank {

double l1_change(std::span<const double> a, std::span<const double> b) {
  return determinism::fixed_chunk_sum(std::min(a.size(), b.size()),
                                      [&](std::size_t i) { return std::fabs(a[i] - b[i]); });
}

}  // namespace zorva::analysis::rank
