#pragma once
// The `closeness` analysis: Wasserman–Faust closeness, exact (a breadth-first search from
// every node of the view) or estimated from pivot searches (Eppstein–Wang).
#include <cstdint>
#include <span>
#include <vector>

#include "centrality/search.h"
#include "zorva/analysis/result.h"
#include "zorva/core/error.h"

namespace zorva::analysis::registry {
struct AnalysisInterface;
struct RunContext;
struct ParamSpec;
}

namespace zorva::analysis::closeness {

// The first k entries of a seeded partial Fisher–Yates shuffle of `nodes`, ascending.
std::vector<std::uint32_t> draw_pivots(std::vector<std::uint32_t> nodes, std::uint64_t k, std::uint64_t seed);

std::vector<registry::ParamSpec> params();
DatasetResult<result::AnalysisResult> run(const registry::RunContext& ctx);
// The registry's entry: identifier, title, description, parameters and run.
extern const registry::AnalysisInterface kInterface;

}  // namespace zorva::analysis::closeness
