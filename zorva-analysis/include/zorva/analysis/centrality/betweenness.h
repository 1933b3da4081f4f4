#pragma once
// Kernels of the betweenness estimate.
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "zorva/base/json.h"
#include "zorva/store/dataset.h"

namespace zorva::analysis::betweenness {

// Rows of the top table from (node, score) pairs the caller sorted: [node ID text, score or
// null], for the first `limit` pairs.
std::vector<std::vector<json::Value>> top_rows(std::span<const std::pair<std::uint32_t, double>> sorted,
                                               std::size_t limit, const store::dataset::Dataset& ds);

}  // namespace zorva::analysis::betweenness
