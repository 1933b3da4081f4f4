#pragma once
// Leaf occlusion and reach: on a sample of degree-1 nodes, whether a leaf is drawn on top
// of another node, and how far it lies from its hub against the room the hub's leaves
// need. Distances are in units of the mean spacing s, the side of the square each node
// would get if the nodes filled their bounding box evenly.
#include <cstdint>
#include <span>

#include "zorva/core/budget.h"
#include "zorva/core/error.h"
#include "zorva/layout/quality/grid.h"

namespace zorva::store::dataset {
struct Dataset;
}

namespace zorva::layout::quality {

struct LeafMetrics {
  std::uint64_t leaves = 0;   // leaves measured
  double occlusion = 0.0;     // share with another node closer than radius * s
  float radius = 0.0f;        // the factor asked for, not the absolute radius
  double reach_median = 0.0;  // sorted reaches at floor(L / 2); NaN without leaves
  double reach_p90 = 0.0;     // at floor(0.9 L); NaN without leaves
};

// Up to `sample` leaves (at most 50 * sample draws).
DatasetResult<LeafMetrics> leaf_metrics(const store::dataset::Dataset& ds, std::span<const Position> positions,
                                        std::uint64_t sample, std::uint64_t seed, float radius,
                                        const budget::SharedBudget& budget = nullptr);

// sqrt(max(w h, 1e-12) / max(n, 1)) over the bounding box of the positions (NaN ignored).
float mean_spacing(std::span<const Position> positions);

// The leaf's distance to its hub over sqrt(c) * s, c being the hub's leaf count.
double leaf_reach(const store::dataset::Dataset& ds, std::span<const Position> positions, float spacing,
                  std::uint32_t leaf);

}  // namespace zorva::layout::quality
