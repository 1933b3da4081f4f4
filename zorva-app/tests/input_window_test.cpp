// Keys, popups and floating windows in the real window on a virtual display, driven by
// synthetic keys and clicks: each step's capture is compared with the one before it, where
// the picture must change and where it must not.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "window_fixture.h"

namespace input_window_test {

using namespace zorva;
using namespace zorva::app_test;

namespace {

using Box = std::array<int, 4>;  // x0, y0, x1, y1 in pixels

// The pixels inside `box` whose colour differs between two captures.
int changed(const Image& a, const Image& b, Box box) {
  if (a.width != b.width || a.height != b.height || a.width == 0) return -1;
  box = {std::max(box[0], 0), std::max(box[1], 0), std::min(box[2], static_cast<int>(a.width)),
         std::min(box[3], static_cast<int>(a.height))};
  int n = 0;
  for (int y = box[1]; y < box[3]; ++y)
    for (int x = box[0]; x < box[2]; ++x) {
      const std::size_t i = (static_cast<std::size_t>(y) * a.width + static_cast<std::size_t>(x)) * 4;
      n += a.rgba[i] != b.rgba[i] || a.rgba[i + 1] != b.rgba[i + 1] || a.rgba[i + 2] != b.rgba[i + 2];
    }
  return n;
}

// The box of a dump line holding "cx cy x0 y0 x1 y1" (a widget) or "x0 y0 x1 y1" (the canvas).
Box box_of(const std::string& dump, const std::string& key) {
  int v[6] = {0, 0, 0, 0, 0, 0};
  const int n = std::sscanf(dump_value(dump, key).c_str(), "%d %d %d %d %d %d", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]);
  if (n == 6) return {v[2], v[3], v[4], v[5]};
  if (n == 4) return {v[0], v[1], v[2], v[3]};
  ADD_FAILURE() << "no box for " << key << " in\n" << dump;
  return {0, 0, 0, 0};
}

// A box of half-size (hw, hh) around the point of an "at NAME: x y" dump line.
Box around(const std::string& dump, const std::string& key, int hw, int hh) {
  int x = 0, y = 0;
  if (std::sscanf(dump_value(dump, key).c_str(), "%d %d", &x, &y) != 2) ADD_FAILURE() << "no " << key << " in\n" << dump;
  return {x - hw, y - hh, x + hw, y + hh};
}

// The start shared by the runs: the ring open, its window focused.
constexpr const char* kOpen = R"SH(
wait_for "^canvas: " || fail
wait_for "^at search: " || fail
WIN=$(xdotool search --sync --name '^Zorva$' | head -1)
xdotool windowfocus --sync "$WIN" 2>/dev/null || true
# Waits until no line of the dump matches.
gone() {
  i=0
  while grep -q -- "$1" "$DUMP"; do
    i=$((i+1)); [ $i -lt 900 ] || { echo "still there: $1" >&2; return 1; }
    sleep 0.1
  done
}
settle
)SH";

constexpr const char* kKeys = R"SH(
shoot before; keep before
# The search key, then a name at once: every letter goes into the field.
xdotool key slash
xdotool type --delay 60 "Lena Varga"
wait_for "^search text: Lena Varga$" || fail
settle; shoot typed; keep typed
# Return searches and leaves the field; back in it by Ctrl+F its text is selected, and the
# next letters replace it.
retry "!^text field: " key Return || fail
xdotool key ctrl+f
wait_for "^text selection: 0 10$" || fail
xdotool type --delay 60 "eoskar"
wait_for "^search text: eoskar$" || fail
settle; shoot replaced; keep replaced
retry "!^text field: " key Escape || fail

# A node selected, then a menu open over it: Escape closes the menu, the next one clears
# the selection.
printf '%s\n' "$D/select.zorva-script" > "$D/drop.txt"
wait_for "^widget Similar and suggested: " || fail
settle; shoot selected
click_at "at Help"; wait_for "^at About Zorva: " || fail
settle; shoot menu; keep menu
key Escape
gone "^at About Zorva: " || fail
settle; shoot menu-closed; keep menu-closed
key Escape
gone "^widget Similar and suggested: " || fail
keep cleared
kill $pid; wait $pid
exit 0
)SH";

constexpr const char* kScaleEditor = R"SH(
printf '%s\n' "$D/color.zorva-script" > "$D/drop.txt"
wait_for "^widget Continuous: " || fail
settle; shoot closed; keep closed
open_editor() { click Continuous; wait_for "^widget Jenks natural breaks: " || fail; }
open_editor
settle; shoot open; keep open
# A click outside, on the canvas, closes it; the File menu then opens at the first click.
set -- $(value canvas); xdotool mousemove --sync $(($3 - 60)) $(($2 + 30)); sleep 0.3; xdotool click 1
gone "^widget Jenks natural breaks: " || fail
settle; shoot outside
click_at "at File"; wait_for "^at Agent access…: " || fail
key Escape; gone "^at Agent access…: " || fail
# The chip closes it again, and so does Escape.
open_editor
click Continuous
gone "^widget Jenks natural breaks: " || fail
settle; shoot chip
open_editor
key Escape
gone "^widget Jenks natural breaks: " || fail
settle; shoot escape
kill $pid; wait $pid
exit 0
)SH";

constexpr const char* kPlacement = R"SH(
# Agent access, then access switched on: the window grows with what it now shows.
click_at "at File"; wait_for "^at Agent access…: " || fail
click_at "at Agent access…"; wait_for "^at window Agent access: " || fail
wait_for "^widget Allow agent access: " || fail
settle; shoot agent-off; keep agent-off
click "Allow agent access"
wait_for "^widget Copy: " || fail
settle; shoot agent-on; keep agent-on
# A script that writes files asks first; its question is centred from its first picture.
printf '%s\n' "$D/write.zorva-script" > "$D/drop.txt"
wait_for "^at window Run this script?: " || fail
keep question-first
settle; shoot question; keep question
kill $pid; wait $pid
exit 0
)SH";

constexpr const char* kStyleTab = R"SH(
wait_for "^widget Marks: " || fail
settle; shoot style; keep style
kill $pid; wait $pid
exit 0
)SH";

// The brightness (red + green + blue) of a pixel.
int ink(const Image& img, int x, int y) { return img.sum(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)); }

}  // namespace

TEST(InputWindow, KeysGoToTheSearchFieldAndEscapeClosesTheMenuBeforeTheSelection) {
  if (const std::string why = missing_tools(); !why.empty()) GTEST_SKIP() << why;
  WindowRun window("keys");
  std::ofstream(window.dir() / "select.zorva-script") << "select 0\n";
  ASSERT_NO_FATAL_FAILURE(window.drive(ZORVA_PROGRAM, ring_bundle(window.dir()),
                                       std::string(kOpen) + kKeys, Capture::Each));
  const std::string before = window.step("before"), typed = window.step("typed"), replaced = window.step("replaced");
  // No letter reached the canvas's shortcuts: L and E would switch labels and edges.
  for (const std::string* dump : {&typed, &replaced}) {
    EXPECT_EQ(dump_value(*dump, "show labels"), dump_value(before, "show labels"));
    EXPECT_EQ(dump_value(*dump, "show edges"), dump_value(before, "show edges"));
  }
  const Box canvas = box_of(before, "canvas"), search = around(before, "at search", 60, 8);
  const Image shot_before = window.shot("before"), shot_typed = window.shot("typed"), shot_replaced = window.shot("replaced");
  EXPECT_GT(changed(shot_before, shot_typed, search), 50) << "the typed name is not in the field";
  EXPECT_EQ(changed(shot_before, shot_typed, canvas), 0) << "the canvas changed while typing";
  EXPECT_EQ(changed(shot_before, shot_replaced, canvas), 0) << "the canvas changed while typing";

  // The menu's picture went away with the first Escape; the selection stayed until the second.
  const Box entry = around(window.step("menu"), "at About Zorva", 40, 6);
  const Image selected = window.shot("selected"), menu = window.shot("menu"), closed = window.shot("menu-closed");
  EXPECT_GT(changed(selected, menu, entry), 50);
  EXPECT_EQ(changed(selected, closed, entry), 0) << "the menu is still drawn";
  EXPECT_NE(dump_value(window.step("menu-closed"), "widget Similar and suggested"), "");
  EXPECT_EQ(dump_value(window.step("cleared"), "widget Similar and suggested"), "");
}

}  // namespace input_window_test

namespace input_window_test {

TEST(InputWindow, TheColourScaleEditorClosesLikeAnyPopupAndSwallowsNoClick) {
  if (const std::string why = missing_tools(); !why.empty()) GTEST_SKIP() << why;
  WindowRun window("scale-editor");
  std::vector<testkit::TestNodeProp> props;
  testkit::TestNodeProp followers{"followers", store::schema::PropType::of(store::schema::PropType::Kind::F64), {}, {}};
  for (std::uint32_t i = 0; i < 60; ++i) followers.cells.push_back(store::props::PropValue::f64(1.5 * i * i));
  props.push_back(followers);
  std::ofstream(window.dir() / "color.zorva-script") << "color followers\n";
  ASSERT_NO_FATAL_FAILURE(window.drive(ZORVA_PROGRAM, ring_bundle(window.dir(), false, props),
                                       std::string(kOpen) + kScaleEditor, Capture::Each));
  const Box popup = box_of(window.step("open"), "widget Jenks natural breaks");
  const Image closed = window.shot("closed");
  EXPECT_GT(changed(closed, window.shot("open"), popup), 100) << "the editor is not drawn";
  for (const char* how : {"outside", "chip", "escape"})
    EXPECT_EQ(changed(closed, window.shot(how), popup), 0) << "still drawn after " << how;
}

TEST(InputWindow, WindowsFollowTheirContentAndAppearCentredOnTheScreen) {
  if (const std::string why = missing_tools(); !why.empty()) GTEST_SKIP() << why;
  WindowRun window("placement");
  {
    std::ofstream script(window.dir() / "write.zorva-script");
    for (int i = 0; i < 4; ++i)
      script << "export-positions " << (window.dir() / std::string(40, static_cast<char>('a' + i))).string()
             << "/a-rather-long-folder-name-for-the-positions/of-the-ring-" << i << ".csv\n";
  }
  ASSERT_NO_FATAL_FAILURE(window.drive(ZORVA_PROGRAM, ring_bundle(window.dir()), std::string(kOpen) + kPlacement,
                                       Capture::Each));
  const Image off = window.shot("agent-off"), on = window.shot("agent-on");
  ASSERT_GT(on.width, 0u);
  int x = 0, y0 = 0, y1 = 0;
  // The window's bottom corner moved down with the rows access brings, and stays on screen.
  ASSERT_EQ(std::sscanf(dump_value(window.step("agent-off"), "at corner Agent access").c_str(), "%d %d", &x, &y0), 2);
  ASSERT_EQ(std::sscanf(dump_value(window.step("agent-on"), "at corner Agent access").c_str(), "%d %d", &x, &y1), 2);
  EXPECT_GT(y1, y0 + 40);
  EXPECT_LT(y1, static_cast<int>(on.height));
  EXPECT_GT(changed(off, on, {0, y0 + 10, static_cast<int>(on.width), y1}), 100);
  int cx = 0, cy = 0;
  ASSERT_EQ(std::sscanf(dump_value(window.step("question-first"), "at window Run this script?").c_str(), "%d %d", &cx, &cy), 2);
  int cx2 = 0, cy2 = 0;
  ASSERT_EQ(std::sscanf(dump_value(window.step("question"), "at window Run this script?").c_str(), "%d %d", &cx2, &cy2), 2);
  EXPECT_NEAR(cx, static_cast<int>(on.width) / 2, 2) << "not centred in its first picture";
  EXPECT_EQ(cx, cx2);
  EXPECT_EQ(cy, cy2) << "the question moved after it appeared";
}

TEST(InputWindow, SectionHairlinesSpanThePanel) {
  if (const std::string why = missing_tools(); !why.empty()) GTEST_SKIP() << why;
  WindowRun window("hairlines");
  ASSERT_NO_FATAL_FAILURE(
      window.drive(ZORVA_PROGRAM, ring_bundle(window.dir()), std::string(kOpen) + kStyleTab, Capture::Each));
  const Image img = window.shot("style");
  ASSERT_GT(img.width, 0u);
  const std::string dump = window.step("style");
  // The line above each section header after the first, from the panel's left edge to its
  // right edge: the panel's frame lies 4 px outside the header on the left, 5 on the right.
  for (const char* section : {"widget Size", "widget Marks"}) {
    const Box header = box_of(dump, section);
    const int left = header[0] - 2, right = header[2] + 4, middle = (header[0] + header[2]) / 2;
    bool found = false;
    for (int y = header[1] - 3; y <= header[1] + 1 && !found; ++y) {
      const auto lit = [&](int x) { return ink(img, x, y) >= ink(img, x, y - 1) + 20 && ink(img, x, y) >= ink(img, x, y + 1) + 20; };
      found = lit(middle) && lit(left) && lit(right);
    }
    EXPECT_TRUE(found) << section << ": no line across the panel above " << header[0] << "," << header[1];
  }
}

}  // namespace input_window_test
