#pragma once
// Partition silhouette: whether the groups of a node partition come out as separate
// regions of a drawing. The mean classical silhouette over a seeded sample of grouped
// nodes, with drawn Euclidean distances: near 1 for tight groups far apart, near 0 for
// overlapping ones, below 0 when nodes lie closer to another group than to their own.
#include <cstdint>
#include <span>
#include <vector>

#include "zorva/layout/quality/sample.h"

namespace zorva::layout::quality {

// The mean silhouette of at most `largest_sample` nodes whose code is not kNoGroup
// (codes past the end of `codes` count as kNoGroup), at most 50 * largest_sample draws.
// Nodes whose group has a single sampled member give no value; 0 without any value.
// The work is quadratic in the sample. NaN positions make the mean NaN.
double silhouette(std::span<const Position> positions, std::span<const std::uint32_t> codes,
                  std::uint64_t largest_sample, std::uint64_t seed);

// The silhouette value of node `i` of the ascending `sample` (whose group has another
// sampled member): (b - a) / max(a, b) with a the mean distance to its own group and b
// the smallest mean distance to another group; 0 when no other group or max(a, b) = 0.
double silhouette_of(std::span<const Position> positions, std::span<const std::uint32_t> codes,
                     std::span<const std::uint32_t> sample, std::uint32_t i);

}  // namespace zorva::layout::quality
