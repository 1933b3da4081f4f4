#pragma once
// The per-range kernels of the view jobs and the chart windows, and a few small state
// operations. A kernel folds the items of one half-open range into its own accumulator;
// the caller splits the items over the data-parallel pool and merges the accumulators
// (counts added, minima and maxima combined, all-whole flags and-ed, lists concatenated
// in range order).
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "zorva/analysis/view.h"

namespace zorva::workbench::kernels {

using analysis::view::BitSet;

// Edge counts between at most 64 meta-nodes: counts[i * k + j] edges from i to j, i != j.
struct MetaEdgeAccumulator {
  std::uint32_t k = 0;
  std::vector<std::uint64_t> counts;
  explicit MetaEdgeAccumulator(std::uint32_t k_) : k(k_), counts(std::size_t{k_} * k_, 0) {}
};
// An edge whose ends lie in several meta-nodes adds 1 to every ordered pair of distinct
// meta-nodes it joins; an edge inside one meta-node adds nothing.
MetaEdgeAccumulator count_meta_edges(std::uint64_t begin, std::uint64_t end, std::span<const std::uint32_t> sources,
                                     std::span<const std::uint32_t> targets, std::span<const BitSet* const> members,
                                     MetaEdgeAccumulator acc);
// The whole count over the pool.
std::vector<std::uint64_t> meta_edge_counts(std::span<const std::uint32_t> sources,
                                            std::span<const std::uint32_t> targets,
                                            std::span<const BitSet* const> members);

struct ChartDomain {
  double min = std::numeric_limits<double>::infinity();
  double max = -std::numeric_limits<double>::infinity();
  bool all_whole = true;
};
// Nodes outside the mask, with a non-finite validity value, or (log axis) a validity
// value not above 0 are skipped; a NaN value changes neither bound and clears all_whole.
ChartDomain chart_domain(std::uint64_t begin, std::uint64_t end, const BitSet* mask, std::span<const double> validity,
                         bool log_axis, std::span<const double> values, ChartDomain acc);

struct ChartSettings {
  std::vector<double> edges;  // histogram bin edges, sorted (empty for a scatterplot)
  double x_min = 0, x_max = 0, y_min = 0, y_max = 0;  // scatterplot ranges (log10 on a log axis)
  std::uint32_t grid = 0;                             // scatterplot cells per side
  bool x_log = false, y_log = false;
};
struct ChartBins {
  std::vector<std::uint64_t> counts;
  std::vector<std::uint64_t> highlighted_counts;
  std::uint64_t visited = 0, skipped = 0, highlighted = 0;
};
ChartBins chart_bins(std::uint64_t begin, std::uint64_t end, const BitSet* mask, const BitSet* highlight,
                     const ChartSettings& settings, std::span<const double> xs, std::span<const double> ys,
                     ChartBins acc);

// The nodes of [begin, end) whose code is `target`, ascending, appended.
void collect_members(std::uint32_t begin, std::uint32_t end, std::span<const std::uint32_t> codes,
                     std::uint32_t target, std::vector<std::uint32_t>& out);

// Node -> first + position in the list (a node listed twice keeps its later position).
std::unordered_map<std::uint32_t, std::uint64_t> position_index(std::span<const std::uint32_t> nodes,
                                                                std::uint64_t first);
// The same over 16-byte entries whose first field is a node index.
template <class Entry>
std::unordered_map<std::uint32_t, std::uint64_t> position_index_of_pairs(std::span<const Entry> entries,
                                                                         std::uint64_t first) {
  static_assert(sizeof(Entry) == 16, "entries of 16 bytes whose first field is the node");
  std::unordered_map<std::uint32_t, std::uint64_t> map;
  map.reserve(entries.size());
  for (std::size_t k = 0; k < entries.size(); ++k) map[entries[k].first] = first + k;
  return map;
}

// (source, target) of one edge row of the open dataset.
inline std::pair<std::uint32_t, std::uint32_t> edge_endpoints(std::span<const std::uint32_t> sources,
                                                              std::span<const std::uint32_t> targets,
                                                              std::uint32_t edge) {
  return {sources[edge], targets[edge]};
}

// One overview group a packet draws: its index and its drawing weight.
struct DrawnGroup {
  std::uint32_t group = 0;
  float weight = 0.0f;
};
// The group of largest weight (total order of floats; the later one wins a tie); none for
// an empty summary.
std::optional<std::uint32_t> largest_drawn_group(std::span<const DrawnGroup> groups);

// "params: {}" with the error's text.
std::string params_error(std::string_view error_text);

}  // namespace zorva::workbench::kernels
