#pragma once
// Neighbourhood preservation and edge-length spread. For each hop radius r: the mean over
// sampled nodes of the Jaccard index between a node's r-hop neighbourhood (edge direction
// ignored) and as many of its nearest drawn nodes; and the coefficient of variation of the
// drawn edge lengths (every edge below 400000 edges, an even stride of 200000 to 300000
// edges above).
#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "zorva/core/budget.h"
#include "zorva/core/error.h"
#include "zorva/layout/quality/grid.h"

namespace zorva::store::dataset {
struct Dataset;
}

namespace zorva::layout::quality {

using store::dataset::Dataset;

struct NpRow {
  std::uint32_t r = 0;
  double mean = 0.0;  // NaN when no node gave a value
  std::uint64_t evaluated = 0;
  std::uint64_t skipped_isolated = 0;
  std::uint64_t skipped_over_cap = 0;
};

struct NpReport {
  std::vector<NpRow> np;  // one per radius, in the order asked
  std::uint64_t sample = 0;
  std::uint64_t seed = 0;
  std::uint64_t neighbourhood_cap = 0;
  double edge_length_cv = 0.0;  // NaN when the mean edge length is not positive
  double seconds = 0.0;         // the whole call, wall clock
};

// One node at one radius: a value in [0, 1], or skipped.
struct NpOutcome {
  enum class Kind : std::uint8_t { Value, Isolated, OverCap };
  Kind kind = Kind::Isolated;
  double value = 0.0;
};

// Every node when sample >= n, else `sample` distinct nodes drawn from the seed's stream;
// the grid is built once for all radii. The cancel flag is read before each radius. With a
// budget, the sample, the grid and the workers' scratch are admitted first.
DatasetResult<NpReport> neighbourhood_preservation(const Dataset& ds, std::span<const Position> positions,
                                                   std::span<const std::uint32_t> radii, std::uint64_t sample,
                                                   std::uint64_t seed, std::uint64_t cap,
                                                   const std::atomic<bool>& cancel,
                                                   const budget::SharedBudget& budget = nullptr);

// The outcome of node i: over the cap as soon as the search holds more than cap + 1 nodes.
NpOutcome np_outcome(const Dataset& ds, const PointGrid& grid, std::uint32_t i, std::uint32_t r, std::uint64_t cap);

// The drawn length of edge e; none for a self-loop.
std::optional<double> edge_length(const Dataset& ds, std::span<const Position> positions, std::uint64_t e);

// Population standard deviation over mean of the (strided) edge lengths; NaN when the
// mean is not positive or there is no length.
double edge_length_cv(const Dataset& ds, std::span<const Position> positions);

}  // namespace zorva::layout::quality
