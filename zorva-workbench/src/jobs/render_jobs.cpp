#include "zorva/workbench/jobs/render_jobs.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "zorva/base/format.h"
#include "zorva/render/spatial/scene_index.h"
#include "zorva/workbench/jobs/workers.h"

namespace zorva::workbench::jobs {

namespace {

// The engine's error as the job's: a cancellation stays one, every other kind carries
// the engine's sentence.
DatasetError job_error(const ComposeFailure& f) {
  if (f.kind == ComposeFailure::Kind::Cancelled) return DatasetError::cancelled();
  return DatasetError::other(f.sentence);
}

void start_rendering(const JobHandle& job) { analysis::progress::set_stage(job, "rendering", 1000, "\u2030"); }

// The share done as per mille, truncated (NaN and negative shares give 0); not clamped.
void set_share(const JobHandle& job, float share) { job.state->set_done(render::scene::progress_units(share)); }

CancelTest cancel_test(const JobHandle& job) {
  return [flag = job.cancel] { return flag && flag->load(); };
}

}  // namespace

std::string_view format_name(VideoFormat format) {
  static constexpr std::string_view kNames[] = {"H.264 (MP4)", "HEVC (MP4)", "ProRes 422 HQ (MOV)", "PNG frames"};
  return kNames[static_cast<std::size_t>(format)];
}

RenderSettings settings_for(Quality quality, std::uint32_t width, std::uint32_t height) {
  RenderSettings s;
  s.width = width;
  s.height = height;
  s.sample_edges = quality == Quality::Draft;
  s.supersample = static_cast<std::uint32_t>(quality) + 1;
  s.segments = quality == Quality::Draft ? 16 : 32;
  return s;
}

std::string count_text(std::uint64_t n) {
  const std::string digits = std::to_string(n);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += "\u2009";
    out += digits[i];
  }
  return out;
}

std::string format_duration(double seconds) {
  const double rounded = std::round(seconds);
  const auto s = rounded > 0.0 ? static_cast<std::uint64_t>(rounded) : 0;
  if (s <= 59) return fmt::format("{} s", s);
  if (s <= 3599) return fmt::format("{} min {:02} s", s / 60, s % 60);
  return fmt::format("{} h {:02} min", s / 3600, (s % 3600) / 60);
}

DatasetResult<JobMessage> render_video(const RenderVideoInput& input, const JobHandle& job) {
  start_rendering(job);
  const auto renderer = input.engine->make_renderer(input.gpu, kInstanceCapacity);
  const auto progress = [&job](const FrameProgress& p) {
    set_share(job, p.fraction);
    if (p.phase == 1) {
      analysis::progress::set_detail(job, "finishing the video");
      return;
    }
    std::string detail = fmt::format("frame {} of {}", count_text(std::min(p.index + 1, p.count)), count_text(p.count));
    if (p.remaining) detail += fmt::format(" · {} left", format_duration(*p.remaining));
    analysis::progress::set_detail(job, std::move(detail));
  };
  auto report = input.engine->render_frames(*renderer, input.scene, *input.composition, input.settings, input.folder,
                                            cancel_test(job), progress);
  if (!report) return fail(job_error(report.error()));
  const FilmReport& r = *report;
  const std::string reused = r.resumed != 0 ? fmt::format(" ({} reused)", count_text(r.resumed)) : "";
  RenderUpdate done{1.0f, true, input.folder.string(),
                    fmt::format("{}, {}×{}, {} frames{}, {}", format_name(r.format), r.width, r.height,
                                count_text(r.frames), reused, format_duration(r.render_ms / 1000.0))};
  return JobMessage{msg::RenderProgress{std::move(done)}};
}

DatasetResult<JobMessage> render_image(const RenderImageInput& input, const JobHandle& job) {
  start_rendering(job);
  const auto renderer = input.engine->make_renderer(input.gpu, kInstanceCapacity);
  const CompositionFacts facts = input.engine->facts(*input.composition);
  const RenderSettings settings = settings_for(facts.quality, facts.width, facts.height);
  auto report = input.engine->render_image(*renderer, input.scene, *input.composition, facts.time, settings, input.png,
                                           cancel_test(job), [&job](float share) { set_share(job, share); });
  if (!report) return fail(job_error(report.error()));
  const StillReport& r = *report;
  RenderUpdate done{1.0f, true, input.png.string(),
                    fmt::format("{}×{}, {} nodes, {} edges, {} s", r.width, r.height, count_text(r.nodes_drawn),
                                count_text(r.edges_drawn), format::fixed(r.render_ms / 1000.0, 1))};
  return JobMessage{msg::RenderProgress{std::move(done)}};
}

DatasetResult<JobMessage> prepare_render(const PrepareRenderInput& input, const JobHandle& job) {
  auto prepared = input.engine->prepare_scene(input.dataset, *input.composition, input.layout,
                                              [&job](std::string stage) {
                                                analysis::progress::set_stage(job, std::move(stage));
                                              });
  if (!prepared) return JobMessage{msg::RenderPrepared{input.key, nullptr, prepared.error().sentence}};
  auto scene = std::make_shared<RenderScene>();
  scene->prepared = std::move(*prepared);
  return JobMessage{msg::RenderPrepared{input.key, std::move(scene), std::nullopt}};
}

void preview_worker(Receiver<PreviewRequest> requests, std::shared_ptr<const std::atomic<std::uint64_t>> generation,
                    JobSender sender, EngineHandle engine, GpuHandle gpu, bool check) {
  std::shared_ptr<compose::OfflineRenderer> renderer;
  for (;;) {
    std::optional<PreviewRequest> request = receive_newest(requests, [](PreviewRequest&&) {});
    if (!request) return;
    const std::uint64_t wanted = request->generation;
    if (wanted != generation->load()) continue;
    if (!renderer) renderer = engine->make_renderer(gpu, kInstanceCapacity);
    auto frame = engine->render_preview(*renderer, request->scene, *request->frame, request->width, request->height,
                                        [&] { return generation->load() != wanted; });
    bool delivered = true;
    if (frame) {
      auto item = std::make_shared<PreviewFrame>();
      item->pixels = std::move(*frame);
      item->generation = wanted;
      item->width = request->width;
      item->height = request->height;
      item->check = check;
      item->context = std::move(request->context);
      delivered = sender.send(JobMessage{msg::PreviewItem{std::move(item)}});
    } else if (frame.error().kind != ComposeFailure::Kind::Cancelled) {
      delivered = sender.send(JobMessage{msg::Error{"preview: " + frame.error().sentence}});
    }
    if (!delivered) return;
  }
}

PreviewWorker start_preview_worker(JobList& list, JobSender sender, EngineHandle engine, GpuHandle gpu, bool check) {
  auto [tx, rx] = make_channel<PreviewRequest>();
  PreviewWorker worker{std::move(tx), std::make_shared<std::atomic<std::uint64_t>>(0)};
  start_worker(list, fmt::format("render-preview-{}", check ? "Check" : "Draft"),
               [requests = std::make_shared<Receiver<PreviewRequest>>(std::move(rx)), generation = worker.generation,
                sender = std::move(sender), engine = std::move(engine), gpu = std::move(gpu), check]() mutable {
                 preview_worker(std::move(*requests), generation, std::move(sender), std::move(engine),
                                std::move(gpu), check);
               });
  return worker;
}

}  // namespace zorva::workbench::jobs
