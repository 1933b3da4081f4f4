#pragma once
// Condensation depth: the longest chain of strong components leading to each node's
// component from a source component (depth) and from it to a sink component (height).
#include <atomic>
#include <cstdint>
#include <span>
#include <vector>

#include "zorva/analysis/result.h"
#include "zorva/analysis/view.h"
#include "zorva/core/error.h"

namespace zorva::analysis::registry {
struct AnalysisInterface;
struct RunContext;
}

namespace zorva::analysis::condensation {

// Packed condensation edges (leaving component << 32 | entered component) of the view's
// edges between two different components; backwards swaps the halves. In no order.
std::vector<std::uint64_t> edge_keys(const view::GraphView& view, std::span<const std::uint32_t> component,
                                     bool forward);

// The components, ascending, whose remaining in-degree is 0.
std::vector<std::uint32_t> sources(std::span<const std::atomic<std::uint32_t>> indegree);

// One Kahn step: every successor (the low halves of keys[offsets[c], offsets[c+1]) for each
// frontier component c) whose remaining in-degree this step brings to 0, in no set order.
std::vector<std::uint32_t> advance_frontier(std::span<const std::uint32_t> frontier,
                                            std::span<const std::uint64_t> keys,
                                            std::span<const std::uint64_t> offsets,
                                            std::span<std::atomic<std::uint32_t>> indegree);

// The Kahn layer of each of the k components: with `forward` the longest path from a source
// component, otherwise the longest path to a sink component.
std::vector<std::uint32_t> layers(const view::GraphView& view, std::span<const std::uint32_t> component,
                                  std::uint32_t k, bool forward);

DatasetResult<result::AnalysisResult> run(const registry::RunContext& ctx);
// The registry's entry: identifier, title, description, parameters and run.
extern const registry::AnalysisInterface kInterface;

}  // namespace zorva::analysis::condensation
