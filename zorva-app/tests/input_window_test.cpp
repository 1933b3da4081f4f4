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
namespace fs = std::filesystem;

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
focus_window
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
set -- $(value canvas); xdotool mousemove --sync $(($3 - 60)) $(($2 + 30)); settle; xdotool click 1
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

constexpr const char* kEdgeColor = R"SH(
wait_for "^widget Edges: " || fail
# The edges switched on (the switch at the header's right end) and the section opened (its
# header), at the panel's foot: the wheel brings it up.
set -- $(value "widget Edges")
xdotool mousemove --sync $(($5 - 12)) $2; settle; xdotool click 1
wait_for "^show edges: true" || fail
settle
grep -q "^widget Single colour: " "$DUMP" || click Edges
set -- $(value "widget Edges")
xdotool mousemove --sync $1 $(($2 - 100))
for k in 1 2 3 4 5 6 7 8 9 10; do xdotool click 5; settle; done
WAIT=300 wait_for "^widget Single colour: " || fail
click "Single colour"
wait_for "^widget swatch edge-color: " || fail
xdotool mousemove --sync 5 300
settle; shoot closed; keep closed
click "swatch edge-color"
wait_for "^box ##Popup_" || fail
xdotool mousemove --sync 5 300
settle; shoot open; keep open
kill $pid; wait $pid
exit 0
)SH";

// A session the window recorded, with commands that write, run again by File > Run script…
// (the file chooser's stand-in answers with it).
constexpr const char* kReplay = R"SH(
click_at "at File"; wait_for "^at Run script…: " || fail
click_at "at Run script…"
wait_for "^at window Run this script?: " || fail
keep question-first
settle; shoot question; keep question
kill $pid; wait $pid
exit 0
)SH";

// The first "box ##Popup_…" line of a dump: the box, and whether its content is cut.
std::pair<Box, bool> popup_box(const std::string& dump) {
  const auto at = dump.find("\nbox ##Popup_");
  int order = 0, cut = 0;
  Box b{0, 0, 0, 0};
  if (at == std::string::npos ||
      std::sscanf(dump.c_str() + dump.find(": ", at) + 2, "%d %d %d %d %d %d", &order, &b[0], &b[1], &b[2], &b[3], &cut) != 6)
    ADD_FAILURE() << "no popup in\n" << dump;
  return {b, cut != 0};
}

// The brightness (red + green + blue) of a pixel.
int ink(const Image& img, int x, int y) { return img.sum(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)); }

}  // namespace

TEST(InputWindow, KeysGoToTheSearchFieldAndEscapeClosesTheMenuBeforeTheSelection) {
  if (const std::string why = missing_tools(); !why.empty()) FAIL() << why;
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

TEST(InputWindow, TheColorScaleEditorClosesLikeAnyPopupAndSwallowsNoClick) {
  if (const std::string why = missing_tools(); !why.empty()) FAIL() << why;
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
  if (const std::string why = missing_tools(); !why.empty()) FAIL() << why;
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

// Edges > Single colour, then its swatch: the colour popup opens whole on the screen, its
// content (the swatch rows, eight columns of categories, the picker with its hue bar and
// fields) inside its box, and the eighth column drawn at the box's right end.
TEST(InputWindow, TheSingleEdgeColorPopupFitsOnTheScreen) {
  if (const std::string why = missing_tools(); !why.empty()) FAIL() << why;
  WindowRun window("edge-colour");
  WindowOptions how(Capture::Each);
  how.screen = "1280x1024x24";  // the Style tab's Edges section on screen
  ASSERT_NO_FATAL_FAILURE(
      window.drive(ZORVA_PROGRAM, ring_bundle(window.dir()), std::string(kOpen) + kEdgeColor, how));
  const Image closed = window.shot("closed"), open = window.shot("open");
  ASSERT_GT(open.width, 0u);
  const auto [box, cut] = popup_box(window.step("open"));
  EXPECT_FALSE(cut) << "the popup cuts its content";
  EXPECT_GE(box[0], 0);
  EXPECT_GE(box[1], 0);
  EXPECT_LE(box[2], static_cast<int>(open.width)) << "the popup runs off the screen";
  EXPECT_LE(box[3], static_cast<int>(open.height)) << "the popup runs off the screen";
  EXPECT_GT(changed(closed, open, box), (box[2] - box[0]) * (box[3] - box[1]) / 3) << "the popup is drawn";
  // The swatch rows' right end: strong colours within 30 px of the box's right edge, in
  // the upper part, where the rows are (not the picker's square).
  int strong = 0;
  for (int y = box[1]; y < box[1] + (box[3] - box[1]) / 3; ++y)
    for (int x = box[2] - 30; x < box[2] - 4; ++x) {
      const std::uint8_t* p = &open.rgba[(static_cast<std::size_t>(y) * open.width + static_cast<std::size_t>(x)) * 4];
      strong += std::max({p[0], p[1], p[2]}) - std::min({p[0], p[1], p[2]}) > 80;
    }
  EXPECT_GT(strong, 100) << "the eighth swatch column is drawn";
}

// A recorded session that writes, run again from File > Run script…: its question is
// centred from its first picture, inside the window, no wider than the window, and whole.
TEST(InputWindow, AReplayedSessionThatWritesAsksInACentredQuestionThatFits) {
  if (const std::string why = missing_tools(); !why.empty()) FAIL() << why;
  WindowRun window("replay");
  const fs::path bundle = ring_bundle(window.dir());
  const fs::path session = bundle / "derived" / "sessions" / "session-1767000000-4242.zorva-script";
  fs::create_directories(session.parent_path());
  {
    std::ofstream out(session);
    out << "# Zorva session \u00b7 test \u00b7 dataset x (" << bundle.string() << ") \u00b7 started 1767000000 (unix)\n"
        << "# Replay with ZORVA_SCRIPT=\"$(cat <this file>)\" or File \u25b8 Run script\u2026\n"
        << "zoom 1.5                                          # +1.0s\n"
        << "analyze degree name=deg                           # +2.0s\n";
    for (int i = 0; i < 3; ++i)
      out << "export-positions " << (window.dir() / std::string(60, static_cast<char>('a' + i))).string()
          << "/positions-of-the-ring-" << i << ".csv  # +" << 3 + i << ".0s\n";
  }
  const fs::path bin = window.dir() / "bin";
  fs::create_directories(bin);
  std::ofstream(bin / "zenity") << "#!/bin/sh\necho '" << session.string() << "'\n";
  fs::permissions(bin / "zenity", fs::perms::owner_all);
  WindowOptions how(Capture::Each);
  how.env = {path_first(bin)};
  ASSERT_NO_FATAL_FAILURE(window.drive(ZORVA_PROGRAM, bundle, std::string(kOpen) + kReplay, how));
  const Image shown = window.shot("question");
  ASSERT_GT(shown.width, 0u);
  int cx = 0, cy = 0, cx2 = 0, cy2 = 0;
  ASSERT_EQ(std::sscanf(dump_value(window.step("question-first"), "at window Run this script?").c_str(), "%d %d", &cx, &cy), 2);
  ASSERT_EQ(std::sscanf(dump_value(window.step("question"), "at window Run this script?").c_str(), "%d %d", &cx2, &cy2), 2);
  EXPECT_NEAR(cx, static_cast<int>(shown.width) / 2, 2) << "not centred in its first picture";
  EXPECT_EQ(cx, cx2);
  EXPECT_EQ(cy, cy2) << "the question moved after it appeared";
  const std::string question = window.step("question");
  const auto n = dump_numbers(question, "box Run this script?");
  ASSERT_EQ(n.size(), 6u) << question;
  EXPECT_GE(n[1], 0);
  EXPECT_GE(n[2], 0);
  EXPECT_LE(n[3], static_cast<int>(shown.width)) << "wider than the window";
  EXPECT_LE(n[4], static_cast<int>(shown.height)) << "taller than the window";
  EXPECT_NEAR((n[2] + n[4]) / 2, static_cast<int>(shown.height) / 2, 2) << "not centred";
  EXPECT_EQ(n[5], 0) << "the question cuts its text";
  const auto run = dump_numbers(question, "widget Run");
  ASSERT_EQ(run.size(), 6u) << question;
  EXPECT_GT(run[3], n[2]);
  EXPECT_LT(run[5], n[4]) << "Run lies outside the question";
}

TEST(InputWindow, SectionHairlinesSpanThePanel) {
  if (const std::string why = missing_tools(); !why.empty()) FAIL() << why;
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
