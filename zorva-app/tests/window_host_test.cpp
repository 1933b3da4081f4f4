// The floating windows of the main window in a toolkit context without a window: every one
// can be shown without a dataset, the smallest sizes hold, the close button clears the
// flag and a reopened window comes back where it was, About stays centred, and the
// Questions window does not read the presets folders every frame; the View menu and the
// close buttons reach the flags that commands own; the controls tabs' counts and
// subtitles, and what the loading card says.
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

#include "kit/kit.h"
#include "kit/theme.h"
#include "kit_headless.h"
#include "panels_fixture.h"
#include "ui/window_ui.h"
#include "window/controls_host.h"
#include "window/menu_bar.h"
#include "window/status_items.h"
#include "window/windows.h"
#include "zorva/analysis/progress.h"
#include "zorva/core/progress.h"
#include "zorva/layout/slots/meta.h"
#include "zorva/script/presets.h"
#include "zorva/store/dataset.h"
#include "zorva/testkit/env_guard.h"
#include "zorva/testkit/temp_dir.h"
#include "zorva/workbench/jobs/messages.h"
#include "zorva/workbench/state/window.h"

namespace window_host_test {

using namespace zorva;
using namespace zorva::app;
using zorva::app::testing::Headless;
namespace ws = zorva::workbench::state;

namespace {

class FloatingWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* v : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME"})
      env_.set(v, (dir_.path() / v).string());
    state_ = ws::make_window_state();
  }
  void frame() {
    view_.frame([&] { ui::windows(*state_, window_); });
  }
  // The close button at the right end of a window's title bar.
  ImVec2 close_button(const char* title) const {
    const auto& bar = window_.hit_boxes.at(std::string("window ") + title);
    const float size = find(title)->CalcFontSize();
    return {bar.max_x - ImGui::GetStyle().FramePadding.x - size / 2.0f, (bar.min_y + bar.max_y) / 2.0f};
  }
  static ImGuiWindow* find(const char* title) { return ImGui::FindWindowByName(title); }

  testkit::TempDir dir_{"zorva-window-host"};
  testkit::EnvGuard env_;
  std::unique_ptr<ws::WindowState> state_;
  ui::WindowUi window_;
  Headless view_;
};

TEST_F(FloatingWindows, EveryWindowShowsWithoutADatasetInOneOrder) {
  auto& p = state_->panels;
  for (bool* flag : {&window_.about_open, &window_.shortcuts_open, &p.profile_shown, &p.communities_shown,
                     &p.arrangement_shown, &window_.presets_open, &p.comparison_shown, &p.alluvial_shown,
                     &window_.history_open, &window_.import_open})
    *flag = true;
  frame();
  frame();
  const char* order[] = {"About Zorva", "Keyboard shortcuts", "Community profile", "Communities", "Arrangement",
                         "Questions", "Version comparison", "Communities over time", "Session history",
                         "Import graph"};
  int previous = -1;
  for (const char* title : order) {
    ImGuiWindow* w = find(title);
    ASSERT_NE(w, nullptr) << title;
    EXPECT_TRUE(w->Active) << title;
    EXPECT_FALSE(w->Collapsed) << title;
    // Shown in the table's order: each one begins after the one before.
    EXPECT_GT(w->BeginOrderWithinContext, previous) << title;
    previous = w->BeginOrderWithinContext;
  }
  // Only the windows that scroll vertically take the wheel.
  for (const char* title : {"Communities", "Communities over time", "Session history", "Import graph"})
    EXPECT_TRUE(find(title)->Flags & ImGuiWindowFlags_NoScrollWithMouse) << title;
  for (const char* title : {"Community profile", "Arrangement", "Questions", "Version comparison"})
    EXPECT_FALSE(find(title)->Flags & ImGuiWindowFlags_NoScrollWithMouse) << title;
}

// Once their sizes have settled, open windows ask for no more frames: an idle window with
// any of them open draws nothing.
TEST_F(FloatingWindows, SettledWindowsAskForNoMoreFrames) {
  auto& p = state_->panels;
  for (bool* flag : {&window_.about_open, &window_.shortcuts_open, &p.profile_shown, &p.communities_shown,
                     &p.arrangement_shown, &window_.presets_open, &p.comparison_shown, &p.alluvial_shown,
                     &window_.history_open, &window_.import_open})
    *flag = true;
  kit::Kit& k = view_.kit();
  const auto asks = [&] {
    view_.frame([&] {
      ui::windows(*state_, window_);
      k.request_frame_while_settling();
    });
    return k.take_frame_request();
  };
  int frames = 0;
  while (asks() && frames < 30) ++frames;
  EXPECT_LT(frames, 30) << "the windows never settled";
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(asks()) << i;
}

TEST_F(FloatingWindows, SmallestSizesAndDefaultSizes) {
  const struct {
    bool workbench::window::Panels::*flag;
    const char* title;
    ImVec2 initial, smallest;
  } cases[] = {
      {&workbench::window::Panels::communities_shown, "Communities", {680, 620}, {420, 360}},
      {&workbench::window::Panels::alluvial_shown, "Communities over time", {900, 480}, {480, 340}},
      {&workbench::window::Panels::profile_shown, "Community profile", {380, 560}, {96, 32}},
      {&workbench::window::Panels::arrangement_shown, "Arrangement", {620, 700}, {96, 32}},
  };
  for (const auto& c : cases) {
    state_->panels.*c.flag = true;
    frame();
    ImGuiWindow* w = find(c.title);
    ASSERT_NE(w, nullptr) << c.title;
    EXPECT_EQ(w->SizeFull.x, c.initial.x) << c.title;
    EXPECT_EQ(w->SizeFull.y, c.initial.y) << c.title;
    // Dragged (or set) smaller than its smallest size, it stops there.
    ImGui::SetWindowSize(c.title, {10.0f, 10.0f});
    frame();
    EXPECT_EQ(w->SizeFull.x, c.smallest.x) << c.title;
    EXPECT_EQ(w->SizeFull.y, c.smallest.y) << c.title;
    state_->panels.*c.flag = false;
    frame();
  }
}

TEST_F(FloatingWindows, CloseButtonClearsTheFlagAndTheWindowComesBackWhereItWas) {
  auto& shown = state_->panels.communities_shown;
  shown = true;
  frame();
  ImGui::SetWindowPos("Communities", {200.0f, 150.0f});
  ImGui::SetWindowSize("Communities", {500.0f, 400.0f});
  frame();
  view_.click(close_button("Communities"), [&] { ui::windows(*state_, window_); });
  EXPECT_FALSE(shown);
  frame();
  EXPECT_FALSE(find("Communities")->Active);
  shown = true;
  frame();
  const ImGuiWindow* w = find("Communities");
  EXPECT_TRUE(w->Active);
  EXPECT_EQ(w->Pos.x, 200.0f);
  EXPECT_EQ(w->Pos.y, 150.0f);
  EXPECT_EQ(w->SizeFull.x, 500.0f);
  EXPECT_EQ(w->SizeFull.y, 400.0f);

  // The windows whose flag follows their close button alone close the same way.
  window_.history_open = true;
  // A new window measures itself unseen and settles on its place over its first frames.
  for (int i = 0; i < 4; ++i) frame();
  view_.click(close_button("Session history"), [&] { ui::windows(*state_, window_); });
  EXPECT_FALSE(window_.history_open);
}

// A sized view window resizes from the 10-point square at its bottom-right corner, down to
// its smallest size and without moving; a press 12 points in from the corner does not resize
// it, and the toolkit's own grip is off.
TEST_F(FloatingWindows, SizedWindowsResizeFromTheirCornerOnly) {
  theme::install_scroll_bars(*ImGui::GetCurrentContext());
  state_->panels.communities_shown = true;
  const auto body = [&] { ui::windows(*state_, window_); };
  const struct {
    float inset;
    ImVec2 by, size;
  } cases[] = {{4, {60, 40}, {560, 440}}, {4, {-300, -300}, {420, 360}}, {12, {60, 40}, {500, 400}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.inset);
    frame();
    ImGui::SetWindowPos("Communities", {200.0f, 150.0f});
    ImGui::SetWindowSize("Communities", {500.0f, 400.0f});
    frame();
    const ImGuiWindow* w = find("Communities");
    EXPECT_NE(w->Flags & ImGuiWindowFlags_NoResize, 0) << "the toolkit's grip is off";
    const ImVec2 at{700 - c.inset, 550 - c.inset};
    view_.drag(at, {at.x + c.by.x, at.y + c.by.y}, body);
    frame();
    EXPECT_EQ(w->SizeFull.x, c.size.x);
    EXPECT_EQ(w->SizeFull.y, c.size.y);
    if (c.inset < 10) {
      EXPECT_EQ(w->Pos.x, 200.0f) << "resizing does not move the window";
    }
  }
}

TEST_F(FloatingWindows, AboutStaysCentredWhenTheMainWindowResizes) {
  window_.about_open = true;
  for (const ImVec2 display : {ImVec2{1024, 768}, ImVec2{1600, 900}, ImVec2{800, 1000}}) {
    ImGui::GetIO().DisplaySize = display;
    frame();
    frame();  // the fitted size settles in the frame after the first
    const ImGuiWindow* w = find("About Zorva");
    ASSERT_NE(w, nullptr);
    EXPECT_NEAR(w->Pos.x + w->Size.x / 2.0f, display.x / 2.0f, 0.5f) << display.x;
    EXPECT_NEAR(w->Pos.y + w->Size.y / 2.0f, display.y / 2.0f, 0.5f) << display.y;
    EXPECT_TRUE(w->Flags & ImGuiWindowFlags_NoMove);
  }
}

TEST_F(FloatingWindows, QuestionsReadThePresetsFoldersOnOpeningThenEveryFewSeconds) {
  const auto folder = script::presets::dir();
  ASSERT_TRUE(folder);
  std::filesystem::create_directories(*folder);
  window_.presets_open = true;
  frame();
  EXPECT_EQ(view_.count("Ask"), 5);  // the built-in cards
  std::ofstream(*folder / "mine.zorva-preset") << "# preset: mine\n# title: My question\nfit\n";
  // The next frames show the list as read, without reading the folder again.
  frame();
  frame();
  EXPECT_EQ(view_.count("Ask"), 5);
  view_.advance(2.5f);
  frame();
  EXPECT_EQ(view_.count("Ask"), 6);
  // Closed and opened again, the window reads the folders at once.
  std::ofstream(*folder / "other.zorva-preset") << "# preset: other\n# title: Another\nfit\n";
  window_.presets_open = false;
  frame();
  window_.presets_open = true;
  frame();
  EXPECT_EQ(view_.count("Ask"), 7);
}

}  // namespace

namespace {

class MainWindowState : public zorva::app::testing::PanelTest {};

TEST_F(MainWindowState, ControlsTabCountsAndSubtitlesFollowTheOpenDataset) {
  using ui::ControlsTab;
  // Without a dataset: no subtitles and no filter count.
  for (std::uint8_t t = 0; t < 5; ++t) EXPECT_FALSE(ui::tab_subtitle(static_cast<ControlsTab>(t), *state_)) << int(t);
  EXPECT_EQ(ui::filter_tab_count(*state_), 0u);

  open_graph(false);
  auto& v = *state_->view;
  v.layout_record.reset();
  v.style.color.source = render::style::Source::none();
  v.filter_result.reset();
  EXPECT_FALSE(ui::tab_subtitle(ControlsTab::Layout, *state_));
  EXPECT_EQ(ui::tab_subtitle(ControlsTab::Style, *state_), "uniform colour");
  EXPECT_EQ(ui::tab_subtitle(ControlsTab::Filter, *state_), "everything shown");
  EXPECT_EQ(ui::tab_subtitle(ControlsTab::Statistics, *state_), v.dataset->manifest.name);
  const std::string& id = v.dataset->manifest.dataset_id;
  ASSERT_GT(id.size(), 12u);
  EXPECT_EQ(ui::tab_subtitle(ControlsTab::Data, *state_), id.substr(0, 12));

  layout::meta::LayoutMeta record;
  record.algorithm_id = layout::meta::AlgorithmId::CommunityFirst;
  v.layout_record = record;
  EXPECT_EQ(ui::tab_subtitle(ControlsTab::Layout, *state_), "Community-first");
  v.style.color.source = render::style::Source::property("label");
  EXPECT_EQ(ui::tab_subtitle(ControlsTab::Style, *state_), "colour by " + v.style.color.source.to_text());

  // The filter count: the applied conditions, and one each for a time window and a type
  // restriction; the conditions being edited do not count.
  v.filters.resize(5);
  v.applied_filters.resize(2);
  EXPECT_EQ(ui::filter_tab_count(*state_), 2u);
  v.applied_edges.window = render::style::TimeWindow{0, 10};
  v.applied_edges.types = std::vector<std::string>{"follows"};
  EXPECT_EQ(ui::filter_tab_count(*state_), 4u);
  v.applied_edges.types.reset();
  EXPECT_EQ(ui::filter_tab_count(*state_), 3u);
}

// The View menu's entries and the view windows' close buttons reach the flags that `show`,
// `hide` and `profile` own, before a dataset is open and once one is.
TEST_F(MainWindowState, ViewWindowsShowAndCloseFromTheMenuAndTheirCloseButtons) {
  ui::WindowUi window;
  const auto body = [&] { ui::windows(*state_, window); };
  const auto close_button = [&](const char* title) {
    const auto& bar = window.hit_boxes.at(std::string("window ") + title);
    const float size = ImGui::FindWindowByName(title)->CalcFontSize();
    return ImVec2{bar.max_x - ImGui::GetStyle().FramePadding.x - size / 2.0f, (bar.min_y + bar.max_y) / 2.0f};
  };
  using enum ui::MenuAction;
  const struct {
    bool workbench::window::Panels::*flag;
    std::optional<ui::MenuAction> entry;  // none: only a profile job opens it
    const char* title;                    // none: a docked pane, closed by its frame
  } cases[] = {
      {&workbench::window::Panels::communities_shown, Communities, "Communities"},
      {&workbench::window::Panels::arrangement_shown, Arrangement, "Arrangement"},
      {&workbench::window::Panels::alluvial_shown, Temporal, "Communities over time"},
      {&workbench::window::Panels::charts_shown, Charts, nullptr},
      {&workbench::window::Panels::profile_shown, std::nullopt, "Community profile"},
  };
  for (const bool open : {false, true}) {
    if (open) open_graph(false);
    for (const auto& c : cases) {
      SCOPED_TRACE(::testing::Message() << (c.title ? c.title : "Charts") << (open ? " with a dataset" : ""));
      const bool& shown = state_->panels.*c.flag;
      if (c.entry) {
        ui::menu_bar(*state_, window, *c.entry);
        ASSERT_TRUE(shown);
        ui::menu_bar(*state_, window, *c.entry);
        EXPECT_FALSE(shown);
        ui::menu_bar(*state_, window, *c.entry);
      } else {
        state_->panels.*c.flag = true;
      }
      if (!c.title) {
        ui::menu_bar(*state_, window, *c.entry);
        EXPECT_FALSE(shown);
        continue;
      }
      // A new window measures itself unseen and settles on its place over its first frames.
      for (int i = 0; i < 4; ++i) ui_.frame(body);
      ui_.click(close_button(c.title), body);
      EXPECT_FALSE(shown);
    }
  }
  for (const auto& n : state_->notices) EXPECT_FALSE(n.is_error) << n.text;
}

}  // namespace

namespace {

zorva::analysis::progress::JobHandle job(const char* label, const char* stage, std::optional<std::uint64_t> total,
                                         std::uint64_t done, progress::JobPhase phase = progress::JobPhase::Running) {
  auto h = zorva::analysis::progress::JobHandle::make(label);
  h.state->set_stage(stage, total, "");
  h.state->set_done(done);
  h.state->set_phase(phase);
  return h;
}

TEST_F(MainWindowState, LoadingCardAndDataCountFollowTheFirstActiveJob) {
  using ui::LoadingStage;
  const auto expect = [](const std::optional<LoadingStage>& got, const LoadingStage& want, const char* what) {
    ASSERT_TRUE(got) << what;
    EXPECT_EQ(got->title, want.title) << what;
    EXPECT_EQ(got->stage, want.stage) << what;
    EXPECT_EQ(got->fraction, want.fraction) << what;
    EXPECT_EQ(got->low, want.low) << what;
    EXPECT_EQ(got->high, want.high) << what;
    EXPECT_EQ(got->monotonic, want.monotonic) << what;
  };
  auto& jobs = state_->jobs.handles;
  // Nothing open and nothing opening: the empty canvas, no card.
  EXPECT_FALSE(ui::loading_stage(*state_));
  // A finished job is skipped even when it comes first; a total of 0 is no fraction.
  jobs.push_back(job("open dataset", "open bundle", std::nullopt, 0, progress::JobPhase::Done));
  jobs.push_back(job("import", "reading edges", 4, 1));
  jobs.push_back(job("search", "matching", 0, 0));
  expect(ui::loading_stage(*state_), {"Importing", "Reading edges", 0.25f, 0.0f, 1.0f, false}, "import");
  EXPECT_EQ(ui::data_tab_count(*state_), 2u);
  jobs.erase(jobs.begin() + 1);
  jobs.front().state->set_phase(progress::JobPhase::Running);
  expect(ui::loading_stage(*state_), {"Opening dataset", "Reading the bundle", std::nullopt, 0.0f, 0.1f, true}, "open");
  jobs.front().state->set_stage("checking the manifest", 10, "");
  expect(ui::loading_stage(*state_), {"Opening dataset", "Checking the manifest", std::nullopt, 0.0f, 0.1f, true},
         "open, later stage");

  // A dataset without its scene yet: the card names the dataset.
  jobs.clear();
  open_graph(false);
  jobs.clear();
  const std::string name = state_->view->dataset->manifest.name;
  expect(ui::loading_stage(*state_), {name, "Reading positions", std::nullopt, 0.1f, 0.18f, true}, "no job");
  {
    // A layout cancelled before any was shown: the canvas stays empty, loading nothing.
    auto& v = *state_->view;
    const auto positions = std::exchange(v.positions, nullptr);
    namespace wj = workbench::jobs;
    state_->job_tx.send(wj::JobMessage{wj::msg::Abandoned{wj::HandBack{wj::JobKind::ComputeLayout, v.layout_generation, {}}}});
    ws::tick(*state_);
    EXPECT_TRUE(v.layout_cancelled);
    EXPECT_FALSE(ui::loading_stage(*state_)) << "no card once the layout is cancelled";
    v.layout_cancelled = false;
    v.positions = positions;
    jobs.clear();
  }
  jobs.push_back(job("load layout", "index", 8, 2));
  expect(ui::loading_stage(*state_), {name, "Building the spatial index", 0.25f, 0.18f, 1.0f, true}, "indexing");
  jobs.front().state->set_stage("read", std::nullopt, "");
  expect(ui::loading_stage(*state_), {name, "Reading positions", std::nullopt, 0.1f, 0.18f, true}, "reading");
  jobs.front() = job("analysis", "pagerank", 3, 3);
  expect(ui::loading_stage(*state_), {name, "Pagerank", 1.0f, 0.0f, 1.0f, false}, "another job");
}

// What the loading card says keeps within its room: a long stage text ends in "…" before the
// bar's percentage, a short one stays whole.
TEST_F(MainWindowState, TheLoadingCardCutsItsStageToTheBar) {
  const std::string long_stage = "reading " + std::string(1000, 'L');
  const struct {
    const char* stage;
    std::optional<std::uint64_t> total;
    bool cut;
  } cases[] = {{long_stage.c_str(), 4, true}, {long_stage.c_str(), std::nullopt, true}, {"reading edges", 4, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.stage[std::strlen(c.stage) - 1] << (c.total ? " with a fraction" : ""));
    state_->jobs.handles = {job("import", c.stage, c.total, 1)};
    ui::WindowUi window;
    const std::string shown =
        ui_.shown_text([&] { ui::loading_card(*state_, window, {10.0f, 10.0f, 330.0f, 560.0f}); });
    const auto at = shown.find("Reading ");
    ASSERT_NE(at, std::string::npos) << shown;
    const std::string stage = shown.substr(at, shown.find(' ', at + 8) - at);
    EXPECT_EQ(stage.ends_with("\u2026"), c.cut) << stage;
    const float room = 260.0f - (c.total ? kit::text_size(kit::Family::Mono, 11, "0%").x + 8.0f : 0.0f);
    EXPECT_LE(kit::text_size(kit::Family::Proportional, 11, stage).x, room) << stage;
  }
}

}  // namespace

}  // namespace window_host_test
