#pragma once
// The Render tab's jobs ("Render video", "Render image", "Prepare render") and its
// preview workers, over the composition engine. The bodies are thin: each drives one engine
// operation with a cancel test and a progress sink that write into the job's own record,
// and turns the outcome into its message or error.
//
// The engine reaches them as a RenderEngine: compose_engine() is the composition
// component itself; tests put a scripted one in its place.
#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zorva/base/result.h"
#include "zorva/core/budget.h"
#include "zorva/compose/prepare.h"
#include "zorva/compose/video.h"
#include "zorva/workbench/jobs/handles.h"
#include "zorva/workbench/jobs/job_list.h"

namespace zorva::gpu {
struct GpuContext;
}

namespace zorva::workbench::jobs {

using SharedComposition = std::shared_ptr<const compose::Composition>;
using SharedPrepared = std::shared_ptr<const compose::PreparedScene>;
using GpuHandle = std::shared_ptr<const gpu::GpuContext>;
using RendererHandle = std::shared_ptr<compose::OfflineRenderer>;
template <class T>
using ComposeResult = compose::ComposeResult<T>;

// One frame as width x height RGBA bytes and what the renderer reports of it.
struct PreviewPixels {
  std::vector<std::uint8_t> rgba;
  compose::RenderStats stats;
};

class RenderEngine {
 public:
  virtual ~RenderEngine() = default;
  // A renderer on the GPU device (its programs compiled), one per job and per worker.
  virtual ComposeResult<RendererHandle> make_renderer(const GpuHandle& gpu) const = 0;
  // Reuses `layout` (the window's index of the composition's layout) when given. What the
  // scene holds is admitted in `memory` (none: the memory available when it is prepared).
  virtual ComposeResult<SharedPrepared> prepare_scene(const DatasetHandle& dataset,
                                                      const compose::Composition& composition,
                                                      const compose::render::Stage& stage,
                                                      const PositionsHandle& layout,
                                                      const budget::SharedBudget& memory = {}) const = 0;
  // What render_preview holds at once for the frame: its targets, fills and the image.
  virtual ComposeResult<std::uint64_t> preview_memory(const RendererHandle& renderer,
                                                      const compose::PreparedScene& scene,
                                                      const compose::FrameState& frame,
                                                      const compose::RenderSettings& settings) const = 0;
  virtual ComposeResult<PreviewPixels> render_preview(const RendererHandle& renderer,
                                                      const compose::PreparedScene& scene,
                                                      const compose::FrameState& frame,
                                                      const compose::RenderSettings& settings,
                                                      const compose::RenderHooks& hooks) const = 0;
  virtual ComposeResult<compose::FilmReport> render_frames(const RendererHandle& renderer,
                                                           const compose::PreparedScene& scene,
                                                           const compose::Composition& composition,
                                                           const compose::RenderSettings& settings,
                                                           const store::output::Output& folder,
                                                           const compose::FilmHooks& hooks) const = 0;
  virtual ComposeResult<compose::RenderReport> render_image(const RendererHandle& renderer,
                                                            const compose::PreparedScene& scene,
                                                            const compose::Composition& composition, double time,
                                                            const compose::RenderSettings& settings,
                                                            const store::output::Output& png,
                                                            const compose::RenderHooks& hooks) const = 0;
};
using EngineHandle = std::shared_ptr<const RenderEngine>;

// The composition component: the same calls `zorva-graph compose` makes.
EngineHandle compose_engine();

// The prepared scene as the window keeps it.
struct RenderScene {
  SharedPrepared prepared;
};

// ---- jobs ----------------------------------------------------------------------------

struct RenderVideoInput {
  EngineHandle engine;
  SharedComposition composition;
  CheckedOutput folder;
  GpuHandle gpu;
  SharedPrepared scene;
  budget::SharedBudget memory = {};  // none: the memory available when the job starts
};
struct RenderImageInput {
  EngineHandle engine;
  SharedComposition composition;
  CheckedOutput png;
  GpuHandle gpu;
  SharedPrepared scene;
  budget::SharedBudget memory = {};  // none: the memory available when the job starts
};
struct PrepareRenderInput {
  EngineHandle engine;
  SharedComposition composition;
  DatasetHandle dataset;
  PositionsHandle layout;  // the window's loaded layout, when the composition draws it
  std::uint64_t key = 0;
  budget::SharedBudget memory = {};  // none: the memory available when the job starts
};

// RenderProgress (finished, with the output and its summary) or the job's error. Both
// render with the settings of the composition's output quality.
DatasetResult<JobMessage> render_video(const RenderVideoInput& input, const JobHandle& job);
DatasetResult<JobMessage> render_image(const RenderImageInput& input, const JobHandle& job);
// Always RenderPrepared: the scene, or the engine's sentence.
DatasetResult<JobMessage> prepare_render(const PrepareRenderInput& input, const JobHandle& job);

// The film's progress in the job's record: per mille done, and "frame {} of {}" with the
// time left, or "finishing the video".
void film_progress(const JobHandle& job, const compose::FilmProgress& p);

// ---- preview workers -------------------------------------------------------------------

enum class PreviewKind : std::uint8_t { Draft, Check };
// "Draft" or "Check".
std::string_view kind_text(PreviewKind kind);

struct PreviewRequest {
  compose::RenderSettings settings;
  compose::FrameState frame;
  SharedPrepared scene;
  std::uint64_t frame_key = 0;
  std::uint64_t epoch = 0;               // the tab's dataset and composition generation
  std::array<double, 2> reference{1.0, 1080.0};  // the frame camera values are measured in
  std::uint8_t quality = 0;
  std::uint64_t number = 0;  // stamped by PreviewWorker::request
  // The window's budget the preview is admitted in (none: the memory free when it is drawn).
  budget::SharedBudget memory;
};

// A worker's answer.
struct PreviewFrame {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
  compose::RenderStats stats;
  std::array<double, 2> center{0.0, 0.0};
  double zoom = 1.0;
  std::array<double, 2> reference{1.0, 1080.0};
  std::uint64_t number = 0, frame_key = 0, epoch = 0;
  double time = 0.0;
  std::uint32_t supersample = 1;
  std::uint8_t quality = 0;
  PreviewKind kind = PreviewKind::Draft;
  // Set when the request failed ("preview: {}"): no picture, but the pane stops waiting.
  std::optional<std::string> error;
  // What the frame's image and its texture in the window hold while it is shown.
  std::shared_ptr<const budget::Reservation> held;
};

// The handle the tab keeps. Requests are numbered by the shared counter; a request whose
// number is no longer the counter's value is dropped unrendered, or abandoned at the
// renderer's next check. Dropping the handle invalidates what is in flight and closes the
// channel, so the worker ends after at most one abandoned step; the job list joins it.
class PreviewWorker {
 public:
  PreviewWorker(Sender<PreviewRequest> requests, std::shared_ptr<std::atomic<std::uint64_t>> counter)
      : requests_(std::move(requests)), counter_(std::move(counter)) {}
  PreviewWorker(PreviewWorker&&) noexcept = default;
  PreviewWorker& operator=(PreviewWorker&& other) noexcept;
  ~PreviewWorker() { invalidate(); }

  // Stamps the request with the next number and queues it; the number even when the
  // worker has ended.
  std::uint64_t request(PreviewRequest request);
  // Makes every request sent so far out of date.
  void invalidate() {
    if (counter_) counter_->fetch_add(1);
  }
  std::uint64_t current() const { return counter_ ? counter_->load() : 0; }

 private:
  Sender<PreviewRequest> requests_;
  std::shared_ptr<std::atomic<std::uint64_t>> counter_;
};

// The worker's loop: the newest waiting request, unless out of date, is rendered (the
// renderer made on the first one) and answered with PreviewItem; a render made stale
// while running stops and sends nothing; another failure answers with a frame whose error
// is "preview: {}". Ends
// when every request sender is gone or an answer cannot be delivered.
void preview_worker(Receiver<PreviewRequest> requests, std::shared_ptr<const std::atomic<std::uint64_t>> counter,
                    JobSender sender, EngineHandle engine, GpuHandle gpu, PreviewKind kind);

// Starts a worker on a thread of the list named "render-preview-{kind}".
PreviewWorker spawn_preview_worker(JobList& list, JobSender sender, EngineHandle engine, GpuHandle gpu,
                                   PreviewKind kind);

// ---- texts -----------------------------------------------------------------------------

// Decimal digits grouped by three from the right with thin spaces (U+2009): "1 234 567".
std::string count_text(std::uint64_t n);
// Whole seconds (negative: 0): "{} s" up to 59, "{} min {:02} s" up to 3599, else
// "{} h {:02} min".
std::string format_duration(double seconds);

}  // namespace zorva::workbench::jobs
