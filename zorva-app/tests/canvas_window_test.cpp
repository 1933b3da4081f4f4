// The canvas in the real window on a virtual display, driven by synthetic input: the graph is
// drawn over the whole window under the panels' glass, with the view's centre in the part
// the panels leave free; every input is drawn without waiting for the next one; switching
// the edges by key, by the Style tab's switch or by the toolbar changes the picture; and
// draw lists past 65,535 vertices (the lenses over a dense area) are drawn whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "window_fixture.h"
#include "zorva/layout/slots/slot.h"
#include "zorva/testkit/graph_fixture.h"
#include "zorva/workbench/files/saved_view.h"

namespace canvas_window_test {

using namespace zorva;
using namespace zorva::app_test;
namespace fs = std::filesystem;

namespace {

using Box = PixelBox;

// Pixels of `box` brighter than the glass over black: what the graph lights.
int lit(const Image& img, Box b, int above = 60) {
  int n = 0;
  for (int y = std::max(b.y0, 0); y < std::min(b.y1, static_cast<int>(img.height)); ++y)
    for (int x = std::max(b.x0, 0); x < std::min(b.x1, static_cast<int>(img.width)); ++x)
      n += img.sum(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)) > above;
  return n;
}

// 20,000 nodes spread evenly over a disc, each linked to three near ones: a lens anywhere
// over it takes thousands of nodes and edges, more vertices than 16-bit indices reach.
// With `hole`, node 0 stands alone at the centre, the others at least 8 units from it.
fs::path dense_bundle(const fs::path& dir, bool hole = false) {
  testkit::TestGraph g;
  g.n = 20000;
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<std::array<float, 2>> xy;
  for (std::uint32_t i = 0; i < g.n; ++i) {
    const double a = 6.283185307179586 * unit(rng), d = 100.0 * std::sqrt(unit(rng));
    const double r = hole ? 8.0 + d * 0.92 : d;
    xy.push_back({static_cast<float>(r * std::cos(a)), static_cast<float>(r * std::sin(a))});
  }
  xy[0] = {0.0f, 0.0f};  // node 0 at the centre
  // Sorted along x, so a node's next ones in the order lie near it.
  std::vector<std::uint32_t> order(g.n);
  for (std::uint32_t i = 0; i < g.n; ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return xy[a][0] < xy[b][0]; });
  for (std::uint32_t k = 0; k + 3 < g.n; ++k)
    for (std::uint32_t d = 1; d <= 3; ++d) g.edges.push_back({order[k], order[k + d]});
  const fs::path dest = dir / "dense.zorva";
  auto ds = testkit::build_graph(dest, g);
  EXPECT_TRUE(ds);
  if (!ds) return dest;
  auto slot = layout::slot::from_positions(*ds, std::move(xy), "disc", "test");
  EXPECT_TRUE(slot) << slot.error().text();
  if (slot) {
    auto saved = layout::slot::save(*ds, *slot);
    EXPECT_TRUE(saved) << saved.error().text();
  }
  return dest;
}

constexpr const char* kCommon = R"SH(
WAIT=1800
field() { value "widget $1" | cut -d' ' -f$2; }
# Presses at ($1, $2), moves by ($3, $4) in four steps holding, releases.
drag() {
  xdotool mousemove --sync $1 $2; settle; xdotool mousedown 1; settle
  for k in 1 2 3 4; do xdotool mousemove --sync $(($1 + $3 * k / 4)) $(($2 + $4 * k / 4)); settle; done
  xdotool mouseup 1
}
opened "^node 0 at: "
)SH";

}  // namespace

// The dense disc fitted into the free part of the canvas; dragged left, it goes on under the
// controls panel, whose glass then shows it blurred; a click where node 0 now lies picks it.
TEST(CanvasWindow, TheGraphFillsTheWindowUnderTheGlassOfThePanels) {
  if (const std::string why = missing_tools(); !why.empty()) FAIL() << why;
  WindowRun window("canvas-fill");
  const std::string steps = std::string(kCommon) + R"SH(
keep fitted; shoot fitted
set -- $(value canvas)
drag $((($1 + $3) / 2)) $((($2 + $4) / 2)) -150 0
settle; keep panned; shoot panned
retry "^inspected: 0$" click_at "node 0 at" || { echo "node 0 was never picked" >&2; fail; }
keep picked
touch "$D/when"; kill $pid; wait $pid
exit 0
)SH";
  ASSERT_NO_FATAL_FAILURE(window.drive(ZORVA_PROGRAM, dense_bundle(window.dir(), true), steps, Capture::Each));
  const std::string fitted = window.step("fitted"), panned = window.step("panned");
  const auto c = dump_numbers(fitted, "canvas");
  ASSERT_EQ(c.size(), 4u) << fitted;
  const Image before = window.shot("fitted"), after = window.shot("panned");
  ASSERT_GT(before.width, 0u);
  ASSERT_EQ(before.width, after.width);

  // Fitted: the disc's lit pixels lie in the free part, centred on it.
  int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
  for (int y = c[1]; y < c[3]; ++y)
    for (int x = c[0]; x < c[2]; ++x)
      if (before.sum(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)) > 200) {
        x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
      }
  ASSERT_GE(x1, x0) << "no node drawn in the canvas";
  EXPECT_NEAR((x0 + x1) / 2.0, (c[0] + c[2]) / 2.0, 8.0) << "the view centre is the free part's";
  EXPECT_NEAR((y0 + y1) / 2.0, (c[1] + c[3]) / 2.0, 8.0) << "the view centre is the free part's";

  // Panned 150 points left: node 0 moved with the pointer, and the controls panel, left of
  // the free part, now shows the graph through its glass; the top bar's row above the
  // panels stays as it was on its right half, where nothing moved under it.
  const auto n0 = dump_numbers(fitted, "node 0 at"), n1 = dump_numbers(panned, "node 0 at");
  ASSERT_EQ(n0.size(), 2u);
  ASSERT_EQ(n1.size(), 2u) << panned;
  EXPECT_NEAR(n1[0] - n0[0], -150, 2);
  EXPECT_NEAR(n1[1], n0[1], 2);
  const Box controls{16, c[1] + 40, c[0] - 16, c[3] - 40};
  EXPECT_GT(differing(before, after, controls), 400) << "the graph under the controls panel's glass";
  EXPECT_GT(lit(after, controls, 90), lit(before, controls, 90) + 2000) << "the glass lights up over the graph";
  EXPECT_EQ(differing(before, after, {c[2] + 16, 4, static_cast<int>(before.width) - 4, 40}), 0)
      << "the top bar's right end";
  EXPECT_EQ(dump_value(window.step("picked"), "inspected"), "0");
}

// Each input is drawn on its own: a click on the Filter tab shows it chosen in the
// picture the window shows, with no further input (the capture takes the shown picture and
// draws nothing); E, the Style tab's Edges switch and the toolbar's edges button each put
// the edges (off in this bundle) into the picture and take them out; and an idle window
// draws no frames.
TEST(CanvasWindow, EachInputIsDrawnAndEveryEdgesSwitchChangesThePicture) {
  if (const std::string why = missing_tools(); !why.empty()) FAIL() << why;
  WindowRun window("canvas-redraw");
  const std::string steps = std::string(kCommon) + R"SH(
wait_for "^widget Filter: " || fail
click Filter hover; settle; shoot hovered
xdotool click 1; settle; shoot clicked; keep clicked
xdotool mousemove_relative --sync 1 0; settle; shoot moved
# At rest over the inspector's empty part, once what the click started has finished and no
# notice is left to take down (the window answered that nothing is left to do), nothing is
# drawn while the window wakes on its own: each shown-picture capture is taken on a wake of
# the window's that draws nothing.
xdotool mousemove --sync $(( $(value canvas | cut -d' ' -f3) + 100 )) 300
quiet; keep idle-a
for k in 1 2 3 4 5 6 7 8 9 10; do shoot idle; done
keep idle-b
set -- $(value canvas)
xdotool mousemove --sync $((($1 + $3) / 2)) $(($2 + 20)); settle; shoot none
key e; settle; shoot key-on
key e; settle; shoot key-off
click Style
wait_for "^widget Edges: " || fail
set -- $(value "widget Edges")
xdotool mousemove --sync $(($5 - 12)) $2; settle; xdotool click 1; settle; shoot switch-on
xdotool click 1; settle; shoot switch-off
wait_for "^widget Edges  E: " || fail
set -- $(value "widget Edges  E")
xdotool mousemove --sync $1 $2; settle; xdotool click 1; settle; shoot button-on
xdotool click 1; settle; shoot button-off
touch "$D/when"; kill $pid; wait $pid
exit 0
)SH";
  WindowOptions how(Capture::Each);
  how.env = {"ZORVA_SCREENSHOT_SHOWN=1"};
  how.screen = "1280x1024x24";  // the Style tab's Edges section on screen
  ASSERT_NO_FATAL_FAILURE(window.drive(ZORVA_PROGRAM, ring_bundle(window.dir()), steps, how));
  const std::string clicked = window.step("clicked");
  const auto tab = dump_numbers(clicked, "widget Filter");
  const auto before = dump_numbers(clicked, "widget Style");
  const auto c = dump_numbers(clicked, "canvas");
  ASSERT_EQ(tab.size(), 6u) << clicked;
  ASSERT_EQ(c.size(), 4u);
  const Image hovered = window.shot("hovered"), shown = window.shot("clicked"), moved = window.shot("moved");
  ASSERT_GT(hovered.width, 0u);
  // Under the tab row, the mark of the chosen tab: the click moved it off the Style tab at
  // once, and a later pointer move changes nothing there.
  ASSERT_EQ(before.size(), 6u);
  const Box mark{before[2], before[5], before[4], before[5] + 8};
  EXPECT_GT(differing(hovered, shown, mark, 20), 20) << "the clicked tab is drawn chosen";
  EXPECT_EQ(differing(shown, moved, mark, 20), 0) << "nothing was left for the next input to draw";
  EXPECT_FALSE(dump_value(window.step("idle-a"), "frames").empty());
  EXPECT_EQ(dump_value(window.step("idle-a"), "frames"), dump_value(window.step("idle-b"), "frames"))
      << "the idle window drew frames";

  // The edges: the ring's chords cross its inside, where no node lies.
  const auto n0 = dump_numbers(clicked, "node 0 at");
  ASSERT_EQ(n0.size(), 2u);
  const double cx = (c[0] + c[2]) / 2.0, cy = (c[1] + c[3]) / 2.0, r = n0[0] - cx;
  ASSERT_GT(r, 40.0) << "node 0 lies right of the centre";
  const Box inside{static_cast<int>(cx - r * 0.55), static_cast<int>(cy - r * 0.55), static_cast<int>(cx + r * 0.55),
                   static_cast<int>(cy + r * 0.55)};
  const int none = lit(window.shot("none"), inside, 30);
  for (const char* how_switched : {"key", "switch", "button"}) {
    SCOPED_TRACE(how_switched);
    const Image on = window.shot(std::string(how_switched) + "-on"), off = window.shot(std::string(how_switched) + "-off");
    ASSERT_GT(on.width, 0u);
    EXPECT_GT(lit(on, inside, 30), none + 200) << "switched on, the chords are drawn";
    EXPECT_NEAR(lit(off, inside, 30), none, 20) << "switched off, they are gone";
  }
}

// The raw-edges lens and the fisheye over the middle of a dense disc: each draws its rim, a
// bright circle of the lens's radius round the pointer, whole, and the nodes inside it.
TEST(CanvasWindow, TheLensesOverADenseAreaAreDrawnWhole) {
  if (const std::string why = missing_tools(); !why.empty()) FAIL() << why;
  WindowRun window("canvas-lens");
  const std::string steps = std::string(kCommon) + R"SH(
set -- $(value canvas)
X=$((($1 + $3) / 2)); Y=$((($2 + $4) / 2))
for mode in raw fisheye; do
  printf 'lens %s\n' $mode > "$D/lens.zorva-script"
  echo "$D/lens.zorva-script" > "$D/drop.txt"
  xdotool mousemove --sync $((X + 3)) $Y; settle; xdotool mousemove --sync $X $Y
  wait_for "^lens: $mode$" || fail
  settle; shoot $mode
done
echo "$X $Y" > "$D/pointer.txt"
touch "$D/when"; kill $pid; wait $pid
exit 0
)SH";
  ASSERT_NO_FATAL_FAILURE(window.drive(ZORVA_PROGRAM, dense_bundle(window.dir()), steps, Capture::Each));
  int x = 0, y = 0;
  ASSERT_EQ(std::sscanf(read_text(window.dir() / "pointer.txt").c_str(), "%d %d", &x, &y), 2);
  for (const char* mode : {"raw", "fisheye"}) {
    SCOPED_TRACE(mode);
    const Image img = window.shot(mode);
    ASSERT_GT(img.width, 0u);
    // The rim, 1.5 points wide at the radius of 140 points, in light grey, all round.
    int rim = 0;
    for (int k = 0; k < 48; ++k) {
      const double a = 6.283185307179586 * k / 48;
      int best = 0;
      for (double d = -2.0; d <= 2.0; d += 0.5)
        best = std::max(best, img.sum(static_cast<std::uint32_t>(std::lround(x + (140.0 + d) * std::cos(a))),
                                      static_cast<std::uint32_t>(std::lround(y + (140.0 + d) * std::sin(a)))));
      rim += best > 500;
    }
    EXPECT_GE(rim, 46) << "the rim is drawn all round";
    // Inside, the lens's thousands of nodes cover it evenly: no part of it is left unpainted
    // or smeared over (the hover card lies right of and below the pointer).
    int holes = 0, samples = 0;
    for (int dy = -120; dy <= 120; dy += 8)
      for (int dx = -120; dx <= 120; dx += 8) {
        if (dx * dx + dy * dy > 120 * 120 || (dx >= 0 && dy >= 0)) continue;
        ++samples;
        holes += img.sum(static_cast<std::uint32_t>(x + dx), static_cast<std::uint32_t>(y + dy)) < 300;
      }
    EXPECT_LT(holes, samples / 50) << "of " << samples;
  }
}

// A meta-node of the whole ring, its ring round the ring's circle, with the edges shown
// (the chords cross the canvas whatever the zoom), at the fitted zoom and
// then far past the wheel's last step (zoom 3e8, 3e11, 3e15; the wheel stops near 1.4e6),
// and on a saved view whose zoom is 1e308: the window draws every one. Up to 3e15 the
// canvas lies inside the meta-node's disc, tinted with its colour (the first of the
// categorical palette, at 18 %) as at the fitted zoom; at 1e308 its radius is not a
// number the painter holds, and the disc is left out.
TEST(CanvasWindow, AMetaNodeIsDrawnAtEveryZoom) {
  if (const std::string why = missing_tools(); !why.empty()) FAIL() << why;
  WindowRun window("canvas-deep-zoom");
  std::string all;
  for (int i = 0; i < 60; ++i) all += " " + std::to_string(i);
  std::ofstream(window.dir() / "meta.zorva-script") << "show edges\nset replace nodes" << all << "\nmeta-node ring\nset clear\n";
  const std::string steps = std::string(kCommon) + R"SH(
echo "$D/meta.zorva-script" > "$D/drop.txt"
wait_for "^widget meta-node label: " || fail
xdotool mousemove --sync 5 5; settle; keep fit; shoot fit
for step in 1e8 1000 10000; do
  was=$(value zoom)
  printf 'zoom %s\n' $step > "$D/zoom.zorva-script"
  echo "$D/zoom.zorva-script" > "$D/drop.txt"
  retry "!^zoom: $was$" true || fail
  settle; keep "zoom-$step"; shoot "zoom-$step"
done
printf 'loadview deep\n' > "$D/load.zorva-script"
echo "$D/load.zorva-script" > "$D/drop.txt"
retry "^zoom: 1000000000" true || fail
settle; keep far; shoot far
touch "$D/when"; kill $pid; wait $pid
exit 0
)SH";
  const fs::path bundle = ring_bundle(window.dir());
  workbench::files::SavedView deep;
  deep.camera = render::style::Camera{{0.0, 0.0}, 1e308};
  const auto view = workbench::files::saved_view_json(deep);
  ASSERT_TRUE(view) << view.error();
  fs::create_directories(bundle / "views");
  std::ofstream(bundle / "views" / "deep.json") << *view;
  ASSERT_NO_FATAL_FAILURE(window.drive(ZORVA_PROGRAM, bundle, steps, Capture::Each));
  // The tint over the free middle of the canvas: blue and green well above red, over the
  // dark ground.
  const auto tinted = [&](std::string_view step) {
    const std::string dump = window.step(step);
    const auto c = dump_numbers(dump, "canvas");
    const Image img = window.shot(step);
    EXPECT_EQ(c.size(), 4u) << dump;
    if (c.size() != 4u || img.width == 0) return false;
    const int x = (c[0] + c[2]) / 2, y = (c[1] + c[3]) / 2;
    int tint = 0, samples = 0;
    for (int dy = -40; dy <= 40; dy += 8)
      for (int dx = -40; dx <= 40; dx += 8) {
        const std::size_t i = (static_cast<std::size_t>(y + dy) * img.width + static_cast<std::size_t>(x + dx)) * 4;
        ++samples;
        tint += img.rgba[i + 2] > img.rgba[i] + 12 && img.rgba[i + 1] > img.rgba[i] + 12;
      }
    return tint > samples * 3 / 4;
  };
  EXPECT_TRUE(tinted("fit"));
  for (const char* step : {"zoom-1e8", "zoom-1000", "zoom-10000"}) {
    SCOPED_TRACE(step);
    EXPECT_GT(std::stod(dump_value(window.step(step), "zoom")), 1e8);
    EXPECT_TRUE(tinted(step));
  }
  EXPECT_EQ(dump_value(window.step("far"), "zoom").substr(0, 4), "1000");
  EXPECT_FALSE(tinted("far"));
}

}  // namespace canvas_window_test
