#pragma once
// The `ppr` analysis: personalised PageRank from a set of seed nodes by the
// Andersen–Chung–Lang local push, forward along edges or in reverse against them; only the
// neighbourhood of the seeds is touched.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "zorva/analysis/result.h"
#include "zorva/core/error.h"

namespace zorva::store::dataset {
struct Dataset;
}

namespace zorva::analysis::registry {
struct AnalysisInterface;
struct RunContext;
struct ParamSpec;
}  // namespace zorva::analysis::registry

namespace zorva::analysis::ppr {

// The node ID text of each seed, in seed order.
std::vector<std::string> seed_ids(const store::dataset::Dataset& ds, std::span<const std::uint32_t> seeds);

std::vector<registry::ParamSpec> params();
DatasetResult<result::AnalysisResult> run(const registry::RunContext& ctx);
// The registry's entry: identifier, title, description, parameters and run.
extern const registry::AnalysisInterface kInterface;

}  // namespace zorva::analysis::ppr
