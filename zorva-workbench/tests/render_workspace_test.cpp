// The Render workspace without a GPU: the scene and frame keys, the composition's life
// cycle in a bundle (new, reload, rename, duplicate, delete, autosave, reset), script edits,
// which incoming frames are shown, and the refusals in front of a render. Over a scripted
// engine: frames of the dataset before, the preview workers' end, the busy state around
// failed and finished renders, and the still of a navigated preview.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>

#include "fake_render_engine.h"
#include "zorva/render/spatial/scene_index.h"
#include "zorva/testkit/gate.h"
#include "workbench_fixture.h"
#include "zorva/base/threads.h"
#include "zorva/compose/job.h"
#include "zorva/core/progress.h"
#include "zorva/layout/slots/slot.h"
#include "zorva/store/dataset.h"
#include "zorva/workbench/state/render_workspace.h"
#include "zorva/workbench/state/starters.h"

namespace zorva::workbench::render_tab {
namespace {

namespace cp = compose;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

class RenderWorkspace : public testing::WindowTest {
 protected:
  RenderTab& tab() { return state_->render_tab; }
  const store::dataset::Dataset& ds() { return *state_->view->dataset; }
  std::string last_notice() const { return state_->notices.empty() ? "" : state_->notices.back().text; }
  // Opens the small bundle with its layout shown and turns to the Render workspace.
  void open_render() {
    open(small_bundle());
    ASSERT_TRUE(state_->view->layout_name);
    set_workspace(*state_, Workspace::Render);
    ASSERT_TRUE(tab().composition) << last_notice();
  }
  // Settles the window, handing prepared scenes to the tab.
  void prepare() {
    prepare_if_needed(*state_);
    settle();
    ASSERT_TRUE(ready_scene(tab())) << (tab().prepare_failed ? tab().prepare_failed->text : "not prepared");
  }
};

TEST(RenderKeys, WhatChangesTheSceneAndWhatChangesTheFrame) {
  cp::Composition base;
  base.dataset_id = "d";
  base.layout = "test";
  const std::uint64_t scene = scene_key(base), frame = frame_key(base, std::nullopt);
  struct Case {
    const char* name;
    std::function<void(cp::Composition&)> edit;
    bool scene_changes, frame_changes;
  };
  const std::vector<Case> cases = {
      {"name", [](cp::Composition& c) { c.name = "other"; }, false, false},
      {"quality", [](cp::Composition& c) { c.output.quality = cp::Quality::Ultra; }, false, false},
      {"destination", [](cp::Composition& c) { c.output.destination = "/x.png"; }, false, false},
      {"look", [](cp::Composition& c) { c.look.bloom = 0.9f; }, false, true},
      {"time", [](cp::Composition& c) { c.time = 2.0; }, false, true},
      {"size", [](cp::Composition& c) { c.output.width = 640; }, false, true},
      {"applied script", [](cp::Composition& c) { c.animation.script = "at 1s bloom 1"; }, false, true},
      {"layout", [](cp::Composition& c) { c.layout = "other"; }, true, true},
      {"fingerprints", [](cp::Composition& c) { c.fingerprints["layout:test"] = "00"; }, true, true},
      {"scope", [](cp::Composition& c) { c.scope.edges.types = std::vector<std::string>{"a"}; }, true, true},
      {"style", [](cp::Composition& c) { c.style.show_edges = !c.style.show_edges; }, true, true},
  };
  for (const auto& k : cases) {
    cp::Composition c = base;
    k.edit(c);
    EXPECT_EQ(scene_key(c) != scene, k.scene_changes) << k.name;
    EXPECT_EQ(frame_key(c, std::nullopt) != frame, k.frame_changes) << k.name;
    EXPECT_EQ(same_composition(c, base), false) << k.name;
  }
  EXPECT_NE(frame_key(base, render::style::Camera{{1.0, 2.0}, 3.0}), frame);
  EXPECT_TRUE(same_composition(base, cp::Composition(base)));
}

// The animation typed in the tab has its keys admitted before they are made, as the compose
// command's --animation has: refused, the error is the admission's own and nothing stays
// reserved; within the budget, every key is read.
TEST(RenderScript, TypedAnimationIsAdmittedBeforeItsKeysAreMade) {
  std::string text;
  for (int i = 0; i < 2000; ++i) text += fmt::format("at {}ms bloom 1\n", i);
  const auto none = [] { return std::uint64_t{0}; };
  auto tight = budget::MemoryBudget::make(1024, none);
  auto refused = parse_animation(text, tight);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().admission);
  EXPECT_TRUE(refused.error().message.starts_with("the animation (2000 keyframes) needs ")) << refused.error().message;
  EXPECT_TRUE(refused.error().message.ends_with("; shorten the animation, or run it where more memory is free"))
      << refused.error().message;
  EXPECT_EQ(tight->reserved(), 0u);
  auto roomy = budget::MemoryBudget::make(std::uint64_t{1} << 30, none);
  auto read = parse_animation(text, roomy);
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_EQ(cp::timeline::keyframe_times(*read).size(), 2000u);
  EXPECT_GT(roomy->peak(), 2000u);
  EXPECT_EQ(roomy->reserved(), 0u);
}

TEST_F(RenderWorkspace, WithoutALayoutThereIsNoComposition) {
  open(small_bundle());
  state_->view->layout_name.reset();
  set_workspace(*state_, Workspace::Render);
  EXPECT_FALSE(tab().composition);
  EXPECT_EQ(last_notice(), "compute a layout before composing a render");
  EXPECT_TRUE(state_->notices.back().is_error);
  // Drawn frame after frame, the workspace says so once per layout.
  state_->notices.clear();
  for (int i = 0; i < 3; ++i) reload_if_needed(*state_);
  EXPECT_EQ(state_->notices.size(), 1u);
  state_->view->layout_name = "test";
  reload_if_needed(*state_);
  ASSERT_TRUE(tab().composition);
  EXPECT_EQ(tab().composition->name, "Composition");
}

// A bundle opened while the Render workspace shows, run frame by frame as the window does
// (the tick, the workspace drawn, the idle pass's queued command): the workspace says
// nothing about a missing layout while the saved one loads, and makes its composition from
// the view as the bundle's default view leaves it, edges shown.
TEST_F(RenderWorkspace, ABundleOpenedInTheWorkspaceComposesItsSettledView) {
  const fs::path next = small_bundle("next.zorva");
  open(next);
  ASSERT_EQ(run("show edges\nsaveview default"), "");
  open_render();
  ASSERT_FALSE(tab().composition->style.show_edges);
  state_->notices.clear();
  state::open_dataset(*state_, {next, 0});
  const auto limit = std::chrono::steady_clock::now() + 120s;
  for (int quiet = 0; quiet < 3;) {
    const bool any = frame();
    if (tab().workspace == Workspace::Render) reload_if_needed(*state_);
    const bool ran = state::run_queued_commands(*state_);
    const bool busy = jobs::any_running(state_->jobs) || state_->packets_in_flight->load() != 0 ||
                      state_->job_rx.pending() != 0 || !state_->command_queue.empty();
    quiet = any || ran || busy ? 0 : quiet + 1;
    ASSERT_LT(std::chrono::steady_clock::now(), limit) << "the window did not settle";
    if (busy) std::this_thread::sleep_for(2ms);
  }
  ASSERT_EQ(ds().path, next);
  for (const auto& n : state_->notices) EXPECT_FALSE(n.is_error) << n.text;
  ASSERT_TRUE(tab().composition);
  EXPECT_EQ(tab().composition->layout, "test");
  EXPECT_TRUE(tab().composition->style.show_edges) << "made before the default view applied";
}

TEST_F(RenderWorkspace, NewCompositionsAreSavedUnderFreeNames) {
  open_render();
  EXPECT_EQ(tab().composition->name, "Composition");
  EXPECT_EQ(tab().composition->layout, "test");
  EXPECT_EQ(tab().composition->dataset_id, ds().manifest.dataset_id);
  EXPECT_TRUE(fs::exists(cp::job::composition_path(ds(), "Composition")));
  new_composition(*state_);
  EXPECT_EQ(tab().composition->name, "Composition 2");
  EXPECT_EQ(tab().names, (std::vector<std::string>{"Composition", "Composition 2"}));
  duplicate_composition(*state_);
  EXPECT_EQ(tab().composition->name, "Composition 2 2");

  // Reload opens the most recently written one; on equal times the later name.
  tab().composition.reset();
  const auto t = fs::last_write_time(cp::job::composition_path(ds(), "Composition"));
  for (const char* name : {"Composition", "Composition 2", "Composition 2 2"}) {
    fs::last_write_time(cp::job::composition_path(ds(), name), t);
  }
  fs::last_write_time(cp::job::composition_path(ds(), "Composition"), t + 5s);
  EXPECT_EQ(latest_composition(ds(), tab().names), "Composition");
  fs::last_write_time(cp::job::composition_path(ds(), "Composition"), t);
  EXPECT_EQ(latest_composition(ds(), tab().names), "Composition 2 2");
  EXPECT_EQ(latest_composition(ds(), {"missing", "Composition"}), "Composition");
  EXPECT_EQ(latest_composition(ds(), {"missing", "gone"}), "gone");
  EXPECT_EQ(latest_composition(ds(), {}), std::nullopt);

  // Another dataset's composition is refused and a new one made instead.
  {
    cp::Composition foreign = *tab().baseline;
    foreign.name = "Foreign";
    foreign.dataset_id = "another";
    ASSERT_TRUE(cp::job::save_composition(ds(), foreign));
    fs::last_write_time(cp::job::composition_path(ds(), "Foreign"), t + 10s);
  }
  tab().composition.reset();
  reload_compositions(*state_);
  EXPECT_EQ(state_->notices[state_->notices.size() - 1].text, "composition: composition `Foreign` belongs to another dataset");
  EXPECT_EQ(tab().composition->name, "Composition 3");

  // Selecting keeps the edited one when the other cannot be loaded.
  select_composition(*state_, "Foreign");
  EXPECT_EQ(tab().composition->name, "Composition 3");
  select_composition(*state_, "Composition 2");
  EXPECT_EQ(tab().composition->name, "Composition 2");

  // One whose length, rate or size no film could have is refused as it loads, so its timeline
  // and its render button never show it.
  struct Broken {
    const char* name;
    std::function<void(cp::Composition&)> set;
    const char* why;
  };
  const std::vector<Broken> broken = {
      {"Backwards", [](cp::Composition& c) { c.animation.duration = -5; }, "a video needs a length and a frame rate"},
      {"Endless", [](cp::Composition& c) { c.animation.duration = 4294967295.0; }, "a film of at most 24 hours is supported"},
      {"Flat", [](cp::Composition& c) { c.output.width = 0; }, "an output of 0×1080 pixels has nothing to draw"},
  };
  for (const Broken& b : broken) {
    SCOPED_TRACE(b.name);
    cp::Composition c = *tab().baseline;
    c.name = b.name;
    b.set(c);
    ASSERT_TRUE(cp::job::save_composition(ds(), c));
    fs::last_write_time(cp::job::composition_path(ds(), b.name), t + 20s);
    const std::string shown = tab().composition->name;
    select_composition(*state_, b.name);
    EXPECT_EQ(tab().composition->name, shown);
    EXPECT_EQ(state_->notices.back().text, fmt::format("composition: `{}` cannot be shown: {}", b.name, b.why));
    tab().composition.reset();
    reload_compositions(*state_);
    EXPECT_NE(tab().composition->name, b.name);
    EXPECT_TRUE(state_->notices.back().is_error);
    fs::remove(cp::job::composition_path(ds(), b.name));
  }
}

TEST_F(RenderWorkspace, RenamesAreCheckedAndMoveTheFile) {
  open_render();
  new_composition(*state_);  // "Composition 2"
  struct Case {
    const char* typed;
    const char* name_after;
    const char* notice;  // the newest notice after it, "" when none was posted
  };
  const std::vector<Case> cases = {
      {"   ", "Composition 2", ""},
      {"Composition 2", "Composition 2", ""},
      {".hidden", "Composition 2", "`.hidden` is not a valid name"},
      {"a/b", "Composition 2", "`a/b` is not a valid name"},
      {"a:b", "Composition 2", "`a:b` is not a valid name"},
      {"Composition", "Composition 2", "a composition named “Composition” exists"},
      {"  Night sky  ", "Night sky", ""},
  };
  for (const auto& k : cases) {
    state_->notices.clear();
    open_rename(*state_);
    ASSERT_EQ(tab().rename_text, tab().composition->name);
    tab().rename_text = k.typed;
    commit_rename(*state_);
    EXPECT_FALSE(tab().rename_text) << k.typed;
    EXPECT_EQ(tab().composition->name, k.name_after) << k.typed;
    EXPECT_EQ(last_notice(), k.notice) << k.typed;
  }
  EXPECT_EQ(tab().names, (std::vector<std::string>{"Composition", "Night sky"}));
  EXPECT_FALSE(fs::exists(cp::job::composition_path(ds(), "Composition 2")));

  // Deleting loads the remaining one; deleting the last makes a new one from the view.
  delete_composition(*state_);
  EXPECT_EQ(tab().composition->name, "Composition");
  delete_composition(*state_);
  EXPECT_EQ(tab().composition->name, "Composition");
  EXPECT_EQ(tab().names, (std::vector<std::string>{"Composition"}));
}

TEST_F(RenderWorkspace, AutosaveWaitsForTheButtonAndThePause) {
  open_render();
  const auto file = cp::job::composition_path(ds(), "Composition");
  const auto saved_bloom = [&] {
    auto c = cp::job::read_composition(file);
    EXPECT_TRUE(c);
    return c ? c->look.bloom : -1.0f;
  };
  tab().composition->look.bloom = 0.9f;
  const auto at = *tab().saved_at;
  autosave(*state_, at + 1s, true);  // a slider is being dragged
  EXPECT_NE(saved_bloom(), 0.9f);
  autosave(*state_, at + 400ms, false);  // too soon after the last save
  EXPECT_NE(saved_bloom(), 0.9f);
  autosave(*state_, at - 1s, false);  // a clock that went back counts as no time
  EXPECT_NE(saved_bloom(), 0.9f);
  autosave(*state_, at + 401ms, false);
  EXPECT_EQ(saved_bloom(), 0.9f);
  EXPECT_TRUE(same_composition(*tab().composition, *tab().baseline));

  // A failed save keeps the baseline, so the next pause tries again.
  tab().composition->look.bloom = 0.1f;
  tab().composition->name = "bad/name";
  autosave(*state_, *tab().saved_at + 1s, false);
  EXPECT_EQ(last_notice(), "save composition: `bad/name` is not a valid name");
  EXPECT_FALSE(same_composition(*tab().composition, *tab().baseline));
}

// Two windows on one composition: what the other saved meanwhile is never written over.
TEST_F(RenderWorkspace, ASaveFindsTheFileChangedElsewhereShowsItAndSaysSo) {
  open_render();
  const auto file = cp::job::composition_path(ds(), "Composition");
  // The other window picks a preset and saves.
  auto theirs = cp::job::read_composition(file);
  ASSERT_TRUE(theirs);
  theirs->look.preset = "luminous";
  ASSERT_TRUE(cp::job::save_composition(ds(), *theirs));
  // This one drags a slider and saves after the pause.
  tab().composition->look.bloom = 0.9f;
  autosave(*state_, *tab().saved_at + 1s, false);
  auto on_disk = cp::job::read_composition(file);
  ASSERT_TRUE(on_disk);
  EXPECT_EQ(on_disk->look.preset, "luminous") << "the other window's save was written over";
  EXPECT_EQ(tab().composition->look.preset, "luminous") << "the version on disk is shown";
  EXPECT_EQ(last_notice(),
            "composition `Composition` was saved elsewhere since this window read it: that version is shown, and "
            "this window's change was not saved");
  // Its next change saves as usual, over what it now shows.
  tab().composition->look.bloom = 0.4f;
  autosave(*state_, *tab().saved_at + 1s, false);
  on_disk = cp::job::read_composition(file);
  ASSERT_TRUE(on_disk);
  EXPECT_EQ(on_disk->look.bloom, 0.4f);
  EXPECT_EQ(on_disk->look.preset, "luminous");
}

TEST_F(RenderWorkspace, ScriptEditsGrowTheFilmButNeverShrinkIt) {
  open_render();
  tab().composition->animation.duration = 10.0;
  tab().script_text = "at 0s bloom 0.2\nat 14s bloom 1";
  script_edited(*state_);
  EXPECT_FALSE(tab().script_error);
  EXPECT_EQ(tab().composition->animation.duration, 14.0);
  EXPECT_EQ(tab().composition->animation.script, tab().script_text);
  tab().preview_camera = render::style::Camera{};
  tab().script_text = "at 3s bloom";  // an error: the tracks and the film stay
  script_edited(*state_);
  EXPECT_TRUE(tab().script_error);
  EXPECT_EQ(tab().composition->animation.script, "at 0s bloom 0.2\nat 14s bloom 1");
  EXPECT_EQ(cp::timeline::keyframe_times(tab().timeline), (std::vector<double>{0.0, 14.0}));
  EXPECT_TRUE(tab().preview_camera);
  tab().script_text = "at 2s bloom 1";
  script_edited(*state_);
  EXPECT_EQ(tab().composition->animation.duration, 14.0);
  EXPECT_FALSE(tab().preview_camera);
}

TEST(RenderFrames, OnlyFramesOfTheCurrentEpochAndPendingCheckAreShown) {
  RenderTab tab;
  tab.epoch = 5;
  tab.preview_pending = 3;
  tab.check_pending = PendingCheck{7, 99};
  const auto frame = [](jobs::PreviewKind kind, std::uint64_t number, std::uint64_t epoch, std::size_t bytes = 16) {
    auto f = std::make_shared<jobs::PreviewFrame>();
    f->kind = kind;
    f->number = number;
    f->epoch = epoch;
    f->width = 2;
    f->height = 2;
    f->rgba.assign(bytes, 1);
    return f;
  };
  using jobs::PreviewKind;
  tab.incoming_frames = {frame(PreviewKind::Draft, 2, 4), frame(PreviewKind::Check, 7, 4)};
  EXPECT_FALSE(take_frames(tab));  // the dataset or composition before
  EXPECT_FALSE(tab.preview_frame);
  EXPECT_TRUE(tab.check_pending);

  tab.incoming_frames = {frame(PreviewKind::Check, 6, 5), frame(PreviewKind::Draft, 2, 5),
                         frame(PreviewKind::Draft, 3, 5, 15)};
  const auto serial = tab.shown_serial;
  EXPECT_TRUE(take_frames(tab));
  EXPECT_FALSE(tab.check_frame);  // answers no pending check
  EXPECT_EQ(tab.preview_frame->number, 2u);  // an older draft is still the newest finished
  EXPECT_EQ(tab.preview_pending, 3u);        // the one of the wrong size was dropped
  EXPECT_EQ(tab.shown_serial, serial + 1);

  tab.incoming_frames = {frame(PreviewKind::Draft, 3, 5), frame(PreviewKind::Check, 7, 5)};
  EXPECT_TRUE(take_frames(tab));
  EXPECT_FALSE(tab.preview_pending);
  EXPECT_FALSE(tab.check_pending);
  EXPECT_EQ(tab.check_frame->number, 7u);
  EXPECT_TRUE(tab.incoming_frames.empty());
}

TEST_F(RenderWorkspace, RendersAreRefusedUntilReadyAndOncePerWindow) {
  open_render();
  int picks = 0;
  const Picker cancel = [&](const PickRequest&) -> std::optional<fs::path> {
    ++picks;
    return std::nullopt;
  };
  start_render(*state_, cancel);
  EXPECT_EQ(last_notice(), "the scene is still being prepared");
  prepare();
  // The window's positions of the layout were used, not read again.
  EXPECT_EQ(ready_scene(tab())->positions, state_->view->positions->positions);

  struct Case {
    const char* name;
    std::function<void(cp::Composition&)> edit;
    const char* notice;
    int picks;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<Case> cases = {
      {"image, picker cancelled", [](cp::Composition&) {}, "", 1},
      {"no rate", [](cp::Composition& c) { c.output.fps = 0; }, "a video needs a length and a frame rate", 0},
      {"NaN length", [nan](cp::Composition& c) { c.animation.duration = nan; }, "a video needs a length and a frame rate", 0},
      {"endless", [](cp::Composition& c) { c.animation.duration = INFINITY; }, "a video needs a length and a frame rate", 0},
      {"hevc", [](cp::Composition& c) { c.output.format = cp::VideoFormat::Hevc; },
       "HEVC (MP4) needs the macOS video encoder; choose PNG frames", 0},
      {"frames, picker cancelled", [](cp::Composition& c) { c.output.format = cp::VideoFormat::Frames; }, "", 1},
  };
  const cp::Composition saved = *tab().composition;
  for (const auto& k : cases) {
    cp::Composition c = saved;
    if (std::string(k.name).find("image") == std::string::npos) c.mode = cp::Mode::Video;
    k.edit(c);
    tab().composition = c;
    state_->notices.clear();
    picks = 0;
    start_render(*state_, cancel);
    EXPECT_EQ(last_notice(), k.notice) << k.name;
    EXPECT_EQ(picks, k.picks) << k.name;
    EXPECT_FALSE(tab().render_job) << k.name;
  }
  tab().composition = saved;
  tab().render_job = jobs::JobHandle::make("Render image");
  picks = 0;
  start_render(*state_, cancel);
  EXPECT_EQ(last_notice(), "a render is already running");
  EXPECT_EQ(picks, 0);

  // A failed or cancelled render frees the workspace.
  const DatasetResult<void> failed = fail(DatasetError::other("device lost"));
  tab().render_job->state->finish(failed);
  watch_render_job(tab());
  EXPECT_FALSE(tab().render_job);
}

TEST_F(RenderWorkspace, AnotherDatasetResetsAllButTheSwitchAndTheRender) {
  open_render();
  tab().composition->look.bloom = 0.75f;
  tab().render_job = jobs::JobHandle::make("Render image");
  tab().last_output = "/x.png";
  tab().controls_tab = ControlsTab::Look;
  const auto epoch = tab().epoch;
  const fs::path first = cp::job::composition_path(ds(), "Composition");
  open(small_bundle("other.zorva"));
  // The edited composition was saved for the dataset it belongs to.
  EXPECT_EQ(cp::job::read_composition(first)->look.bloom, 0.75f);
  EXPECT_EQ(tab().workspace, Workspace::Render);
  EXPECT_TRUE(tab().render_job);
  EXPECT_EQ(tab().last_output, fs::path("/x.png"));
  EXPECT_FALSE(tab().composition);
  EXPECT_EQ(tab().controls_tab, ControlsTab::Scene);
  EXPECT_GT(tab().epoch, epoch);
}

// The workspace over a scripted engine, whose previews and stills can be held.
class RenderOverEngine : public RenderWorkspace {
 protected:
  void SetUp() override {
    RenderWorkspace::SetUp();
    tab().engine = engine_;  // kept across resets, like the real one
  }
  // Waits without running the window's frame.
  static bool wait_for(const std::function<bool()>& done) { return testkit::wait_until(done, 60s); }
  // Frames until `done`, as the workspace runs them.
  bool frames_until(const std::function<bool()>& done) {
    return wait_for([&] {
      frame();
      take_frames(tab());
      watch_render_job(tab());
      return done();
    });
  }
  // The threads of this process named as a preview worker of `kind` is (threads that a
  // worker of an earlier test started inherit its name, hence the counts before).
  static int preview_threads(jobs::PreviewKind kind) {
    const std::string name = zorva::threads::short_name(fmt::format("render-preview-{}", jobs::kind_text(kind)));
    int n = 0;
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
      std::string comm;
      std::getline(std::ifstream(task.path() / "comm"), comm);
      n += comm == name;
    }
    return n;
  }
  std::shared_ptr<testing::FakeEngine> engine_ = std::make_shared<testing::FakeEngine>();
  testkit::TempDir out_{"zorva-render-engine"};
};

// Drawn frame after frame, the pane neither prepares a failed scene again nor asks twice
// for the same picture; a change of inputs or of the pane's size does.
TEST_F(RenderOverEngine, PreparationsAndPreviewsAreAskedForOnlyWhenSomethingChanged) {
  open_render();
  const std::string refused = "inputs changed since the composition was saved: layout:test (recomputed since)";
  engine_->failure = cp::ComposeError::dependency(refused);
  prepare_if_needed(*state_);
  settle();
  ASSERT_TRUE(tab().prepare_failed);
  EXPECT_EQ(tab().prepare_failed->key, scene_key(*tab().composition));
  EXPECT_EQ(tab().prepare_failed->text, refused);
  EXPECT_FALSE(tab().prepare_pending);
  for (int i = 0; i < 3; ++i) prepare_if_needed(*state_);
  EXPECT_FALSE(tab().prepare_pending);
  EXPECT_EQ(engine_->preparations, 1);

  engine_->failure.reset();
  tab().composition->style.show_edges = !tab().composition->style.show_edges;
  prepare();
  EXPECT_EQ(engine_->preparations, 2);
  for (int i = 0; i < 3; ++i) prepare_if_needed(*state_);
  EXPECT_EQ(engine_->preparations, 2);

  request_preview(*state_, {32, 15});
  EXPECT_FALSE(tab().preview_pending) << "a frame below 16 pixels is not asked for";
  request_preview(*state_, {32, 16});
  ASSERT_TRUE(tab().preview_pending);
  ASSERT_TRUE(frames_until([&] { return !tab().preview_pending; }));
  request_preview(*state_, {32, 16});
  EXPECT_FALSE(tab().preview_pending) << "the same picture in the same pane";
  request_preview(*state_, {40, 16});
  EXPECT_TRUE(tab().preview_pending);
}

// After the layout was computed again elsewhere, "Use current data" records its new
// checksum and the scene is prepared from the file, not from the positions the window still
// shows; recording inputs that did not change prepares nothing again.
TEST_F(RenderOverEngine, CurrentDataIsPreparedFromWhatItsFingerprintsName) {
  open_render();
  const auto shown = state_->view->positions;
  ASSERT_TRUE(shown);
  prepare();
  EXPECT_EQ(engine_->seen_layout, shown);
  const auto before = tab().composition->fingerprints;
  ASSERT_EQ(before.count("layout:test"), 1u);
  use_current_data(*state_);
  EXPECT_EQ(tab().composition->fingerprints, before);
  prepare_if_needed(*state_);
  EXPECT_FALSE(tab().prepare_pending);
  EXPECT_EQ(engine_->preparations, 1);

  auto recomputed = layout::slot::load_positions(ds(), "test");
  ASSERT_TRUE(recomputed);
  for (auto& p : recomputed->positions) p[0] += 1.0f;
  ASSERT_TRUE(layout::slot::save(ds(), *recomputed));
  use_current_data(*state_);
  EXPECT_NE(tab().composition->fingerprints.at("layout:test"), before.at("layout:test"));
  prepare();
  EXPECT_EQ(engine_->preparations, 2);
  EXPECT_EQ(engine_->seen_layout, nullptr) << "the window's positions are of the layout before";
}

TEST_F(RenderOverEngine, AFrameRenderedForTheDatasetBeforeIsNeverShown) {
  open_render();
  prepare();
  engine_->set_hold(true);
  request_preview(*state_, {32, 32});
  ASSERT_TRUE(wait_for([&] { return engine_->entered == 1; }));
  // Another bundle opens while the frame renders; the frame is delivered after it.
  state::open_dataset(*state_, {small_bundle("other.zorva"), 0});
  ASSERT_TRUE(wait_for([&] { return !jobs::any_running(state_->jobs); }));
  const std::size_t before = state_->job_rx.pending();
  engine_->set_hold(false);
  ASSERT_TRUE(wait_for([&] { return state_->job_rx.pending() > before; }));
  state::tick(*state_);
  ASSERT_EQ(tab().incoming_frames.size(), 1u) << "the frame reaches the new dataset's workspace";
  EXPECT_FALSE(take_frames(tab()));
  EXPECT_FALSE(tab().preview_frame);
}

TEST_F(RenderOverEngine, PreviewWorkersEndWithTheDatasetAndAreCancelledAndJoinedOnClose) {
  using jobs::PreviewKind;
  const int drafts = preview_threads(PreviewKind::Draft), checks = preview_threads(PreviewKind::Check);
  open_render();
  request_check(*state_);  // before the scene is prepared: nothing
  EXPECT_FALSE(tab().check_pending);
  EXPECT_FALSE(tab().check_worker);
  prepare();
  request_preview(*state_, {32, 32});
  request_check(*state_);
  ASSERT_TRUE(frames_until([&] { return tab().preview_frame && tab().check_frame; }));
  EXPECT_EQ(preview_threads(PreviewKind::Draft), drafts + 1);
  EXPECT_EQ(preview_threads(PreviewKind::Check), checks + 1);
  open(small_bundle("other.zorva"));
  EXPECT_TRUE(wait_for([&] {
    return preview_threads(PreviewKind::Draft) == drafts && preview_threads(PreviewKind::Check) == checks;
  })) << "another dataset ends both workers";

  // Closing the window while a frame renders abandons the frame and waits for the thread.
  reload_if_needed(*state_);
  prepare();
  engine_->set_hold(true);
  request_preview(*state_, {32, 32});
  ASSERT_TRUE(wait_for([&] { return engine_->entered == 3; }));
  state_.reset();
  EXPECT_EQ(engine_->stopped, 1);
  EXPECT_EQ(preview_threads(PreviewKind::Draft), drafts);
}

// Turning back to the workbench gives up the prepared scene, both workers and the shown
// frames, so the window's memory returns to what the workbench needs; a scene still being
// prepared then is dropped when it arrives, and coming back prepares again.
TEST_F(RenderOverEngine, LeavingTheWorkspaceReleasesThePreview) {
  using jobs::PreviewKind;
  const int drafts = preview_threads(PreviewKind::Draft), checks = preview_threads(PreviewKind::Check);
  open_render();
  prepare();
  request_preview(*state_, {32, 32});
  request_check(*state_);
  ASSERT_TRUE(frames_until([&] { return tab().preview_frame && tab().check_frame; }));
  const std::weak_ptr<const cp::PreparedScene> scene = ready_scene(tab());
  const std::weak_ptr<const jobs::PreviewFrame> frame = tab().preview_frame;
  const std::uint64_t serial = tab().shown_serial;

  set_workspace(*state_, Workspace::Workbench);
  EXPECT_FALSE(tab().prepared);
  EXPECT_FALSE(tab().draft_worker);
  EXPECT_FALSE(tab().check_worker);
  EXPECT_FALSE(tab().preview_frame);
  EXPECT_FALSE(tab().check_frame);
  EXPECT_GT(tab().shown_serial, serial);
  EXPECT_TRUE(frame.expired());
  EXPECT_TRUE(wait_for([&] {
    return preview_threads(PreviewKind::Draft) == drafts && preview_threads(PreviewKind::Check) == checks;
  }));
  EXPECT_TRUE(wait_for([&] { return scene.expired(); })) << "nothing holds the scene";
  ASSERT_TRUE(tab().composition) << "the edited composition stays";

  // Asked for, then left before it arrives: not kept.
  set_workspace(*state_, Workspace::Render);
  tab().composition->style.show_edges = !tab().composition->style.show_edges;
  prepare_if_needed(*state_);
  ASSERT_TRUE(tab().prepare_pending);
  set_workspace(*state_, Workspace::Workbench);
  ASSERT_TRUE(wait_for([&] { return !jobs::any_running(state_->jobs); }));
  settle();
  EXPECT_FALSE(tab().prepared);
  EXPECT_FALSE(tab().prepare_failed);

  set_workspace(*state_, Workspace::Render);
  const int before = engine_->preparations;
  prepare();
  EXPECT_EQ(engine_->preparations, before + 1);
  request_preview(*state_, {32, 32});
  EXPECT_TRUE(frames_until([&] { return tab().preview_frame != nullptr; }));
}

TEST_F(RenderOverEngine, AFailedRenderFreesTheWorkspaceWhichAnEarlierRendersEndNeverFreesAgain) {
  open_render();
  prepare();
  const fs::path still = out_.path() / "still.png";
  const Picker pick = [&](const PickRequest&) -> std::optional<fs::path> { return still; };
  const auto ended = [&] { return !jobs::any_running(state_->jobs); };

  // A failure: its state frees the workspace before its messages are read.
  engine_->failure = cp::ComposeError::gpu("device lost");
  start_render(*state_, pick);
  ASSERT_TRUE(tab().render_job);
  ASSERT_TRUE(wait_for(ended));
  watch_render_job(tab());
  EXPECT_FALSE(tab().render_job);

  // The next render starts, and the failed one's messages leave it running.
  engine_->failure.reset();
  engine_->set_hold(true);
  start_render(*state_, pick);
  ASSERT_TRUE(tab().render_job);
  state_->notices.clear();
  frame();
  EXPECT_EQ(last_notice(), "Render image: device lost");
  EXPECT_TRUE(state_->notices.back().is_error);
  watch_render_job(tab());
  ASSERT_TRUE(tab().render_job);
  start_render(*state_, pick);
  EXPECT_EQ(last_notice(), "a render is already running");

  // Completed but not yet reported: still busy, until its report comes.
  engine_->set_hold(false);
  ASSERT_TRUE(wait_for(ended));
  watch_render_job(tab());
  ASSERT_TRUE(tab().render_job);
  frame();
  EXPECT_FALSE(tab().render_job);
  EXPECT_EQ(tab().last_output, still);
  EXPECT_EQ(last_notice(), "rendered " + still.string() + " (7680×4320, 1\u2009234\u2009567 nodes, 1\u2009000 edges, 12.3 s)");
  EXPECT_FALSE(state_->notices.back().is_error);

  // A cancel that comes once the still is in place is too late: the job ends done, its
  // report comes and the workspace is freed.
  tab().last_output.reset();
  state_->notices.clear();
  start_render(*state_, pick);
  ASSERT_TRUE(tab().render_job);
  ASSERT_TRUE(wait_for(ended));
  cancel_render(tab());
  frame();
  watch_render_job(tab());
  EXPECT_FALSE(tab().render_job);
  EXPECT_EQ(tab().last_output, still);
  EXPECT_EQ(last_notice(), "rendered " + still.string() + " (7680×4320, 1\u2009234\u2009567 nodes, 1\u2009000 edges, 12.3 s)");
}

// A render refused or failed changes nothing of the composition, which is saved as it was;
// one that wrote its output keeps it as the composition's destination.
TEST_F(RenderOverEngine, ARefusedRenderLeavesTheCompositionAsItWas) {
  open_render();
  prepare();
  const fs::path still = out_.path() / "still.png";
  const Picker pick = [&](const PickRequest&) -> std::optional<fs::path> { return still; };
  const cp::Composition before = *tab().composition;
  engine_->failure = cp::ComposeError::zorva(DatasetError::writer_busy("another render is writing to it"));
  start_render(*state_, pick);
  ASSERT_TRUE(frames_until([&] { return !tab().render_job; }));
  EXPECT_TRUE(same_composition(*tab().composition, before));
  ASSERT_TRUE(tab().baseline);
  EXPECT_TRUE(same_composition(*tab().baseline, before)) << "nothing new to save";

  engine_->failure.reset();
  start_render(*state_, pick);
  ASSERT_TRUE(frames_until([&] { return !tab().render_job; }));
  EXPECT_EQ(tab().composition->output.destination, still.string());
}

// The still of a navigated preview takes the preview's camera, and its camera keyframes,
// which would move the camera back, go from the job's copy; the edited composition keeps
// both.
TEST_F(RenderOverEngine, AStillOfANavigatedPreviewShowsThePreviewsCamera) {
  open_render();
  prepare();
  const render::style::Camera preview{{3.0, -4.0}, 7.5};
  const Picker pick = [&](const PickRequest&) -> std::optional<fs::path> { return out_.path() / "still.png"; };
  const struct {
    const char* script;
    const char* rendered;
  } cases[] = {
      {"at 0s look 0 0 1\nat 4s look 5 5 2", "\n"},
      {"at 0s look 0 0 1 ease in-out; at 2s bloom 1", "; at 2s bloom 1"},
      {"at 1s bloom 1\nat 3s fit ease in # wide\nlook 1 1 1", "at 1s bloom 1\n # wide\n"},
      {"at 0s look 0 0 1\u00a0ease in\nat 2s bloom 1", "\nat 2s bloom 1"},  // any white space parts the easing
      {"at 2s bloom 1", "at 2s bloom 1"},  // no camera keyframes: only the camera is taken
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.script);
    tab().script_text = k.script;
    script_edited(*state_);
    ASSERT_FALSE(tab().script_error);
    tab().preview_camera = preview;
    tab().composition->time = 3.0;
    const cp::Composition edited = *tab().composition;
    start_render(*state_, pick);
    ASSERT_TRUE(frames_until([&] { return !tab().render_job; }));
    ASSERT_TRUE(engine_->seen_composition);
    const cp::Composition& seen = *engine_->seen_composition;
    EXPECT_EQ(seen.animation.script, k.rendered);
    const auto timeline = cp::timeline::parse_script(seen.animation.script);
    ASSERT_TRUE(timeline);
    const cp::FrameState shown = cp::timeline::evaluate(*timeline, seen, {0, 0, 1, 1}, seen.time);
    EXPECT_EQ(shown.center, preview.center);
    EXPECT_EQ(shown.zoom, preview.zoom);
    EXPECT_EQ(tab().composition->camera, edited.camera);
    EXPECT_EQ(tab().composition->animation.script, k.script);
  }
}

}  // namespace
}  // namespace zorva::workbench::render_tab
