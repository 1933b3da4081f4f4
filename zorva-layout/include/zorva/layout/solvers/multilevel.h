#pragma once
// The multilevel spring-electrical layout of one connected graph (coarsen, place the
// coarsest level at random, carry positions down with a seeded jitter and solve every
// level), and the direct layout of small graphs.
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "zorva/base/json/value.h"
#include "zorva/core/budget.h"
#include "zorva/core/error.h"
#include "zorva/core/progress.h"
#include "zorva/layout/solvers/graph.h"
#include "zorva/layout/solvers/params.h"
#include "zorva/layout/solvers/quadtree.h"
#include "zorva/layout/solvers/solver.h"

namespace zorva::layout {

// One level of the coarsening hierarchy.
struct CoarseningLevel {
  std::uint64_t nodes = 0;
  std::uint64_t entries = 0;
  double ratio = 0.0;
  bool aggressive = false;
  bool retained = false;
};

}  // namespace zorva::layout

namespace zorva::layout::multilevel {

// The level as a JSON object value: nodes, entries, ratio (null when not finite),
// aggressive, retained.
json::Value level_json(const CoarseningLevel& level);

// The solve report as a JSON object value (non-finite numbers as null).
json::Value solve_json(const SolveStats& s);

struct LevelReport {
  std::uint64_t level = 0;
  std::uint64_t nodes = 0;
  std::optional<SolveStats> solve;
  json::Value to_json() const;
};

struct MultilevelResult {
  std::vector<Position> positions;
  std::vector<LevelReport> levels;  // coarsest first
  std::vector<CoarseningLevel> coarsening;
  std::string coarsen_stop;
  std::uint8_t refined_level = 0;
};

// A level solver that may take a level instead of the CPU loop (a GPU solver): none
// declines the level. What it holds of the process's memory is admitted in `memory`.
using LevelSolver = std::function<DatasetResult<std::optional<SolveStats>>(
    const LayoutGraph&, std::span<Position>, const ForceParams&, std::uint32_t budget, float initial_step,
    const std::atomic<bool>* cancel, const budget::SharedBudget& memory)>;

// The most a run holds at once for a component of `n` nodes whose members have `incident`
// edge ends between them, with the finest level made from their rows: the finest level and
// its rows, the coarse levels (at most the storage factor times the finest entries, each
// level at most 1 - min_shrink of the one before) with the rows of the one being made, and
// a level's solve (positions, forces, the repulsion quadtree).
std::uint64_t run_bytes(std::uint64_t n, std::uint64_t incident, const CoarsenParams& coarsen);

// Iteration budget of a non-coarsest level of n nodes.
std::uint32_t level_budget(const Schedule& s, std::uint64_t n);

DatasetResult<MultilevelResult> run(LayoutGraph finest, const ForceParams& force, const CoarsenParams& coarsen,
                                    std::uint64_t coarsen_seed, const Schedule& schedule, std::uint64_t placement_seed,
                                    const std::atomic<bool>* cancel, const LevelSolver* gpu, bool report,
                                    progress::ProgressState* progress, const budget::SharedBudget& memory);

DatasetResult<MultilevelResult> run_quiet(LayoutGraph finest, const ForceParams& force, const CoarsenParams& coarsen,
                                          std::uint64_t coarsen_seed, const Schedule& schedule,
                                          std::uint64_t placement_seed, const std::atomic<bool>* cancel);

// Exact all-pairs layout of a small graph, single-threaded, a fixed number of iterations.
std::vector<Position> layout_small(const LayoutGraph& g, const ForceParams& force, std::uint64_t seed,
                                   std::uint32_t iterations);

}  // namespace zorva::layout::multilevel
