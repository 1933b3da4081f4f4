#include "zorva/analysis/community/infomap.h"

#include <algorithm>

#include "zorva/analysis/result.h"

namespace zorva::analysis::infomap {

std::vector<std::vector<json::Value>> module_rows(std::size_t limit, std::span<const double> flows,
                                                  std::span<const std::uint32_t> membership) {
  const std::size_t m = std::min(limit, flows.size());
  // One counting pass instead of a scan per module; the counts are the same.
  std::vector<std::uint64_t> members(m, 0);
  for (std::uint32_t c : membership)
    if (c < m) ++members[c];
  std::vector<std::vector<json::Value>> rows;
  for (std::size_t j = 0; j < m; ++j)
    rows.push_back({json::Value(static_cast<std::uint64_t>(j)), json::Value(members[j]), result::number_cell(flows[j])});
  return rows;
}

}  // namespace zorva::analysis::infomap
