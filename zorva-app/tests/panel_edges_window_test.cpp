// The side panels in the real window on a virtual display: each resizes by a drag anywhere
// along its edge that faces the canvas, low on the edge as well as high, and the canvas
// takes what the panel gives up. Checked through the state dump and a captured picture.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "window_fixture.h"

namespace panel_edges_window_test {

using namespace zorva;
using namespace zorva::app_test;

namespace {

constexpr const char* kSteps = R"SH(
WAIT=3000
wait_for "^canvas: " || fail
wait_for "^at edge controls: " || fail
wait_for "^at edge inspector: " || fail
focus_window
settle; keep start
# Each edge is taken 200 px below its middle, where the panels' content lies under it.
set -- $(value "at edge controls")
drag $1 $(($2 + 200)) 60 0
settle; keep controls
set -- $(value "at edge inspector")
drag $1 $(($2 + 200)) -80 0
settle; keep inspector; shoot inspector
touch "$D/when"
kill $pid; wait $pid
exit 0
)SH";

}  // namespace

// A drag on the controls panel's right edge widens it by the drag and the canvas starts that
// much later; a drag on the inspector's left edge widens it and the canvas ends that much
// earlier.
TEST(PanelEdges, EachSidePanelResizesFromItsWholeEdgeAndTheCanvasFollows) {
  if (const std::string why = missing_tools(); !why.empty()) FAIL() << why;
  WindowRun window("panel-edges");
  ASSERT_NO_FATAL_FAILURE(window.drive(ZORVA_PROGRAM, ring_bundle(window.dir()), kSteps, Capture::Each));
  const std::string start = window.step("start"), controls = window.step("controls"), inspector = window.step("inspector");
  const auto canvas0 = dump_numbers(start, "canvas"), canvas1 = dump_numbers(controls, "canvas"),
             canvas2 = dump_numbers(inspector, "canvas");
  ASSERT_EQ(canvas0.size(), 4u) << start;
  ASSERT_EQ(canvas1.size(), 4u) << controls;
  ASSERT_EQ(canvas2.size(), 4u) << inspector;
  const auto edge0 = dump_numbers(start, "at edge controls"), edge1 = dump_numbers(controls, "at edge controls");
  ASSERT_EQ(edge0.size(), 2u);
  ASSERT_EQ(edge1.size(), 2u);
  EXPECT_EQ(edge1[0] - edge0[0], 60) << "the controls panel's edge followed the pointer";
  EXPECT_EQ(canvas1[0] - canvas0[0], 60) << "the canvas starts where the wider controls panel ends";
  EXPECT_EQ(canvas1[2], canvas0[2]);
  const auto right0 = dump_numbers(controls, "at edge inspector"), right1 = dump_numbers(inspector, "at edge inspector");
  ASSERT_EQ(right0.size(), 2u);
  ASSERT_EQ(right1.size(), 2u);
  EXPECT_EQ(right1[0] - right0[0], -80) << "the inspector's edge followed the pointer";
  EXPECT_EQ(canvas2[2] - canvas1[2], -80) << "the canvas ends where the wider inspector begins";
  EXPECT_EQ(canvas2[0], canvas1[0]);
  EXPECT_GT(window.shot("inspector").width, 0u);
}

}  // namespace panel_edges_window_test
