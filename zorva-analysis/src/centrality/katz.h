#pragma once
// The `katz` analysis: 1 plus the damped count of walks of every length arriving at a node,
// each step damped by α = share / λmax, with λmax estimated first by a short power
// iteration.
#include <span>
#include <vector>

#include "centrality/rank.h"
#include "zorva/analysis/result.h"
#include "zorva/core/error.h"

namespace zorva::analysis::registry {
struct AnalysisInterface;
struct RunContext;
struct ParamSpec;
}  // namespace zorva::analysis::registry

namespace zorva::analysis::katz {

std::vector<registry::ParamSpec> params();
DatasetResult<result::AnalysisResult> run(const registry::RunContext& ctx);
// The registry's entry: identifier, title, description, parameters and run.
extern const registry::AnalysisInterface kInterface;

}  // namespace zorva::analysis::katz
