#pragma once
// The Render tab's jobs ("Render video", "Render image", "Prepare render") and its
// preview workers, over the composition engine as they use it (RenderEngine). The bodies
// are thin: each drives one engine operation with a cancel test and a progress sink that
// write into the job's own record, and turns the outcome into its message or error.
//
// The engine itself (preparing a composition's scene, the offline renderer, stills, PNG
// frame sequences with resumption) belongs to the composition component; it reaches the
// jobs as an implementation of RenderEngine, handed in by the Render tab's starters.
#include <any>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "zorva/base/result.h"
#include "zorva/workbench/jobs/inputs.h"
#include "zorva/workbench/jobs/job_list.h"

namespace zorva::compose {
struct Composition;    // the saved render recipe
struct PreparedScene;  // a composition's scene resolved for drawing; shared, never looked into here
struct FrameParams;    // what a preview frame shows (time, camera)
class OfflineRenderer;
}  // namespace zorva::compose

namespace zorva::workbench::jobs {

enum class Quality : std::uint8_t { Draft, Standard, High, Ultra };
enum class VideoFormat : std::uint8_t { H264, Hevc, ProRes, Frames };

// "H.264 (MP4)", "HEVC (MP4)", "ProRes 422 HQ (MOV)", "PNG frames".
std::string_view format_name(VideoFormat format);

// The engine's per-render settings.
struct RenderSettings {
  bool sample_edges = false;
  std::uint64_t edge_budget = 1'500'000;
  std::uint32_t width = 0, height = 0;
  std::uint64_t batch = 1'048'576;
  std::uint32_t supersample = 1;  // samples per pixel along each axis
  std::uint32_t segments = 32;    // straight pieces per curved edge
  std::uint32_t max_tile = 4096;
  friend bool operator==(const RenderSettings&, const RenderSettings&) = default;
};
// Draft samples edges with one sample per pixel and 16 segments; standard, high and ultra
// draw every edge with 2, 3 and 4 samples per axis and 32 segments.
RenderSettings settings_for(Quality quality, std::uint32_t width, std::uint32_t height);

// What the jobs read of a composition.
struct CompositionFacts {
  std::uint32_t width = 0, height = 0;
  Quality quality = Quality::Standard;
  VideoFormat format = VideoFormat::Frames;
  double time = 0.0;  // the moment of a still, seconds on the timeline
};

struct FrameProgress {
  float fraction = 0.0f;  // share of the film done
  std::uint8_t phase = 0;  // 1 while the film is being finished
  std::uint64_t index = 0;  // the frame being rendered, from 0
  std::uint64_t count = 0;  // frames in the film
  std::optional<double> remaining;  // estimated seconds left
};
struct FilmReport {
  VideoFormat format = VideoFormat::Frames;
  std::uint32_t width = 0, height = 0;
  std::uint64_t frames = 0;
  std::uint64_t resumed = 0;  // frames found already rendered and reused
  double render_ms = 0.0;
};
struct StillReport {
  std::uint32_t width = 0, height = 0;
  std::uint64_t nodes_drawn = 0, edges_drawn = 0;
  double render_ms = 0.0;
};
// One preview frame: width x height RGBA pixels and what the renderer reports of it.
struct PreviewPixels {
  std::vector<std::uint8_t> rgba;
  std::any report;
};

// The engine's error: its kind and its sentence.
struct ComposeFailure {
  enum class Kind : std::uint8_t { Io, Format, Dependency, Gpu, Cancelled, Dataset };
  Kind kind = Kind::Format;
  std::string sentence;
};
template <class T>
using ComposeResult = Result<T, ComposeFailure>;

using CancelTest = std::function<bool()>;  // may be called from the engine's threads
using SharedComposition = std::shared_ptr<const compose::Composition>;
using SharedPrepared = std::shared_ptr<const compose::PreparedScene>;
using GpuHandle = std::shared_ptr<const gpu::GpuContext>;

class RenderEngine {
 public:
  virtual ~RenderEngine() = default;
  virtual CompositionFacts facts(const compose::Composition& composition) const = 0;
  // A renderer on the GPU device for `capacity` instances per batch; creating one
  // compiles its pipelines.
  virtual std::shared_ptr<compose::OfflineRenderer> make_renderer(const GpuHandle& gpu,
                                                                  std::uint64_t capacity) const = 0;
  // Reports its stages through `stage`; reuses `layout` (positions and index) when given.
  virtual ComposeResult<SharedPrepared> prepare_scene(const DatasetHandle& dataset, const compose::Composition& composition,
                                                      const PositionsHandle& layout,
                                                      const std::function<void(std::string)>& stage) const = 0;
  virtual ComposeResult<PreviewPixels> render_preview(compose::OfflineRenderer& renderer, const SharedPrepared& scene,
                                                      const compose::FrameParams& frame, std::uint32_t width,
                                                      std::uint32_t height, const CancelTest& stop) const = 0;
  virtual ComposeResult<FilmReport> render_frames(compose::OfflineRenderer& renderer, const SharedPrepared& scene,
                                                  const compose::Composition& composition,
                                                  const RenderSettings& settings, const std::filesystem::path& folder,
                                                  const CancelTest& cancel,
                                                  const std::function<void(const FrameProgress&)>& progress) const = 0;
  virtual ComposeResult<StillReport> render_image(compose::OfflineRenderer& renderer, const SharedPrepared& scene,
                                                  const compose::Composition& composition, double time,
                                                  const RenderSettings& settings, const std::filesystem::path& png,
                                                  const CancelTest& cancel,
                                                  const std::function<void(float)>& progress) const = 0;
};
using EngineHandle = std::shared_ptr<const RenderEngine>;

// The prepared scene as the window keeps it.
struct RenderScene {
  SharedPrepared prepared;
};

// ---- jobs ----------------------------------------------------------------------------

inline constexpr std::uint64_t kInstanceCapacity = 1'048'576;

struct RenderVideoInput {
  EngineHandle engine;
  SharedComposition composition;
  RenderSettings settings;
  std::filesystem::path folder;
  GpuHandle gpu;
  SharedPrepared scene;
};
struct RenderImageInput {
  EngineHandle engine;
  SharedComposition composition;
  std::filesystem::path png;
  GpuHandle gpu;
  SharedPrepared scene;
};
struct PrepareRenderInput {
  EngineHandle engine;
  SharedComposition composition;
  DatasetHandle dataset;
  PositionsHandle layout;  // the window's loaded layout, when the composition uses it
  std::uint64_t key = 0;
};

// RenderProgress (finished, with the output and its summary) or the job's error.
DatasetResult<JobMessage> render_video(const RenderVideoInput& input, const JobHandle& job);
DatasetResult<JobMessage> render_image(const RenderImageInput& input, const JobHandle& job);
// Always RenderPrepared: the scene, or the engine's sentence.
DatasetResult<JobMessage> prepare_render(const PrepareRenderInput& input, const JobHandle& job);

// ---- preview workers -------------------------------------------------------------------

struct PreviewRequest {
  SharedPrepared scene;
  std::uint64_t generation = 0;
  std::uint32_t width = 0, height = 0;
  std::shared_ptr<const compose::FrameParams> frame;
  std::any context;  // the Render tab's own fields, returned unchanged
};
// The frame a preview worker answers with.
struct PreviewFrame {
  PreviewPixels pixels;
  std::uint64_t generation = 0;
  std::uint32_t width = 0, height = 0;
  bool check = false;  // the check-frame worker's, not the draft previews'
  std::any context;
};

// The preview worker's loop: the newest waiting request, unless its generation is no
// longer the shared one, is rendered (the renderer made on the first one) and answered
// with PreviewItem; a frame made stale while rendering stops and sends nothing; another
// failure sends Error "preview: {}". Ends when every request sender is gone or an answer
// cannot be delivered.
void preview_worker(Receiver<PreviewRequest> requests, std::shared_ptr<const std::atomic<std::uint64_t>> generation,
                    JobSender sender, EngineHandle engine, GpuHandle gpu, bool check);

// Starts a preview worker on a thread of the list ("render-preview-Draft" or "-Check"):
// its request sender and the generation counter the pane raises when its prepared scene
// is replaced.
struct PreviewWorker {
  Sender<PreviewRequest> requests;
  std::shared_ptr<std::atomic<std::uint64_t>> generation;
};
PreviewWorker start_preview_worker(JobList& list, JobSender sender, EngineHandle engine, GpuHandle gpu, bool check);

// ---- texts -----------------------------------------------------------------------------

// Decimal digits grouped by three from the right with thin spaces (U+2009): "1 234 567".
std::string count_text(std::uint64_t n);
// Whole seconds (negative: 0): "{} s" up to 59, "{} min {:02} s" up to 3599, else
// "{} h {:02} min".
std::string format_duration(double seconds);

}  // namespace zorva::workbench::jobs
