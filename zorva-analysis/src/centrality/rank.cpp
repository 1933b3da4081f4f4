/*
 * Holds numeric steps shared by the centrality analyses. A power iteration calls
 * `adjacency_product`, compares the new and old vectors with `l1_change`, and reports how it ended
 * through `iteration_status`. For the ranking, `top_table` filters with `positive_nodes`, sorts,
 * and formats through `top_rows`.
 */
#include "centrality/rank.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "zorva/base/determinism.h"
#include "zorva/store/dataset.h"

namespace zorva::analysis::rank {

double l1_change(std::span<const double> a, std::span<const double> b) {
  return determinism::fixed_chunk_sum(std::min(a.size(), b.size()),
                                      [&](std::size_t i) { return std::fabs(a[i] - b[i]); });
}

result::ResultStatus iteration_status(bool converged, std::uint32_t iterations, double last) {
  if (converged) return result::Completed{};
  // Without a single iteration no change was measured, so infinity replaces `last`.
  if (iterations == 0) return result::NotConverged{std::numeric_limits<double>::infinity(), 0};
  return result::NotConverged{last, iterations};
}

// `out` must not share storage with x, since entries are written while others still read x.
void adjacency_product(const view::GraphView& view, std::span<const double> x, const double* w, std::span<double> out) {
  const OutEdges dir = view.ds().directed() ? OutEdges::None : OutEdges::ExceptLoops;
  determinism::for_each_index(
      out.size(), [&](std::size_t v) { out[v] = pull_sum(view, static_cast<std::uint32_t>(v), dir, x, w); });
}

// Appends without clearing, so two calls can gather both directions of an undirected view.
void arcs_of(view::ViewEdges edges, const std::optional<std::vector<double>>& weights,
             std::vector<std::pair<std::uint32_t, double>>& out) {
  while (auto e = edges.next()) out.emplace_back(e->first, weights ? (*weights)[e->second] : 1.0);
}

// Scales each group to unit Euclidean length: 3 and 4 in one group sum to 25 in squares and become
// 0.6 and 0.8. A code must be kNone or below `group_count`, as it indexes the sums unchecked.
void normalize_per_group(std::uint32_t group_count, std::span<const std::uint32_t> codes, std::span<double> values) {
  std::vector<double> squares(std::max<std::uint32_t>(group_count, 1), 0.0);
  for (std::size_t i = 0; i < values.size(); ++i)
    if (codes[i] != view::kNone) squares[codes[i]] += values[i] * values[i];
  determinism::for_each_index(values.size(), [&](std::size_t i) {
    if (codes[i] == view::kNone) {
      values[i] = 0.0;
      return;
    }
    const double s = squares[codes[i]];
    // A group of zeros stays at 0 instead of becoming 0/0.
    values[i] = s != 0.0 ? values[i] / std::sqrt(s) : 0.0;
  });
}

// NaN fails the test just as 0 and negative scores do, so the sort in `top_table` does not meet
// it.
std::vector<std::uint32_t> positive_nodes(std::span<const double> scores) {
  return determinism::ordered_collect<std::uint32_t>(
      scores.size(), [&](std::size_t lo, std::size_t hi, std::vector<std::uint32_t>& out) {
        for (std::size_t i = lo; i < hi; ++i)
          if (scores[i] > 0.0) out.push_back(static_cast<std::uint32_t>(i));
      });
}

std::vector<std::vector<json::Value>> top_rows(std::span<const std::uint32_t> nodes, std::span<const double> scores,
                                               const store::dataset::Dataset& ds) {
  std::vector<std::vector<json::Value>> rows;
  rows.reserve(nodes.size());
  for (std::uint32_t v : nodes)
    rows.push_back({json::Value(std::uint64_t{v}), json::Value(store::ids::node_id_text(ds, v)),
                    result::number_cell(scores[v])});
  return rows;
}

result::Table top_table(const store::dataset::Dataset& ds, std::string name, std::span<const double> scores,
                        std::size_t k) {
  std::vector<std::uint32_t> nodes = positive_nodes(scores);
  const std::size_t keep = std::min(k, nodes.size());
  // Ties go by node ID, so any sort, and any order of the file, gives the same table.
  const std::vector<std::uint32_t> rank = store::dataset::id_ranks(ds);
  // Only the first `keep` places are put in order. With 3 positive scores and k = 100, the table
  // has 3 rows.
  std::partial_sort(nodes.begin(), nodes.begin() + static_cast<std::ptrdiff_t>(keep), nodes.end(),
                    [&](std::uint32_t a, std::uint32_t b) {
                      return determinism::ranks_before(scores[a], rank[a], scores[b], rank[b]);
                    });
  nodes.resize(keep);
  return result::Table{std::move(name), {"node", "id", "score"}, top_rows(nodes, scores, ds)};
}

}  // namespace zorva::analysis::rank
