#pragma once
// The `degree` analysis: every node's out- and in-degree within the view (on an undirected
// dataset their sum, a loop counting twice) and, with a weight role, the matching
// strengths.
#include <cstdint>

#include "zorva/analysis/result.h"
#include "zorva/analysis/view.h"
#include "zorva/core/error.h"

namespace zorva::analysis::registry {
struct AnalysisInterface;
struct RunContext;
}

namespace zorva::analysis::degree {

DatasetResult<result::AnalysisResult> run(const registry::RunContext& ctx);
// The registry's entry: identifier, title, description, parameters and run.
extern const registry::AnalysisInterface kInterface;

}  // namespace zorva::analysis::degree
