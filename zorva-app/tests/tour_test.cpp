// The guided tour on a small stand-in for the Social Media sample that carries the accounts
// the steps name: starting it, every task's "Show me" script ticking its task, the card's
// controls, placement and spotlight, and the ways the tour ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include <imgui_internal.h>

#include "kit_headless.h"
#include "tour/tour.h"
#include "ui/window_ui.h"
#include "window/controls_host.h"
#include "window_fixture.h"
#include "workbench_fixture.h"
#include "zorva/workbench/state/render_workspace.h"
#include "zorva/workbench/state/starters.h"

namespace zorva::app::tour_test {
namespace {

namespace ws = workbench::state;
using workbench::render_tab::Workspace;

class TourTest : public workbench::testing::WindowTest {
 protected:
  // The stand-in sample with the accounts the steps name, laid out on a circle.
  std::filesystem::path sample() {
    const testkit::TestGraph g = app_test::tour_sample_graph();
    const auto path = dir_.path() / "SocialMedia.zorva";
    auto ds = testkit::build_graph(path, g);
    if (ds) workbench::testing::save_slot(*ds, "test", workbench::testing::circle_positions(g.n));
    return path;
  }

  // One window frame: the tick and packets, then the tour in a toolkit frame.
  void tour_frame(bool focused = false) {
    frame();
    ui_.frame([&] { tour::card(*state_, window_, focused); });
  }
  // Frames until the tour has entered its current step (or gave up).
  void until_entered() {
    for (int i = 0; i < 400 && state_->tour.active && !state_->tour.step_entered; ++i) {
      settle();
      ws::run_queued_commands(*state_);
      tour_frame();
    }
    ASSERT_TRUE(state_->tour.step_entered);
    run_queue();
    tour_frame();
  }
  // Clicks a control of the card once it stands still (the card slides in on every step).
  void click(std::string_view label) {
    ui_.advance(1.0f);
    tour_frame();
    tour_frame();
    const ImVec2 at = ui_.centre_of(label);
    ui_.click(at, [&] { tour::card(*state_, window_, false); });
  }
  bool done(std::uint32_t step) const { return (state_->tour.done >> step) & 1u; }

  testing::Headless ui_{{200.0f, 100.0f}};
  ui::WindowUi window_;
};

TEST_F(TourTest, StartFailsWithoutTheSample) {
  tour::start_with(*state_, fail(std::string("this build has no sample dataset")));
  ASSERT_EQ(state_->notices.size(), 1u);
  EXPECT_EQ(state_->notices[0].text, "the tour needs the Social Media sample: this build has no sample dataset");
  EXPECT_TRUE(state_->notices[0].is_error);
  EXPECT_FALSE(state_->tour.active);
  EXPECT_FALSE(state_->tour.offer_answered);
  EXPECT_FALSE(state_->prefs.tour_offered);
  EXPECT_FALSE(state_->view);
  EXPECT_TRUE(state_->jobs.handles.empty());
}

// Every step in order, as a user who presses "Show me" on each task: the task is open when
// the step is entered and ticked once its script ran; Finish ends the tour as done.
TEST_F(TourTest, ShowMeScriptsTickEveryTaskToTheEnd) {
  const auto bundle = sample();
  {
    // The stored analyses the steps colour and filter by.
    open(bundle);
    EXPECT_EQ(run("analyze leiden\nanalyze cores\nsaveview default"), "");
  }
  const auto before = state_->notices.size();
  tour::start_with(*state_, bundle);
  EXPECT_TRUE(state_->tour.active);
  EXPECT_FALSE(state_->tour.dataset_id.empty());
  EXPECT_TRUE(state_->prefs.tour_offered);
  // The sample was already open: its view is reset, not reopened.
  EXPECT_TRUE(state_->jobs.handles.empty() || !workbench::jobs::any_running(state_->jobs));
  EXPECT_FALSE(state_->command_queue.empty());
  until_entered();
  EXPECT_TRUE(state_->tour.sample_seen);
  EXPECT_EQ(state_->tour.step, 0u);

  const auto& steps = tour::steps();
  for (std::uint32_t n = 0; n < steps.size(); ++n) {
    SCOPED_TRACE(std::string(steps[n].title));
    if (n > 0) {
      tour::go_to(*state_, n, ImGui::GetTime());
      until_entered();
    }
    EXPECT_EQ(steps[n].check != nullptr, steps[n].show_me != nullptr);
    EXPECT_EQ(steps[n].check != nullptr, !steps[n].action.empty());
    if (!steps[n].check) continue;
    EXPECT_FALSE(done(n)) << "open when entered";
    tour::StepContext context{*state_, window_};
    steps[n].show_me(context);
    run_queue();
    tour_frame();
    EXPECT_TRUE(done(n)) << "ticked after Show me";
  }
  for (std::size_t i = before; i < state_->notices.size(); ++i)
    EXPECT_FALSE(state_->notices[i].is_error) << state_->notices[i].text;
  // The last step's Finish.
  ASSERT_EQ(state_->tour.step, tour::kLastStep);
  EXPECT_FALSE(state_->prefs.tour_done);
  click("Finish");
  EXPECT_FALSE(state_->tour.active);
  EXPECT_TRUE(state_->prefs.tour_done);
  EXPECT_TRUE(workbench::prefs::Prefs::load().tour_done) << "saved";
}

TEST_F(TourTest, StepsPrepareThePanelsTheyTalkAbout) {
  const auto bundle = sample();
  tour::start_with(*state_, bundle);  // nothing open: the sample opens
  EXPECT_TRUE(workbench::jobs::any_running(state_->jobs));
  until_entered();
  ui::set_panel_flag(window_, "controls", false);
  ui::set_panel_flag(window_, "table", false);
  window_.timeline_tab = true;
  const struct {
    std::uint32_t step;
    std::optional<ui::ControlsTab> controls_tab;
    bool table, timeline;
  } cases[] = {
      {3, ui::ControlsTab::Style, false, true},
      {5, ui::ControlsTab::Style, true, false},
      {11, ui::ControlsTab::Statistics, true, false},
      {12, ui::ControlsTab::Filter, true, false},
      {13, ui::ControlsTab::Filter, true, true},
  };
  for (const auto& c : cases) {
    tour::go_to(*state_, c.step, ImGui::GetTime());
    until_entered();
    EXPECT_TRUE(ui::panel_flag(window_, "controls")) << c.step;
    EXPECT_EQ(window_.controls_tab, c.controls_tab) << c.step;
    EXPECT_EQ(ui::panel_flag(window_, "table"), c.table) << c.step;
    EXPECT_EQ(window_.timeline_tab, c.timeline) << c.step;
  }
  // Step 14 may stay in Render; any other step turns back to the Workbench when entered.
  tour::go_to(*state_, 14, ImGui::GetTime());
  until_entered();
  workbench::render_tab::set_workspace(*state_, Workspace::Render);
  tour_frame();
  EXPECT_TRUE(done(14));
  EXPECT_EQ(state_->render_tab.workspace, Workspace::Render);
  tour::go_to(*state_, 15, ImGui::GetTime());
  until_entered();
  EXPECT_EQ(state_->render_tab.workspace, Workspace::Workbench);
  EXPECT_TRUE(done(14)) << "ticks stay";
}

TEST_F(TourTest, TheCardMovesThroughTheStepsAndEnds) {
  tour::start_with(*state_, sample());
  until_entered();
  ui_.advance(1.0f);
  tour_frame();
  EXPECT_TRUE(ui_.has("Start"));
  EXPECT_FALSE(ui_.has("Back"));
  click("Start");
  EXPECT_EQ(state_->tour.step, 1u);
  until_entered();
  EXPECT_FALSE(done(1));
  click("Show me");
  run_queue();
  tour_frame();
  EXPECT_TRUE(done(1)) << "zoomed 2.6 times";
  EXPECT_TRUE(ui_.has("Next"));
  click("Back");
  EXPECT_EQ(state_->tour.step, 0u);
  // Enter moves on unless a field holds the keyboard.
  until_entered();
  ImGuiIO& io = ImGui::GetIO();
  const int enter = 257;  // the windowing back end's Enter
  io.KeyMap[ImGuiKey_Enter] = enter;
  io.KeysDown[enter] = true;
  tour_frame(true);
  io.KeysDown[enter] = false;
  tour_frame(true);
  EXPECT_EQ(state_->tour.step, 0u);
  io.KeysDown[enter] = true;
  tour_frame(false);
  io.KeysDown[enter] = false;
  EXPECT_EQ(state_->tour.step, 1u);
  until_entered();
  EXPECT_TRUE(done(1)) << "going back keeps the tick";
  // The chapter bar: the third chapter starts at step 10; the current chapter's first step
  // is no jump.
  click("tour-chapter2");
  EXPECT_EQ(state_->tour.step, 10u);
  until_entered();
  click("tour-chapter2");
  EXPECT_EQ(state_->tour.step, 10u);

  const auto notices = state_->notices.size();
  click("End the tour");
  EXPECT_FALSE(state_->tour.active);
  ASSERT_EQ(state_->notices.size(), notices + 1);
  EXPECT_EQ(state_->notices.back().text, "Tour ended. Take it again from Help \u25b8 Product tour.");
  EXPECT_FALSE(state_->notices.back().is_error);
  EXPECT_FALSE(state_->prefs.tour_done);
}

// The outline around the step's area is white at 70 of 255 once the card stands still, in
// the painter's straight alpha, and the card's glass is drawn at full strength only once
// the card has faded in.
TEST_F(TourTest, TheOutlineIsWhiteAtItsOpacityAndTheGlassFadesInWithTheCard) {
  tour::start_with(*state_, sample());
  until_entered();
  click("Start");
  until_entered();
  ASSERT_EQ(state_->tour.step, 1u);  // the canvas step
  const kit::Rect canvas{40.0f, 40.0f, 600.0f, 400.0f};
  const auto with_anchor = [&] {
    tour::record_anchor(tour::area::Canvas, canvas);
    tour::card(*state_, window_, false);
  };
  frame();
  ui_.frame(with_anchor);
  const auto alphas = [](const char* window) {
    std::vector<ImU32> out;
    if (const ImGuiWindow* w = ImGui::FindWindowByName(window))
      for (const ImDrawVert& v : w->DrawList->VtxBuffer) out.push_back(v.col);
    return out;
  };
  const auto card_early = alphas("tour-card");
  ui_.advance(1.0f);
  ui_.frame(with_anchor);
  ui_.frame(with_anchor);
  const auto shade = alphas("tour-shade");
  EXPECT_NE(std::find(shade.begin(), shade.end(), IM_COL32(255, 255, 255, 70)), shade.end());
  // Not the premultiplied bytes themselves, which straight blending would darken again.
  EXPECT_EQ(std::find(shade.begin(), shade.end(), IM_COL32(70, 70, 70, 70)), shade.end());
  // The glass is painted last, under the content (its outline ends it): fainter while the
  // card fades in than once it stands still.
  const auto card_late = alphas("tour-card");
  ASSERT_FALSE(card_early.empty());
  ASSERT_FALSE(card_late.empty());
  const auto alpha = [](ImU32 c) { return (c >> IM_COL32_A_SHIFT) & 0xFFu; };
  EXPECT_LT(alpha(card_early.back()), alpha(card_late.back()));
}

TEST_F(TourTest, OpeningAnotherBundleEndsTheTourSilently) {
  const auto bundle = sample();
  tour::start_with(*state_, bundle);
  // Before the sample was ever ready nothing ends the tour.
  tour_frame();
  EXPECT_TRUE(state_->tour.active);
  until_entered();
  workbench::render_tab::set_workspace(*state_, Workspace::Render);
  // Starting again while the sample is open resets it and turns to the Workbench.
  tour::go_to(*state_, 4, ImGui::GetTime());
  tour::start_with(*state_, bundle);
  EXPECT_EQ(state_->tour.step, 0u);
  EXPECT_EQ(state_->render_tab.workspace, Workspace::Workbench);
  EXPECT_FALSE(workbench::jobs::any_running(state_->jobs));
  until_entered();

  const auto notices = state_->notices.size();
  ws::open_dataset(*state_, {small_bundle(), 0});
  tour_frame();
  EXPECT_TRUE(state_->tour.active) << "waits while the job runs";
  settle();
  tour_frame();
  EXPECT_FALSE(state_->tour.active);
  for (std::size_t i = notices; i < state_->notices.size(); ++i)
    EXPECT_EQ(state_->notices[i].text.find("Tour"), std::string::npos) << state_->notices[i].text;
  EXPECT_FALSE(state_->prefs.tour_done);
}

TEST_F(TourTest, GoingPastTheLastStepFinishes) {
  state_->tour.active = true;
  tour::go_to(*state_, 7, 2.5);
  EXPECT_EQ(state_->tour.step, 7u);
  EXPECT_EQ(state_->tour.step_started_at, 2.5);
  EXPECT_TRUE(state_->tour.active);
  EXPECT_FALSE(state_->prefs.tour_done);
  tour::go_to(*state_, tour::kLastStep + 1, 3.0);
  EXPECT_FALSE(state_->tour.active);
  EXPECT_TRUE(state_->prefs.tour_done);
  EXPECT_TRUE(workbench::prefs::Prefs::load().tour_done);
}

TEST(TourCard, EasingSpotlightAndPlacement) {
  EXPECT_EQ(tour::ease(-1.0f), 0.0f);
  EXPECT_FLOAT_EQ(tour::ease(0.25f), 0.0625f);
  EXPECT_FLOAT_EQ(tour::ease(0.5f), 0.5f);
  EXPECT_FLOAT_EQ(tour::ease(0.75f), 0.9375f);
  EXPECT_EQ(tour::ease(2.0f), 1.0f);

  const kit::Rect screen{0, 0, 1280, 800};
  const kit::Rect top_bar{0, 0, 1280, 40}, canvas{300, 40, 980, 600};
  EXPECT_FALSE(tour::spotlight_target(0, screen, top_bar)) << "step 0 has none";
  EXPECT_FALSE(tour::spotlight_target(3, screen, std::nullopt)) << "hidden panel";
  const auto bar = tour::spotlight_target(2, screen, top_bar);
  ASSERT_TRUE(bar);
  EXPECT_EQ(bar->min_x, 2.0f);
  EXPECT_EQ(bar->min_y, 2.0f);
  EXPECT_EQ(bar->max_x, 1278.0f);
  EXPECT_EQ(bar->max_y, 44.0f);
  const auto inset = tour::spotlight_target(1, screen, canvas);
  ASSERT_TRUE(inset);
  EXPECT_EQ(inset->min_x, 304.0f);
  EXPECT_EQ(inset->max_y, 596.0f);

  const ImVec2 card{340, 260};
  const struct {
    const char* what;
    std::optional<kit::Rect> spot;
    ImVec2 at;
  } cases[] = {
      {"centred without a spotlight", std::nullopt, {470, 270}},
      {"below a wide area", kit::Rect{2, 2, 1278, 44}, {470, 58}},
      {"right of the controls", kit::Rect{8, 48, 300, 700}, {314, 48}},
      {"left of the inspector", kit::Rect{980, 48, 1272, 700}, {626, 48}},
      {"above the status bar", kit::Rect{2, 770, 1278, 798}, {470, 496}},
      {"inside a whole-screen area", kit::Rect{2, 2, 1278, 798}, {924, 16}},
  };
  for (const auto& c : cases) {
    const ImVec2 at = tour::place_card(card, screen, c.spot);
    EXPECT_EQ(at.x, c.at.x) << c.what;
    EXPECT_EQ(at.y, c.at.y) << c.what;
  }
}

TEST(TourCard, BodyShowsTheStepAndItsTask) {
  testing::Headless ui({340.0f, 600.0f});
  tour::Controls c;
  const auto draw = [&](std::uint32_t step, std::uint64_t done) {
    return [&c, step, done] { c = tour::card_body(step, done); };
  };
  ui.frame(draw(0, 0));
  EXPECT_TRUE(ui.has("Start"));
  EXPECT_FALSE(ui.has("Show me"));
  EXPECT_TRUE(ui.has("End the tour"));
  EXPECT_EQ(ui.count("tour-chapter0") + ui.count("tour-chapter3"), 2);
  // The chapter segments fill 128 points: 116/17 per step and three gaps of 4.
  const float left = ui.find("tour-chapter0").min_x, right = ui.find("tour-chapter3").max_x;
  EXPECT_NEAR(right - left, 128.0f, 0.01f);
  EXPECT_NEAR(ui.find("tour-chapter1").width(), 3 * 116.0f / 17.0f, 0.01f);

  ui.frame(draw(7, 0));
  EXPECT_TRUE(ui.has("Show me"));
  EXPECT_TRUE(ui.has("Back"));
  EXPECT_TRUE(ui.has("Next"));
  ui.click(ui.centre_of("Show me"), draw(7, 0));
  EXPECT_TRUE(c.show_me);
  ui.frame(draw(7, std::uint64_t{1} << 7));
  EXPECT_FALSE(ui.has("Show me")) << "a done task shows Done";

  ui.frame(draw(16, 0));
  EXPECT_TRUE(ui.has("Finish"));
  EXPECT_TRUE(ui.has("Open bundle\u2026"));
  ui.click(ui.centre_of("Import data\u2026"), draw(16, 0));
  EXPECT_TRUE(c.import_data);
  EXPECT_FALSE(c.next);
}

TEST(TourSteps, NamesAreFilledIn) {
  const auto& s = tour::steps();
  EXPECT_EQ(tour::action_label(s[7]), "Search for Lena, the video's author");
  EXPECT_EQ(tour::action_label(s[8]), "Select Lena Varga");
  EXPECT_EQ(tour::action_label(s[9]), "Press N with Lena selected");
  const auto time = tour::paragraphs(s[13]);
  ASSERT_EQ(time.size(), 2u);
  EXPECT_NE(time[1].find("select Lena: in five days"), std::string::npos);
  EXPECT_EQ(tour::paragraphs(s[2]).size(), 1u);
  EXPECT_EQ(tour::chapter_start(1), 7u);
  EXPECT_EQ(tour::chapter_start(3), 14u);
}

}  // namespace
}  // namespace zorva::app::tour_test
