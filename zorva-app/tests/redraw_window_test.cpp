// What a click applies after its frame is drawn reaches the picture without further input,
// in the real window on a virtual display: each capture takes the picture the window shows
// and draws nothing of its own; and an input that changes nothing is followed by no more
// frames than it takes to show it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "window_fixture.h"
#include "zorva/testkit/graph_fixture.h"
#include "zorva/testkit/process.h"

namespace redraw_window_test {

using namespace zorva;
using namespace zorva::app_test;
namespace fs = std::filesystem;

namespace {

using Box = PixelBox;

// Pixels of `box` in a strong colour: the meta-nodes' discs, on a grey ring over black.
int colored(const Image& img, Box box) {
  int n = 0;
  for (int y = std::max(box.y0, 0); y < std::min(box.y1, static_cast<int>(img.height)); ++y)
    for (int x = std::max(box.x0, 0); x < std::min(box.x1, static_cast<int>(img.width)); ++x) {
      const std::uint8_t* p = &img.rgba[(static_cast<std::size_t>(y) * img.width + static_cast<std::size_t>(x)) * 4];
      n += std::max({p[0], p[1], p[2]}) - std::min({p[0], p[1], p[2]}) > 80;
    }
  return n;
}

}  // namespace

// Two meta-nodes on the ring, one of six nodes right of the centre and one of four on the
// left; the first one's remove button in the inspector is clicked and the pointer kept
// still: the next picture has no disc on the right any more, still one on the left (in the
// first meta-node's colour now), and the inspector lists one row.
TEST(RedrawWindow, RemovingAMetaNodeInTheInspectorDrawsOneFewer) {
  if (const std::string why = missing_tools(); !why.empty()) FAIL() << why;
  WindowRun window("redraw-meta");
  const std::string steps = R"SH(
opened "^widget remove right: " "^widget remove left: "
xdotool mousemove --sync 5 300
settle; keep two; shoot two
click_at "widget remove right"
settle; keep one; shoot one
touch "$D/when"; kill $pid; wait $pid
exit 0
)SH";
  WindowOptions how(Capture::Each);
  how.env = {"ZORVA_SCREENSHOT_SHOWN=1",
             "ZORVA_SCRIPT=set replace nodes 57 58 59 0 1 2\nmeta-node right\nset replace nodes 29 30 31 32\n"
             "meta-node left\nset replace nodes 15\n"};
  ASSERT_NO_FATAL_FAILURE(window.drive(ZORVA_PROGRAM, ring_bundle(window.dir()), steps, how));
  const std::string two = window.step("two"), one = window.step("one");
  const auto c = dump_numbers(two, "canvas");
  const auto n0 = dump_numbers(two, "node 0 at");
  ASSERT_EQ(c.size(), 4u) << two;
  ASSERT_EQ(n0.size(), 2u) << two;
  EXPECT_TRUE(dump_value(one, "widget remove right").empty()) << one;
  EXPECT_FALSE(dump_value(one, "widget remove left").empty()) << one;
  const Image before = window.shot("two"), after = window.shot("one");
  ASSERT_GT(after.width, 0u);
  // The ring's right end, where the removed disc was, and its left end, where the other is.
  const int cx = (c[0] + c[2]) / 2, r = n0[0] - cx;
  ASSERT_GT(r, 40) << "node 0 lies right of the centre";
  const Box right{n0[0] - r / 3, n0[1] - r / 3, n0[0] + r / 3, n0[1] + r / 3};
  const Box left{cx - r - r / 3, n0[1] - r / 3, cx - r + r / 3, n0[1] + r / 3};
  ASSERT_GT(colored(before, right), 200) << "both discs are drawn";
  ASSERT_GT(colored(before, left), 200) << "both discs are drawn";
  EXPECT_LT(colored(after, right), 20) << "the removed meta-node's disc is gone";
  EXPECT_GT(colored(after, left), 200) << "the other disc stays";
  // The inspector: its meta-node rows, right of the canvas, changed.
  const auto row = dump_numbers(two, "widget remove right");
  ASSERT_EQ(row.size(), 6u);
  EXPECT_GT(differing(before, after, {c[2] + 8, row[3] - 30, static_cast<int>(after.width) - 8, row[5] + 30}), 50)
      << "the inspector lists one row fewer";
}

// The pointer moved a few pixels over the empty middle of the ring, in the canvas and in the
// Render workspace: each move draws its frame and the one after it, not a chain of frames
// that only the status bar's frame-time readout (which changes with every frame drawn) keeps
// going.
TEST(RedrawWindow, APointerMoveThatChangesNothingDrawsAFewFrames) {
  if (const std::string why = missing_tools(); !why.empty()) FAIL() << why;
  WindowRun window("redraw-still");
  const std::string steps = R"SH(
opened
set -- $(value canvas); X=$((($1 + $3) / 2)); Y=$((($2 + $4) / 2))
xdotool mousemove --sync $X $Y; settle; keep canvas-a
xdotool mousemove --sync $((X + 3)) $Y; settle; keep canvas-b
click Render
wait_for "^preview frame: " || fail preview
xdotool mousemove --sync $X $Y; settle; keep render-a
xdotool mousemove --sync $((X + 3)) $Y; settle; keep render-b
kill $pid; wait $pid
exit 0
)SH";
  ASSERT_NO_FATAL_FAILURE(window.drive(ZORVA_PROGRAM, ring_bundle(window.dir()), steps, WindowOptions(Capture::None)));
  for (const char* where : {"canvas", "render"}) {
    const std::string a = window.step(std::string(where) + "-a"), b = window.step(std::string(where) + "-b");
    const auto before = dump_numbers(a, "frames"), after = dump_numbers(b, "frames");
    ASSERT_EQ(before.size(), 1u) << a;
    ASSERT_EQ(after.size(), 1u) << b;
    EXPECT_GE(after[0] - before[0], 1) << where << ": the move was not drawn";
    EXPECT_LE(after[0] - before[0], 8) << where << ": frames went on after the move";
  }
}

// The opening's notice leaves the status bar when its time is up, though nothing else asks
// for a frame: an idle window does not keep showing it until the next input.
TEST(RedrawWindow, ANoticeLeavesAnIdleWindowOnTime) {
  if (const std::string why = missing_tools(); !why.empty()) FAIL() << why;
  WindowRun window("redraw-notice");
  const std::string steps = R"SH(
opened "^status notice: opened "
keep shown
WAIT=600 wait_for "^status notice: none\$" || fail "the notice stayed"
keep gone
kill $pid; wait $pid
exit 0
)SH";
  ASSERT_NO_FATAL_FAILURE(window.drive(ZORVA_PROGRAM, ring_bundle(window.dir()), steps, WindowOptions(Capture::None)));
  EXPECT_EQ(dump_value(window.step("gone"), "frame due"), "none");
  const auto before = dump_numbers(window.step("shown"), "frames"), after = dump_numbers(window.step("gone"), "frames");
  ASSERT_EQ(before.size(), 1u);
  ASSERT_EQ(after.size(), 1u);
  EXPECT_LE(after[0] - before[0], 2) << "the window drew on while it waited";
}

// The tour moved by its chapter bar and its Next button to the last step, whose card is
// larger than the ones before: with the pointer still, the picture shows the whole card,
// inside the window, its Finish button drawn where the card's last frame put it.
TEST(RedrawWindow, TheLastTourCardIsDrawnWhole) {
  if (const std::string why = missing_tools(); !why.empty()) FAIL() << why;
  WindowRun window("redraw-tour");
  const fs::path program = program_with_sample(window.dir(), ZORVA_PROGRAM, ZORVA_GRAPH_PROGRAM);
  ASSERT_FALSE(HasFailure());
  const std::string steps = R"SH(
focus_window
wait_for "^widget Take the tour: " || fail
settle
click_at "widget Take the tour"
wait_for "^tour step: 0\$" || fail
wait_for "^widget tour-chapter3: " || fail
settle
click_at "widget tour-chapter3"
wait_for "^tour step: 14\$" || fail
settle; press_last "widget Next"
wait_for "^tour step: 15\$" || fail
settle; press_last "widget Next"
wait_for "^tour step: 16\$" || fail
wait_for "^widget Finish: " || fail
# Still, once the card has come in: the picture shown, with nothing more drawn for it.
xdotool mousemove_relative --sync 0 -40
settle; keep last; shoot last
touch "$D/when"; kill $pid; wait $pid
exit 0
)SH";
  WindowOptions how(Capture::Each);
  how.env = {"ZORVA_SCREENSHOT_SHOWN=1"};
  ASSERT_NO_FATAL_FAILURE(window.drive(program.c_str(), {}, steps, how));
  const std::string last = window.step("last");
  const auto card = dump_numbers(last, "box tour-card");
  const auto finish = dump_numbers(last, "widget Finish");
  ASSERT_EQ(card.size(), 6u) << last;
  ASSERT_EQ(finish.size(), 6u) << last;
  const Image shown = window.shot("last");
  ASSERT_GT(shown.width, 0u);
  EXPECT_GE(card[1], 0);
  EXPECT_GE(card[2], 0);
  EXPECT_LE(card[3], static_cast<int>(shown.width)) << "the card runs off the window";
  EXPECT_LE(card[4], static_cast<int>(shown.height)) << "the card runs off the window";
  EXPECT_GE(finish[2], card[1]);
  EXPECT_GE(finish[3], card[2]);
  EXPECT_LE(finish[4], card[3]) << "Finish lies outside the card";
  EXPECT_LE(finish[5], card[4]) << "Finish lies outside the card";
  // The primary button is a bright fill: drawn where the dump puts it, so the picture is
  // the card's last frame, not one measured for a smaller card.
  int bright = 0;
  for (int y = finish[3] + 2; y < finish[5] - 2; ++y)
    for (int x = finish[2] + 2; x < finish[4] - 2; ++x)
      bright += shown.sum(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)) > 500;
  EXPECT_GT(bright, (finish[4] - finish[2] - 4) * (finish[5] - finish[3] - 4) / 2) << "Finish is drawn in the picture";
}

}  // namespace redraw_window_test
