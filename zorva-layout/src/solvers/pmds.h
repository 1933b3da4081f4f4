#pragma once
// PivotMDS: hop distances from a few far-apart pivots, double-centred and projected
// onto the two dominant eigenvectors of the small pivot-by-pivot matrix.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "zorva/base/json/value.h"
#include "zorva/core/budget.h"
#include "zorva/core/error.h"
#include "zorva/layout/solvers/graph.h"

namespace zorva::layout {

struct PmdsReport {
  std::uint64_t pivots = 0;          // pivots actually used
  std::uint32_t distance_bits = 8;   // 8 or 16
  bool one_dimensional = false;      // the second eigenvalue is negligible
  bool saturated = false;            // a distance hit the cell cap or a node was unreachable
  double seconds = 0.0;
};

struct PmdsLayout {
  std::vector<Position64> positions;  // fitted into the unit square (larger side 1)
  PmdsReport report;
};

}  // namespace zorva::layout

namespace zorva::layout::pmds {

// Marks a node the search has not reached.
inline constexpr std::uint32_t kUnvisited = 0xFFFFFFFFu;
// Frontiers up to this size are expanded on one thread.
inline constexpr std::size_t kSequentialFrontier = 255;
// Frontier nodes per task of a parallel expansion.
inline constexpr std::size_t kFrontierChunk = 64;
// Graphs from this size on claim the levels of large frontiers from the unvisited side.
inline constexpr std::size_t kBottomUpMinNodes = 4096;
// Graphs from this size on are searched in a copy relabelled in search order,
// when that copy keeps more adjacency entries within kNearNodes of each other.
inline constexpr std::size_t kReorderMinNodes = 65536;
inline constexpr std::size_t kNearNodes = 8192;
// Nodes per task when claiming from the unvisited side.
inline constexpr std::size_t kBottomUpChunk = 4096;

// Claims every unvisited neighbour of the frontier with level `level`, in frontier
// and row order; returns the claimed nodes.
std::vector<std::uint32_t> expand_frontier(const LayoutGraph& g, std::span<std::uint32_t> dist,
                                           std::span<const std::uint32_t> frontier,
                                           std::uint32_t level);

// The body of the parallel form: claims by compare-and-swap, appends to `out`.
void expand_frontier_chunk(const LayoutGraph& g, std::span<std::uint32_t> dist,
                           std::span<const std::uint32_t> part, std::uint32_t level,
                           std::vector<std::uint32_t>& out);

// Breadth-first levels from `source` into `dist` (which the caller fills with
// kUnvisited); returns the largest level reached (0 when the source has no neighbour).
std::uint32_t bfs_levels(const LayoutGraph& g, std::span<std::uint32_t> dist,
                         std::uint32_t source);

// acc[a][c] += b[t][a] * b[t][c] for every a <= c, summed over the rows t = 0 .. len - 1
// in ascending order (b is len x k, acc k x k, both row-major): the same sums, bit for
// bit, as one rank-one update per row. Elements below the diagonal may be written too;
// callers copy the lower triangle from the upper one.
void add_gram(const double* b, std::size_t len, std::size_t k, double* acc);

// matrix[i * (k + 1)] for i in [a, b).
std::vector<double> diagonal(std::span<const double> matrix, std::size_t k, std::size_t a,
                             std::size_t b);

// matrix[i * stride + order[which]] for i in [a, b); which is 0 or 1.
std::vector<double> column(std::span<const double> matrix, std::size_t stride,
                           std::span<const std::size_t> order, std::size_t which, std::size_t a,
                           std::size_t b);

// Eigen indices 0 .. k - 1 by decreasing eigenvalue in IEEE total order, stably.
std::vector<std::size_t> eigen_order(std::span<const double> eigenvalues);

// PivotMDS positions of every node of `g`. None when declined (fewer than 3 pivots,
// or a first eigenvalue that is not positive). Errors: the budget's admission
// refusal, or Cancelled.
DatasetResult<std::optional<PmdsLayout>> distance_rows(const LayoutGraph& g, std::uint64_t pivots,
                                                       std::uint64_t seed,
                                                       const std::atomic<bool>* cancel,
                                                       const budget::SharedBudget& budget);

// The report as a JSON object value: pivots, distance_bits, one_dimensional, saturated,
// seconds (null when not finite).
json::Value report_json(const PmdsReport& report);

}  // namespace zorva::layout::pmds
