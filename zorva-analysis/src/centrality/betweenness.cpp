#include "zorva/analysis/centrality/betweenness.h"

#include <algorithm>

#include "zorva/analysis/result.h"

namespace zorva::analysis::betweenness {

std::vector<std::vector<json::Value>> top_rows(std::span<const std::pair<std::uint32_t, double>> sorted,
                                               std::size_t limit, const store::dataset::Dataset& ds) {
  std::vector<std::vector<json::Value>> rows;
  for (std::size_t i = 0; i < std::min(limit, sorted.size()); ++i)
    rows.push_back({json::Value(store::ids::node_id_text(ds, sorted[i].first)), result::number_cell(sorted[i].second)});
  return rows;
}

}  // namespace zorva::analysis::betweenness
