// The canvas camera's mapping, zoom limits and fit; the status bar's jobs line and the
// loading bar's easing; the controls tab a run starts on.
#include <gtest/gtest.h>

#include <cmath>

#include "window/camera.h"
#include "window/controls_host.h"
#include "window/status_items.h"
#include "zorva/control-api/progress.h"

using namespace zorva;
using namespace zorva::app::ui;

TEST(CanvasCamera, MapsWorldToScreenAndBack) {
  const CanvasFrame f{{100, 50}, {800, 600}, 2.0f};
  const CameraView c{{10, 20}, 4.0};
  // The camera centre sits in the middle of the canvas; world y points up.
  EXPECT_EQ(world_to_screen(f, c, {10, 20}), (std::array<float, 2>{300, 200}));
  EXPECT_EQ(world_to_screen(f, c, {11, 21}), (std::array<float, 2>{302, 198}));
  const auto back = screen_to_world(f, c, {302, 198});
  EXPECT_DOUBLE_EQ(back[0], 11);
  EXPECT_DOUBLE_EQ(back[1], 21);
}

TEST(CanvasCamera, ZoomStaysWithinTheLimitsOfTheBounds) {
  const struct {
    std::array<float, 4> bounds;
    double max;
  } cases[] = {{{-1000, -5, 1000, 5}, 33554.432}, {{-1, -1, 1, 1}, 33554432.0}, {{-0.5f, 0, 0.5f, 0.2f}, 33554432.0}};
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(max_zoom(c.bounds), c.max);
  EXPECT_EQ(max_zoom(std::array<float, 4>{0, 0, NAN, 1}), kMinZoom);
  EXPECT_EQ(max_zoom(std::nullopt), 33554432.0);

  CameraView v{{0, 0}, 30000};
  zoom_about(v, 1.4, {0, 0}, max_zoom(cases[0].bounds));
  EXPECT_DOUBLE_EQ(v.zoom, 33554.432);
  v.zoom = 2e-9;
  zoom_about(v, 0.1, {0, 0}, 1e6);
  EXPECT_DOUBLE_EQ(v.zoom, kMinZoom);
  // In and out by 1.4 comes back; the world point under the offset stays put.
  CameraView w{{5, 5}, 2};
  const CanvasFrame f{{0, 0}, {400, 300}, 1.0f};
  const auto under = screen_to_world(f, w, {300, 100});
  zoom_about(w, 1.4, {100, -50}, 1e9);
  const auto still = screen_to_world(f, w, {300, 100});
  EXPECT_NEAR(still[0], under[0], 1e-9);
  EXPECT_NEAR(still[1], under[1], 1e-9);
  zoom_about(w, 1.0 / 1.4, {0, 0}, 1e9);
  EXPECT_NEAR(w.zoom, 2.0, 1e-12);
}

TEST(CanvasCamera, FitCentresTheBoundsWithAMargin) {
  CameraView c;
  fit(c, {0, 0, 200, 100}, {1000, 1000});
  EXPECT_EQ(c.centre, (std::array<double, 2>{100, 50}));
  EXPECT_DOUBLE_EQ(c.zoom, 5.0 * 0.92);
  // All nodes on one point: the extent counts as 0.001, a large finite zoom.
  fit(c, {3, 3, 3, 3}, {800, 600});
  EXPECT_DOUBLE_EQ(c.zoom, 600 / 0.001 * 0.92);
  // Panning follows the pointer.
  CameraView p{{0, 0}, 2};
  pan(p, {10, 4}, 2.0f);
  EXPECT_EQ(p.centre, (std::array<double, 2>{-10, 4}));
}

TEST(StatusItems, JobsLineNamesTheFirstJobItsShareAndTheRest) {
  const auto job = [](std::string label, std::optional<std::uint64_t> total, std::uint64_t done) {
    progress::ProgressSnapshot s;
    s.label = std::move(label);
    s.total = total;
    s.done = done;
    return s;
  };
  const struct {
    std::vector<progress::ProgressSnapshot> jobs;
    const char* line;
  } cases[] = {
      {{}, ""},
      {{job("open dataset", std::nullopt, 0)}, "Open dataset"},
      {{job("layout", 0, 0)}, "Layout"},
      {{job("layout", 3, 1)}, "Layout  33%"},
      {{job("layout", 3, 2)}, "Layout  67%"},
      {{job("layout", 5, 5), job("a", 1, 0), job("b", 1, 0)}, "Layout  100%  +2"},
  };
  for (const auto& c : cases) EXPECT_EQ(jobs_line(c.jobs), c.line);
  const auto now = std::chrono::steady_clock::now();
  EXPECT_TRUE(notice_fresh(now - std::chrono::seconds(11), now));
  EXPECT_FALSE(notice_fresh(now - std::chrono::seconds(12), now));
  EXPECT_TRUE(notice_fresh(now + std::chrono::seconds(1), now));
}

TEST(StatusItems, LoadingBarCreepsEasesAndNeverGoesBackWhileOpening) {
  std::optional<LoadingBar> bar;
  const LoadingStage open{"Opening dataset", "Reading the bundle", std::nullopt, 0.0f, 0.1f, true};
  EXPECT_EQ(advance_bar(bar, open, 10.0), 0.0f);  // the first frame does not move
  const float a = advance_bar(bar, open, 10.3);
  EXPECT_GT(a, 0.0f);
  EXPECT_LT(a, 0.1f);
  // The next phase starts above: the bar keeps its place and moves on from it.
  const LoadingStage positions{"ring", "Reading positions", std::nullopt, 0.1f, 0.18f, true};
  const float b = advance_bar(bar, positions, 10.4);
  EXPECT_GE(b, a);
  // A measured phase with a lower target never pulls a monotonic bar back.
  const LoadingStage low{"ring", "Building the spatial index", 0.0f, 0.0f, 0.05f, true};
  EXPECT_GE(advance_bar(bar, low, 10.5), b);
  // Half a second unseen starts over.
  EXPECT_EQ(advance_bar(bar, open, 20.0), 0.0f);
}

TEST(ControlsTabs, StartsOnThePickedTabElseTheEnvironmentsElseLayout) {
  EXPECT_EQ(selected_tab(std::nullopt, nullptr), ControlsTab::Layout);
  EXPECT_EQ(selected_tab(std::nullopt, "statistics"), ControlsTab::Statistics);
  EXPECT_EQ(selected_tab(std::nullopt, "Data"), ControlsTab::Data);
  EXPECT_EQ(selected_tab(std::nullopt, "2"), ControlsTab::Filter);
  EXPECT_EQ(selected_tab(std::nullopt, "nonsense"), ControlsTab::Layout);
  EXPECT_EQ(selected_tab(std::uint8_t{1}, "data"), ControlsTab::Style);
}
