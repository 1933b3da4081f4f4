#pragma once
// The two layering passes of `condensation` with the cancel check between them; internal
// to the analysis and its tests (which hook the pass boundary to set the flag there).
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "zorva/analysis/progress.h"
#include "zorva/analysis/view.h"
#include "zorva/core/error.h"

namespace zorva::analysis::condensation {

struct Levels {
  std::vector<std::uint32_t> depth, height;
};

// Depth ("levels from sources") then height ("levels to sinks") of the k components, each
// pass under its own progress stage. `at_boundary`, when set, runs after the first pass and
// before the flag is read; a set flag there ends the run as cancelled.
DatasetResult<Levels> depth_and_height(const view::GraphView& view, std::span<const std::uint32_t> component,
                                       std::uint32_t k, const progress::JobHandle& job,
                                       const std::function<void()>& at_boundary = {});

}  // namespace zorva::analysis::condensation
