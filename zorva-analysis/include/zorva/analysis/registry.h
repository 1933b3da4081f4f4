#pragma once
// The registry: the fixed, ordered table of the analyses, each behind one interface
// (its identifier, title, description, parameters, prerequisites, required graph features,
// standard and experimental flags, and its run). Nothing is registered at run time.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zorva/analysis/params.h"
#include "zorva/analysis/result.h"
#include "zorva/core/error.h"

namespace zorva::store::dataset {
struct Dataset;
}

namespace zorva::analysis::registry {

struct RunContext;

// What an analysis can require of a dataset.
enum class GraphFeature : std::uint8_t { Directed = 0, WeightRole = 1, TimeRole = 2, EdgeTypeRole = 3 };

// "a directed graph", "a weight role", "a time role", "an edge-type role".
std::string_view needed_text(GraphFeature f);
// "this graph is undirected", "this dataset declares none".
std::string_view dataset_text(GraphFeature f);
bool has_feature(const store::dataset::Dataset& ds, GraphFeature f);

using RunFn = DatasetResult<result::AnalysisResult> (*)(const RunContext& ctx);
// The bytes a run holds while it works (its arrays and the result it builds).
using WorkingBytesFn = std::uint64_t (*)(const RunContext& ctx);

// The nine operations of an analysis, as one constant record per analysis.
struct AnalysisInterface {
  std::string_view name{};
  std::string_view title{};
  std::string_view description{};
  std::vector<ParamSpec> (*param_list)() = nullptr;  // null: declares none
  std::span<const std::string_view> prerequisites{};
  std::span<const GraphFeature> required_features{};
  bool standard = false;
  bool experimental = false;
  RunFn run_fn = nullptr;  // null: registered but not built into this program
  // null: the framework's estimate for a run that keeps a few arrays per node
  // (`registry::working_bytes`).
  WorkingBytesFn working_bytes_fn = nullptr;

  std::vector<ParamSpec> params() const { return param_list ? param_list() : std::vector<ParamSpec>{}; }
  bool available() const { return run_fn != nullptr; }
  // Fails with "`{}` is not available in this build" when the analysis is not built.
  DatasetResult<result::AnalysisResult> run(const RunContext& ctx) const;
};

// The analyses in catalog order.
std::span<const AnalysisInterface* const> all();
// "degree, dist, decompose, ..." in registry order.
std::string known_names();

const AnalysisInterface* find_analysis(std::string_view name);

// None, or "needs {needed, joined by " and "}; {dataset texts, joined by ", "}".
std::optional<std::string> missing_features(const AnalysisInterface& analysis, const store::dataset::Dataset& ds);
// None, or "needs a value for `{param}` ({help}): run it from a script, e.g. `analyze {id}
// {param}=…`" for the parameters marked `needs_value`: what a run with defaults lacks.
std::optional<std::string> missing_values(const AnalysisInterface& analysis);
// Unsupported "`{id}` needs ..." when a feature is missing.
DatasetResult<void> check_features(const AnalysisInterface& analysis, const store::dataset::Dataset& ds);

// "`{}` is not available in this build".
DatasetError not_available(std::string_view name);

}  // namespace zorva::analysis::registry
