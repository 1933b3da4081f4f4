#pragma once
// Condensation depth: the longest chain of strong components leading to each node's
// component from a source component (depth) and from it to a sink component (height).
#include <cstdint>
#include <span>
#include <vector>

#include "zorva/analysis/result.h"
#include "zorva/analysis/view.h"
#include "zorva/control-api/error.h"

namespace zorva::analysis::registry {
struct RunContext;
}

namespace zorva::analysis::condensation {

// Packed condensation edges (leaving component << 32 | entered component) of the view's
// edges between two different components; backwards swaps the halves. In no order.
std::vector<std::uint64_t> edge_keys(const view::GraphView& view, std::span<const std::uint32_t> component,
                                     bool forward);

// The Kahn layer of each of the k components: with `forward` the longest path from a source
// component, otherwise the longest path to a sink component.
std::vector<std::uint32_t> layers(const view::GraphView& view, std::span<const std::uint32_t> component,
                                  std::uint32_t k, bool forward);

DatasetResult<result::AnalysisResult> run(const registry::RunContext& ctx);

}  // namespace zorva::analysis::condensation
