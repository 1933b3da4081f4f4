#pragma once
// Kernels of Infomap.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "zorva/base/json.h"

namespace zorva::analysis::infomap {

// Rows [module, member count, flow or null] for the first min(limit, modules) modules.
std::vector<std::vector<json::Value>> module_rows(std::size_t limit, std::span<const double> flows,
                                                  std::span<const std::uint32_t> membership);

}  // namespace zorva::analysis::infomap
