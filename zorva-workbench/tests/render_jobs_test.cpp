// The render jobs and the preview worker over a fake composition engine: per-mille
// progress, the film's detail line, the summaries, cancellation, preparation errors, a
// throwing engine, and previews made stale before and while they render.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

#include "fake_render_engine.h"
#include "zorva/testkit/gate.h"
#include "zorva/core/progress.h"
#include "zorva/store/output.h"
#include "zorva/testkit/temp_dir.h"

namespace zorva::workbench::jobs {
namespace {

using namespace std::chrono_literals;
using progress::JobPhase;
namespace cp = compose;

using testing::FakeEngine;
using testkit::wait_until;

// One composition serves both the film and the still tests. The size is left at its default, and
// the time of 2.5 is what the still test expects the engine to receive.
cp::Composition ultra_film() {
  cp::Composition c;
  c.output.quality = cp::Quality::Ultra;
  c.output.format = cp::VideoFormat::Frames;
  c.time = 2.5;
  return c;
}

// Where the rig's renders go, checked as the window checks them.
CheckedOutput checked(const std::filesystem::path& path, store::output::Writes writes) {
  auto out = store::output::check({path, writes});
  EXPECT_TRUE(out) << out.error().text("render");
  return out ? std::make_shared<const store::output::Output>(std::move(*out)) : nullptr;
}

// Members are initialised from top to bottom, so `dir` has to come before `frames` and `still`,
// whose initialisers call dir.path(). It is also destroyed after them.
struct Rig {
  testkit::TempDir dir{"zorva-render-jobs"};
  CheckedOutput frames = checked(dir.path() / "frames", store::output::Writes::Folder);
  CheckedOutput still = checked(dir.path() / "still.png", store::output::Writes::File);
  std::shared_ptr<FakeEngine> engine = std::make_shared<FakeEngine>();
  SharedComposition composition = std::make_shared<const cp::Composition>(ultra_film());
  SharedPrepared scene = std::make_shared<const cp::PreparedScene>();
  JobHandle job = JobHandle::make("Render video");
};

// Counts are grouped in threes with a thin space. Durations are rounded to whole seconds before
// they are split, so 59.6 becomes 60 and then 1 min 00 s, while 3599.4 stays below the hour. From
// an hour up the seconds are dropped: 7322 is 2 h 2 min 2 s. Negative and NaN values read as zero,
// and 1e300 is held at 2^64 - 1 seconds, which is 5124095576030431 hours and 15 seconds.
TEST(RenderTexts, CountsAndDurations) {
  EXPECT_EQ(count_text(0), "0");
  EXPECT_EQ(count_text(999), "999");
  EXPECT_EQ(count_text(1000), "1\u2009000");
  EXPECT_EQ(count_text(1234567), "1\u2009234\u2009567");
  const std::pair<double, const char*> durations[] = {
      {59.4, "59 s"},          {59.6, "1 min 00 s"},   {3600, "1 h 00 min"},
      {-5, "0 s"},             {3599.4, "59 min 59 s"}, {7322, "2 h 02 min"},
      {3725, "1 h 02 min"},    {std::numeric_limits<double>::quiet_NaN(), "0 s"},
      {1e300, "5124095576030431 h 00 min"}};
  for (const auto& [s, text] : durations) EXPECT_EQ(format_duration(s), text) << s;
}

TEST(RenderJobs, FilmReportsPerMilleAndFramesAndSummary) {
  Rig r;
  // Each report is checked as the sink leaves it: (done, detail).
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    cp::FilmProgress report;  // eta, done, total, reused, fraction, finished
    std::uint64_t done;
    std::string detail;
  };
  // The fraction is cut, not rounded, to per mille: 0.4567 gives 456. NaN and negative fractions
  // give 0. The frame named is the one being drawn, so 136 done reads as frame 137, held at the
  // total when 400 of 300 are reported. Once `finished` is set, a fixed text replaces the counts.
  const std::vector<Case> cases = {
      {{std::nullopt, 136, 300, 0, 0.4567f, false}, 456, "frame 137 of 300"},
      {{59.6, 299, 300, 0, 1.0f, false}, 1000, "frame 300 of 300 · 1 min 00 s left"},
      {{std::nullopt, 400, 300, 0, nan, false}, 0, "frame 300 of 300"},
      {{3600.0, 1499, 2000, 0, -1.0f, false}, 0, "frame 1\u2009500 of 2\u2009000 · 1 h 00 min left"},
      {{std::nullopt, 300, 300, 0, 0.99f, true}, 990, "finishing the video"},
  };
  RenderVideoInput input{r.engine, r.composition, r.frames, nullptr, r.scene};
  for (const auto& c : cases) {
    r.engine->film_reports = {c.report};
    auto out = render_video(input, r.job);
    ASSERT_TRUE(out);
    const auto snap = r.job.state->snapshot();
    EXPECT_EQ(snap.done, c.done);
    EXPECT_EQ(snap.total, 1000u);
    EXPECT_EQ(snap.unit, "\u2030");
    EXPECT_EQ(snap.stage, "rendering");
    EXPECT_EQ(snap.detail, c.detail);
  }
  // The output quality decides the settings: ultra, 1920x1080 by default.
  EXPECT_EQ(r.engine->seen_settings, cp::settings_for(cp::Quality::Ultra, 1920, 1080));
  // The summary is built from the engine's film result and not from the progress reports: those
  // said nothing was reused, yet 120 frames are named here. `done` refers into `out`, so it must
  // not be read after `out` is assigned again.
  auto out = render_video(input, r.job);
  ASSERT_TRUE(out);
  const auto& done = std::get<msg::RenderProgress>(*out).update;
  EXPECT_TRUE(done.finished);
  EXPECT_EQ(done.output, (r.dir.path() / "frames").string());
  EXPECT_EQ(done.summary, "PNG frames, 1920×1080, 300 frames (120 reused), 1 min 00 s");
  // With nothing resumed, the bracketed count drops out of the summary. The format is changed on a
  // fresh composition because the shared one is const.
  r.engine->film.resumed = 0;
  auto h264 = ultra_film();
  h264.output.format = cp::VideoFormat::H264;
  input.composition = std::make_shared<const cp::Composition>(h264);
  out = render_video(input, r.job);
  EXPECT_EQ(std::get<msg::RenderProgress>(*out).update.summary, "H.264 (MP4), 1920×1080, 300 frames, 1 min 00 s");
}

TEST(RenderJobs, StillUsesTheCompositionsQualityAndTime) {
  Rig r;
  r.engine->still_shares = {0.25f, 0.5f};
  RenderImageInput input{r.engine, r.composition, r.still, nullptr, r.scene};
  auto out = render_image(input, r.job);
  ASSERT_TRUE(out);
  EXPECT_EQ(r.engine->seen_settings, cp::settings_for(cp::Quality::Ultra, 1920, 1080));
  EXPECT_EQ(r.engine->seen_time, 2.5);
  EXPECT_EQ(r.job.state->snapshot().done, 500u);
  EXPECT_FALSE(r.job.state->snapshot().detail);
  const auto& done = std::get<msg::RenderProgress>(*out).update;
  EXPECT_EQ(done.output, (r.dir.path() / "still.png").string());
  // Size, counts and time come from the engine's still result, which is why 7680×4320 stands here
  // although the settings asked for 1920×1080.
  EXPECT_EQ(done.summary, "7680×4320, 1\u2009234\u2009567 nodes, 1\u2009000 edges, 12.3 s");
  // Drawn in tiles, each counts what it reaches: the summary says the counts run over them.
  r.engine->still.tiles = 4;
  out = render_image(input, r.job);
  ASSERT_TRUE(out);
  EXPECT_EQ(std::get<msg::RenderProgress>(*out).update.summary,
            "7680×4320, 1\u2009234\u2009567 nodes, 1\u2009000 edges over 4 tiles, 12.3 s");
}

TEST(RenderJobs, CancelledFailedAndThrowingRendersThroughTheJobList) {
  auto results = make_channel<JobMessage>();
  auto& tx = results.first;
  auto& rx = results.second;
  JobList list(tx);
  Rig r;
  r.engine->film_reports.assign(3, cp::FilmProgress{std::nullopt, 0, 3, 0, 0.5f, false});
  r.engine->stop_when_cancelled = true;
  RenderVideoInput input{r.engine, r.composition, r.frames, nullptr, r.scene};

  struct Case {
    const char* name;
    std::function<void()> arrange;
    bool cancel;
    JobPhase phase;
    std::optional<std::string> error;
  };
  // The cases run in this order on one engine, and no step clears what an earlier `arrange` set:
  // the failure of "format" is still in place during "throws". Where no error text is given, the
  // wording is not compared, but a failed case must still send an error.
  const std::vector<Case> cases = {
      {"cancelled", [] {}, true, JobPhase::Cancelled, std::nullopt},
      {"format",
       [&] { r.engine->failure = cp::ComposeError::format("HEVC (MP4) needs the macOS video encoder; choose PNG frames"); },
       false, JobPhase::Failed, "Render video: HEVC (MP4) needs the macOS video encoder; choose PNG frames"},
      {"throws", [&] { r.engine->throws = true; }, false, JobPhase::Failed, std::nullopt},
  };
  for (const auto& c : cases) {
    c.arrange();
    auto h = spawn(
        list, "Render video",
        [&, cancel = c.cancel](const JobHandle& job, const JobSender&) {
          // Cancelled from inside the job, before the render starts, so the outcome does not
          // depend on how fast the test thread is.
          if (cancel) job.cancel->store(true);
          return render_video(input, job);
        },
        HandBack{JobKind::RenderVideo, 0, {}});
    // Reading up to JobEnded takes this job's messages off the channel, so the next case starts
    // with its own. The time limit turns a lost message into a failure instead of a hang.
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
    const auto error =
        std::find_if(got.begin(), got.end(), [](const JobMessage& m) { return std::holds_alternative<msg::Error>(m); });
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
    // The hand-back frees the workspace's busy state.
    EXPECT_TRUE(std::holds_alternative<msg::Abandoned>(got[got.size() - 2])) << c.name;
  }
}

TEST(RenderJobs, PreparationNeverFailsAndReportsTheEnginesStages) {
  Rig r;
  // An engine's refusal travels inside the RenderPrepared message: the job itself succeeds both
  // times and delivers either a scene or an error text. The key comes back as it was given. Unlike
  // the errors sent through the job list, this text has no job name in front.
  PrepareRenderInput input{r.engine, r.composition, nullptr, nullptr, 42};
  auto out = prepare_render(input, r.job);
  ASSERT_TRUE(out);
  const auto& ok = std::get<msg::RenderPrepared>(*out);
  EXPECT_EQ(ok.key, 42u);
  ASSERT_TRUE(ok.scene);
  EXPECT_TRUE(ok.scene->prepared);
  EXPECT_FALSE(ok.error);
  EXPECT_EQ(r.job.state->snapshot().stage, "assigning lanes");

  r.engine->failure = cp::ComposeError::dependency("the composition belongs to another version of this dataset");
  out = prepare_render(input, r.job);
  ASSERT_TRUE(out);
  const auto& refused = std::get<msg::RenderPrepared>(*out);
  EXPECT_FALSE(refused.scene);
  EXPECT_EQ(refused.error, "the composition belongs to another version of this dataset");
}

// Preview requests: the newest waiting one is rendered; a stale one is dropped before
// or while rendering; a failure is reported and the next request served; the renderer is
// made once; dropping the handle abandons the frame in progress and ends the thread.
TEST(PreviewWorker, RendersTheNewestCurrentRequestOnly) {
  auto results = make_channel<JobMessage>();
  auto& tx = results.first;
  auto& rx = results.second;
  JobList list(tx);
  auto engine = std::make_shared<FakeEngine>();
  std::optional<PreviewWorker> worker = spawn_preview_worker(list, tx, engine, nullptr, PreviewKind::Check);
  // Each request can be recognised in its answer: time 5 gives frame key 105. A picture of 4 by 2
  // pixels takes 32 bytes at four bytes a pixel.
  const auto request = [&](double time) {
    PreviewRequest p;
    p.scene = std::make_shared<const cp::PreparedScene>();
    p.settings.width = 4;
    p.settings.height = 2;
    p.frame.time = time;
    p.frame_key = static_cast<std::uint64_t>(time) + 100;
    p.epoch = 3;
    return p;
  };
  // On a timeout this records a failure and hands back JobEnded, so the caller's check for a
  // preview fails too instead of reading an empty optional.
  const auto next_message = [&]() {
    auto m = rx.receive_for(30s);
    EXPECT_TRUE(m);
    return m ? std::move(*m) : JobMessage{msg::JobEnded{}};
  };
  const auto hold = [&](bool on) { engine->set_hold(on); };

  // Held in the first frame while four more queue: the first is abandoned (its number is
  // no longer current), only the newest of the queued ones follows.
  hold(true);
  worker->request(request(1));
  ASSERT_TRUE(wait_until([&] { return engine->renderers > 0; }));
  std::uint64_t last = 0;
  for (double t : {2.0, 3.0, 4.0, 5.0}) last = worker->request(request(t));
  // The hold is lifted only after the first frame has stopped; lifted sooner, that frame could
  // finish and show up in `rendered`.
  ASSERT_TRUE(wait_until([&] { return engine->stopped > 0; }));
  hold(false);
  auto first = next_message();
  ASSERT_TRUE(std::holds_alternative<msg::PreviewItem>(first));
  const auto& frame = *std::get<msg::PreviewItem>(first).frame;
  EXPECT_EQ(frame.rgba.size(), 32u);
  EXPECT_EQ(frame.kind, PreviewKind::Check);
  EXPECT_EQ(frame.number, last);
  EXPECT_EQ(frame.frame_key, 105u);
  EXPECT_EQ(frame.epoch, 3u);
  EXPECT_EQ(frame.time, 5.0);
  EXPECT_EQ(engine->rendered, (std::vector<std::uint64_t>{5}));

  // Invalidated while rendering: stops, nothing is sent; a failure is reported and the
  // next request is served normally.
  hold(true);
  worker->request(request(6));
  // The frames entered so far are those of 1, 5 and 6, since 2 to 4 were replaced while they
  // waited. Waiting for the third entry makes sure that the invalidation meets a frame in
  // progress.
  ASSERT_TRUE(wait_until([&] { return engine->entered >= 3; }));
  worker->invalidate();
  ASSERT_TRUE(wait_until([&] { return engine->stopped >= 2; }));
  hold(false);
  engine->failure = cp::ComposeError::gpu("device lost");
  // Invalidating used up number 7, so this request is number 8 and its time is chosen to match.
  // The failure is cleared only after the answer has come, so that it hits this frame and not the
  // next.
  worker->request(request(8));
  auto second = next_message();
  ASSERT_TRUE(std::holds_alternative<msg::PreviewItem>(second));
  const auto& failed = *std::get<msg::PreviewItem>(second).frame;
  EXPECT_EQ(failed.error, "preview: device lost");
  EXPECT_EQ(failed.number, 8u) << "the failure answers its request";
  EXPECT_TRUE(failed.rgba.empty());
  engine->failure.reset();
  worker->request(request(9));
  ASSERT_TRUE(std::holds_alternative<msg::PreviewItem>(next_message()));
  EXPECT_EQ(engine->rendered, (std::vector<std::uint64_t>{5, 8, 9}));
  EXPECT_EQ(engine->renderers, 1);

  // Closing while a frame renders: the frame is abandoned and the thread ends, so the
  // list can join it.
  hold(true);
  worker->request(request(10));
  // The sixth entry, after 1, 5, 6, 8 and 9. The handle is dropped before the shutdown because
  // dropping it is what makes the thread end, and the shutdown waits for that thread. Only then
  // can the checks below rely on no further frame or message arriving.
  ASSERT_TRUE(wait_until([&] { return engine->entered >= 6; }));
  worker.reset();
  list.shutdown();
  EXPECT_EQ(engine->rendered, (std::vector<std::uint64_t>{5, 8, 9}));
  EXPECT_EQ(rx.pending(), 0u);
}

}  // namespace
}  // namespace zorva::workbench::jobs
