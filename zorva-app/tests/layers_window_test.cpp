// Which window is drawn over which, in the real window on a virtual display driven by
// synthetic input: the update question stays over the legend card that appears after it,
// and its text reads against its background; a tooltip of the canvas toolbar is drawn over
// the toolbar and stays on the screen, even when the tooltip was first shown on the welcome
// screen, before the toolbar existed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "window_fixture.h"

namespace layers_window_test {

using namespace zorva;
using namespace zorva::app_test;
namespace fs = std::filesystem;

namespace {

using Box = PixelBox;

Box intersect(Box a, Box b) { return {std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)}; }

// "box NAME" of the dump: its place in the display order (0 the back), then its box.
std::pair<int, Box> window_box(const std::string& dump, const std::string& name) {
  const auto n = dump_numbers(dump, "box " + name);
  if (n.size() != 6u) return {-1, {0, 0, 0, 0}};
  return {n[0], {n[1], n[2], n[3], n[4]}};
}

double luminance(const Image& img, int x, int y) {
  const std::size_t i = (static_cast<std::size_t>(y) * img.width + static_cast<std::size_t>(x)) * 4;
  const auto linear = [](std::uint8_t c) {
    const double v = c / 255.0;
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * linear(img.rgba[i]) + 0.7152 * linear(img.rgba[i + 1]) + 0.0722 * linear(img.rgba[i + 2]);
}

// The contrast ratio of the text in `box` against its background: the brightest pixels
// (the cores of the glyphs' stems) against the most common luminance (the background).
double text_contrast(const Image& img, Box box) {
  std::vector<double> l;
  for (int y = std::max(box.y0, 0); y < std::min(box.y1, static_cast<int>(img.height)); ++y)
    for (int x = std::max(box.x0, 0); x < std::min(box.x1, static_cast<int>(img.width)); ++x)
      l.push_back(luminance(img, x, y));
  if (l.size() < 100) return 0.0;
  std::sort(l.begin(), l.end());
  const double background = l[l.size() / 2];
  const double text = l[l.size() - 1 - l.size() / 400];
  return (text + 0.05) / (background + 0.05);
}

constexpr const char* kFocus = "\nfocus_window\n";

}  // namespace

// The question about update checks, asked on a later start, with the ring open; a dropped
// script then colours the ring, and the legend card appears under the question's corner:
// the question's box shows the same picture before and after, over the legend, and its
// body text has a contrast of at least 4.5:1 with the question's background.
TEST(LayersWindow, TheUpdateQuestionStaysOverTheLegendAndReads) {
  if (const std::string why = missing_tools(); !why.empty()) FAIL() << why;
  WindowRun window("layers-update");
  write_prefs(window.dir(), R"({"launches": 3, "tour_offered": true})");
  std::ofstream(window.dir() / "colour.zorva-script") << "color in-degree\n";
  const std::string steps = std::string(kFocus) + R"SH(
wait_for "^canvas: " || fail
wait_for "^widget Don't check: " || fail
xdotool mousemove --sync 5 300
settle; keep asked; shoot asked
printf '%s\n' "$D/colour.zorva-script" > "$D/drop.txt"
wait_for "^box legend-card: " || fail
xdotool mousemove --sync 6 300
settle; keep legend; shoot legend
touch "$D/when"; kill $pid; wait $pid
exit 0
)SH";
  WindowOptions how(Capture::Each);
  how.screen = "1280x520x24";  // short enough for the legend to reach under the question
  ASSERT_NO_FATAL_FAILURE(window.drive(ZORVA_PROGRAM, ring_bundle(window.dir()), steps, how));
  const std::string asked = window.step("asked"), legend = window.step("legend");
  const auto [question_at, question] = window_box(legend, "Check for updates automatically?");
  const auto [legend_at, card] = window_box(legend, "legend-card");
  ASSERT_GE(question_at, 0) << legend;
  ASSERT_GE(legend_at, 0) << legend;
  EXPECT_GT(question_at, legend_at) << "the question is drawn after the legend";
  const Box overlap = intersect(question, card);
  ASSERT_GT(overlap.x1 - overlap.x0, 20) << "the legend reaches under the question";
  ASSERT_GT(overlap.y1 - overlap.y0, 10) << "the legend reaches under the question";
  const Image before = window.shot("asked"), after = window.shot("legend");
  ASSERT_GT(after.width, 0u);
  EXPECT_GT(differing(before, after, {card.x0, card.y0, card.x1, question.y0}) +
                differing(before, after, {card.x0, question.y1, card.x1, card.y1}) +
                differing(before, after, {card.x0, card.y0, question.x0, card.y1}),
            100)
      << "the legend is drawn where the question leaves it room";
  // Inside its border, whose antialiased edge blends with what lies under it.
  EXPECT_EQ(differing(before, after, {question.x0 + 2, question.y0 + 2, question.x1 - 2, question.y1 - 2}), 0)
      << "the legend shows through or over the question";

  // The body: under the title bar, above the buttons.
  const auto yes = dump_numbers(asked, "widget Check automatically");
  ASSERT_EQ(yes.size(), 6u) << asked;
  const Box body{question.x0 + 8, question.y0 + 30, question.x1 - 8, yes[3] - 10};
  ASSERT_GT(body.y1 - body.y0, 30) << asked;
  EXPECT_GE(text_contrast(before, body), 4.5) << "the question's text against its background";
}

// A tooltip shown once on the welcome screen (a recent row's path) makes the toolkit's
// tooltip window before the canvas toolbar's card; with the bundle open and the inspector
// hidden, the toolbar stands at the window's right edge, and its lasso button's tooltip,
// with no room on the right, covers the buttons under it: it is drawn over them, whole,
// inside the window.
TEST(LayersWindow, ToolbarTooltipsAreDrawnOverTheToolbarAndOnTheScreen) {
  if (const std::string why = missing_tools(); !why.empty()) FAIL() << why;
  WindowRun window("layers-tooltip");
  const fs::path bundle = ring_bundle(window.dir());
  write_prefs(window.dir(), R"({"recent": [")" + bundle.string() + R"("], "tour_offered": true, "update_checks": false})");
  const std::string steps = std::string(kFocus) + R"SH(
reveal "ring.zorva"
click "ring.zorva" hover
wait_for "^box ##Tooltip_00: " || fail
xdotool click 1
wait_for "^canvas: " || fail
wait_for "^widget Inspector: " || fail
click "Inspector"
wait_for "^panel inspector: hidden" || fail
wait_for "^widget Lasso select (or Shift-drag): " || fail
xdotool mousemove --sync 5 300
settle; keep away; shoot away
click "Lasso select (or Shift-drag)" hover
wait_for "^box ##Tooltip_00: " || fail
settle; keep hovered; shoot hovered
touch "$D/when"; kill $pid; wait $pid
exit 0
)SH";
  ASSERT_NO_FATAL_FAILURE(window.drive(ZORVA_PROGRAM, {}, steps, Capture::Each));
  const std::string hovered = window.step("hovered");
  const auto [tip_at, tip] = window_box(hovered, "##Tooltip_00");
  const auto [bar_at, bar] = window_box(hovered, "canvas-controls");
  ASSERT_GE(tip_at, 0) << hovered;
  ASSERT_GE(bar_at, 0) << hovered;
  EXPECT_GT(tip_at, bar_at) << "the tooltip is drawn after the toolbar";
  const Image away = window.shot("away"), shown = window.shot("hovered");
  ASSERT_GT(shown.width, 0u);
  EXPECT_GE(tip.x0, 0);
  EXPECT_GE(tip.y0, 0);
  EXPECT_LE(tip.x1, static_cast<int>(shown.width)) << "the tooltip is cut at the window's edge";
  EXPECT_LE(tip.y1, static_cast<int>(shown.height)) << "the tooltip is cut at the window's edge";
  // Where the tooltip covers the toolbar, the picture is the tooltip's: its fill and text
  // in place of the buttons.
  const Box over = intersect({tip.x0 + 2, tip.y0 + 2, tip.x1 - 2, tip.y1 - 2}, bar);
  ASSERT_GT(over.x1 - over.x0, 10) << "the tooltip covers the toolbar: " << hovered;
  ASSERT_GT(over.y1 - over.y0, 5) << "the tooltip covers the toolbar: " << hovered;
  EXPECT_GT(differing(away, shown, over), (over.x1 - over.x0) * (over.y1 - over.y0) / 10)
      << "the tooltip is drawn over the toolbar";
}

}  // namespace layers_window_test
