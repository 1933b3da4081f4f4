// The controls panel's tabs in the real window on a virtual display, driven by synthetic
// pointer events: each section is drawn for a fixed bundle, and its controls change the view
// or start work as they should. Every step waits on the state dump (the view's snapshot and
// the labelled widgets with their rectangles); the Style tab's last picture is captured.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "window_fixture.h"

namespace panels_window_test {

using namespace zorva;
using namespace zorva::app_test;
namespace fs = std::filesystem;

namespace {

// What both drivers share after the window is up: presses at a point, a widget's rectangle
// (field 1 centre x, 2 centre y, 3 to 6 left, top, right, bottom) and the wait for a line to go.
constexpr const char* kPanelSteps = R"SH(
WAIT=3000
press_at() { xdotool mousemove --sync $1 $2; settle; xdotool mousedown 1; settle; xdotool mouseup 1; settle; }
field() { value "widget $1" | cut -d' ' -f$2; }
gone() {
  i=0
  while grep -q -- "$1" "$DUMP"; do i=$((i+1)); [ $i -lt 600 ] || { echo "still there: $1" >&2; return 1; }; sleep 0.1; done
}
# Opens a drop-down and picks one of its entries, once the list has settled in its place.
pick() { click "$1"; click "$2"; }
# Presses a row's switch (its right end) or, with "label", the row's text at its left.
switch_of() {
  wait_for "^widget $1: " || fail
  if [ "${2:-}" = label ]; then press_at $(( $(field "$1" 3) + 20 )) $(field "$1" 2)
  else press_at $(( $(field "$1" 5) - 12 )) $(field "$1" 2); fi
}
wait_for "^canvas: " || fail
wait_for "^node 0 at: " || fail
focus_window
)SH";

constexpr const char* kStyleSteps = R"SH(
retry "^widget Node size: " click Style || fail
settle; keep start

# A slider row: a press at three quarters of the track (1 + 15 × 0.75) sets the value there.
X=$(( $(field "Node size" 3) + 5 + ($(field "Node size" 5) - $(field "Node size" 3) - 10) * 3 / 4 ))
retry "base_node_px: 1[12]\." press_at $X $(field "Node size" 2) || fail
settle; keep slider

# A switch row flips once from its switch and once from its label; the header switch of Edges.
retry "show_arrows: false" switch_of "Arrowheads (directed)" || fail
keep switch-off
retry "show_arrows: true" switch_of "Arrowheads (directed)" label || fail
retry "^show edges: true" switch_of Edges || fail
settle; keep switches

# The colour mapping: a categorical property restyles the view into its categories.
retry "^legend: .* 3 categories" pick color-src "property: label" || fail
wait_for "^widget Colour only the largest in view: " || fail
settle; keep categorical
retry "^widget Categories: " switch_of "Colour only the largest in view" || fail
settle; keep top-k

# A numeric source: the transform and palette rows; the legend's categories go.
retry "^widget Quantile: " pick color-src in-degree || fail
wait_for "^legend: .* 0 categories .* ramp" || fail
retry "scale: Log" click Log || fail
retry "palette: Magma" click Magma || fail
retry "cvd_sim: Some(" click Deutan || fail
settle; keep numeric

# A header folds its section's body away and back.
retry "!^widget Node size: " click Size || fail
keep folded
retry "^widget Node size: " click Size || fail

xdotool mousemove --sync 5 5
settle
touch "$D/when"
wait $pid
)SH";

constexpr const char* kWorkSteps = R"SH(
retry "^widget layout-algo: " click Layout || fail
settle; keep layout

# Layout: another algorithm brings its own rows; Compute lays the graph out into a new slot.
retry "^widget Unit: " pick layout-algo "Multilevel force-directed" || fail
gone "^widget Exaggeration: " || fail
keep multilevel
retry "^widget Compute SNAP-tFDP: " pick layout-algo SNAP-tFDP || fail
gone "^widget SNAP-tFDP: " || fail
keep snap
retry "^widget SNAP-tFDP: " click "Compute SNAP-tFDP" || fail
settle; keep computed

# Filter: a new condition is edited in the section; Apply puts it into the view.
retry "^widget Add condition: " click Filter || fail
retry "^widget ff: " click "Add condition" || fail
settle; keep added
retry "OutDegree" click Apply || fail
settle; keep applied

# Statistics: Run at the right end of the Degree row stores a result.
retry "^widget Degree: " click Statistics || fail
retry "^widget Results: " press_at $(( $(field Degree 5) - 12 )) $(field Degree 2) || fail
wait_for "^widget Rerun: " || fail
settle; keep statistics

# The inspector: a node's sections; Explore's neighbourhood becomes the view's focus. (The
# canvas may still be drawing its first picture of the new layout: pressed until taken.)
n=0
until press_at $(value "node 0 at"); grep -q "^inspected: 0" "$DUMP"; do
  n=$((n+1)); [ $n -lt 10 ] || fail
done
wait_for "^widget Explore: " || fail
retry "focus: Some(" click "Both 2-hop" || fail
settle; keep inspector

# Data: the dataset's facts and the jobs run so far.
retry "^widget Jobs: " click Data || fail
settle; keep data

kill $pid; wait $pid
exit 0
)SH";

// A value of the view's snapshot in the dump ("" when absent): the first "key: value" of an
// indented line, without its trailing comma.
std::string snapshot_value(const std::string& dump, const std::string& key) {
  const std::string want = " " + key + ": ";
  const auto at = dump.find(want);
  if (at == std::string::npos) return {};
  const auto from = at + want.size();
  std::string v = dump.substr(from, dump.find('\n', from) - from);
  if (!v.empty() && v.back() == ',') v.pop_back();
  return v;
}

// The rectangle of a labelled widget in the dump: centre x, centre y, left, top, right, bottom.
std::vector<int> widget(const std::string& dump, const std::string& label) {
  std::vector<int> out(6, 0);
  const std::string v = dump_value(dump, "widget " + label);
  if (std::sscanf(v.c_str(), "%d %d %d %d %d %d", &out[0], &out[1], &out[2], &out[3], &out[4], &out[5]) != 6) return {};
  return out;
}

bool has_widget(const std::string& dump, const std::string& label) {
  return dump.find("\nwidget " + label + ": ") != std::string::npos;
}

// The ring with a categorical property of three values.
fs::path panel_bundle(const fs::path& dir) {
  std::vector<std::optional<std::string>> kinds;
  for (int i = 0; i < 60; ++i) kinds.emplace_back(i % 3 == 0 ? "north" : i % 3 == 1 ? "south" : "east");
  return ring_bundle(dir, false, {testkit::label_prop(kinds)});
}

// Drives the window on the panel bundle (or `bundle`), on a screen tall enough for the
// longest tab: the tabs' common steps, then `steps`.
void drive(WindowRun& window, const char* steps, std::optional<fs::path> bundle = std::nullopt,
           Capture capture = Capture::Once) {
  WindowOptions tall(capture);
  tall.screen = "1920x1240x24";
  window.drive(ZORVA_PROGRAM, bundle ? *bundle : panel_bundle(window.dir()), std::string(kPanelSteps) + steps, tall);
}

}  // namespace

TEST(PanelsWindow, StyleControlsChangeTheViewThroughSyntheticInput) {
  if (const std::string why = missing_tools(); !why.empty()) FAIL() << why;
  WindowRun d("panels-style");
  ASSERT_NO_FATAL_FAILURE(drive(d, kStyleSteps));

  // The fixed state: every section of the tab in its order, closed ones without their body.
  const std::string start = d.step("start");
  int last_top = 0;
  for (const char* title : {"Color", "Size", "Marks", "Edges", "Labels", "Communities", "Lens"}) {
    const auto r = widget(start, title);
    ASSERT_EQ(r.size(), 6u) << title << "\n" << start;
    EXPECT_GT(r[3], last_top) << title;
    last_top = r[3];
  }
  EXPECT_TRUE(has_widget(start, "Node colour") || has_widget(start, "color-src")) << start;
  EXPECT_FALSE(has_widget(start, "Fisheye")) << "Lens starts closed";
  EXPECT_EQ(snapshot_value(start, "show_arrows"), "true");

  // The press landed at three quarters of the track: 1 + 15 × its fraction.
  const auto track = widget(start, "Node size");
  ASSERT_EQ(track.size(), 6u);
  const int pressed = track[2] + 5 + (track[4] - track[2] - 10) * 3 / 4;
  const double fraction = static_cast<double>(pressed - (track[2] + 5)) / (track[4] - track[2] - 10);
  const std::string slider = d.step("slider");
  EXPECT_NEAR(std::stod(snapshot_value(slider, "base_node_px")), 1.0 + 15.0 * fraction, 0.2) << slider;

  EXPECT_EQ(snapshot_value(d.step("switch-off"), "show_arrows"), "false");
  const std::string switches = d.step("switches");
  EXPECT_EQ(snapshot_value(switches, "show_arrows"), "true");
  EXPECT_EQ(dump_value(switches, "show edges"), "true");

  // Categories: the style job resolved them (the legend lists them, the categorical rows show).
  const std::string start_legend = dump_value(start, "legend");
  EXPECT_EQ(start_legend.find("3 categories"), std::string::npos) << start_legend;
  const std::string categorical = d.step("categorical");
  EXPECT_NE(dump_value(categorical, "legend").find(" · 3 categories · 0 classes"), std::string::npos) << categorical;
  EXPECT_FALSE(has_widget(categorical, "Categories"));
  EXPECT_FALSE(has_widget(categorical, "Quantile"));
  const std::string top_k = d.step("top-k");
  const auto k = top_k.find("top_k: Some(");
  ASSERT_NE(k, std::string::npos) << top_k;
  EXPECT_EQ(top_k.substr(k, 40).find("8"), top_k.substr(k, 40).find_first_of("0123456789"));

  // Numbers: the transform, palette and colour-vision rows wrote the colour mapping.
  const std::string numeric = d.step("numeric");
  EXPECT_NE(numeric.find("source: InDegree"), std::string::npos) << numeric;
  EXPECT_EQ(snapshot_value(numeric, "scale"), "Log");
  EXPECT_EQ(snapshot_value(numeric, "palette"), "Magma");
  EXPECT_NE(numeric.find("Deutan"), std::string::npos);
  EXPECT_FALSE(has_widget(numeric, "Colour only the largest in view"));
  EXPECT_NE(dump_value(numeric, "legend").find("0 categories · 0 classes · ramp"), std::string::npos) << numeric;

  const std::string folded = d.step("folded");
  EXPECT_FALSE(has_widget(folded, "Largest")) << folded;
  EXPECT_TRUE(has_widget(folded, "Size"));

  const Image img = d.shot();
  EXPECT_GT(img.width, 0u) << d.log;
}

// On an undirected graph the Edges section shows arrowheads and taper dimmed and off: a press
// on either switch or its label changes nothing, and the pointer resting on one says why.
TEST(PanelsWindow, ArrowheadsAndTaperDoNotApplyToAnUndirectedGraph) {
  if (const std::string why = missing_tools(); !why.empty()) FAIL() << why;
  WindowRun d("panels-undirected-edges");
  testkit::TestGraph g = ring_graph();
  g.directed = false;
  ASSERT_NO_FATAL_FAILURE(drive(d, R"SH(
retry "^widget Node size: " click Style || fail
retry "^show edges: true" switch_of Edges || fail
settle; keep start
switch_of "Arrowheads (directed)"; settle
switch_of "Arrowheads (directed)" label; settle
switch_of "Taper towards the target"; settle
keep pressed
click "Taper towards the target" hover; settle; quiet
shoot edges
kill $pid; wait $pid
exit 0
)SH",
                                ring_bundle(d.dir(), g), Capture::Each));
  const std::string start = d.step("start");
  EXPECT_EQ(snapshot_value(start, "show_arrows"), "true") << start;
  EXPECT_EQ(snapshot_value(start, "taper"), "true") << start;
  const std::string pressed = d.step("pressed");
  EXPECT_EQ(snapshot_value(pressed, "show_arrows"), "true") << pressed;
  EXPECT_EQ(snapshot_value(pressed, "taper"), snapshot_value(start, "taper"));
  EXPECT_GT(d.shot("edges").width, 0u) << d.log;
}

TEST(PanelsWindow, LayoutFilterStatisticsAndDataTabsThroughSyntheticInput) {
  if (const std::string why = missing_tools(); !why.empty()) FAIL() << why;
  WindowRun d("panels-work");
  ASSERT_NO_FATAL_FAILURE(drive(d, kWorkSteps));

  // The window starts from graph neighbour embedding, whose exaggeration rows show; the
  // bundle's one slot holds imported positions.
  const std::string layout = d.step("layout");
  EXPECT_TRUE(has_widget(layout, "Computed layouts")) << layout;
  EXPECT_TRUE(has_widget(layout, "Imported positions"));
  EXPECT_TRUE(has_widget(layout, "Compute Graph neighbour embedding"));
  EXPECT_TRUE(has_widget(layout, "…for"));
  // Each algorithm brings its own rows.
  const std::string multilevel = d.step("multilevel");
  EXPECT_TRUE(has_widget(multilevel, "Quick placement")) << multilevel;
  EXPECT_FALSE(has_widget(multilevel, "Epochs"));
  const std::string snap = d.step("snap");
  EXPECT_TRUE(has_widget(snap, "Epochs")) << snap;
  EXPECT_FALSE(has_widget(snap, "…for"));
  EXPECT_FALSE(has_widget(snap, "Unit"));
  // The computation became a slot of its own, listed above the one that was there.
  const std::string computed = d.step("computed");
  const auto fresh = widget(computed, "SNAP-tFDP"), old = widget(computed, "Imported positions");
  ASSERT_EQ(fresh.size(), 6u) << computed;
  ASSERT_EQ(old.size(), 6u);
  EXPECT_NE(fresh[3], old[3]);

  // A new condition is out-degree ≥ 1 in the section, and in the view only after Apply.
  const std::string added = d.step("added");
  EXPECT_NE(added.find("filters: [],"), std::string::npos) << added;
  EXPECT_TRUE(has_widget(added, "fo"));
  const std::string applied = d.step("applied");
  EXPECT_EQ(applied.find("filters: [],"), std::string::npos) << applied;
  EXPECT_NE(applied.find("OutDegree"), std::string::npos);
  EXPECT_NE(applied.find("op: Ge"), std::string::npos);

  // The run stored a result: its row now offers "Rerun", and "Results" lists it.
  const std::string statistics = d.step("statistics");
  for (const char* title : {"Overview", "Analyses", "Results", "Nodes", "Density", "Max out / in", "Rerun"})
    EXPECT_TRUE(has_widget(statistics, title)) << title << "\n" << statistics;
  EXPECT_EQ(widget(statistics, "Rerun")[1], widget(statistics, "Degree")[1]);

  // The node's sections in their order, its degrees first; the focus came from Explore.
  const std::string inspector = d.step("inspector");
  int top = 0;
  for (const char* title : {"Properties", "Out-degree", "Explore", "Neighbours", "Similar and suggested"}) {
    const auto r = widget(inspector, title);
    ASSERT_EQ(r.size(), 6u) << title << "\n" << inspector;
    EXPECT_GT(r[3], top) << title;
    top = r[3];
  }
  EXPECT_NE(inspector.find("focus: Some("), std::string::npos);

  // The jobs of the run, newest first: the analysis above the layout.
  const std::string data = d.step("data");
  for (const char* title : {"Dataset", "Jobs", "Name", "Dataset ID", "Nodes", "Node properties", "Algorithm"})
    EXPECT_TRUE(has_widget(data, title)) << title << "\n" << data;
  const auto analysis_job = widget(data, "Degree"), layout_job = widget(data, "Layout: SNAP-tFDP");
  ASSERT_EQ(analysis_job.size(), 6u) << data;
  ASSERT_EQ(layout_job.size(), 6u);
  EXPECT_LT(analysis_job[3], layout_job[3]);
}

}  // namespace panels_window_test
