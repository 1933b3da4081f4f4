// Scripts reaching the real window by the routes a person takes: a preset of the presets
// folder asked from the Questions window, File ▸ Run script… with the file chooser answered,
// and a drop. One that writes files asks "Run this script?" with the paths it writes, writes
// nothing until Run, and nothing at all when the question is declined; one that is not UTF-8
// runs by no route.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "window_fixture.h"

namespace script_routes_window_test {

using namespace zorva;
using namespace zorva::app_test;
namespace fs = std::filesystem;

namespace {

// Opens the menu `$1` and clicks its entry `$2`; the menu's entries show in the dump once it
// is open.
constexpr const char* kMenu = R"SH(
menu() { retry "^at $2: " click_at "at $1"; click_at "at $2"; }
ready() { opened "ring" "^node 0 at: "; }
# Waits until the question is gone from the dump.
gone() {
  i=0; while grep -q -- "$1" "$DUMP" 2>/dev/null; do i=$((i+1)); [ $i -lt 3000 ] || return 1; sleep 0.1; done
}
)SH";

// The preset's card is the last one of the Questions window (the built-in ones come first):
// its Ask is asked twice, declined first, then run.
constexpr const char* kPresetSteps = R"SH(
ready
menu "Questions" "Ask a question…"
wait_for "^at window Questions: " || fail
wait_for "^widget Ask" || fail; settle
ask=$(grep '^widget Ask' "$DUMP" | tail -1 | cut -d: -f1 | sed 's/^widget //')
click "$ask"
wait_for "^at window Run this script?: " || fail
settle; keep asked; shoot asked
[ -e "$OUT" ] && touch "$D/early"
click "Don't run"
gone "^at window Run this script?: " || fail
settle; keep declined; shoot declined
[ -e "$OUT" ] && touch "$D/early"
click "$ask"
wait_for "^at window Run this script?: " || fail
click "Run"
gone "^at window Run this script?: " || fail
i=0; until [ -s "$OUT" ]; do i=$((i+1)); [ $i -lt 3000 ] || fail; sleep 0.1; done
keep ran
kill $pid; wait $pid
exit 0
)SH";

// File ▸ Run script… twice: the chooser (a stand-in) names the script each time; declined,
// then run.
constexpr const char* kRunScriptSteps = R"SH(
ready
menu "File" "Run script…"
wait_for "^at window Run this script?: " || fail
settle; keep asked; shoot asked
[ -e "$OUT" ] && touch "$D/early"
click "Don't run"
gone "^at window Run this script?: " || fail
settle; keep declined; shoot declined
[ -e "$OUT" ] && touch "$D/early"
menu "File" "Run script…"
wait_for "^at window Run this script?: " || fail
click "Run"
gone "^at window Run this script?: " || fail
i=0; until [ -s "$OUT" ]; do i=$((i+1)); [ $i -lt 3000 ] || fail; sleep 0.1; done
keep ran
kill $pid; wait $pid
exit 0
)SH";

// The question's frame in the middle of the window: the picture differs from the one
// after it was declined.
int centre_difference(const Image& a, const Image& b) {
  int differ = 0;
  if (a.width != b.width || a.height != b.height) return -1;
  for (std::uint32_t y = a.height / 3; y < 2 * a.height / 3; y += 2)
    for (std::uint32_t x = a.width / 3; x < 2 * a.width / 3; x += 2) differ += std::abs(a.sum(x, y) - b.sum(x, y)) > 60;
  return differ;
}

struct Route {
  const char* name;
  const char* steps;
};

}  // namespace

TEST(ScriptRoutesWindow, WritingScriptsAskWithTheirPathsAndWriteOnlyOnRun) {
  if (const std::string why = missing_tools(); !why.empty()) FAIL() << why;
  for (const Route& route : {Route{"preset", kPresetSteps}, Route{"run-script", kRunScriptSteps}}) {
    SCOPED_TRACE(route.name);
    WindowRun window(std::string("script-route-") + route.name);
    const fs::path& d = window.dir();
    const fs::path bundle = ring_bundle(d);
    const fs::path out = d / "exported" / "graph.gexf";
    fs::create_directories(out.parent_path());
    const std::string body = "select 0\nexport-graph " + out.string() + "\n";
    WindowOptions how(Capture::Each);
    how.env = {"OUT=" + out.string(), "ZORVA_SCREENSHOT_AFTER=0"};
    if (std::string_view(route.name) == "preset") {
      how.screen = "1280x1500x24";  // tall enough for the Questions window's last card
      const fs::path presets = d / "data" / "zorva" / "presets";
      fs::create_directories(presets);
      std::ofstream(presets / "save.zorva-preset")
          << "# preset: save-graph\n# title: Save the graph\n# question: Where does the graph go?\n" << body;
    } else {
      std::ofstream(d / "save.zorva-script") << body;
      const fs::path bin = d / "bin";
      fs::create_directories(bin);
      std::ofstream(bin / "zenity") << "#!/bin/sh\necho '" << (d / "save.zorva-script").string() << "'\n";
      fs::permissions(bin / "zenity", fs::perms::owner_all);
      how.env.push_back(path_first(bin));
    }
    window.drive(ZORVA_PROGRAM, bundle, std::string(kMenu) + route.steps, how);
    if (HasFatalFailure()) return;

    const std::string asked = window.step("asked"), declined = window.step("declined"), ran = window.step("ran");
    EXPECT_NE(asked.find("script question writes: export-graph " + out.string()), std::string::npos) << asked;
    // The selection is no write: only the export is listed.
    EXPECT_EQ(asked.find("script question writes: select"), std::string::npos) << asked;
    EXPECT_EQ(asked.find("notice: running"), std::string::npos) << "said before Run: " << asked;
    EXPECT_EQ(declined.find("script question writes:"), std::string::npos) << declined;
    EXPECT_EQ(declined.find("Node("), std::string::npos) << "a declined script runs nothing: " << declined;
    EXPECT_FALSE(fs::exists(d / "early")) << "written before Run";
    EXPECT_TRUE(fs::exists(out)) << ran;
    EXPECT_NE(ran.find("Node("), std::string::npos) << ran;
    // The picture shows the question, then no longer.
    EXPECT_GT(centre_difference(window.shot("asked"), window.shot("declined")), 200) << window.log;
  }
}

// Two scripts that are not UTF-8 dropped on the window, then a third chosen with File ▸ Run
// script…: none runs, each is refused naming its file, and no byte of theirs reaches the
// view or the notices.
constexpr const char* kNotUtf8Steps = R"SH(
ready
settle; keep before; shoot before
printf '%s\n%s\n' "$D/bad-search.zorva-script" "$D/bad-word.zorva-script" > "$D/drop.txt"
xdotool mousemove --sync 600 300; xdotool mousemove --sync 610 310
wait_for "^error notice: " || fail
settle; shoot noticed
quiet; keep dropped; shoot dropped
menu "File" "Run script…"
wait_for "menu.zorva-script: " || fail
quiet; keep chosen
kill $pid; wait $pid
exit 0
)SH";

// A second start with a script that writes files has two questions waiting from its first
// frame, the script's and the one about update checks: one is drawn at a time, the script's
// first, and the other once it is answered.
constexpr const char* kTwoQuestionsSteps = R"SH(
opened "ring" "^node 0 at: "
wait_for "^question: Run this script?$" || fail
wait_for "^at window Run this script?: " || fail
settle; keep first; shoot first
click "Run"
i=0; until [ -s "$OUT" ]; do i=$((i+1)); [ $i -lt 3000 ] || fail; sleep 0.1; done
wait_for "^question: Check for updates automatically?$" || fail
wait_for "^widget Don't check: " || fail
settle; keep second; shoot second
click "Don't check"
wait_for "^question: none$" || fail
kill $pid; wait $pid
exit 0
)SH";

TEST(ScriptRoutesWindow, TwoQuestionsAreAskedOneAtATime) {
  if (const std::string why = missing_tools(); !why.empty()) FAIL() << why;
  WindowRun window("script-two-questions");
  const fs::path& d = window.dir();
  const fs::path bundle = ring_bundle(d);
  const fs::path out = d / "exported" / "graph.gexf";
  fs::create_directories(out.parent_path());
  write_prefs(d, R"({"launches": 3, "tour_offered": true})");
  WindowOptions how(Capture::Each);
  how.env = {"OUT=" + out.string(), "ZORVA_SCRIPT=select 0\nexport-graph " + out.string() + "\n",
             "ZORVA_SCREENSHOT_AFTER=0"};
  ASSERT_NO_FATAL_FAILURE(window.drive(ZORVA_PROGRAM, bundle, std::string(kMenu) + kTwoQuestionsSteps, how));
  const std::string first = window.step("first"), second = window.step("second");
  // While the script's question is asked, the other waits unseen: none of its buttons.
  EXPECT_NE(first.find("widget Run: "), std::string::npos) << first;
  EXPECT_EQ(first.find("widget Don't check: "), std::string::npos) << first;
  EXPECT_EQ(first.find("widget Check automatically: "), std::string::npos) << first;
  EXPECT_EQ(dump_value(second, "question"), "Check for updates automatically?") << second;
  EXPECT_EQ(second.find("at window Run this script?: "), std::string::npos) << second;
  EXPECT_EQ(second.find("widget Run: "), std::string::npos) << second;
  EXPECT_GT(window.shot("first").width, 0u);
  EXPECT_GT(window.shot("second").width, 0u);
}

TEST(ScriptRoutesWindow, AScriptThatIsNotUtf8RunsByNoRoute) {
  if (const std::string why = missing_tools(); !why.empty()) FAIL() << why;
  WindowRun window("script-not-utf8");
  const fs::path& d = window.dir();
  const fs::path bundle = ring_bundle(d);
  std::ofstream(d / "bad-search.zorva-script") << "search Ad\xff" "a\n";
  std::ofstream(d / "bad-word.zorva-script") << "zoom 2\n\xff\xfe bad\n";
  std::ofstream(d / "menu.zorva-script") << "search Ad\xff" "a\n";
  const fs::path bin = d / "bin";
  fs::create_directories(bin);
  std::ofstream(bin / "zenity") << "#!/bin/sh\necho '" << (d / "menu.zorva-script").string() << "'\n";
  fs::permissions(bin / "zenity", fs::perms::owner_all);
  WindowOptions how(Capture::Each);
  how.env = {"ZORVA_SCREENSHOT_AFTER=0", path_first(bin)};
  window.drive(ZORVA_PROGRAM, bundle, std::string(kMenu) + kNotUtf8Steps, how);
  if (HasFatalFailure()) return;

  const std::string before = window.step("before"), dropped = window.step("dropped"), chosen = window.step("chosen");
  for (const char* file : {"bad-search.zorva-script", "bad-word.zorva-script"})
    EXPECT_NE(dropped.find("error notice: " + (d / file).string() + ": not UTF-8 text\n"), std::string::npos) << dropped;
  EXPECT_NE(chosen.find("error notice: " + (d / "menu.zorva-script").string() + ": not UTF-8 text\n"), std::string::npos)
      << chosen;
  for (const std::string* dump : {&dropped, &chosen}) {
    EXPECT_EQ(dump_value(*dump, "search text"), "") << *dump;
    EXPECT_EQ(dump->find("notice: running"), std::string::npos) << *dump;
    EXPECT_EQ(dump->find('\xff'), std::string::npos) << *dump;
  }
  // Nothing ran: the zoom of the second file is not applied either.
  EXPECT_EQ(dump_value(dropped, "zoom"), dump_value(before, "zoom")) << dropped;
}

// A long script shows how far it has got with a Cancel beside it; Cancel drops what is still
// queued, says how many commands were not run, and no further command runs.
constexpr const char* kCancelSteps = R"SH(
ready
printf '%s\n' "$D/long.zorva-script" > "$D/drop.txt"
xdotool mousemove --sync 600 300; xdotool mousemove --sync 610 310
wait_for "^widget Cancel: " || fail
keep running
# The window is busy with the script until Cancel is taken, so the press cannot wait for it
# to settle first: it goes at once, again if it was lost.
press_cancel() { set -- $(value "widget Cancel"); [ -n "${2:-}" ] || return 0; xdotool mousemove --sync $1 $2 click 1; }
retry "^notice: script cancelled: " press_cancel || fail
keep cancelled
# The window goes on drawing; a command still queued would run within these frames.
frames=$(value frames); i=0
while [ $(( $(value frames) - frames )) -lt 30 ]; do i=$((i+1)); [ $i -lt 3000 ] || fail; xdotool mousemove 600 $((300 + i % 20)); sleep 0.1; done
keep after
kill $pid; wait $pid
exit 0
)SH";

TEST(ScriptRoutesWindow, ALongScriptShowsItsProgressAndCancelStopsIt) {
  if (const std::string why = missing_tools(); !why.empty()) FAIL() << why;
  WindowRun window("script-cancel");
  const fs::path& d = window.dir();
  const fs::path bundle = ring_bundle(d);
  constexpr int kCommands = 3000;
  {
    std::ofstream script(d / "long.zorva-script");
    for (int i = 0; i < kCommands; ++i) script << "select " << 1 + i % 2 << "\n";
  }
  window.drive(ZORVA_PROGRAM, bundle, std::string(kMenu) + kCancelSteps, WindowOptions(Capture::None));
  if (HasFatalFailure()) return;
  const std::string cancelled = window.step("cancelled"), after = window.step("after");
  const std::string said = dump_value(cancelled, "notice");
  const std::string notice = cancelled.substr(cancelled.find("notice: script cancelled: "));
  int not_run = -1;
  ASSERT_EQ(std::sscanf(notice.c_str(), "notice: script cancelled: %d commands not run", &not_run), 1) << cancelled;
  EXPECT_GT(not_run, 0);
  EXPECT_EQ(after.find("widget Cancel: "), std::string::npos) << after;
  // Every command either ran (and was logged) or was said not to have run.
  int ran = 0;
  for (std::size_t at = 0; (at = window.log.find("script: select ", at)) != std::string::npos; ++at) ++ran;
  EXPECT_EQ(ran + not_run, kCommands) << said;
}

}  // namespace script_routes_window_test
