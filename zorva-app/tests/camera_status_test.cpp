// The canvas camera's mapping, zoom limits and fit; the status bar's level-of-detail
// legend, jobs line and the loading bar's easing; the controls tab a run starts on.
#include <gtest/gtest.h>

#include <cmath>

#include "ui/camera.h"
#include "window/controls_host.h"
#include "window/status_items.h"
#include "zorva/core/progress.h"
#include "zorva/render/packet/packet.h"

namespace camera_status_test {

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
    geometry::Rect bounds;
    double max;
  } cases[] = {{{-1000, -5, 1000, 5}, 33554.432}, {{-1, -1, 1, 1}, 33554432.0}, {{-0.5f, 0, 0.5f, 0.2f}, 33554432.0}};
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(max_zoom(c.bounds), c.max);
  EXPECT_EQ(max_zoom(geometry::Rect{0, 0, NAN, 1}), kMinZoom);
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
  EXPECT_EQ(c.center, (std::array<double, 2>{100, 50}));
  EXPECT_DOUBLE_EQ(c.zoom, 5.0 * 0.92);
  // All nodes on one point: the extent counts as 0.001 (a 32-bit float, as for the fit
  // when the layout arrives), a large finite zoom.
  fit(c, {3, 3, 3, 3}, {800, 600});
  EXPECT_DOUBLE_EQ(c.zoom, 600 / static_cast<double>(0.001f) * 0.92);
  // Panning follows the pointer.
  CameraView p{{0, 0}, 2};
  pan(p, {10, 4}, 2.0f);
  EXPECT_EQ(p.center, (std::array<double, 2>{-10, 4}));
}

TEST(StatusItems, LevelOfDetailLegendSaysWhatIsDrawnAndWhatWasLeftOut) {
  using L = LegendItem::Look;
  using render::scene::Packet;
  const std::string thin = "\u2009";
  const std::string overview_help =
      "Dense areas are drawn as spatial cells over their members' footprint, lighter where more nodes overlap "
      "(log scale). Zoom in to resolve them.";
  const LegendItem detail{L::Tag, "Detail", "every node in view is drawn individually"};
  Packet plain;
  plain.stats.nodes_drawn = 1234567;
  Packet overview;
  overview.has_groups = true;
  overview.stats.nodes_drawn = 40;
  overview.stats.groups_drawn = 12;
  overview.stats.nodes_represented = 5000;
  Packet single = plain;
  single.stats.nodes_drawn = 3;
  single.edge_kind = render::scene::EdgeKind::Original;
  single.stats.edges_drawn = 2500;
  single.stats.edges_omitted_density = 7;
  single.stats.edge_budget_hit = true;
  Packet waiting = single;
  waiting.edge_kind = render::scene::EdgeKind::None;
  waiting.stats.agg_edges_pending = true;
  Packet aggregated = single;
  aggregated.edge_kind = render::scene::EdgeKind::Aggregated;
  aggregated.agg_depth = 9;
  aggregated.aggs.resize(3);
  aggregated.stats.edges_represented = 1200;
  aggregated.stats.agg_edges_pending = true;
  aggregated.stats.agg_depth_wanted = 12;
  aggregated.stats.agg_edges_omitted = 1000;
  const struct {
    const char* what;
    const Packet* packet;
    bool show_edges;
    std::optional<std::uint64_t> shown;
    std::vector<LegendItem> items;
  } cases[] = {
      {"before the first packet", nullptr, true, std::nullopt, {}},
      {"detail, edges off", &plain, false, std::nullopt, {detail, {L::Grey, "1" + thin + "234" + thin + "567 nodes", ""}}},
      // The hover text belongs to the count in overview mode, to the tag in detail mode.
      {"overview",
       &overview,
       false,
       std::nullopt,
       {{L::Tag, "Overview", ""}, {L::Grey, "40 nodes + 12 groups of 5" + thin + "000 nodes", overview_help}}},
      {"edges one by one, both omissions, density first",
       &single,
       true,
       std::nullopt,
       {detail,
        {L::Grey, "3 nodes", ""},
        {L::Grey, "\u00b7  2" + thin + "500 edges", ""},
        {L::Omitted, "7 long overlapping edges omitted", "fill budget reached; zoom in to see them"},
        {L::Omitted, "edge budget reached", "some visible edges are omitted"}}},
      {"no edges yet, edges switched off", &waiting, false, std::nullopt, {detail, {L::Grey, "3 nodes", ""}}},
      {"no edges yet, edges on",
       &waiting,
       true,
       std::nullopt,
       {detail, {L::Grey, "3 nodes", ""}, {L::Grey, "\u00b7  aggregate edges computing\u2026", ""}}},
      // Depths are plain numbers; refining comes before the weakest connections.
      {"aggregated",
       &aggregated,
       true,
       std::nullopt,
       {detail,
        {L::Grey, "3 nodes", ""},
        {L::Grey, "\u00b7  1" + thin + "200 edges as 3 cell-to-cell connections",
         "Edges between the same two spatial cells are drawn as one connection carrying their count (depth 9). "
         "Overlapping edges add up on a log scale."},
        {L::Grey, "refining to depth 12\u2026", ""},
        {L::Omitted, "1" + thin + "000 weakest connections omitted", ""}}},
      {"a filter that keeps nothing", &plain, false, 0,
       {detail, {L::Grey, "1" + thin + "234" + thin + "567 nodes", ""}, {L::Filter, "\u00b7  filter: 0 shown", ""}}},
      {"a filter before the first packet", nullptr, false, 12, {}},
  };
  for (const auto& c : cases) {
    const auto items = lod_legend_items(c.packet, c.show_edges, c.shown);
    ASSERT_EQ(items.size(), c.items.size()) << c.what;
    for (std::size_t i = 0; i < items.size(); ++i) {
      EXPECT_EQ(items[i].look, c.items[i].look) << c.what << " #" << i;
      EXPECT_EQ(items[i].text, c.items[i].text) << c.what << " #" << i;
      EXPECT_EQ(items[i].hover, c.items[i].hover) << c.what << " #" << i;
    }
  }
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

TEST(StatusItems, LoadingCardPercentAndSweep) {
  const struct {
    float shown;
    const char* text;
  } percents[] = {{0.0f, "0%"}, {0.1234f, "12%"}, {0.125f, "12%"}, {0.135f, "14%"}, {0.995f, "100%"}, {1.0f, "100%"}};
  for (const auto& c : percents) EXPECT_EQ(loading_percent(c.shown), c.text) << c.shown;
  // One sweep takes 1/0.7 s: it grows from the left end, runs 0.3 of the track long, and
  // shrinks into the right end.
  const struct {
    double phase;  // in sweeps
    float from, to;
  } sweeps[] = {{0.0, 0.0f, 0.0f}, {0.1, 0.0f, 0.13f}, {0.5, 0.35f, 0.65f}, {0.9, 0.87f, 1.0f}, {3.5, 0.35f, 0.65f}};
  for (const auto& c : sweeps) {
    const auto span = loading_sweep(c.phase / 0.7);
    EXPECT_NEAR(span[0], c.from, 1e-5) << c.phase;
    EXPECT_NEAR(span[1], c.to, 1e-5) << c.phase;
  }
}

TEST(ControlsTabs, StartsOnThePickedTabElseTheOneZorvaTabNamesExactlyElseStyle) {
  const struct {
    std::optional<ControlsTab> picked;
    const char* env;
    ControlsTab shown;
  } cases[] = {
      {std::nullopt, nullptr, ControlsTab::Style},
      {std::nullopt, "layout", ControlsTab::Layout},
      {std::nullopt, "filter", ControlsTab::Filter},
      {std::nullopt, "stats", ControlsTab::Statistics},
      {std::nullopt, "data", ControlsTab::Data},
      // Only the exact lower-case words count.
      {std::nullopt, "Data", ControlsTab::Style},
      {std::nullopt, "statistics", ControlsTab::Style},
      {std::nullopt, "2", ControlsTab::Style},
      {std::nullopt, "\xff", ControlsTab::Style},
      // Once the user picked a tab, the variable no longer matters.
      {ControlsTab::Data, "stats", ControlsTab::Data},
      {ControlsTab::Layout, "data", ControlsTab::Layout},
  };
  for (const auto& c : cases)
    EXPECT_EQ(selected_tab(c.picked, c.env), c.shown) << (c.env ? c.env : "(unset)");
}

}  // namespace camera_status_test
