// The view windows in the real window on a virtual display, opened by synthetic input the
// way a user opens them: similar nodes and suggested links and the community profile from
// the inspector, and Charts, Communities, Arrangement and Communities over time from the View
// menu; then, with the windows closed, the region and meta-graph layers over the canvas and the
// colour-scale editor of a numeric colouring. Each step's content is checked through the state
// dump and captured in a picture of its own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>
#include <fstream>
#include <string_view>
#include <utility>
#include <filesystem>
#include <string>

#include "window_fixture.h"
#include "zorva/testkit/process.h"

namespace views_screen_test {

using namespace zorva;
using namespace zorva::app_test;
namespace fs = std::filesystem;

namespace {

constexpr const char* kDriver = R"SH(
# Clicks `$1` until a dump line matches `$2` (a busy machine may drop a click on a window
# still drawing its first frames).
press_until() {
  n=0
  until wait_for "^$1: " && click_at "$1" && WAIT=${3:-100} wait_for "$2"; do
    n=$((n+1)); [ $n -lt 8 ] || { echo "pressing $1 never gave $2" >&2; fail; }
  done
}
# Whether the widget of dump line `$1` has its centre inside the window (1088 x 680 on this
# display), clear of the panels' headers and the status bar.
on_screen() { set -- $(value "$1"); [ -n "${2:-}" ] && [ "$2" -gt 110 ] && [ "$2" -lt 620 ]; }
# Wheels (down, or up with `$3` = 4) at the height of the window's middle in the column of
# dump line `$1` (read once; the widget itself may lie under the panel's edge, where the
# wheel does not reach the panel) until the widget of dump line `$2` is on the screen.
scroll_to() {
  wait_for "^$1: " || fail
  set -- "$1" "$2" "${3:-5}" $(value "$1")
  n=0
  until on_screen "$2"; do
    xdotool mousemove --sync $4 340; settle; xdotool click $3; settle
    n=$((n+1)); [ $n -lt 40 ] || { echo "never scrolled to $2" >&2; fail; }
  done
}
# View ▸ an item of the menu.
view_item() {
  n=0
  until click_at "at View" && WAIT=50 wait_for "^at $1: "; do
    n=$((n+1)); [ $n -lt 8 ] || { echo "the View menu never showed $1" >&2; fail; }
  done
  click_at "at $1"
}

opened "^node 0 at: "
keep start

# Inspect node 0, then ask for its similar nodes and suggested links.
press_until "node 0 at" "^inspected: 0" 20
scroll_to "widget Profile its group" "widget Similar and suggested"
press_until "widget Similar and suggested" "^widget Suggest links: "
scroll_to "widget Suggest links" "widget Find similar"
press_until "widget Find similar" "^widget Make these the node set: " 300
press_until "widget Suggest links" "^widget Suggested links: " 300
settle; keep similar; shoot similar

# Its group's profile, from the inspector's top.
scroll_to "widget Suggest links" "widget Profile its group" 4
press_until "widget Profile its group" "^widget Make members the node set: " 300
settle; keep profile; shoot profile

view_item "Charts (histogram, scatterplot)"
wait_for "^widget histogram plot: " || fail
wait_for "^widget scatterplot plot: " || fail
settle; keep charts; shoot charts

view_item "Communities (matrix, Sankey, inside one)"
wait_for "^widget community matrix: " || fail
settle; keep communities; shoot communities

view_item "Arrangement (hive, BioFabric)"
wait_for "^widget arrangement plot: " || fail
settle; keep arrangement; shoot arrangement

view_item "Communities over time (temporal)"
wait_for "^widget alluvial plot: " || fail
settle; keep alluvial; shoot alluvial

# The windows closed, the canvas coloured by the partition with its Regions and Composite
# colour layers on, then the Meta-graph layer too.
printf '%s\n' "$D/regions.zorva-script" > "$D/drop.txt"
wait_for "contours: true" || fail
xdotool mousemove --sync 5 5
settle; settle; keep regions; shoot regions
printf '%s\n' "$D/meta.zorva-script" > "$D/drop.txt"
wait_for "meta_graph: true" || fail
settle; settle; keep layers; shoot layers

# A numeric colouring, and its colour-scale editor opened from the Style tab's chip.
printf '%s\n' "$D/numeric.zorva-script" > "$D/drop.txt"
settle
press_until "widget Style" "^widget Continuous: "
press_until "widget Continuous" "^widget Custom breaks: "
settle; keep scale; shoot scale

kill $pid 2>/dev/null; wait $pid 2>/dev/null
exit 0
)SH";

// The steps captured, each with the dump line of what it shows.
constexpr std::pair<const char*, const char*> kShots[] = {
    {"similar", "widget Suggested links"},   {"profile", "widget Make members the node set"},
    {"charts", "widget scatterplot plot"},   {"communities", "widget community matrix"},
    {"arrangement", "widget arrangement plot"}, {"alluvial", "widget alluvial plot"},
    {"regions", "contours: true"},           {"layers", "meta_graph: true"},
    {"scale", "widget Custom breaks"}};

}  // namespace

TEST(ViewWindowsScreen, EachWindowOpensByInputAndShowsItsContent) {
  if (const std::string why = missing_tools(); !why.empty()) FAIL() << why;
  WindowRun window("views");
  const fs::path& d = window.dir();
  const fs::path bundle = ring_bundle(d, true);
  const auto analysed =
      testkit::run_process({ZORVA_GRAPH_PROGRAM, "analyze", bundle.string(), "--only", "leiden,fastrp,temporal,katz"});
  ASSERT_EQ(analysed.status, 0) << analysed.out << analysed.err;
  std::ofstream(d / "regions.zorva-script")
      << "hide charts\nhide communities\nhide arrangement\nhide alluvial\ncolor analysis:leiden\nshow contours\nshow composite\n";
  std::ofstream(d / "meta.zorva-script") << "show meta-graph\n";
  std::ofstream(d / "numeric.zorva-script") << "hide contours\nhide composite\nhide meta-graph\ncolor analysis:katz\n";

  ASSERT_NO_FATAL_FAILURE(window.drive(ZORVA_PROGRAM, bundle, kDriver, Capture::Each));

  const auto step = [&](const char* name) { return window.step(name); };
  // Opened by the view's flags, which the windows clear when closed.
  const std::string start = step("start");
  for (const char* content : {"widget community matrix", "widget histogram plot", "widget alluvial plot"})
    EXPECT_EQ(start.find(content), std::string::npos) << content;

  // Each later step keeps the windows opened before it.
  const std::string last = step("alluvial");
  for (const char* content : {"widget Make members the node set", "widget histogram plot", "widget scatterplot plot",
                              "widget community matrix", "widget arrangement plot", "widget alluvial plot"})
    EXPECT_NE(last.find(content), std::string::npos) << content << "\n" << last;

  // The picture: the windows drawn over the canvas, not a blank frame.
  const Image shot = window.shot();
  ASSERT_GT(shot.width, 0u);
  int lit = 0;
  for (std::uint32_t y = 0; y < shot.height; y += 8)
    for (std::uint32_t x = 0; x < shot.width; x += 8) lit += shot.sum(x, y) > 60;
  EXPECT_GT(lit, 200);

  // Each step's own picture, taken when its dump shows its content, and unlike the one before.
  Image before = window.shot("similar");
  for (const auto& [name, content] : kShots) {
    SCOPED_TRACE(name);
    EXPECT_NE(step(name).find(content), std::string::npos) << step(name);
    const Image pic = window.shot(name);
    ASSERT_EQ(pic.width, shot.width);
    ASSERT_EQ(pic.height, shot.height);
    if (std::string_view(name) == "similar") continue;
    int changed = 0;
    for (std::uint32_t y = 0; y < pic.height; y += 4)
      for (std::uint32_t x = 0; x < pic.width; x += 4) changed += std::abs(pic.sum(x, y) - before.sum(x, y)) > 30;
    EXPECT_GT(changed, 500);
    before = pic;
  }
  // The layer steps closed the windows: their dumps keep only the docked inspector's content.
  for (const char* content : {"widget community matrix", "widget arrangement plot", "widget alluvial plot"})
    EXPECT_EQ(step("regions").find(content), std::string::npos) << content;
}

namespace {

// A "widget NAME" line of the dump as a box (x0, y0, x1, y1); -1s when absent.
PixelBox widget_box(const std::string& dump, const std::string& name) {
  const auto n = dump_numbers(dump, "widget " + name);
  if (n.size() != 6u) return {-1, -1, -1, -1};
  return {n[2], n[3], n[4], n[5]};
}
// Every "widget NAME", "widget NAME#2", ... line as a box.
std::vector<PixelBox> widget_boxes(const std::string& dump, const std::string& name) {
  std::vector<PixelBox> out;
  for (int i = 1;; ++i) {
    const PixelBox b = widget_box(dump, i == 1 ? name : name + "#" + std::to_string(i));
    if (b.x0 < 0) return out;
    out.push_back(b);
  }
}
// A "box NAME" line of the dump (its place in the order dropped).
PixelBox window_box(const std::string& dump, const std::string& name) {
  const auto n = dump_numbers(dump, "box " + name);
  if (n.size() != 6u) return {-1, -1, -1, -1};
  return {n[1], n[2], n[3], n[4]};
}
bool meet(PixelBox a, PixelBox b) { return a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1; }
bool inside(PixelBox in, PixelBox out) { return in.x0 >= out.x0 && in.y0 >= out.y0 && in.x1 <= out.x1 && in.y1 <= out.y1; }
std::string text_of(PixelBox b) {
  return std::to_string(b.x0) + " " + std::to_string(b.y0) + " " + std::to_string(b.x1) + " " + std::to_string(b.y1);
}

// A window on the timed ring, analysed by `analyze` (the command line's arguments after the
// bundle) and then given `script`: its dump and picture ("shown") once it shows `widget`
// and has settled.
void shown_once(WindowRun& window, std::vector<std::string> analyze, const std::string& script, const std::string& widget) {
  const fs::path bundle = ring_bundle(window.dir(), true);
  analyze.insert(analyze.begin(), {ZORVA_GRAPH_PROGRAM, "analyze", bundle.string()});
  const auto analysed = testkit::run_process(analyze);
  ASSERT_EQ(analysed.status, 0) << analysed.out << analysed.err;
  const std::string steps = "\nopened\nwait_for \"^widget " + widget + R"SH(: " || fail
settle; settle; keep shown; shoot shown
kill $pid; wait $pid
exit 0
)SH";
  WindowOptions how(Capture::Each);
  how.env = {"ZORVA_SCRIPT=" + script};
  ASSERT_NO_FATAL_FAILURE(window.drive(ZORVA_PROGRAM, bundle, steps, how));
}

}  // namespace

// Communities over time with many more slices than its default width has room to label
// (every two hours of three days): the labels drawn keep clear of one another, the first and
// the last among them, and the caption under the plot stays inside the window.
TEST(ViewWindowsScreen, SliceLabelsKeepClearAndTheCaptionStaysInside) {
  if (const std::string why = missing_tools(); !why.empty()) FAIL() << why;
  WindowRun window("views-slices");
  ASSERT_NO_FATAL_FAILURE(
      shown_once(window, {"--only", "temporal", "--param", "slice=2h"}, "show alluvial", "alluvial caption"));
  const std::string dump = window.step("shown");
  const std::vector<PixelBox> labels = widget_boxes(dump, "slice label");
  const PixelBox plot = widget_box(dump, "alluvial plot");
  ASSERT_GE(labels.size(), 3u) << dump;
  EXPECT_LT(labels.size(), 37u) << "every slice labelled: they cannot all fit";
  for (std::size_t i = 1; i < labels.size(); ++i)
    EXPECT_GE(labels[i].x0, labels[i - 1].x1 + 2) << text_of(labels[i - 1]) << " meets " << text_of(labels[i]);
  // The first and the last column keep theirs: a bar column is 16 points wide from 30 in.
  EXPECT_LT(std::abs((labels.front().x0 + labels.front().x1) / 2 - (plot.x0 + 38)), 3) << dump;
  EXPECT_LT(std::abs((labels.back().x0 + labels.back().x1) / 2 - (plot.x1 - 38)), 3) << dump;
  const PixelBox shown = window_box(dump, "Communities over time");
  const PixelBox caption = widget_box(dump, "alluvial caption");
  ASSERT_GE(shown.x0, 0) << dump;
  ASSERT_GE(caption.x0, 0) << dump;
  EXPECT_TRUE(inside(caption, shown)) << text_of(caption) << " outside " << text_of(shown);
  EXPECT_GE(caption.y0, plot.y1) << "the caption stands under the plot";
}

// The meta-graph layer over a canvas coloured by communities: its caption at the lower left
// and the legend card anchored there keep clear of each other, and the caption stays on the
// canvas.
TEST(ViewWindowsScreen, MetaGraphCaptionAndLegendCardKeepClear) {
  if (const std::string why = missing_tools(); !why.empty()) FAIL() << why;
  WindowRun window("views-caption");
  ASSERT_NO_FATAL_FAILURE(
      shown_once(window, {"--only", "leiden"}, "color analysis:leiden\nshow meta-graph", "meta-graph caption"));
  const std::string dump = window.step("shown");
  const PixelBox caption = widget_box(dump, "meta-graph caption"), card = window_box(dump, "legend-card");
  const auto c = dump_numbers(dump, "canvas");
  ASSERT_EQ(c.size(), 4u) << dump;
  ASSERT_GE(caption.x0, 0) << dump;
  ASSERT_GE(card.x0, 0) << dump;
  EXPECT_FALSE(meet(caption, card)) << "caption " << text_of(caption) << ", card " << text_of(card);
  EXPECT_TRUE(inside(caption, {c[0], c[1], c[2], c[3]})) << text_of(caption);
}

}  // namespace views_screen_test
