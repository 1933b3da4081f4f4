#include "zorva/analysis/structure/densest.h"

#include "zorva/analysis/result.h"

namespace zorva::analysis::densest {

std::vector<std::vector<json::Value>> pass_rows(std::span<const double> densities) {
  std::vector<std::vector<json::Value>> rows;
  for (std::size_t k = 0; k < densities.size(); ++k)
    rows.push_back({json::Value(static_cast<std::uint64_t>(k + 1)), result::number_cell(densities[k])});
  return rows;
}

}  // namespace zorva::analysis::densest
