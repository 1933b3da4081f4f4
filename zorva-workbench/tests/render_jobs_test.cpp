// The render jobs and the preview worker over a fake composition engine: per-mille
// progress, the film's detail line, the summaries, cancellation, preparation errors, a
// throwing engine, and previews made stale before and while they render.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <stdexcept>

#include "zorva/workbench/jobs/render_jobs.h"

namespace zorva::compose {
struct Composition {
  int id = 0;
};
struct PreparedScene {
  int id = 0;
};
struct FrameParams {
  double time = 0.0;
};
class OfflineRenderer {
 public:
  int frames = 0;
};
}  // namespace zorva::compose

namespace zorva::workbench::jobs {
namespace {

using namespace std::chrono_literals;
using progress::JobPhase;

// An engine whose renders replay scripted progress reports and outcomes.
class FakeEngine final : public RenderEngine {
 public:
  CompositionFacts facts_value{1920, 1080, Quality::Ultra, VideoFormat::Frames, 2.5};
  std::vector<FrameProgress> film_reports;
  std::vector<float> still_shares;
  std::optional<ComposeFailure> failure;
  bool stop_when_cancelled = false;
  bool throws = false;
  FilmReport film{VideoFormat::Frames, 1920, 1080, 300, 120, 59'600.0};
  StillReport still{7680, 4320, 1'234'567, 1000, 12'345.0};
  mutable RenderSettings seen_settings;
  mutable double seen_time = -1;
  mutable std::vector<std::string> stages{"mapping style", "applying scope", "assigning lanes"};
  // Preview: blocks in render_preview until released, polling its stop test.
  mutable std::mutex m;
  mutable std::condition_variable cv;
  mutable bool hold = false;
  mutable std::vector<std::uint64_t> rendered;
  mutable int renderers = 0;
  mutable std::atomic<int> stopped{0};

  CompositionFacts facts(const compose::Composition&) const override { return facts_value; }
  std::shared_ptr<compose::OfflineRenderer> make_renderer(const GpuHandle&, std::uint64_t capacity) const override {
    EXPECT_EQ(capacity, 1'048'576u);
    std::lock_guard l(m);
    ++renderers;
    return std::make_shared<compose::OfflineRenderer>();
  }
  ComposeResult<SharedPrepared> prepare_scene(const DatasetHandle&, const compose::Composition&,
                                              const PositionsHandle& layout,
                                              const std::function<void(std::string)>& stage) const override {
    if (!layout) stage("reading layout");
    for (const auto& s : stages) stage(s);
    if (failure) return fail(*failure);
    return std::make_shared<const compose::PreparedScene>();
  }
  ComposeResult<PreviewPixels> render_preview(compose::OfflineRenderer&, const SharedPrepared&,
                                              const compose::FrameParams& frame, std::uint32_t w, std::uint32_t h,
                                              const CancelTest& stop) const override {
    std::unique_lock l(m);
    while (hold) {
      if (stop()) {
        ++stopped;
        return fail(ComposeFailure{ComposeFailure::Kind::Cancelled, "cancelled"});
      }
      cv.wait_for(l, 1ms);
    }
    rendered.push_back(static_cast<std::uint64_t>(frame.time));
    if (failure) return fail(*failure);
    return PreviewPixels{std::vector<std::uint8_t>(std::size_t{w} * h * 4, 7), std::string("report")};
  }
  ComposeResult<FilmReport> render_frames(compose::OfflineRenderer&, const SharedPrepared&, const compose::Composition&,
                                          const RenderSettings& settings, const std::filesystem::path&,
                                          const CancelTest& cancel,
                                          const std::function<void(const FrameProgress&)>& sink) const override {
    seen_settings = settings;
    if (throws) throw std::runtime_error("device lost");
    for (const auto& p : film_reports) {
      if (stop_when_cancelled && cancel()) return fail(ComposeFailure{ComposeFailure::Kind::Cancelled, "cancelled"});
      sink(p);
    }
    if (failure) return fail(*failure);
    return film;
  }
  ComposeResult<StillReport> render_image(compose::OfflineRenderer&, const SharedPrepared&, const compose::Composition&,
                                          double time, const RenderSettings& settings, const std::filesystem::path&,
                                          const CancelTest& cancel, const std::function<void(float)>& sink) const override {
    seen_settings = settings;
    seen_time = time;
    for (const float f : still_shares) {
      if (cancel()) return fail(ComposeFailure{ComposeFailure::Kind::Cancelled, "cancelled"});
      sink(f);
    }
    if (failure) return fail(*failure);
    return still;
  }
};

struct Rig {
  std::shared_ptr<FakeEngine> engine = std::make_shared<FakeEngine>();
  SharedComposition composition = std::make_shared<compose::Composition>();
  JobHandle job = JobHandle::make("Render video");
};

TEST(RenderTexts, CountsDurationsAndSettings) {
  EXPECT_EQ(count_text(0), "0");
  EXPECT_EQ(count_text(999), "999");
  EXPECT_EQ(count_text(1000), "1\u2009000");
  EXPECT_EQ(count_text(1234567), "1\u2009234\u2009567");
  const std::pair<double, const char*> durations[] = {
      {59.4, "59 s"}, {59.6, "1 min 00 s"}, {3600, "1 h 00 min"}, {-5, "0 s"}, {3599.4, "59 min 59 s"}, {7322, "2 h 02 min"}};
  for (const auto& [s, text] : durations) EXPECT_EQ(format_duration(s), text) << s;

  const RenderSettings draft = settings_for(Quality::Draft, 640, 480);
  EXPECT_TRUE(draft.sample_edges);
  EXPECT_EQ(draft.supersample, 1u);
  EXPECT_EQ(draft.segments, 16u);
  const RenderSettings ultra = settings_for(Quality::Ultra, 7680, 4320);
  EXPECT_FALSE(ultra.sample_edges);
  EXPECT_EQ(ultra.supersample, 4u);
  EXPECT_EQ(ultra.segments, 32u);
  EXPECT_EQ(ultra.width, 7680u);
  EXPECT_EQ(settings_for(Quality::Standard, 1, 1).supersample, 2u);
  EXPECT_EQ(ultra.edge_budget, 1'500'000u);
  EXPECT_EQ(ultra.batch, 1'048'576u);
  EXPECT_EQ(ultra.max_tile, 4096u);
}

TEST(RenderJobs, FilmReportsPerMilleAndFramesAndSummary) {
  Rig r;
  // Each report is checked as the sink leaves it: (done, detail).
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    FrameProgress report;
    std::uint64_t done;
    std::string detail;
  };
  const std::vector<Case> cases = {
      {{0.4567f, 0, 136, 300, std::nullopt}, 456, "frame 137 of 300"},
      {{1.0f, 0, 299, 300, 59.6}, 1000, "frame 300 of 300 · 1 min 00 s left"},
      {{nan, 0, 400, 300, std::nullopt}, 0, "frame 300 of 300"},
      {{-1.0f, 0, 1499, 2000, 3600.0}, 0, "frame 1\u2009500 of 2\u2009000 · 1 h 00 min left"},
      {{0.99f, 1, 0, 300, std::nullopt}, 990, "finishing the video"},
  };
  for (const auto& c : cases) {
    r.engine->film_reports = {c.report};
    RenderVideoInput input{r.engine, r.composition, settings_for(Quality::High, 1920, 1080), "/frames", nullptr,
                           std::make_shared<compose::PreparedScene>()};
    auto out = render_video(input, r.job);
    ASSERT_TRUE(out);
    const auto snap = r.job.state->snapshot();
    EXPECT_EQ(snap.done, c.done);
    EXPECT_EQ(snap.total, 1000u);
    EXPECT_EQ(snap.unit, "\u2030");
    EXPECT_EQ(snap.stage, "rendering");
    EXPECT_EQ(snap.detail, c.detail);
    EXPECT_EQ(r.engine->seen_settings, input.settings);
  }
  RenderVideoInput input{r.engine, r.composition, settings_for(Quality::High, 1920, 1080), "/frames", nullptr, nullptr};
  auto out = render_video(input, r.job);
  ASSERT_TRUE(out);
  const auto& done = std::get<msg::RenderProgress>(*out).update;
  EXPECT_TRUE(done.finished);
  EXPECT_EQ(done.output, "/frames");
  EXPECT_EQ(done.summary, "PNG frames, 1920×1080, 300 frames (120 reused), 1 min 00 s");
  r.engine->film.resumed = 0;
  r.engine->film.format = VideoFormat::H264;
  out = render_video(input, r.job);
  EXPECT_EQ(std::get<msg::RenderProgress>(*out).update.summary, "H.264 (MP4), 1920×1080, 300 frames, 1 min 00 s");
}

TEST(RenderJobs, StillUsesTheCompositionsQualityAndTime) {
  Rig r;
  r.engine->still_shares = {0.25f, 0.5f};
  RenderImageInput input{r.engine, r.composition, "/out/still.png", nullptr, nullptr};
  auto out = render_image(input, r.job);
  ASSERT_TRUE(out);
  EXPECT_EQ(r.engine->seen_settings, settings_for(Quality::Ultra, 1920, 1080));
  EXPECT_EQ(r.engine->seen_time, 2.5);
  EXPECT_EQ(r.job.state->snapshot().done, 500u);
  EXPECT_FALSE(r.job.state->snapshot().detail);
  const auto& done = std::get<msg::RenderProgress>(*out).update;
  EXPECT_EQ(done.output, "/out/still.png");
  EXPECT_EQ(done.summary, "7680×4320, 1\u2009234\u2009567 nodes, 1\u2009000 edges, 12.3 s");
}

TEST(RenderJobs, CancelledFailedAndThrowingRendersThroughTheJobList) {
  auto results = make_channel<JobMessage>();
  auto& tx = results.first;
  auto& rx = results.second;
  JobList list(tx);
  Rig r;
  r.engine->film_reports.assign(3, FrameProgress{0.5f, 0, 0, 3, std::nullopt});
  r.engine->stop_when_cancelled = true;
  RenderVideoInput input{r.engine, r.composition, {}, "/frames", nullptr, nullptr};

  struct Case {
    const char* name;
    std::function<void()> arrange;
    bool cancel;
    JobPhase phase;
    std::optional<std::string> error;
  };
  const std::vector<Case> cases = {
      {"cancelled", [] {}, true, JobPhase::Cancelled, std::nullopt},
      {"format", [&] { r.engine->failure = ComposeFailure{ComposeFailure::Kind::Format, "hevc needs the macOS video encoder; choose PNG frames"}; },
       false, JobPhase::Failed, "Render video: hevc needs the macOS video encoder; choose PNG frames"},
      {"throws", [&] { r.engine->throws = true; }, false, JobPhase::Failed, std::nullopt},
  };
  for (const auto& c : cases) {
    c.arrange();
    std::shared_ptr<std::atomic<bool>> gate = std::make_shared<std::atomic<bool>>(false);
    auto h = spawn(list, "Render video", [&, cancel = c.cancel](const JobHandle& job, const JobSender&) {
      if (cancel) job.cancel->store(true);
      return render_video(input, job);
    }, HandBack{JobKind::RenderVideo, 0, {}});
    std::vector<JobMessage> got;
    while (true) {
      auto m = rx.receive_for(30s);
      ASSERT_TRUE(m) << c.name;
      got.push_back(std::move(*m));
      if (std::holds_alternative<msg::JobEnded>(got.back())) break;
    }
    EXPECT_EQ(h.state->snapshot().phase, c.phase) << c.name;
    EXPECT_FALSE(std::any_of(got.begin(), got.end(),
                             [](const JobMessage& m) { return std::holds_alternative<msg::RenderProgress>(m); }))
        << c.name;
    const auto error = std::find_if(got.begin(), got.end(), [](const JobMessage& m) { return std::holds_alternative<msg::Error>(m); });
    if (c.phase == JobPhase::Cancelled) {
      EXPECT_EQ(error, got.end()) << c.name;
    }
    if (c.error) {
      ASSERT_NE(error, got.end());
      EXPECT_EQ(std::get<msg::Error>(*error).text, *c.error);
    }
    if (c.phase == JobPhase::Failed) {
      EXPECT_NE(error, got.end()) << c.name;
    }
    EXPECT_TRUE(std::holds_alternative<msg::Abandoned>(got[got.size() - 2])) << c.name;
  }
}

TEST(RenderJobs, PreparationNeverFailsAndReportsTheEnginesStages) {
  Rig r;
  PrepareRenderInput input{r.engine, r.composition, nullptr, nullptr, 42};
  auto out = prepare_render(input, r.job);
  ASSERT_TRUE(out);
  const auto& ok = std::get<msg::RenderPrepared>(*out);
  EXPECT_EQ(ok.key, 42u);
  ASSERT_TRUE(ok.scene);
  EXPECT_TRUE(ok.scene->prepared);
  EXPECT_FALSE(ok.error);
  EXPECT_EQ(r.job.state->snapshot().stage, "assigning lanes");

  r.engine->failure = ComposeFailure{ComposeFailure::Kind::Dependency, "the composition belongs to another version of this dataset"};
  out = prepare_render(input, r.job);
  ASSERT_TRUE(out);
  const auto& refused = std::get<msg::RenderPrepared>(*out);
  EXPECT_FALSE(refused.scene);
  EXPECT_EQ(refused.error, "the composition belongs to another version of this dataset");
}

// Preview requests: the newest waiting one is rendered; a stale one is dropped before
// or while rendering; a failure is reported; the renderer is made once.
TEST(PreviewWorker, RendersTheNewestCurrentRequestOnly) {
  auto results = make_channel<JobMessage>();
  auto& tx = results.first;
  auto& rx = results.second;
  JobList list(tx);
  auto engine = std::make_shared<FakeEngine>();
  PreviewWorker worker = start_preview_worker(list, tx, engine, nullptr, true);
  const auto request = [&](double time, std::uint64_t generation) {
    PreviewRequest p;
    p.scene = std::make_shared<compose::PreparedScene>();
    p.generation = generation;
    p.width = 4;
    p.height = 2;
    p.frame = std::make_shared<compose::FrameParams>(compose::FrameParams{time});
    p.context = std::string("ctx") + std::to_string(static_cast<int>(time));
    return p;
  };
  const auto next_message = [&]() {
    auto m = rx.receive_for(30s);
    EXPECT_TRUE(m);
    return m ? std::move(*m) : JobMessage{msg::JobEnded{}};
  };

  // Held in the first frame while four more queue: only the newest of them follows.
  {
    std::lock_guard l(engine->m);
    engine->hold = true;
  }
  worker.requests.send(request(1, 0));
  while (engine->renderers == 0) std::this_thread::sleep_for(1ms);
  for (double t : {2.0, 3.0, 4.0, 5.0}) worker.requests.send(request(t, 0));
  {
    std::lock_guard l(engine->m);
    engine->hold = false;
  }
  engine->cv.notify_all();
  auto first = next_message();
  auto second = next_message();
  ASSERT_TRUE(std::holds_alternative<msg::PreviewItem>(first));
  ASSERT_TRUE(std::holds_alternative<msg::PreviewItem>(second));
  const auto& frame = *std::get<msg::PreviewItem>(second).frame;
  EXPECT_EQ(frame.pixels.rgba.size(), 32u);
  EXPECT_TRUE(frame.check);
  EXPECT_EQ(std::any_cast<std::string>(frame.context), "ctx5");
  EXPECT_EQ(engine->rendered, (std::vector<std::uint64_t>{1, 5}));

  // Made stale while rendering: stops, nothing is sent; stale before: never rendered.
  {
    std::lock_guard l(engine->m);
    engine->hold = true;
  }
  worker.requests.send(request(6, 0));
  std::this_thread::sleep_for(20ms);
  worker.generation->store(1);
  while (engine->stopped == 0) std::this_thread::sleep_for(1ms);
  worker.requests.send(request(7, 0));  // stale on arrival
  {
    std::lock_guard l(engine->m);
    engine->hold = false;
  }
  engine->failure = ComposeFailure{ComposeFailure::Kind::Gpu, "device lost"};
  worker.requests.send(request(8, 1));
  auto third = next_message();
  ASSERT_TRUE(std::holds_alternative<msg::Error>(third));
  EXPECT_EQ(std::get<msg::Error>(third).text, "preview: device lost");
  EXPECT_EQ(engine->rendered, (std::vector<std::uint64_t>{1, 5, 8}));
  EXPECT_EQ(engine->renderers, 1);
  EXPECT_EQ(rx.pending(), 0u);
}

}  // namespace
}  // namespace zorva::workbench::jobs
