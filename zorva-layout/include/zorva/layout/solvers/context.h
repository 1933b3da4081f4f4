#pragma once
// What a layout run hands its solvers besides the graph and the request: the job's
// progress record and cancel flag, the shared memory budget, and the GPU solvers a caller
// may give (only the largest component, or a large community, uses them).
#include <atomic>

#include "zorva/core/budget.h"
#include "zorva/layout/solvers/multilevel.h"
#include "zorva/layout/solvers/snap.h"

namespace zorva::progress {
class ProgressState;
}

namespace zorva::layout {

// The GPU solvers a caller may hand to a run; only the largest component uses them.
struct LayoutGpu {
  multilevel::LevelSolver level_solver;
  EpochRunner epoch_runner;  // SNAP-tFDP / graph-NE epochs
};

// What a run receives besides the dataset and the request.
struct LayoutRunContext {
  progress::ProgressState* progress = nullptr;
  const std::atomic<bool>* cancel = nullptr;
  budget::SharedBudget budget;
  const LayoutGpu* gpu = nullptr;
};

}  // namespace zorva::layout
