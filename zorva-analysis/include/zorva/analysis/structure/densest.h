#pragma once
// Kernels of the densest subgraph.
#include <span>
#include <vector>

#include "zorva/base/json.h"

namespace zorva::analysis::densest {

// Rows [pass, density or null] for passes 1, 2, ... (the `passes` table).
std::vector<std::vector<json::Value>> pass_rows(std::span<const double> densities);

}  // namespace zorva::analysis::densest
