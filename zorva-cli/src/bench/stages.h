#pragma once
// The qualification benchmark's timed stages: each announced on the error stream
// ("[bench] {label} …"), timed on the monotonic clock, closed with its time and the peak
// resident set, and recorded in the stage list; a stage that fails leaves only its start
// line. Also the folder measure the driver and the report share.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error.h"
#include "zorva/base/json/value.h"
#include "zorva/layout/slots/slot.h"
#include "zorva/render/scene/scene.h"
#include "zorva/render/spatial/scene_index.h"
#include "zorva/render/style/style.h"
#include "zorva/store/dataset.h"

namespace zorva::gpu {
struct GpuContext;
}

namespace zorva::cli::bench {

using Clock = std::chrono::steady_clock;
using StageList = json::Value::Array;

// Seconds since `start` as whole seconds plus nanoseconds; 0 for a reading before it.
double seconds_since(Clock::time_point start);
// Writes a line to the error stream at once.
void say(std::string_view line);

// Total bytes of the files below `folder`; links are counted as links, never followed.
// Never fails: what cannot be listed or read counts 0.
std::uint64_t dir_size(const std::filesystem::path& folder);

// The start line, then the closing line and the stage record, both after `work` succeeded.
void stage_started(std::string_view label);
void stage_finished(StageList& stages, std::string_view label, Clock::time_point start);

template <class F>
auto timed_stage(StageList& stages, std::string_view label, F&& work) -> decltype(work()) {
  const Clock::time_point start = Clock::now();
  stage_started(label);
  auto result = std::forward<F>(work)();
  if (result) stage_finished(stages, label, start);
  return result;
}

// The title of a layout algorithm in the layout stage's label.
std::string layout_label(layout::meta::AlgorithmId algorithm);

// "all-node layout (...)": the algorithm's default request, on the GPU engine when
// `use_gpu` (a software adapter keeps the CPU kernels, which are faster there).
CommandResult<layout::slot::LayoutResult> stage_layout(StageList& stages, std::string_view label, bool use_gpu,
                                                       layout::meta::AlgorithmId algorithm,
                                                       const gpu::GpuContext& gpu,
                                                       const store::dataset::DatasetHandle& dataset);
// "save layout checkpoint": the layout becomes a slot of the bundle and its active layout.
CommandResult<> stage_checkpoint(StageList& stages, const store::dataset::DatasetHandle& dataset,
                                 const layout::slot::LayoutResult& result);
// The index over the positions, which it takes over, built under what `admitted` holds for
// the positions and the index (its cells once counted).
CommandResult<std::shared_ptr<const render::scene::SceneIndex>> admitted_index(
    const store::dataset::DatasetHandle& dataset, std::vector<layout::slot::Position> positions,
    render::scene::IndexAdmission& admitted);
// Grows `admitted` by what mapping `style` over `index` holds, before it is mapped.
CommandResult<> admit_scene(render::scene::IndexAdmission& admitted, const render::scene::SceneIndex& index,
                            const render::style::Style& style);
// "spatial index + edge buckets": admitted_index as a stage.
CommandResult<std::shared_ptr<const render::scene::SceneIndex>> stage_spatial(
    StageList& stages, const store::dataset::DatasetHandle& dataset, std::vector<layout::slot::Position> positions,
    render::scene::IndexAdmission& admitted);
// "style mapping (pagerank, log)": node colours from the stored PageRank result, admitted
// in `admitted` first.
CommandResult<render::scene::Scene> stage_style(StageList& stages, const store::dataset::DatasetHandle& dataset,
                                                const render::scene::SceneIndex& index,
                                                render::scene::IndexAdmission& admitted);

}  // namespace zorva::cli::bench
