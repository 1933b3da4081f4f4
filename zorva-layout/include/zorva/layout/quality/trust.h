#pragma once
// Trustworthiness and continuity of the drawn neighbourhoods, with hop distance on the
// undirected graph as the source space. Ranks are resolved only within a pool of the
// nearest nodes on each side; a node outside a pool ranks just beyond it. Nodes at one hop
// depth share the rank of the first of them (ties go in the node's favour).
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "zorva/core/budget.h"
#include "zorva/core/error.h"
#include "zorva/layout/quality/grid.h"

namespace zorva::store::dataset {
struct Dataset;
}

namespace zorva::layout::quality {

struct TrustMetrics {
  std::uint64_t k = 0;
  std::uint64_t sample = 0;  // nodes measured
  double trustworthiness = 0.0;
  double continuity = 0.0;
};

// Up to `sample` nodes with a neighbour (at most 50 * sample draws); both results are 1
// minus 2 / max(L k (2 pool - 3k - 1), 1) times their sum of rank excesses.
DatasetResult<TrustMetrics> trust_metrics(const store::dataset::Dataset& ds, std::span<const Position> positions,
                                          std::uint64_t k, std::uint64_t sample, std::uint64_t pool,
                                          std::uint64_t seed, const budget::SharedBudget& budget = nullptr);

// The (trust, continuity) terms of node i.
std::pair<double, double> trust_terms(const store::dataset::Dataset& ds, const PointGrid& grid, std::uint32_t i,
                                      std::uint64_t k, std::uint64_t pool);

// The nodes a breadth-first search from i reaches, with their hop depth, in the order
// reached, at most `pool` of them.
std::vector<std::pair<std::uint32_t, std::uint32_t>> graph_list(const store::dataset::Dataset& ds, std::uint32_t i,
                                                                std::uint64_t pool);

// Node -> depth over a whole graph list, as (node, depth) sorted by node.
std::vector<std::pair<std::uint32_t, std::uint32_t>> depth_map(
    std::span<const std::pair<std::uint32_t, std::uint32_t>> list);

}  // namespace zorva::layout::quality
