#pragma once
// Global distance agreement: from seeded pivot nodes, breadth-first searches over the
// undirected graph keep a reservoir of reached nodes per pivot with their hop distance;
// the drawn distance of each pair is compared with it by Spearman's rank correlation and
// by the normalised stress after the best uniform scale.
#include <atomic>
#include <cstdint>
#include <span>
#include <vector>

#include "zorva/core/budget.h"
#include "zorva/core/error.h"
#include "zorva/layout/quality/sample.h"

namespace zorva::store::dataset {
struct Dataset;
}

namespace zorva::layout::quality {

struct GlobalMetrics {
  std::uint64_t pairs = 0;
  double spearman = 0.0;           // in [-1, 1]; 0 without spread in either list
  double normalized_stress = 0.0;  // mean of ((s x - d) / d)^2 with the best s
};

// One pivot's pair: hop distance d (at least 1) and drawn distance x.
struct DistancePair {
  double d = 0.0;
  double x = 0.0;
};

// Scratch of one worker for a run of pivots: a reached bit per node (all clear while
// idle; a bit map rather than a depth per node keeps the search in cache, the depth
// follows from the level being expanded) and the search queue.
struct PivotScratch {
  std::vector<std::uint64_t> reached;
  std::vector<std::uint32_t> touched;
  explicit PivotScratch(std::uint64_t n) : reached((n + 63) / 64, 0) {}
};

// Pivots: up to `pivots` nodes with a neighbour (at most 50 * pivots draws). The cancel
// flag is read before each pivot's search and once after all of them.
DatasetResult<GlobalMetrics> global_metrics(const store::dataset::Dataset& ds, std::span<const Position> positions,
                                            std::uint64_t pivots, std::uint64_t pairs_per_pivot, std::uint64_t seed,
                                            const std::atomic<bool>& cancel,
                                            const budget::SharedBudget& budget = nullptr);

// At most C pairs of pivot p, from a reservoir over its whole component, in slot order;
// none when the cancel flag is set. Leaves the scratch idle again.
std::vector<DistancePair> pivot_pairs(const store::dataset::Dataset& ds, std::span<const Position> positions,
                                      std::uint32_t p, std::uint64_t pairs_per_pivot, std::uint64_t seed,
                                      const std::atomic<bool>& cancel, PivotScratch& scratch);

// 1-based ranks, tied values sharing the mean of their positions (NaN ties nothing).
std::vector<double> average_ranks(std::span<const double> values);

// Spearman's rank correlation of two lists of one length; 0 when either has no spread.
double spearman(std::span<const double> a, std::span<const double> b);

}  // namespace zorva::layout::quality
