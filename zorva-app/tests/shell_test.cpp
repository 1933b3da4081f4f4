// The shell's pure parts against their worked examples: the top bar's title-bar test and
// texts, panel resizing, the history and About texts, the shortcut list as shown, and the
// frame-time statistics and sparkline geometry.
#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "inspect/nodes.h"
#include "inspect/table.h"
#include "shell/about.h"
#include "shell/comparison.h"
#include "shell/frame_time.h"
#include "shell/history.h"
#include "ui/chrome.h"
#include "window/top_bar.h"
#include "zorva/analysis/diff.h"

namespace shell_test {

using namespace zorva::app;
using namespace zorva::app::ui;

// The rows at x 301 to 303 fix a margin around each widget: the first one ends at 300, so 302
// still counts as on it and 303 is empty bar again. It holds upwards too: y 8 is 2 px above the
// top edge at 10.
TEST(TopBar, PointerOverEmptyBarOnlyAwayFromItsWidgets) {
  const kit::Rect bar{0, 0, 1000, 44};
  // Left, top, right, bottom. The gap from 300 to 400 is where x 350 finds empty bar.
  const std::vector<kit::Rect> widgets = {{100, 10, 300, 34}, {400, 10, 570, 34}};
  struct Case {
    const char* what;
    bool custom;
    std::optional<ImVec2> pointer;
    bool on_top;
    bool expected;
  };
  // Each later row changes a single input of the first one, so a failing row names the condition
  // that broke.
  const Case cases[] = {
      {"empty part of the bar", true, ImVec2{350, 20}, true, true},
      {"without the window's own title bar", false, ImVec2{350, 20}, true, false},
      {"pointer unknown", true, std::nullopt, true, false},
      {"another layer above the bar", true, ImVec2{350, 20}, false, false},
      {"below the bar", true, ImVec2{350, 50}, true, false},
      {"on a widget", true, ImVec2{200, 20}, true, false},
      {"1 px right of the menus", true, ImVec2{301, 20}, true, false},
      {"2 px right of the menus", true, ImVec2{302, 20}, true, false},
      {"3 px right of the menus", true, ImVec2{303, 20}, true, true},
      {"2 px above a widget", true, ImVec2{200, 8}, true, false},
  };
  for (const Case& c : cases) EXPECT_EQ(pointer_over_empty_bar(c.custom, c.pointer, bar, c.on_top, widgets), c.expected) << c.what;
}

TEST(TopBar, TogglesAndSummaryTexts) {
  EXPECT_EQ(toggle_help(false, "Inspector"), "Show Inspector");
  EXPECT_EQ(toggle_help(true, "Bottom panel"), "Hide Bottom panel");
  EXPECT_EQ(dataset_summary(1000, 0, false), "1\u2009000 nodes  \u00B7  0 edges  \u00B7  undirected");
  EXPECT_EQ(dataset_summary(12, 1234567, true), "12 nodes  \u00B7  1\u2009234\u2009567 edges  \u00B7  directed");
}

TEST(PanelResize, StaysWithinThePanelsRange) {
  const PanelSize controls{316, 280, 560};
  EXPECT_EQ(resized(controls, 316, 40), 356);
  EXPECT_EQ(resized(controls, 316, -100), 280);
  // 540 + 100 = 640 is cut to the upper limit. The sum starts from the width passed in; starting
  // from the first member, 316, would give 416.
  EXPECT_EQ(resized(controls, 540, 100), 560);
  // 200 - 104 = 96 lands exactly on the lower limit, which is itself allowed.
  EXPECT_EQ(resized({200, 96, 640}, 200, -104), 96);
}

// 12.5 and 13.5 are both needed: rounding halves up would give 13 for the first, rounding them
// down 13 for the second. 3725.2 shows that seconds are not broken up into minutes and hours.
TEST(SessionHistory, StepTimesAndCounts) {
  struct Case {
    double seconds;
    const char* text;
  };
  // Whole seconds, ties to even; steps without a recording file are all at 0.
  for (const Case c : {Case{0.0, "+0s"}, Case{12.4, "+12s"}, Case{12.6, "+13s"}, Case{12.5, "+12s"},
                       Case{13.5, "+14s"}, Case{3725.2, "+3725s"}})
    EXPECT_EQ(step_time_text(c.seconds), c.text) << c.seconds;
  EXPECT_EQ(undo_redo_text(3, 0), "3 undo \u00B7 0 redo");
}

TEST(About, VersionLineAndShortcutsAsShown) {
  EXPECT_EQ(version_line(), "Version 1.4.0 (build 107)");
  // This has to stop the test: the loop below runs to kShortcuts.size() but also indexes shown,
  // which has 14 rows. A new shortcut needs a new row at the same position.
  ASSERT_EQ(kShortcuts.size(), 14u);
  const std::pair<const char*, const char*> shown[] = {
      {"F", "fit the whole graph"},
      {"+ / \u2212", "zoom in / out around the center"},
      {"\u2190 \u2191 \u2192 \u2193", "pan"},
      {"N", "focus the selected node's neighbourhood: its 300 most interesting nodes within 1 hop, with +k badges "
            "for the rest"},
      {"Shift+N", "focus 2 hops"},
      {"C", "center on the selection"},
      {"Esc", "clear selection and focus"},
      {"E", "show / hide edges"},
      {"L", "show / hide labels"},
      {"Shift-drag", "lasso a node set (Ctrl adds, Alt subtracts)"},
      {"Shift-click", "add a node to the node set, or remove it"},
      {"/  or  Ctrl+F", "search IDs, labels and text fields"},
      {"Ctrl+Z / Ctrl+Shift+Z", "undo / redo a view change"},
      {"?", "this list"},
  };
  for (std::size_t i = 0; i < kShortcuts.size(); ++i) {
    EXPECT_EQ(shown_shortcut_text(kShortcuts[i].keys), shown[i].first) << i;
    EXPECT_EQ(shown_shortcut_text(kShortcuts[i].action), shown[i].second) << i;
  }
}

TEST(FrameTime, StatisticsOverTheRing) {
  // An empty ring has no statistics, hence the optional; a single frame is enough for all of them.
  EXPECT_FALSE(frame_stats({}).has_value());
  const auto one = *frame_stats({20.0});
  EXPECT_EQ(one.frames, 1u);
  EXPECT_EQ(one.median, 20.0f);
  EXPECT_EQ(one.p95, 20.0f);
  EXPECT_EQ(one.slowest, 20.0f);
  // Two frames: the median index is min(1, 1), the larger.
  EXPECT_EQ(frame_stats({30.0, 10.0})->median, 30.0f);
  // 20 frames 1..20 ms, unsorted: median at index 10 (11 ms), 95th at index 19 (20 ms).
  std::deque<double> ring;
  // Pushed slowest first, so an unsorted read would show: index 10 would hold 10 and index 19
  // would hold 1.
  for (int i = 20; i >= 1; --i) ring.push_back(i);
  const auto st = *frame_stats(ring);
  EXPECT_EQ(st.median, 11.0f);
  EXPECT_EQ(st.p95, 20.0f);
  EXPECT_EQ(frame_hover_text(st),
            "Frame time over the last 20 frames\nmedian 11.0 ms  \u00B7  95th percentile 20.0 ms  \u00B7  slowest 20.0 "
            "ms\nThe dotted line is the 60 fps budget (16.7 ms).");
  // Exactly the slow threshold stays grey; anything above turns orange.
  EXPECT_EQ(frame_label_color(33.333332f), (kit::Rgba{158, 158, 158, 255}));
  EXPECT_EQ(frame_label_color(33.34f), (kit::Rgba{240, 154, 64, 255}));
}

TEST(FrameTime, SparklineEndsAtTheRightEdgeAndStaysInItsBox) {
  const kit::Rect box{100, 10, 172, 24};
  // Half of the 33.33 ms that fill the box's 14 px, so the point sits 7 px above the bottom: 24 -
  // 7 = 17. The newest frame is pinned to the right edge even when it is alone.
  const auto single = sparkline_points({16.666666}, box);
  ASSERT_EQ(single.size(), 1u);
  EXPECT_FLOAT_EQ(single[0].x, 172.0f);
  EXPECT_NEAR(single[0].y, 17.0f, 1e-4);

  // Ten frames start nine steps of 72/89 px before the right edge.
  std::deque<double> ten(10, 5.0);
  ten.back() = 100.0;  // clipped to the top
  const auto pts = sparkline_points(ten, box);
  ASSERT_EQ(pts.size(), 10u);
  // 90 points have 89 gaps across the 72 px of the box. Nine of them are about 7.28 px, which puts
  // the oldest frame near x 164.72.
  EXPECT_NEAR(pts.front().x, 172.0f - 9.0f * 72.0f / 89.0f, 1e-4);
  // Unclipped, 100 ms would rise 42 px and end at y -18, far above the box.
  EXPECT_FLOAT_EQ(pts.back().y, 10.0f);
  EXPECT_FLOAT_EQ(pts.front().y, 24.0f - 5.0f / 33.333332f * 14.0f);

  // A full ring shows only its last 90 frames, the oldest at the left edge.
  std::deque<double> full;
  // Frames 150 to 239 are the 90 zeros. If an older frame slipped in, its 1 ms would lift a point
  // off the bottom line, to about 23.58.
  for (int i = 0; i < 240; ++i) full.push_back(i < 150 ? 1.0 : 0.0);
  const auto last = sparkline_points(full, box);
  ASSERT_EQ(last.size(), 90u);
  EXPECT_NEAR(last.front().x, 100.0f, 1e-3);
  for (const ImVec2& p : last) EXPECT_FLOAT_EQ(p.y, 24.0f);
  EXPECT_EQ(budget_line_y(box), 17.5f);
}

TEST(VersionComparison, CellTexts) {
  EXPECT_EQ(delta_z_text(2.35), "\u0394z +2.35");
  EXPECT_EQ(delta_z_text(-1.8), "\u0394z -1.80");
  EXPECT_EQ(delta_z_text(0.0), "\u0394z +0.00");
  EXPECT_EQ(in_degree_text(3, 7), "in 3 \u2192 7");
  EXPECT_EQ(contingency_title(0.81234), "Leiden communities across versions (NMI 0.812)");
  const auto fell = stat_cells({"leiden/modularity", 0.5, 0.25});
  EXPECT_EQ(fell, (std::array<std::string, 4>{"leiden/modularity", "0.5000", "0.2500", "-0.2500"}));
  // In doubles 0.3 - 0.2 falls slightly short of 0.1; four decimals round that away. The change is
  // the second value minus the first, and a rise carries a plus sign.
  EXPECT_EQ(stat_cells({"x", 0.2, 0.3})[3], "+0.1000");
}

TEST(VersionComparison, ContingencyHasARowAndColumnForTheRest) {
  // Two earlier and three current communities: 3 × 4 counts, row-major.
  zorva::analysis::diff::CommunityComparison c;
  c.older_top = {4, 9};
  c.newer_top = {1, 2, 7};
  // Each count is ten times its own index, so swapped rows and columns would show: row #9, column
  // #2 is index 1 × 4 + 1 = 5, hence 50.
  for (std::uint64_t i = 0; i < 12; ++i) c.cross_counts.push_back(i * 10);
  const auto rows = contingency_cells(c);
  // A heading row, two communities and the rest; the checks below index up to rows[3].
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0], (std::vector<std::string>{"earlier \\ now", "#1", "#2", "#7", "rest"}));
  EXPECT_EQ(rows[1], (std::vector<std::string>{"#4", "0", "10", "20", "30"}));
  EXPECT_EQ(rows[2], (std::vector<std::string>{"#9", "40", "50", "60", "70"}));
  EXPECT_EQ(rows[3], (std::vector<std::string>{"rest", "80", "90", "100", "110"}));
}

TEST(VersionComparison, ClickingANodeNeverZoomsOut) {
  using inspect::framing_zoom;
  // A 1000-wide layout on an 800-px canvas: the candidate is 800 / max(2, 30).
  const zorva::geometry::Rect bounds{0, 0, 1000, 400};
  // 0.002 × 1000 = 2 is raised to the floor of 30 units, so the candidate is about 26.67, above
  // the current zoom of 1.
  EXPECT_DOUBLE_EQ(framing_zoom(1.0, 800, bounds), 800.0 / 30.0);
  // The same candidate of 26.67 is now below the current zoom, so the larger value stays.
  EXPECT_DOUBLE_EQ(framing_zoom(100.0, 800, bounds), 100.0);
  // A wide layout: 0.002 × 100000 = 200.
  EXPECT_DOUBLE_EQ(framing_zoom(1.0, 800, {0, 0, 100000, 5}), 4.0);
}

}  // namespace shell_test
