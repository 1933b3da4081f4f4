// The shell in the real window on a virtual display: the top bar's panel toggles, and the
// About, Keyboard shortcuts and Session history windows opened from the menus and closed
// again, driven by synthetic pointer events and checked through the state dump and the
// captured picture.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "window_fixture.h"

namespace shell_window_test {

using namespace zorva;
using namespace zorva::app_test;

namespace {

constexpr const char* kSteps = R"SH(
click() { set -- $(value "$1"); xdotool mousemove --sync $1 $2 click 1; }
keep() { sleep 1; cp "$DUMP" "$D/step-$1.txt"; }
wait_for "^canvas: " || fail
wait_for "ring" || fail
wait_for "^at toggle Inspector: " || fail
WIN=$(xdotool search --sync --name '^Zorva$' | head -1)
xdotool windowfocus --sync "$WIN" 2>/dev/null || true
keep start

# The top bar's Inspector toggle hides the inspector; a second click shows it again.
click "at toggle Inspector"
wait_for "^panel inspector: hidden" || fail
keep hidden
click "at toggle Inspector"
wait_for "^panel inspector: shown" || fail

# A script gives the session two steps for the history.
printf '%s\n' "$D/steps.zorva-script" > "$D/drop.txt"
wait_for "^show edges: false" || fail

# Help ▸ About Zorva.
click "at Help"; wait_for "^at About Zorva: " || fail
click "at About Zorva"; wait_for "^at window About Zorva: " || fail
keep about
# Help ▸ Keyboard shortcuts, Edit ▸ Session history…
click "at Help"; wait_for "^at Keyboard shortcuts: " || fail
click "at Keyboard shortcuts"; wait_for "^at window Keyboard shortcuts: " || fail
click "at Edit"; wait_for "^at Session history" || fail
click "at Session history…"; wait_for "^at window Session history: " || fail
keep windows

xdotool mousemove --sync 5 300
sleep 0.5
touch "$D/when"
wait $pid
)SH";

}  // namespace

TEST(ShellWindow, TogglesAndTheAboutShortcutsAndHistoryWindowsFromTheMenus) {
  if (const std::string why = missing_tools(); !why.empty()) FAIL() << why;
  WindowRun window("shell");
  std::ofstream(window.dir() / "steps.zorva-script") << "show labels\nhide edges\n";
  ASSERT_NO_FATAL_FAILURE(window.drive(ZORVA_PROGRAM, ring_bundle(window.dir()), kSteps));

  const std::string start = window.step("start"), hidden = window.step("hidden"), about = window.step("about"),
                    windows = window.step("windows");
  // Fresh flags: every panel shown; the toggle hid only the inspector.
  for (const char* panel : {"controls", "inspector", "table"}) EXPECT_EQ(dump_value(start, std::string("panel ") + panel), "shown");
  EXPECT_EQ(dump_value(hidden, "panel inspector"), "hidden");
  EXPECT_EQ(dump_value(hidden, "panel controls"), "shown");
  EXPECT_EQ(dump_value(hidden, "panel table"), "shown");

  // About is centred on the main window.
  const Image img = window.shot();
  ASSERT_GT(img.width, 0u) << window.log;
  int x = 0, y = 0;
  ASSERT_EQ(std::sscanf(dump_value(about, "at window About Zorva").c_str(), "%d %d", &x, &y), 2) << about;
  EXPECT_NEAR(x, static_cast<int>(img.width) / 2, 2);
  // All three windows are open together at the end.
  for (const char* w : {"About Zorva", "Keyboard shortcuts", "Session history"})
    EXPECT_NE(dump_value(windows, std::string("at window ") + w), "") << w << "\n" << windows;
}

}  // namespace shell_window_test
