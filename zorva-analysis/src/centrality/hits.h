#pragma once
// The `hits` analysis: HITS hub and authority scores of a directed graph by power
// iteration, optionally inside each group of a stored partition (edges between groups
// ignored, every group normalised on its own); with its group-restricted neighbour sums.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "zorva/analysis/result.h"
#include "zorva/analysis/view.h"
#include "zorva/core/error.h"

namespace zorva::analysis::registry {
struct AnalysisInterface;
struct RunContext;
struct ParamSpec;
}  // namespace zorva::analysis::registry

namespace zorva::analysis::hits {

// Σ s[u] × w[e] over the in-edges (u, e) of v in the view with group[u] = group[v] (not none),
// in CSR order from -0.0; -0.0 for a node outside the view or without a group. Without
// weights every edge weighs 1.
double group_in_sum(std::uint32_t v, const view::GraphView& view, std::span<const std::uint32_t> group,
                    std::span<const double> s, std::optional<std::span<const double>> w);
// The same over the out-edges (v, x, e), with x's group.
double group_out_sum(std::uint32_t v, const view::GraphView& view, std::span<const std::uint32_t> group,
                     std::span<const double> s, std::optional<std::span<const double>> w);

// The group codes of every dataset node and the group count: all in group 0 when `within`
// is empty, else the u32 codes of the stored node partition or categorical column it names.
struct Groups {
  std::vector<std::uint32_t> codes;
  std::uint32_t count = 0;
};
DatasetResult<Groups> groups_of(const store::dataset::Dataset& ds, const std::string& within);

std::vector<registry::ParamSpec> params();
DatasetResult<result::AnalysisResult> run(const registry::RunContext& ctx);
// The registry's entry: identifier, title, description, parameters and run.
extern const registry::AnalysisInterface kInterface;

}  // namespace zorva::analysis::hits
