/*
 * Runs renders as background jobs and hands their outcome to the window as job messages. A film, a
 * still or a scene preparation is one call that works through the RenderEngine in its input and
 * returns one message or an error, while callbacks built from the JobHandle carry its cancellation
 * and progress. Previews instead have a long-lived worker thread fed through a channel. That
 * thread and its PreviewWorker share an atomic counter with the newest request number, and work
 * whose number no longer matches is dropped or cancelled. A preview's memory is admitted before
 * drawing and then travels with the frame.
 */
#include "zorva/core/progress.h"
#include "zorva/workbench/jobs/render_jobs.h"
#include "zorva/workbench/jobs/writer.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "zorva/base/format.h"
#include "zorva/compose/render.h"
#include "zorva/compose/still.h"
#include "zorva/gpu/context.h"
#include "zorva/render/spatial/scene_index.h"
#include "jobs/workers.h"

namespace zorva::workbench::jobs {

namespace {

namespace cp = compose;

// The engine's error as the job's: a cancellation stays one, every other kind carries
// the engine's sentence.
DatasetError job_error(const cp::ComposeError& e) {
  if (e.kind() == cp::ComposeError::Kind::Cancelled) return DatasetError::cancelled();
  return DatasetError::other(e.text());
}

// The total of 1000 gives the stage the same unit as set_share, which reports per mille.
void start_rendering(const JobHandle& job) { analysis::progress::set_stage(job, "rendering", 1000, "\u2030"); }

// The share done as per mille, truncated (NaN and negative shares give 0); not clamped.
void set_share(const JobHandle& job, float share) { job.state->set_done(render::scene::progress_units(share)); }

// The flag handle is copied into the callback, so the callback does not depend on the JobHandle
// staying alive. A job without a flag never counts as cancelled.
std::function<bool()> cancel_test(const JobHandle& job) {
  return [flag = job.cancel] { return flag && flag->load(); };
}

// The step before the render puts its output in place: the job's record closed to Cancel,
// unless it was cancelled by then.
std::function<bool()> commit_test(const JobHandle& job) {
  return [state = job.state, flag = job.cancel] { return state->begin_commit(flag.get()); };
}

// Four bytes per pixel, RGBA. The width is widened to 64 bits first, so the product does not wrap
// at 32 bits: 40000 x 40000 gives 6,400,000,000 bytes.
std::uint64_t image_bytes(const cp::RenderSettings& settings) {
  return std::uint64_t{settings.width} * settings.height * 4;
}

// A preview's memory admitted in the window's budget before it is drawn: what drawing it
// holds, and the texture the window shows it in (the process's memory on a software driver).
DatasetResult<gpu::context::DrawingAdmission> admit_preview(const RenderEngine& engine, const RendererHandle& renderer,
                                                            const GpuHandle& gpu, const PreviewRequest& request) {
  // If the engine cannot work out the need, nothing is admitted and its sentence becomes the
  // error.
  auto bytes = engine.preview_memory(renderer, *request.scene, request.frame, request.settings);
  if (!bytes) return fail(DatasetError::other(bytes.error().text()));
  const std::uint64_t image = image_bytes(request.settings);
  return gpu::context::admit_drawing(
      gpu.get(), budget::MemoryBudget::given_or_available(request.memory), {image, image, 0}, *bytes,
      fmt::format("A preview of {} x {} pixels", request.settings.width, request.settings.height));
}

// Adapts the compose library to the RenderEngine interface that the jobs call. It has no fields:
// renderer, scene and settings come in with each call, so the single instance from compose_engine
// can be shared by the jobs and the preview workers.
class ComposeEngine final : public RenderEngine {
 public:
  ComposeResult<RendererHandle> make_renderer(const GpuHandle& gpu) const override {
    // The handle is dereferenced just below, so a missing device has to become an error here.
    if (!gpu) return fail(cp::ComposeError::gpu("no GPU device"));
    auto made = cp::OfflineRenderer::create(*gpu, cp::kBatchCapacity);
    if (!made) return fail(std::move(made.error()));
    return RendererHandle(std::move(*made));
  }
  ComposeResult<SharedPrepared> prepare_scene(const DatasetHandle& dataset, const cp::Composition& composition,
                                              const cp::render::Stage& stage,
                                              const PositionsHandle& layout,
                                              const budget::SharedBudget& memory) const override {
    auto scene =
        cp::render::prepare_scene(dataset, composition, stage, layout, budget::MemoryBudget::given_or_available(memory));
    if (!scene) return fail(std::move(scene.error()));
    // The finished scene moves into a shared const object, so its holders read one scene without
    // copying it.
    return SharedPrepared(std::make_shared<const cp::PreparedScene>(std::move(*scene)));
  }
  ComposeResult<std::uint64_t> preview_memory(const RendererHandle& renderer, const cp::PreparedScene& scene,
                                              const cp::FrameState& frame,
                                              const cp::RenderSettings& settings) const override {
    auto bytes = cp::frame_memory(*renderer, scene, frame, settings);
    if (!bytes) return fail(std::move(bytes.error()));
    // The returned pixels are counted on top of what the frame itself needs: 8,294,400 bytes more
    // at 1920 x 1080.
    return *bytes + image_bytes(settings);
  }
  ComposeResult<PreviewPixels> render_preview(const RendererHandle& renderer, const cp::PreparedScene& scene,
                                              const cp::FrameState& frame, const cp::RenderSettings& settings,
                                              const cp::RenderHooks& hooks) const override {
    auto out = cp::render::render_to_rgba(*renderer, scene, frame, settings, hooks);
    if (!out) return fail(std::move(out.error()));
    // The pixels are moved, since a copy would briefly need the image's memory twice.
    return PreviewPixels{std::move(out->first), out->second};
  }
  ComposeResult<cp::FilmReport> render_frames(const RendererHandle& renderer, const cp::PreparedScene& scene,
                                              const cp::Composition& composition, const cp::RenderSettings& settings,
                                              const store::output::Output& folder,
                                              const cp::FilmHooks& hooks) const override {
    // Report and error pass through unchanged, so job_error still sees the engine's own kind,
    // Cancelled included.
    return cp::video::render_frames(*renderer, scene, composition, settings, folder, hooks);
  }
  ComposeResult<cp::RenderReport> render_image(const RendererHandle& renderer, const cp::PreparedScene& scene,
                                               const cp::Composition& composition, double time,
                                               const cp::RenderSettings& settings, const store::output::Output& png,
                                               const cp::RenderHooks& hooks) const override {
    return cp::job::render_image(*renderer, scene, composition, time, settings, png.place(), hooks);
  }
};

// The film and the still both take their settings from here, so they follow the composition's
// output quality and size in the same way.
cp::RenderSettings output_settings(const cp::Composition& c) {
  return cp::settings_for(c.output.quality, c.output.width, c.output.height);
}

}  // namespace

// The engine is made on the first call and shared from then on. C++ runs the initialiser of a
// local static once, even when several threads make the first call together.
EngineHandle compose_engine() {
  static const EngineHandle engine = std::make_shared<const ComposeEngine>();
  return engine;
}

// Groups the digits in threes with thin spaces (U+2009). A space goes before digit i when the
// count of digits left divides by three, so 1234567 gets one before the 2 and one before the 5.
// The i > 0 test keeps 123456 from starting with a space.
std::string count_text(std::uint64_t n) {
  const std::string digits = std::to_string(n);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += "\u2009";
    out += digits[i];
  }
  return out;
}

// Rounds to whole seconds before choosing the unit, so 59.6 reads "1 min 00 s" and not "60 s".
// From one hour on the seconds are cut off: 3725 reads "1 h 02 min".
std::string format_duration(double seconds) {
  const double rounded = std::round(seconds);
  std::uint64_t s = 0;
  // As a double this literal is 2^64, the first value that no longer fits. Converting it, or
  // infinity, to an integer is undefined behaviour, so it is capped before the cast. NaN and
  // negative values fail both tests and leave 0.
  if (rounded >= 18446744073709551615.0) {
    s = UINT64_MAX;
  } else if (rounded > 0.0) {
    s = static_cast<std::uint64_t>(rounded);
  }
  if (s <= 59) return fmt::format("{} s", s);
  if (s <= 3599) return fmt::format("{} min {:02} s", s / 60, s % 60);
  return fmt::format("{} h {:02} min", s / 3600, (s % 3600) / 60);
}

void film_progress(const JobHandle& job, const cp::FilmProgress& p) {
  set_share(job, p.fraction);
  if (p.finished) {
    analysis::progress::set_detail(job, "finishing the video");
    return;
  }
  // done + 1 names the frame in work. The minimum stops the text at the last one: with 240 of 240
  // done it reads "frame 240 of 240", not 241.
  std::string detail = fmt::format("frame {} of {}", count_text(std::min(p.done + 1, p.total)), count_text(p.total));
  if (p.eta_seconds) detail += fmt::format(" · {} left", format_duration(*p.eta_seconds));
  analysis::progress::set_detail(job, std::move(detail));
}

// Makes a renderer for this job, ties the job to the engine's hooks and turns the report into the
// closing update. The engine, scene, composition and folder are dereferenced untested, so the
// input must have them set.
DatasetResult<JobMessage> render_video(const RenderVideoInput& input, const JobHandle& job) {
  start_rendering(job);
  auto renderer = input.engine->make_renderer(input.gpu);
  if (!renderer) return fail(job_error(renderer.error()));
  cp::FilmHooks hooks;
  hooks.writer = std::string(kWriterProgram);
  hooks.memory = input.memory;
  hooks.cancelled = cancel_test(job);
  hooks.commit = commit_test(job);
  // This refers to the caller's job instead of copying it, so the hooks must not be used after
  // this function returns.
  hooks.progress = [&job](const cp::FilmProgress& p) { film_progress(job, p); };
  auto report = input.engine->render_frames(*renderer, *input.scene, *input.composition,
                                            output_settings(*input.composition), *input.folder, hooks);
  if (!report) return fail(job_error(report.error()));
  const cp::FilmReport& r = *report;
  // Empty unless frames were carried over: resumed = 12 gives " (12 reused)".
  const std::string reused = r.resumed != 0 ? fmt::format(" ({} reused)", count_text(r.resumed)) : "";
  RenderUpdate done{1.0f, true, input.folder->path().string(),
                    fmt::format("{}, {}×{}, {} frames{}, {}", cp::format_label(input.composition->output.format),
                                r.size[0], r.size[1], count_text(r.frames), reused,
                                format_duration(r.render_ms / 1000.0))};
  return JobMessage{msg::RenderProgress{std::move(done)}};
}

// Renders one frame at the composition's own time. The steps are those of render_video, but the
// progress hook gets a bare share, so no detail text is set along the way.
DatasetResult<JobMessage> render_image(const RenderImageInput& input, const JobHandle& job) {
  start_rendering(job);
  auto renderer = input.engine->make_renderer(input.gpu);
  if (!renderer) return fail(job_error(renderer.error()));
  const cp::Composition& c = *input.composition;
  cp::RenderHooks hooks;
  hooks.cancel = cancel_test(job);
  hooks.commit = commit_test(job);
  hooks.progress = [&job](float share) { set_share(job, share); };
  hooks.memory = input.memory;
  auto report = input.engine->render_image(*renderer, *input.scene, c, c.time, output_settings(c), *input.png, hooks);
  if (!report) return fail(job_error(report.error()));
  const cp::RenderReport& r = *report;
  // A tiled still counts each node and edge once in every tile it reaches, so more than the
  // graph holds: the summary says over how many tiles the counts run.
  const std::string tiles = r.tiles > 1 ? fmt::format(" over {} tiles", r.tiles) : std::string();
  RenderUpdate done{1.0f, true, input.png->path().string(),
                    fmt::format("{}×{}, {} nodes, {} edges{}, {} s", r.size[0], r.size[1], count_text(r.nodes_drawn),
                                count_text(r.edges_drawn), tiles, format::fixed(r.render_ms / 1000.0, 1))};
  return JobMessage{msg::RenderProgress{std::move(done)}};
}

// A failed preparation is not a failed job: it returns RenderPrepared with the key, a null scene
// and the engine's text, so the receiver can match the failure to what it asked for. On success
// the scene is set and the text is absent.
DatasetResult<JobMessage> prepare_render(const PrepareRenderInput& input, const JobHandle& job) {
  auto prepared = input.engine->prepare_scene(
      input.dataset, *input.composition,
      [&job](const std::string& stage) { analysis::progress::set_stage(job, stage); }, input.layout, input.memory);
  if (!prepared) return JobMessage{msg::RenderPrepared{input.key, nullptr, prepared.error().text()}};
  auto scene = std::make_shared<RenderScene>();
  scene->prepared = std::move(*prepared);
  return JobMessage{msg::RenderPrepared{input.key, std::move(scene), std::nullopt}};
}

std::string_view kind_text(PreviewKind kind) { return kind == PreviewKind::Check ? "Check" : "Draft"; }

// invalidate has to run before the members are replaced, because afterwards this object no longer
// reaches the old channel and counter. The self-test keeps an assignment to itself from
// invalidating requests that it should keep.
PreviewWorker& PreviewWorker::operator=(PreviewWorker&& other) noexcept {
  if (this != &other) {
    invalidate();
    requests_ = std::move(other.requests_);
    counter_ = std::move(other.counter_);
  }
  return *this;
}

std::uint64_t PreviewWorker::request(PreviewRequest request) {
  // The counter goes up before the request is sent. In the other order the worker could receive
  // the request while the counter still held the old number, and skip it as outdated. The new
  // value also cancels a preview in work, whose cancel hook compares with this counter.
  const std::uint64_t number = counter_->fetch_add(1) + 1;
  request.number = number;
  requests_.send(std::move(request));
  return number;
}

// The body of the preview thread: it waits for a request, draws it and sends the result as a
// PreviewItem. It ends when the channel yields no request or a send reports failure. Requests that
// are no longer current get no answer.
void preview_worker(Receiver<PreviewRequest> requests, std::shared_ptr<const std::atomic<std::uint64_t>> counter,
                    JobSender sender, EngineHandle engine, GpuHandle gpu, PreviewKind kind) {
  // One renderer serves all requests and is made when the first current one arrives. After a
  // failed attempt made stays false, so the next request tries again.
  RendererHandle renderer;
  bool made = false;
  for (;;) {
    std::optional<PreviewRequest> request = receive_newest(requests, [](PreviewRequest&&) {});
    if (!request) return;
    const std::uint64_t number = request->number;
    // The counter may have moved on since the request was sent; testing here avoids admitting
    // memory for a drawing that would be cancelled at once.
    if (number != counter->load()) continue;
    // A failure answers the request, so the pane that asked stops waiting for it.
    const auto failed = [&](const std::string& text) {
      auto frame = std::make_shared<PreviewFrame>();
      frame->number = number;
      frame->frame_key = request->frame_key;
      frame->epoch = request->epoch;
      frame->kind = kind;
      frame->error = "preview: " + text;
      return sender.send(JobMessage{msg::PreviewItem{std::move(frame)}});
    };
    bool delivered = true;
    if (!made) {
      auto created = engine->make_renderer(gpu);
      if (!created) {
        if (!failed(created.error().text())) return;
        continue;
      }
      renderer = std::move(*created);
      made = true;
    }
    // Admission is made anew for each request, so a preview that does not fit is answered with an
    // error and a later, smaller one can still succeed.
    auto admitted = admit_preview(*engine, renderer, gpu, *request);
    if (!admitted) {
      if (!failed(admitted.error().text())) return;
      continue;
    }
    cp::RenderHooks hooks;
    // With number 7 being drawn, request 8 makes this true the next time the engine asks.
    hooks.cancel = [&counter, number] { return counter->load() != number; };
    auto pixels = engine->render_preview(renderer, *request->scene, request->frame, request->settings, hooks);
    if (pixels) {
      // The frame keeps what its image and its texture hold; the drawing's share is done.
      const std::uint64_t image = image_bytes(request->settings);
      // On host memory the texture counts as a second image: a 1000 x 500 preview keeps 2,000,000
      // bytes, or 4,000,000 there. The minimum with the amount already held means this never asks
      // for more than was admitted.
      const bool host_gpu = gpu && gpu::context::host_memory(*gpu);
      (void)admitted->held.grow_to(std::min(admitted->held.bytes(), host_gpu ? 2 * image : image), "a preview");
      auto frame = std::make_shared<PreviewFrame>();
      frame->width = request->settings.width;
      frame->height = request->settings.height;
      frame->rgba = std::move(pixels->rgba);
      frame->stats = pixels->stats;
      frame->center = request->frame.center;
      frame->zoom = request->frame.zoom;
      frame->reference = request->reference;
      frame->number = number;
      frame->frame_key = request->frame_key;
      frame->epoch = request->epoch;
      frame->time = request->frame.time;
      frame->supersample = request->settings.supersample;
      frame->quality = request->quality;
      frame->kind = kind;
      // The reservation moves into the frame, so it lasts as long as someone holds the frame.
      frame->held = std::make_shared<const budget::Reservation>(std::move(admitted->held));
      delivered = sender.send(JobMessage{msg::PreviewItem{std::move(frame)}});
    } else if (pixels.error().kind() != cp::ComposeError::Kind::Cancelled) {
      // A cancelled drawing sends nothing and leaves delivered true, so the loop goes on to the
      // next request.
      delivered = failed(pixels.error().text());
    }
    if (!delivered) return;
  }
}

PreviewWorker spawn_preview_worker(JobList& list, JobSender sender, EngineHandle engine, GpuHandle gpu,
                                   PreviewKind kind) {
  auto [tx, rx] = make_channel<PreviewRequest>();
  auto counter = std::make_shared<std::atomic<std::uint64_t>>(0);
  // Copied before sender moves into the closure, because a failed start still has to be reported
  // from here.
  const JobSender notices = sender;
  auto started = start_worker(
      list, fmt::format("render-preview-{}", kind_text(kind)),
      [requests = std::make_shared<Receiver<PreviewRequest>>(std::move(rx)), counter, sender = std::move(sender),
       engine = std::move(engine), gpu = std::move(gpu), kind]() mutable {
        // The shared_ptr keeps the closure copyable whether or not the receiver is. The receiver
        // and the handles are moved out here, so the closure can do its work only once.
        preview_worker(std::move(*requests), counter, std::move(sender), std::move(engine), std::move(gpu), kind);
      });
  // Without its thread the pane shows no previews; the window says why, once.
  if (!started) notices.send(JobMessage{msg::Error{"preview: " + started.error().text()}});
  // The caller gets a PreviewWorker even if the thread did not start; its requests are then
  // numbered but never drawn.
  return PreviewWorker(std::move(tx), std::move(counter));
}

}  // namespace zorva::workbench::jobs
