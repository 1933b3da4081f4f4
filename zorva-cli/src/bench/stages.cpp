/*
 * Carries out the benchmark's layout, checkpoint, spatial index and style steps and keeps the
 * record of each finished stage. Each step runs its work inside timed_stage and turns a library
 * error into a command failure, while stage_finished prints the time and memory figures and
 * appends them to the caller's StageList. Data flows one way: the layout result is saved, its
 * positions are moved into a scene index, and the style step colours that index. The index and
 * style steps share one IndexAdmission, which has to outlive both and is enlarged before the scene
 * is computed.
 */
#include "bench/stages.h"

#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <optional>

#include <fmt/core.h>

#include "zorva/layout/driver/gpu_solvers.h"
#include "records.h"
#include "zorva/analysis/run.h"
#include "zorva/base/format.h"
#include "zorva/core/budget.h"
#include "zorva/core/progress.h"
#include "zorva/gpu/context.h"
#include "zorva/gpu/layout.h"
#include "zorva/layout/driver/driver.h"
#include "zorva/render/scene/columns.h"

namespace zorva::cli::bench {

namespace {

// Layouts of levels and components with at least this many nodes run on the GPU engine.
constexpr std::uint64_t kGpuNodeThreshold = 20000;

// Binary units: 1610612736 bytes give 1.5.
double gib(std::uint64_t bytes) { return static_cast<double>(bytes) / static_cast<double>(1ull << 30); }

}  // namespace

double seconds_since(Clock::time_point start) {
  const auto now = Clock::now();
  // A start that lies in the future counts as zero, so no negative duration reaches a record.
  if (now < start) return 0.0;
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now - start).count();
  // Whole seconds and the remainder are converted separately: 2500000000 ns becomes 2 + 0.5 = 2.5.
  return static_cast<double>(ns / 1'000'000'000) + static_cast<double>(ns % 1'000'000'000) / 1e9;
}

// Writes exactly the given length, so the view needs no terminating null; the caller supplies the
// newline.
void say(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

// Sums file sizes recursively, leaving out what the directories themselves take. A folder that
// cannot be opened counts 0 rather than failing the run.
std::uint64_t dir_size(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return 0;
  std::uint64_t total = 0;
  for (const std::filesystem::directory_entry& entry : it) {
    struct stat st {};
    // lstat does not follow links: a link met inside the folder adds its own size and is never
    // descended into, so a link cycle cannot trap the recursion. An entry that cannot be examined
    // is skipped.
    if (::lstat(entry.path().c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode))
      total += dir_size(entry.path());
    else
      total += static_cast<std::uint64_t>(st.st_size);
  }
  return total;
}

void stage_started(std::string_view label) { say(fmt::format("[bench] {} \u2026\n", label)); }

void stage_finished(StageList& stages, std::string_view label, Clock::time_point start) {
  // Read before anything is printed, so that reporting is not counted in the stage's time.
  const double seconds = seconds_since(start);
  say(fmt::format("[bench] {}: {}s (peak RSS {} GiB)\n", label, format::fixed(seconds, 2),
                  format::fixed(gib(budget::process_memory().peak), 2)));
  const budget::ProcessMemory memory = budget::process_memory();
  stages.push_back(json::to_value(StageRecord{std::string(label), seconds, memory.resident, memory.peak}));
}

std::string layout_label(layout::meta::AlgorithmId algorithm) {
  return fmt::format("all-node layout ({})", layout::meta::algorithm_title(algorithm));
}

CommandResult<layout::slot::LayoutResult> stage_layout(StageList& stages, std::string_view label, bool use_gpu,
                                                       layout::meta::AlgorithmId algorithm,
                                                       const gpu::GpuContext& gpu,
                                                       const store::dataset::DatasetHandle& dataset) {
  return timed_stage(stages, label, [&]() -> CommandResult<layout::slot::LayoutResult> {
    const progress::SharedProgress record = progress::ProgressState::make("layout");
    // Declared outside the branch because ctx keeps a plain pointer to it until layout::run
    // returns.
    std::optional<layout::LayoutGpu> engine;
    if (use_gpu) {
      auto backend = gpu::layout::automatic_backend(gpu, kGpuNodeThreshold, nullptr);
      if (!backend) return fail(error::from_dataset_error(std::move(backend.error())));
      // The backend may come back empty without an error; the engine then stays unset and ctx.gpu
      // is null, just as when the GPU was not asked for.
      if (*backend) engine = layout::gpu_solvers(std::make_shared<gpu::GpuLayoutBackend>(std::move(**backend)));
    }
    const layout::LayoutParams request = layout::LayoutParams::for_algorithm(algorithm);
    // Stays false throughout: the run context takes a cancel flag, but nothing here cancels the
    // layout.
    const std::atomic<bool> cancel{false};
    layout::LayoutRunContext ctx;
    ctx.gpu = engine ? &*engine : nullptr;
    ctx.progress = record.get();
    ctx.cancel = &cancel;
    ctx.budget = analysis::registry::default_budget();
    auto result = layout::run(*dataset, request, ctx);
    if (!result) return fail(error::from_dataset_error(std::move(result.error())));
    return std::move(*result);
  });
}

// Has to run before stage_spatial is given the positions, since those are moved out of the same
// layout result.
CommandResult<> stage_checkpoint(StageList& stages, const store::dataset::DatasetHandle& dataset,
                                 const layout::slot::LayoutResult& result) {
  return timed_stage(stages, "save layout checkpoint", [&]() -> CommandResult<> {
    if (auto saved = layout::slot::save(*dataset, result); !saved)
      return fail(error::from_dataset_error(std::move(saved.error())));
    return {};
  });
}

// Untimed core of stage_spatial, also called directly by run_bench_view, which measures the time
// itself. It takes over the positions and shares them as an immutable vector; the admission must
// already have been granted.
CommandResult<std::shared_ptr<const render::scene::SceneIndex>> admitted_index(
    const store::dataset::DatasetHandle& dataset, std::vector<layout::slot::Position> positions,
    render::scene::IndexAdmission& admitted) {
  auto shared = std::make_shared<const std::vector<geometry::Position>>(std::move(positions));
  auto built = render::scene::build_spatial_index(1, dataset, std::move(shared), admitted.cells());
  if (!built) return fail(error::from_dataset_error(std::move(built.error())));
  return std::make_shared<const render::scene::SceneIndex>(std::move(*built));
}

CommandResult<> admit_scene(render::scene::IndexAdmission& admitted, const render::scene::SceneIndex& index,
                            const render::style::Style& style) {
  // The amount passed is a new total, not an increment: with 100 MiB admitted and a scene needing
  // 30 MiB, it asks for 130 MiB.
  if (auto grown = admitted.held().grow_to(admitted.bytes() + render::scene::resolve_bytes(index, style),
                                           admitted.label());
      !grown)
    return fail(error::from_dataset_error(std::move(grown.error())));
  return {};
}

CommandResult<std::shared_ptr<const render::scene::SceneIndex>> stage_spatial(
    StageList& stages, const store::dataset::DatasetHandle& dataset, std::vector<layout::slot::Position> positions,
    render::scene::IndexAdmission& admitted) {
  return timed_stage(stages, "spatial index + edge buckets",
                     [&] { return admitted_index(dataset, std::move(positions), admitted); });
}

CommandResult<render::scene::Scene> stage_style(StageList& stages, const store::dataset::DatasetHandle& dataset,
                                                const render::scene::SceneIndex& index,
                                                render::scene::IndexAdmission& admitted) {
  return timed_stage(stages, "style mapping (pagerank, log)", [&]() -> CommandResult<render::scene::Scene> {
    render::style::Style style;
    style.color.source = render::style::Source::analysis("pagerank");
    style.color.scale = render::style::ScaleKind::Log;
    style.color.palette = render::style::Palette::Ember;
    style.color.categorical = false;
    style.color.group_rule = render::style::GroupRule::Mean;
    // Admitted before the column is resolved and the visuals are computed, so a refusal comes
    // before that memory is used.
    if (auto ok = admit_scene(admitted, index, style); !ok) return fail(std::move(ok.error()));
    auto column = render::columns::resolve(*dataset, style.color.source);
    if (!column) return fail(error::from_dataset_error(std::move(column.error())));
    // A column that resolves to nothing is passed as null and is not an error; only a failed
    // resolve ends the stage.
    return render::scene::compute_visuals(dataset->node_count(), *column ? &**column : nullptr, style.color, nullptr,
                                          render::style::SizeMap{}, index, 1);
  });
}

}  // namespace zorva::cli::bench
