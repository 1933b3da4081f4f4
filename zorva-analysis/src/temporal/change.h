#pragma once
// Two change signals of the temporal analysis: the nodes whose in-degree z-score rose most
// from one slice to the next, and the change points of the overall edge rate found by PELT
// on a histogram of edge start times.
#include <cstdint>
#include <span>
#include <vector>

#include "temporal/temporal.h"
#include "zorva/base/json.h"

namespace zorva::analysis::temporal {

// Per dataset node, (in-count - mean) / max(population sd, 1e-12) over all n nodes.
std::vector<double> in_degree_z(std::uint32_t n, std::span<const std::uint32_t> in_counts);

// The (at most `top`) nodes whose z rose most from `before` to `after`: rise descending by
// the total order of floats, equal rises by ascending `place` (each node's place in ID order).
std::vector<std::pair<std::uint32_t, double>> top_rises(std::span<const double> before, std::span<const double> after,
                                                        std::span<const std::uint32_t> place, std::size_t top = 10);

// Rows [slice, node ID, dz] for slices 1 ... n - 1 (the `rising` table).
std::vector<std::vector<json::Value>> rising_rows(const Dataset& dataset, const Slicing& slicing);

inline constexpr std::size_t kRateBuckets = 200;
inline constexpr double kPeltPenalty = 31.789904199288216;  // 6 ln 200
inline constexpr std::size_t kPeltMinSegment = 3;

struct RateSeries {
  std::uint64_t bucket_width = 1;  // microseconds
  std::vector<double> counts;      // kRateBuckets values
};
// Start times of every timed dataset edge (in the view or not) in 200 buckets over
// [origin, last]; the last bucket takes everything past it.
RateSeries rate_series(std::span<const EdgeInterval> times, std::int64_t origin, std::int64_t last);

// Segment starts of the optimal partition of x by Gaussian mean-and-variance cost, each
// segment at least `min_segment` long, `penalty` per change point; ascending.
std::vector<std::uint32_t> pelt(std::span<const double> x, double penalty, std::size_t min_segment);

// Rows [bucket, time of the bucket's start] (the `change_points` table).
std::vector<std::vector<json::Value>> change_point_rows(std::span<const std::uint32_t> points, std::int64_t origin,
                                                        std::uint64_t bucket_width);

}  // namespace zorva::analysis::temporal
