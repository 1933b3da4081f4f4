// Computing a layout (stored as the bundle's active slot) and loading a stored one, each
// indexed for the canvas.
#include <fmt/format.h>

#include <mutex>

#include "zorva/base/log.h"
#include "zorva/core/budget.h"
#include "zorva/gpu/layout.h"
#include "zorva/layout/driver/driver.h"
#include "zorva/layout/driver/gpu_solvers.h"
#include "zorva/layout/slots/slot.h"
#include "zorva/render/spatial/scene_index.h"
#include "zorva/store/dataset.h"
#include "zorva/workbench/jobs/bodies.h"
#include "zorva/workbench/jobs/writer.h"

namespace zorva::workbench::jobs {

namespace {

// The GPU's force kernels take graphs of at least this many nodes; smaller ones (and every
// layout on a software adapter, where the processor is faster) are laid out on the CPU.
constexpr std::uint64_t kGpuMinNodes = 20'000;

// The GPU solvers of one layout job, pausing while the user moves the view; none without
// a GPU context, on a software adapter, or when they cannot be built (then the CPU solves).
std::optional<layout::LayoutGpu> gpu_engine(const ComputeLayoutInput& input) {
  if (!input.gpu) return std::nullopt;
  auto backend = gpu::layout::automatic_backend(*input.gpu, kGpuMinNodes, input.interacting);
  if (!backend) {
    log::warn("zorva_app::jobs", "GPU layout kernels unavailable, laying out on the CPU: {}", backend.error().text());
    return std::nullopt;
  }
  if (!*backend) return std::nullopt;
  return layout::gpu_solvers(std::make_shared<gpu::GpuLayoutBackend>(std::move(**backend)));
}

std::shared_ptr<const std::vector<geometry::Position>> to_points(std::vector<layout::slot::Position> positions) {
  auto points = std::make_shared<std::vector<geometry::Position>>();
  points->reserve(positions.size());
  for (const auto& [x, y] : positions) points->push_back({x, y});
  positions = {};
  return points;
}

// The spatial index over a slot's positions, with its group index from the hub list;
// `admit` is given what the spatial build holds before it holds it.
DatasetResult<PositionsHandle> index_layout(std::uint64_t positions_version, const DatasetHandle& dataset,
                                            layout::slot::LayoutResult result, const render::spatial::Admit& admit,
                                            const render::spatial::Progress& progress) {
  auto index = render::scene::build_spatial_index(positions_version, dataset, to_points(std::move(result.positions)),
                                                  admit, progress);
  if (!index) return fail(std::move(index.error()));
  return std::make_shared<const render::scene::SceneIndex>(
      render::scene::attach_group_index(std::move(*index), result.hub));
}

// Saves the slot; it stays the active one only while its request is the window's newest
// (an older request's slot is saved without taking the active pointer from the newer).
DatasetResult<void> save_slot(const ComputeLayoutInput& input, const layout::slot::LayoutResult& result,
                              const JobHandle& job) {
  const store::dataset::Dataset& ds = *input.dataset;
  auto hold = hold_for_write(ds);
  if (!hold) return fail(std::move(hold.error()));
  if (auto ok = ready_to_commit(ds, job); !ok) return ok;
  if (!input.order) return layout::slot::save(ds, result);
  if (input.order->before_saving) input.order->before_saving();
  std::lock_guard lock(input.order->saving);
  const std::optional<std::string> before = layout::slot::active_name(ds);
  if (auto saved = layout::slot::save(ds, result); !saved) return saved;
  if (input.order->newest.load() == input.layout_generation || !before) return {};
  return layout::slot::set_active(ds, *before);
}

}  // namespace

DatasetResult<void> switch_active_slot(LayoutOrder& order, const store::dataset::Dataset& ds, std::string_view slot,
                                       std::uint64_t request) {
  auto hold = hold_for_write(ds);
  if (!hold) return fail(std::move(hold.error()));
  if (order.switching) order.switching();
  std::lock_guard lock(order.saving);
  order.note(request);
  // The slot the bundle already shows first is not written again: a script or a view that
  // names the layout shown leaves the bundle as it was.
  if (auto shown = layout::slot::active_or_first(ds); shown && *shown && **shown == slot) return {};
  return layout::slot::set_active(ds, slot);
}

DatasetResult<JobMessage> compute_layout(const ComputeLayoutInput& input, const JobHandle& job) {
  if (input.order) input.order->note(input.layout_generation);
  const std::optional<layout::LayoutGpu> engine = gpu_engine(input);
  layout::LayoutRunContext ctx;
  ctx.progress = job.state.get();
  ctx.cancel = job.flag();
  ctx.budget = budget::MemoryBudget::given_or_available(input.budget);
  ctx.gpu = engine ? &*engine : nullptr;
  auto result = layout::run(*input.dataset, input.params, ctx);
  if (!result) return fail(job_refusal(std::move(result.error())));
  analysis::progress::set_stage(job, "save checkpoint");
  if (auto saved = save_slot(input, *result, job); !saved) return fail(std::move(saved.error()));
  StoredLayout stored{result->meta};
  if (stored.meta.slot.empty()) stored.meta.slot = std::string(layout::slot::default_name(stored.meta.algorithm_id));
  analysis::progress::set_stage(job, "build spatial index");
  auto positions = index_layout(input.positions_version, input.dataset, std::move(*result), {}, {});
  if (!positions) return fail(std::move(positions.error()));
  return JobMessage{msg::LayoutReady{std::move(*positions), input.layout_generation, std::move(stored)}};
}

DatasetResult<JobMessage> load_layout(const LoadLayoutInput& input, const JobHandle& job) {
  if (input.order) input.order->note(input.layout_generation);
  const store::dataset::Dataset& ds = *input.dataset;
  const std::uint64_t n = ds.node_count();
  // The slot as read, its points for the canvas and the index's build, before the cells are
  // counted; the cells are added once the build knows them.
  const std::uint64_t read = layout::slot::loaded_bytes(n) + n * sizeof(geometry::Position);
  auto held = admit_job_memory(input.budget, read + render::spatial::build_bytes(n, ds.src.values().size()),
                               fmt::format("the layout of {} nodes", n));
  if (!held) return fail(std::move(held.error()));
  analysis::progress::set_stage(job, fmt::format("read positions ({})", input.slot));
  auto result = layout::slot::load_positions(ds, input.slot);
  if (!result) return fail(std::move(result.error()));
  StoredLayout stored{result->meta};
  if (stored.meta.slot.empty()) stored.meta.slot = input.slot;
  analysis::progress::set_stage(job, "build spatial index", 1000);
  const render::spatial::Admit cells{[&](std::uint64_t built) { return held->grow_to(read + built); }};
  auto positions = index_layout(input.positions_version, input.dataset, std::move(*result), cells,
                                [&](float f) { job.state->set_done(render::scene::progress_units(f)); });
  if (!positions) return fail(std::move(positions.error()));
  return JobMessage{msg::LayoutReady{std::move(*positions), input.layout_generation, std::move(stored)}};
}

}  // namespace zorva::workbench::jobs
