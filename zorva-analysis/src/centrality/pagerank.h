#pragma once
// The `pagerank` analysis: the stationary visit probability of a random walk that follows an
// edge with probability `damping` and otherwise jumps to a uniformly chosen node of the
// view, by pull power iteration; the rank of dangling nodes is spread uniformly.
#include <vector>

#include "zorva/analysis/result.h"
#include "zorva/core/error.h"

namespace zorva::analysis::registry {
struct AnalysisInterface;
struct RunContext;
struct ParamSpec;
}  // namespace zorva::analysis::registry

namespace zorva::analysis::pagerank {

std::vector<registry::ParamSpec> params();
DatasetResult<result::AnalysisResult> run(const registry::RunContext& ctx);
// The registry's entry: identifier, title, description, parameters and run.
extern const registry::AnalysisInterface kInterface;

}  // namespace zorva::analysis::pagerank
