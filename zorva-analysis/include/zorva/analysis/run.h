#pragma once
// Running one analysis: from a request (identifier, parameter texts, optional scope and
// result name, edge selector) to a stored result. Preparation finds the analysis, checks
// the parameters and builds the view; execution checks the dataset's features, runs the
// analysis under its title, honours cancellation, completes the metadata, times the run
// and writes the result folder as its last step, so a failed or cancelled run writes
// nothing.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zorva/analysis/params.h"
#include "zorva/analysis/progress.h"
#include "zorva/analysis/registry.h"
#include "zorva/analysis/result.h"
#include "zorva/analysis/view.h"

namespace zorva::budget {
class MemoryBudget;
using SharedBudget = std::shared_ptr<MemoryBudget>;
}  // namespace zorva::budget

namespace zorva::analysis::registry {

struct RunRequest {
  view::EdgeSelector edges;
  std::string analysis;
  std::vector<std::pair<std::string, std::string>> params;
  std::optional<std::string> scope;
  std::optional<std::string> name;

  // Every edge, no parameters, no scope, no name.
  static RunRequest make(std::string_view analysis) { return RunRequest{{}, std::string(analysis), {}, {}, {}}; }
};

// What an analysis's run receives, valid for the duration of the run.
struct RunContext {
  const view::GraphView& view;
  const ParamMap& params;
  const progress::JobHandle& job;
  const budget::SharedBudget& budget;
};

// What a run of `analysis` admits against its budget before it starts and holds until its
// result is written: the analysis's own estimate, never less than the framework's
// per-node floor, so that every analysis answers to the limit it is given, plus what its
// parameters name and it reads (`ParamSpec::held_bytes`). Larger blocks an
// analysis sizes only while it runs are admitted by it on top.
std::uint64_t working_bytes(const AnalysisInterface& analysis, const RunContext& ctx);
// The threads a run's parallel loops may use at once: what an estimate counts per-thread
// scratch by.
std::uint64_t run_threads();

// A budget whose limit is the memory available on this machine now.
budget::SharedBudget default_budget();

DatasetResult<result::AnalysisResult> prepare_run(const store::dataset::DatasetHandle& dataset,
                                                  const RunRequest& request, const progress::JobHandle& job,
                                                  const budget::SharedBudget& budget);

DatasetResult<result::AnalysisResult> execute(const store::dataset::DatasetHandle& dataset,
                                              const AnalysisInterface& analysis, ParamMap params,
                                              const view::GraphView& view, const view::EdgeSelector& edges,
                                              const std::optional<std::string>& name, const progress::JobHandle& job,
                                              const budget::SharedBudget& budget);

// The node set of a scope text "result[/column]" (a mask) or "result[/column]=value".
DatasetResult<view::BitSet> parse_scope(const store::dataset::Dataset& dataset, std::string_view scope);

}  // namespace zorva::analysis::registry
