#pragma once
// Exact edge counts between the cells of the cut of a SpatialIndex at one depth (the
// cells of that depth plus the shallower leaves): one entry per ordered pair of different
// cells (per unordered pair for undirected edges), plus per-cell internal counts. Counted
// by sorting packed cell-pair keys.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "zorva/render/spatial/index.h"

namespace zorva::render::spatial {

struct CellPair {
  std::uint32_t from = 0, to = 0;
  std::uint32_t count = 0;  // saturates at 4294967295
  friend bool operator==(const CellPair&, const CellPair&) = default;
};

struct SplitCount {
  std::uint32_t baseline = 0, current = 0;  // each saturates
  friend bool operator==(const SplitCount&, const SplitCount&) = default;
};

struct AggregatedEdges {
  std::vector<CellPair> pairs;              // count descending, then pair_tie_hash ascending
  std::optional<std::vector<SplitCount>> split;  // with pairs, when two sets were counted
  std::unordered_map<std::uint32_t, std::uint64_t> internal;
  std::uint64_t internal_total = 0;
  std::uint64_t cross_total = 0;  // unsaturated
  std::uint8_t depth = 0;
};

// Whether edge e is counted.
using EdgePredicate = std::function<bool(std::uint32_t)>;

// How an edge names its pair: from its source's cell to its target's, or, for an edge
// without direction, from the lower cell index to the higher whichever end is listed first.
enum class PairOrder : std::uint8_t { Directed, Undirected };

// Tie-break between pairs of equal count, so the order never depends on cell numbering
// or thread count.
std::uint64_t pair_tie_hash(std::uint32_t from, std::uint32_t to);

// The cell of the cut at `depth` on the way from the root to `cell`.
std::uint32_t cell_ancestor(const SpatialIndex& index, std::uint32_t cell, std::uint8_t depth);

// The cells of the cut at `depth` holding edge e's source and target (equal when the edge
// lies inside one cell of the cut).
std::pair<std::uint32_t, std::uint32_t> edge_cell_pair(const SpatialIndex& index, std::uint8_t depth,
                                                       std::span<const std::uint32_t> sources,
                                                       std::span<const std::uint32_t> targets, std::uint32_t e);

// Counts the edges `counted` accepts (every edge when empty). No split.
AggregatedEdges aggregate_edges(const SpatialIndex& index, std::uint8_t depth, std::span<const std::uint32_t> sources,
                                std::span<const std::uint32_t> targets, const EdgePredicate& counted = {},
                                PairOrder order = PairOrder::Directed);

// Counts two edge sets side by side; a pair's count is the larger of the two.
AggregatedEdges aggregate_edges_split(const SpatialIndex& index, std::uint8_t depth,
                                      std::span<const std::uint32_t> sources, std::span<const std::uint32_t> targets,
                                      const EdgePredicate& baseline, const EdgePredicate& current,
                                      PairOrder order = PairOrder::Directed);

// The counts of a shallower depth derived from a deeper result. Cells are numbered in
// pre-order, so an ancestor's number never passes a later cell's: unordered pairs stay
// lower cell first.
AggregatedEdges coarsen_aggregate(const AggregatedEdges& base, const SpatialIndex& index, std::uint8_t depth);

}  // namespace zorva::render::spatial
