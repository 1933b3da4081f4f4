// The Render workspace over the composition engine on the test GPU: a composition made from
// the view is prepared, previewed (and the preview follows a change of look), checked at
// the output's size, rendered as a still that equals the command-line tool's byte for
// byte, and rendered as a film of PNG frames that a second run resumes.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "workbench_fixture.h"
#include "zorva/compose/job.h"
#include "zorva/store/dataset.h"
#include "zorva/testkit/gpu_fixture.h"
#include "zorva/testkit/process.h"
#include "zorva/workbench/state/render_workspace.h"
#include "zorva/workbench/state/tick.h"

namespace zorva::workbench::render_tab {
namespace {

namespace cp = compose;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

class RenderGpu : public testing::WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    state_->gpu = std::make_shared<const gpu::GpuContext>(testkit::shared_context());
    messages_before_ = testkit::shared_context().instance.validation_message_count();
  }
  void TearDown() override {
    WindowTest::TearDown();  // closes the window: the preview workers end and are joined
    const auto& ctx = testkit::shared_context();
    testkit::pin_driver_libraries();
    ASSERT_TRUE(ctx.queue.wait().has_value());
    EXPECT_EQ(ctx.instance.validation_message_count(), messages_before_) << "the validation layer complained";
    for (const std::string& e : gpu::context::take_errors(*ctx.events)) ADD_FAILURE() << "GPU error: " << e;
  }
  RenderTab& tab() { return state_->render_tab; }
  // What the tab shows and waits for, dropped: the next request is drawn afresh.
  void forget_frames() {
    tab().preview_frame.reset();
    tab().preview_pending.reset();
    tab().preview_requested.reset();
    tab().check_frame.reset();
    tab().check_pending.reset();
  }
  std::string last_notice() const { return state_->notices.empty() ? "" : state_->notices.back().text; }

  // Frames until `done`, handing arrived frames to the tab as the workspace does.
  template <class Done>
  void frames_until(Done done) {
    const auto limit = std::chrono::steady_clock::now() + 120s;
    while (!done()) {
      state::tick(*state_);
      take_frames(tab());
      watch_render_job(tab());
      if (std::chrono::steady_clock::now() > limit) {
        ADD_FAILURE() << "timed out; last notice: " << last_notice();
        return;
      }
      std::this_thread::sleep_for(2ms);
    }
  }
  // Opens the small bundle in the Render workspace with a small standard-quality output,
  // and prepares its scene.
  void open_prepared() {
    open(small_bundle());
    set_workspace(*state_, Workspace::Render);
    ASSERT_TRUE(tab().composition) << last_notice();
    tab().composition->output.width = 160;
    tab().composition->output.height = 120;
    tab().composition->look.background = {0.05f, 0.05f, 0.1f};
    tab().composition->look.edges = true;
    save_composition(*state_);
    prepare_if_needed(*state_);
    frames_until([&] { return !tab().prepare_pending; });
    ASSERT_TRUE(ready_scene(tab())) << (tab().prepare_failed ? tab().prepare_failed->text : "");
  }

  std::uint64_t messages_before_ = 0;
  testkit::TempDir out_{"zorva-render-out"};
};

// A software driver's buffers are the process's memory: opening a graph admits what drawing
// it takes, refuses the opening when that does not fit, and holds it while the graph is open.
TEST_F(RenderGpu, OnAHostMemoryDeviceOpeningAdmitsTheDrawing) {
  if (!gpu::context::host_memory(*state_->gpu)) GTEST_SKIP() << "the device has memory of its own";
  const fs::path bundle = small_bundle();
  const auto ds = store::dataset::open(bundle);
  ASSERT_TRUE(ds);
  const std::uint64_t total = state::drawing_footprint(ds->node_count()).first;
  struct Case {
    std::uint64_t limit;
    bool opens;
  };
  for (const Case c : {Case{total - 1, false}, Case{total, true}}) {
    SCOPED_TRACE(c.limit);
    state_->memory = budget::MemoryBudget::make(c.limit, [] { return std::uint64_t{0}; });
    state::open_dataset(*state_, {bundle, 0});
    settle();
    ASSERT_EQ(state_->view.has_value(), c.opens) << last_notice();
    if (!c.opens) {
      EXPECT_EQ(last_notice().rfind("can't open " + ds->manifest.name + ": drawing this graph needs ", 0), 0u)
          << last_notice();
      EXPECT_EQ(state_->memory->reserved(), 0u);
    } else {
      EXPECT_EQ(state_->memory->reserved(), total) << "held while the graph is open";
    }
  }
  state_->memory.reset();
}

// A preview and a check frame hold their drawing and their image: each is admitted in the
// window's budget before it is drawn, refused with a notice that names its size when that
// is short, and otherwise kept only for what the shown frame holds.
TEST_F(RenderGpu, PreviewsAreAdmittedInTheWindowsBudget) {
  open_prepared();
  struct Kind {
    const char* name;
    std::function<void()> request;
    std::function<std::shared_ptr<const jobs::PreviewFrame>()> shown;
    std::function<bool()> pending;
    std::string size;
  };
  const Kind kinds[] = {
      {"draft", [&] { request_preview(*state_, {64, 48}); }, [&] { return tab().preview_frame; },
       [&] { return tab().preview_pending.has_value(); }, "64 x 48"},
      {"check", [&] { request_check(*state_); }, [&] { return tab().check_frame; },
       [&] { return tab().check_pending.has_value(); }, "160 x 120"},
  };
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.name);
    for (const bool roomy : {false, true}) {
      SCOPED_TRACE(roomy ? "roomy" : "narrow");
      forget_frames();
      const std::size_t notices = state_->notices.size();
      state_->memory = budget::MemoryBudget::make(roomy ? std::uint64_t{1} << 30 : 4096, [] { return std::uint64_t{0}; });
      k.request();
      if (!roomy) {
        frames_until([&] { return state_->notices.size() > notices; });
        EXPECT_EQ(last_notice().rfind("preview: admission refused: a preview of " + k.size + " pixels needs ", 0), 0u)
            << last_notice();
        EXPECT_FALSE(k.shown());
        EXPECT_FALSE(k.pending()) << "a refused request is answered: the pane stops waiting";
        EXPECT_EQ(state_->memory->reserved(), 0u);
        continue;
      }
      frames_until([&] { return k.shown() != nullptr; });
      ASSERT_TRUE(k.shown());
      EXPECT_EQ(state_->notices.size(), notices) << last_notice();
      const std::uint64_t image = std::uint64_t{k.shown()->width} * k.shown()->height * 4;
      const bool host = gpu::context::host_memory(*state_->gpu);
      EXPECT_EQ(state_->memory->reserved(), host ? 2 * image : image) << "the image and its texture while shown";
      EXPECT_GT(state_->memory->peak(), state_->memory->reserved()) << "the drawing while it was made";
      forget_frames();
      EXPECT_EQ(state_->memory->reserved(), 0u);
    }
  }
  state_->memory.reset();
}

TEST_F(RenderGpu, PreviewFollowsTheLookAndCheckFramesUseTheOutput) {
  open_prepared();
  request_preview(*state_, {64, 48});
  ASSERT_TRUE(tab().preview_pending);
  frames_until([&] { return !tab().preview_pending; });
  const auto first = tab().preview_frame;
  ASSERT_TRUE(first);
  EXPECT_EQ(first->width, 64u);
  EXPECT_EQ(first->height, 48u);
  EXPECT_EQ(first->frame_key, frame_key(*tab().composition, std::nullopt));
  EXPECT_EQ(first->supersample, 2u);

  // The same picture is not asked for twice; a new look is.
  request_preview(*state_, {64, 48});
  EXPECT_FALSE(tab().preview_pending);
  tab().composition->look.background = {0.8f, 0.1f, 0.1f};
  request_preview(*state_, {64, 48});
  ASSERT_TRUE(tab().preview_pending);
  frames_until([&] { return !tab().preview_pending; });
  ASSERT_NE(tab().preview_frame, first);
  EXPECT_NE(tab().preview_frame->rgba, first->rgba);
  // A corner shows the new background.
  EXPECT_GT(tab().preview_frame->rgba[0], 150);

  request_check(*state_);
  ASSERT_TRUE(tab().check_pending);
  frames_until([&] { return !tab().check_pending; });
  ASSERT_TRUE(tab().check_frame);
  EXPECT_EQ(tab().check_frame->width, 160u);
  EXPECT_EQ(tab().check_frame->height, 120u);
  EXPECT_EQ(tab().check_frame->quality, static_cast<std::uint8_t>(cp::Quality::Standard));

  // Another composition: nothing asked for before is shown.
  request_preview(*state_, {80, 60});
  ASSERT_TRUE(tab().preview_pending);
  const std::uint64_t asked = *tab().preview_pending;
  new_composition(*state_);
  EXPECT_FALSE(tab().preview_frame);
  EXPECT_FALSE(tab().check_frame);
  // The picture asked for before still arrives, and is dropped as of the other composition.
  const auto arrived = [&] {
    return std::any_of(tab().incoming_frames.begin(), tab().incoming_frames.end(),
                       [&](const auto& f) { return f->number == asked; });
  };
  const auto limit = std::chrono::steady_clock::now() + 120s;
  while (!arrived() && std::chrono::steady_clock::now() < limit) {
    state::tick(*state_);
    std::this_thread::sleep_for(2ms);
  }
  ASSERT_TRUE(arrived()) << "the earlier preview never arrived; last notice: " << last_notice();
  take_frames(tab());
  EXPECT_FALSE(tab().preview_frame);
}

TEST_F(RenderGpu, StillEqualsTheCommandLineToolsAndFilmsResume) {
  open_prepared();
  const fs::path still = out_.path() / "window.png";
  std::optional<PickRequest> asked;
  start_render(*state_, [&](const PickRequest& r) -> std::optional<fs::path> {
    asked = r;
    return still;
  });
  ASSERT_TRUE(asked);
  EXPECT_FALSE(asked->folder);
  EXPECT_EQ(asked->suggested, "Composition.png");
  ASSERT_TRUE(tab().render_job);
  frames_until([&] { return !tab().render_job; });
  EXPECT_TRUE(last_notice().starts_with("rendered " + still.string() + " (160×120, 40 nodes, 48 edges, "))
      << last_notice();
  EXPECT_EQ(tab().last_output, still);
  EXPECT_EQ(tab().composition->output.destination, still.string());
  save_composition(*state_);

  // The command-line tool renders the same saved composition: the same bytes.
  const fs::path cli = out_.path() / "cli.png";
  const auto run = testkit::run_process({ZORVA_BINARY_DIR "/bin/zorva-graph", "compose",
                                         state_->view->dataset->path.string(), "Composition", "--out", cli.string()},
                                        {"ASAN_OPTIONS=detect_leaks=0"});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string ours = testkit::slurp(still), theirs = testkit::slurp(cli);
  EXPECT_FALSE(ours.empty());
  EXPECT_TRUE(ours == theirs) << "the workbench's still differs from zorva-graph compose's";

  // The film: 0.25 s at 8 fps, two frames.
  tab().composition->mode = cp::Mode::Video;
  tab().composition->output.format = cp::VideoFormat::Frames;
  tab().composition->output.fps = 8;
  tab().composition->animation.duration = 0.25;
  tab().script_text = "at 0s bloom 0\nat 0.25s bloom 1";
  script_edited(*state_);
  const fs::path folder = out_.path() / "film";
  const auto film = [&] {
    start_render(*state_, [&](const PickRequest& r) -> std::optional<fs::path> {
      EXPECT_TRUE(r.folder);
      EXPECT_EQ(r.title, "Folder for the frames");
      EXPECT_EQ(r.suggested, "Composition frames");
      return folder;
    });
    ASSERT_TRUE(tab().render_job);
    frames_until([&] { return !tab().render_job; });
  };
  // The notice ends in the render's wall time, which depends on the machine's load.
  const auto rendered = [&](const std::string& frames) {
    const std::string head = "rendered " + folder.string() + " (PNG frames, 160×120, " + frames + ", ";
    const std::string text = last_notice();
    EXPECT_TRUE(text.starts_with(head) && text.ends_with(" s)")) << text;
  };
  film();
  rendered("2 frames");
  EXPECT_TRUE(fs::exists(folder / "frame-000000.png"));
  EXPECT_TRUE(fs::exists(folder / "frame-000001.png"));
  EXPECT_TRUE(fs::exists(folder / "manifest.json"));
  film();
  ASSERT_GE(state_->notices.size(), 2u);
  EXPECT_EQ(state_->notices[state_->notices.size() - 2].text, "resuming: 2 of 2 frames are already rendered");
  rendered("2 frames (2 reused)");
  // Frames of another look are not taken over.
  tab().composition->look.bloom = 2.0f;
  state_->notices.clear();
  film();
  EXPECT_EQ(state_->notices.size(), 1u) << "no resuming notice";
  rendered("2 frames");
}

// The window keeps what no render wrote at the names a still or a film writes, as the
// command-line tool does, and says why the render did not run: at once, before any job.
TEST_F(RenderGpu, FilesNoRenderWroteAreKeptAndTheRefusalShown) {
  open_prepared();
  const auto refused = [&](const fs::path& file) {
    return "render: " + file.string() + " exists and no earlier render wrote it; move it away or choose another output";
  };
  const fs::path still = out_ / "user.png", report = out_.write("user.render.json", "my notes");
  start_render(*state_, [&](const PickRequest&) -> std::optional<fs::path> { return still; });
  EXPECT_FALSE(tab().render_job);
  EXPECT_EQ(last_notice(), refused(report));
  EXPECT_EQ(testkit::slurp(report), "my notes");
  EXPECT_FALSE(fs::exists(still));

  tab().composition->mode = cp::Mode::Video;
  tab().composition->output.format = cp::VideoFormat::Frames;
  tab().composition->output.fps = 8;
  tab().composition->animation.duration = 0.25;
  fs::create_directories(out_ / "mine");
  const fs::path manifest = out_.write("mine/manifest.json", R"({"my":"project"})");
  start_render(*state_, [&](const PickRequest&) -> std::optional<fs::path> { return out_ / "mine"; });
  EXPECT_FALSE(tab().render_job);
  EXPECT_EQ(last_notice(), refused(manifest));
  EXPECT_EQ(testkit::slurp(manifest), R"({"my":"project"})");
  EXPECT_FALSE(fs::exists(out_ / "mine" / "frame-000000.png"));
}

}  // namespace
}  // namespace zorva::workbench::render_tab
