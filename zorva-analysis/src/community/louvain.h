#pragma once
// The `louvain` analysis: sequential Louvain (local moving of single nodes, then
// aggregation, level after level) on the symmetric projection, maximising modularity with a
// resolution. One seed gives one result on any number of threads.
#include <cstdint>
#include <span>
#include <vector>

#include "community/leiden_engine.h"
#include "zorva/analysis/progress.h"
#include "zorva/analysis/result.h"
#include "zorva/core/error.h"

namespace zorva::analysis::registry {
struct AnalysisInterface;
}

namespace zorva::analysis::louvain {

struct LouvainParams {
  double resolution = 1.0;
  std::uint64_t seed = 1;
  double move_tolerance = 0.001;
  std::uint32_t max_passes = 12;
  std::uint32_t max_levels = 12;
  bool weighted = false;
};

// The same compact weighted graph as Leiden's; Louvain leaves its node sizes unread.
using LouvainGraph = leiden::LeidenGraph;

struct LouvainOutcome {
  std::vector<std::uint32_t> membership;
  std::vector<std::uint64_t> sizes;
  std::vector<std::uint64_t> levels;
  double modularity = 0.0;
};

LouvainGraph working_graph(const view::GraphView& view, bool weighted);
LouvainGraph aggregate(const LouvainGraph& graph, std::span<const std::uint32_t> community, std::uint32_t count);
DatasetResult<LouvainOutcome> detect(const view::GraphView& view, const LouvainParams& params,
                                     const progress::JobHandle& job);

// The sizes of the listed ids in list order, without the zeros.
std::vector<std::uint64_t> sizes_in_order(std::span<const std::uint32_t> order, std::span<const std::uint64_t> sizes);

std::vector<registry::ParamSpec> params();
DatasetResult<result::AnalysisResult> run(const registry::RunContext& ctx);
// The registry's entry: identifier, title, description, parameters and run.
extern const registry::AnalysisInterface kInterface;

}  // namespace zorva::analysis::louvain
