// The floating scroll bars and the resize corner in the real window on a virtual display:
// the controls panel's Style tab, longer than the screen, shows its bar only while the
// pointer is on the panel, a drag on the bar scrolls the tab, and a view window resizes from
// its corner only. Checked through the state dump and the captured pictures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "window_fixture.h"

namespace scroll_window_test {

using namespace zorva;
using namespace zorva::app_test;

namespace {

constexpr const char* kSteps = R"SH(
WAIT=3000
field() { value "widget $1" | cut -d' ' -f$2; }
at() { value "at $1" | cut -d' ' -f$2; }
press() { set -- $(value "at $1"); xdotool mousemove --sync $1 $2 click 1; }
wait_for "^canvas: " || fail
wait_for "^node 0 at: " || fail
focus_window
click Style
wait_for "^widget Node size: " || fail
# Away on the canvas, then on the panel beside the rows, then on the bar (the 6-px bar lies
# 2 px inside the tab's edge, which is 5 px inside the panel's resize handle).
xdotool mousemove --sync 900 400; settle; shoot away
xdotool mousemove --sync $(( $(field "Node size" 3) - 6 )) 400; settle; shoot panel
X=$(( $(at "edge controls" 1) - 10 ))
xdotool mousemove --sync $X 200; settle; shoot bar; keep bar
# A drag on the handle to the end of its room scrolls the tab to its end.
drag $X 200 0 300
settle; keep dragged; shoot dragged

# Edit > Session history...: a drag from inside its corner resizes it, one from 12 px in from
# the corner moves it.
press Edit; wait_for "^at Session history" || fail
press "Session history…"; wait_for "^at corner Session history: " || fail
settle; keep opened
set -- $(value "at corner Session history")
drag $1 $2 60 40
settle; keep resized; shoot resized
set -- $(value "at corner Session history")
drag $(($1 - 7)) $(($2 - 7)) 60 40
settle; keep moved
touch "$D/when"
kill $pid; wait $pid
exit 0
)SH";

}  // namespace

// The bar of the controls panel's Style tab (longer than the window) over the panel's fill:
// nothing while the pointer is on the canvas, a 6-pixel handle at 0.6 while it is on the panel
// and brighter on the bar; a drag on it scrolls the tab. The Session history window resizes
// from its corner and moves from 12 pixels inside it.
TEST(ScrollWindow, TheControlsPanelsBarFloatsAndAViewWindowResizesFromItsCorner) {
  if (const std::string why = missing_tools(); !why.empty()) FAIL() << why;
  WindowRun window("scroll");
  ASSERT_NO_FATAL_FAILURE(window.drive(ZORVA_PROGRAM, ring_bundle(window.dir()), kSteps, Capture::Each));
  const std::string bar = window.step("bar"), dragged = window.step("dragged");
  const auto edge = dump_numbers(bar, "at edge controls");
  ASSERT_EQ(edge.size(), 2u) << bar;
  const Image away = window.shot("away"), panel = window.shot("panel"), on_bar = window.shot("bar"),
              after = window.shot("dragged");
  ASSERT_GT(away.width, 0u);
  const auto red = [](const Image& img, int x, int y) {
    return static_cast<int>(img.rgba[(static_cast<std::size_t>(y) * img.width + static_cast<std::size_t>(x)) * 4]);
  };
  // Along one row through the handle, clear of the sections' hairlines: the columns the bar
  // lights.
  constexpr int y = 310;
  std::vector<int> lit;
  for (int x = edge[0] - 24; x < edge[0] - 6; ++x) {
    EXPECT_NEAR(red(away, x, y), red(away, edge[0] - 24, y), 4) << "no bar while the pointer is away, x " << x;
    if (red(panel, x, y) > red(away, x, y) + 8) lit.push_back(x);
  }
  ASSERT_EQ(lit.size(), 6u) << "the bar's width";
  EXPECT_EQ(lit.back() - lit.front(), 5) << "one run of columns";
  EXPECT_EQ(lit.back(), edge[0] - 8) << "2 px inside the tab's edge";
  const int fill = red(away, lit[2], y);
  EXPECT_NEAR(red(panel, lit[2], y), fill + (255 - fill) * 36 * 0.6 / 255, 3) << "the handle at rest, opacity 0.6";
  EXPECT_NEAR(red(on_bar, lit[2], y), fill + (255 - fill) * 77 / 255, 3) << "the handle under the pointer";

  // The drag scrolled the tab: its rows moved up, and the handle left the track's top.
  const auto before = dump_numbers(bar, "widget Node size"), later = dump_numbers(dragged, "widget Node size");
  ASSERT_EQ(before.size(), 6u);
  ASSERT_EQ(later.size(), 6u) << dragged;
  EXPECT_LT(later[1], before[1] - 40) << "the tab's rows moved up";
  EXPECT_GT(red(on_bar, lit[2], 160), red(after, lit[2], 160) + 30) << "the handle's top moved down";

  const std::string opened = window.step("opened"), resized = window.step("resized"), moved = window.step("moved");
  const auto title = [](const std::string& dump) { return dump_numbers(dump, "at window Session history"); };
  const auto corner = [](const std::string& dump) { return dump_numbers(dump, "at corner Session history"); };
  const auto title0 = title(opened), title1 = title(resized), title2 = title(moved);
  const auto corner0 = corner(opened), corner1 = corner(resized), corner2 = corner(moved);
  ASSERT_EQ(title0.size(), 2u) << opened;
  ASSERT_EQ(title1.size(), 2u) << resized;
  ASSERT_EQ(title2.size(), 2u) << moved;
  ASSERT_EQ(corner0.size(), 2u);
  ASSERT_EQ(corner1.size(), 2u);
  ASSERT_EQ(corner2.size(), 2u);
  // Resized: the corner followed the pointer, the title bar grew to the right and stayed.
  EXPECT_EQ(corner1[0] - corner0[0], 60);
  EXPECT_EQ(corner1[1] - corner0[1], 40);
  EXPECT_NEAR(title1[0] - title0[0], 30, 1);
  EXPECT_EQ(title1[1], title0[1]);
  // From 12 px inside: the window moved whole.
  EXPECT_EQ(title2[0] - title1[0], 60);
  EXPECT_EQ(title2[1] - title1[1], 40);
  EXPECT_EQ(corner2[0] - corner1[0], 60);
}

}  // namespace scroll_window_test
