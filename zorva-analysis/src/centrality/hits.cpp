#include "zorva/analysis/centrality/hits.h"

namespace zorva::analysis::hits {

namespace {

double group_sum(view::ViewEdges edges, std::uint32_t g, std::span<const std::uint32_t> group,
                 std::span<const double> s, std::optional<std::span<const double>> w) {
  double sum = -0.0;
  if (g == view::kNone) return sum;
  while (auto e = edges.next()) {
    if (group[e->first] != g) continue;
    sum += s[e->first] * (w ? (*w)[e->second] : 1.0);
  }
  return sum;
}

}  // namespace

double group_in_sum(std::uint32_t v, const view::GraphView& view, std::span<const std::uint32_t> group,
                    std::span<const double> s, std::optional<std::span<const double>> w) {
  return group_sum(view::in_edges(view, v), group[v], group, s, w);
}

double group_out_sum(std::uint32_t v, const view::GraphView& view, std::span<const std::uint32_t> group,
                     std::span<const double> s, std::optional<std::span<const double>> w) {
  return group_sum(view::out_edges(view, v), group[v], group, s, w);
}

}  // namespace zorva::analysis::hits
