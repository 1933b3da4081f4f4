// The shell in the real window on a virtual display: the top bar's panel toggles, and the
// About, Keyboard shortcuts and Session history windows opened from the menus and closed
// again, driven by synthetic pointer events and checked through the state dump and the
// captured picture.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "window_fixture.h"
#include "zorva/store/writer_lock.h"

namespace shell_window_test {

using namespace zorva;
using namespace zorva::app_test;

namespace {

constexpr const char* kSteps = R"SH(
click() { set -- $(value "$1"); xdotool mousemove --sync $1 $2 click 1; }
keep() { settle; cp "$DUMP" "$D/step-$1.txt"; }
wait_for "^canvas: " || fail
wait_for "ring" || fail
wait_for "^at toggle Inspector: " || fail
focus_window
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
settle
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

namespace {

// The window on a bundle whose writer lock the test holds as the command line would, with
// ZORVA_SCRIPT asking for an analysis: the question comes first and "running" only after
// Run; the write is refused naming the holder; once the holder is gone the command line
// writes beside the idle window, and a dropped script that writes asks and then writes.
constexpr const char* kWriterSteps = R"SH(
wait_for "^canvas: " || fail
wait_for "ring" || fail
focus_window
wait_for "^widget Don't run: " || fail
keep asked; shoot asked
click "Run"
wait_for "writer busy: zorva-graph analyze (pid" || fail
keep refused
touch "$D/release"
i=0; until [ -e "$D/released" ]; do i=$((i+1)); [ $i -lt 600 ] || fail; sleep 0.1; done
"$ZG" analyze "$BUNDLE" --only degree > "$D/cli.txt" 2>&1; echo "cli status $?" >> "$D/cli.txt"
printf '%s\n' "$D/again.zorva-script" > "$D/drop.txt"
wait_for "^widget Don't run: " || fail
keep again
click "Run"
wait_for "analysis .deg2. completed" || fail
keep stored
kill $pid; wait $pid
exit 0
)SH";

}  // namespace

TEST(ShellWindow, ScriptsAskBeforeWritingAndEveryWriteTakesTheWriterLock) {
  if (const std::string why = missing_tools(); !why.empty()) FAIL() << why;
  WindowRun window("writer");
  const std::filesystem::path& d = window.dir();
  const std::filesystem::path bundle = ring_bundle(d);
  std::ofstream(d / "again.zorva-script") << "analyze degree name=deg2\n";
  auto held = store::dataset::acquire_writer_lock(bundle, "zorva-graph analyze");
  ASSERT_TRUE(held) << held.error().text();
  // Given up when the driver asks, as a command-line run that ends would.
  std::thread holder([&] {
    for (int i = 0; i < 9000 && !std::filesystem::exists(d / "release"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    held->release();
    std::ofstream(d / "released") << "";
  });
  WindowOptions how(Capture::Each);
  how.env = {"ZORVA_SCRIPT=analyze degree name=deg\n", std::string("ZG=") + ZORVA_GRAPH_PROGRAM, "BUNDLE=" + bundle.string(),
             "ZORVA_SCREENSHOT_AFTER=0"};
  window.drive(ZORVA_PROGRAM, bundle, kWriterSteps, how);
  if (!std::filesystem::exists(d / "release")) std::ofstream(d / "release") << "";
  holder.join();
  ASSERT_FALSE(HasFatalFailure());

  const std::string asked = window.step("asked"), refused = window.step("refused"), again = window.step("again"),
                    stored = window.step("stored");
  EXPECT_EQ(asked.find("notice: running ZORVA_SCRIPT"), std::string::npos) << "said before Run: " << asked;
  EXPECT_NE(refused.find("notice: running ZORVA_SCRIPT"), std::string::npos) << refused;
  EXPECT_NE(refused.find(fmt::format("zorva-graph analyze (pid {}) is writing to {}", ::getpid(), bundle.string())),
            std::string::npos)
      << refused;
  EXPECT_FALSE(std::filesystem::exists(bundle / "derived" / "analysis" / "deg")) << "nothing is written without the lock";
  // The idle window holds nothing: the command line's analysis is accepted beside it.
  const std::string cli = read_text(d / "cli.txt");
  EXPECT_NE(cli.find("cli status 0"), std::string::npos) << cli;
  EXPECT_EQ(again.find("notice: running " + (d / "again.zorva-script").string()), std::string::npos) << again;
  EXPECT_TRUE(std::filesystem::exists(bundle / "derived" / "analysis" / "deg2")) << stored;
  const Image img = window.shot("asked");
  EXPECT_GT(img.width, 0u) << window.log;
}

}  // namespace shell_window_test

namespace shell_window_test {

namespace {

// Help ▸ Copy diagnostics while the clipboard program, as xclip does, leaves a child serving
// the selection with its output still open: the window goes on answering (a paste into the
// search field takes the text), and the program was handed the diagnostics.
constexpr const char* kCopySteps = R"SH(
opened "ring" "^at search: "
click_at "at Help"; wait_for "^at Copy diagnostics: " || fail
shoot menu
click_at "at Copy diagnostics"
wait_for "^notice: diagnostics copied to the clipboard$" || fail
settle; keep copied; shoot copied
click_at "at search"
xdotool key ctrl+v
wait_for "^search text: Zorva " || fail
settle; keep pasted; shoot pasted
i=0; until [ -s "$D/bin/xclip.child" ]; do i=$((i+1)); [ $i -lt 600 ] || fail; sleep 0.1; done
kill $pid; wait $pid
exit 0
)SH";

}  // namespace

TEST(ShellWindow, CopyDiagnosticsNeverWaitsForTheChildThatServesTheClipboard) {
  if (const std::string why = missing_tools(); !why.empty()) FAIL() << why;
  WindowRun window("copy-diagnostics");
  const std::filesystem::path bin = window.dir() / "bin";
  std::filesystem::create_directories(bin);
  {
    std::ofstream(bin / "xclip") << "#!/bin/sh\ncat > \"$0.got\"\nsleep 600 &\necho $! > \"$0.child\"\n";
  }
  std::filesystem::permissions(bin / "xclip", std::filesystem::perms::owner_all);
  WindowOptions how(Capture::Each);
  how.env = {path_first(bin), "ZORVA_SCREENSHOT_AFTER=0"};
  window.drive(ZORVA_PROGRAM, ring_bundle(window.dir()), kCopySteps, how);
  if (const std::string child = read_text(bin / "xclip.child"); !child.empty()) ::kill(std::stoi(child), SIGKILL);
  ASSERT_FALSE(HasFatalFailure());

  const std::string got = read_text(bin / "xclip.got");
  EXPECT_EQ(got.rfind("Zorva 1.4.0 (build 107)\n", 0), 0u) << got;
  EXPECT_NE(got.find("\nDataset: 60 nodes, "), std::string::npos) << got;
  // The window holds the text itself too: the paste came from it, lines run together.
  EXPECT_EQ(dump_value(window.step("pasted"), "search text").rfind("Zorva 1.4.0 (build 107)", 0), 0u);
}

}  // namespace shell_window_test
