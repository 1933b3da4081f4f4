// A folder holding a person's own tables, chosen for Export subgraph in the real window, from
// the File menu and by a dropped script: the menu refuses it at once, the script before any
// of its lines runs, each naming the file and leaving it as it was. A script exporting into
// a folder asks first, listing every file it writes there, and once an export has written
// the folder the next replaces its tables.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "window_fixture.h"

namespace user_files_window_test {

using namespace zorva;
using namespace zorva::app_test;
namespace fs = std::filesystem;

namespace {

// Drives the real program with a shell script of pointer moves, then checks the text it dumped and
// the files on disk. The script aims by the dump: from a line such as "at Run: 40 20", point_of
// takes the two numbers that press_at moves to. Steps wait for a line from the program before
// keeping the dump under a name, which the test reads back with step(). The last wait counts
// export notices, because the first export's notice is still in the dump and would match at once.
constexpr const char* kSteps = R"SH(
point_of() { awk -v k="at $1: " 'index($0, k) == 1 { print substr($0, length(k) + 1); exit }' "$DUMP"; }
press_at() {
  set -- $(point_of "$1"); [ -n "${2:-}" ] || fail
  xdotool mousemove --sync $1 $2; settle; xdotool mousedown 1; settle; xdotool mouseup 1; settle
}
menu() { retry "^at $2: " click_at "at $1"; press_at "$2"; }
# A script dropped on the window, which reads the drop at the next input it takes.
drop() {
  printf '%s\n' "$1" > "$D/script.zorva-script"; printf '%s\n' "$D/script.zorva-script" > "$D/drop.txt"
  xdotool mousemove --sync 600 300; xdotool mousemove --sync 610 310
}
exported() { grep -c "^notice: exported " "$DUMP"; }
gone() {
  i=0; while grep -q -- "$1" "$DUMP" 2>/dev/null; do i=$((i+1)); [ $i -lt 3000 ] || return 1; sleep 0.1; done
}
opened "ring" "^node 0 at: "
# A script that writes nothing runs at once: the selection is the export's scope.
printf 'select 0\n' > "$D/select.zorva-script"; printf '%s\n' "$D/select.zorva-script" > "$D/drop.txt"
wait_for "Node(0)" || fail
printf '%s\n' "$D/mine" > "$D/pick.txt"
menu File "Export subgraph (CSV table set)…"
wait_for "^error notice: export subgraph: $D/mine/nodes.csv exists" || fail
settle; keep menu; shoot menu
drop "select 0
exportsub $D/mine"
wait_for "^at window Run this script?: " || fail
click "Run"
wait_for "^error notice: script.zorva-script was not run: " || fail
settle; keep script
drop "select 0
exportsub $D/fresh"
wait_for "^at window Run this script?: " || fail
settle; keep asked; shoot asked
click "Run"
gone "^at window Run this script?: " || fail
wait_for "^notice: exported " || fail
settle; keep exported
before=$(exported)
drop "select 0
exportsub $D/fresh"
wait_for "^at window Run this script?: " || fail
click "Run"
gone "^at window Run this script?: " || fail
i=0; until [ "$(exported)" -gt "$before" ]; do i=$((i+1)); [ $i -lt 3000 ] || fail; sleep 0.1; done
settle; keep again
kill $pid; wait $pid
exit 0
)SH";

}  // namespace

TEST(UserFilesWindow, ExportSubgraphKeepsAPersonsTablesAndReplacesOnlyItsOwn) {
  if (const std::string why = missing_tools(); !why.empty()) FAIL() << why;
  WindowRun window("user-files");
  const fs::path& d = window.dir();
  const fs::path bundle = ring_bundle(d);
  const std::string mine = "USER DATA, not written by Zorva\n";
  fs::create_directories(d / "mine");
  std::ofstream(d / "mine" / "nodes.csv") << mine;
  // The file has a name the export itself uses but foreign content, so the name alone must not
  // pass for an earlier export.
  std::ofstream(d / "mine" / "manifest.json") << mine;
  fs::create_directories(d / "bin");
  // Answers the folder dialog by printing pick.txt, which is read at each call, so the steps can
  // write the choice after the program has started.
  std::ofstream(d / "bin" / "zenity") << "#!/bin/sh\ncat \"" << (d / "pick.txt").string() << "\"\n";
  fs::permissions(d / "bin" / "zenity", fs::perms::owner_all);
  WindowOptions how(Capture::Each);
  how.env = {path_first(d / "bin"), "ZORVA_SCREENSHOT_AFTER=0"};
  // A fatal failure inside drive() returns only from drive(), so this wrapper ends the test before
  // it reads steps that were not kept.
  ASSERT_NO_FATAL_FAILURE(window.drive(ZORVA_PROGRAM, bundle, kSteps, how));

  const std::string refusal = "export subgraph: " + (d / "mine" / "nodes.csv").string() +
                              " exists and no earlier subgraph export wrote it; move it away or choose another output\n";
  const std::string menu = window.step("menu"), script = window.step("script");
  EXPECT_NE(menu.find("error notice: " + refusal), std::string::npos) << menu;
  EXPECT_NE(script.find("error notice: script.zorva-script was not run: script.zorva-script, line 2: exportsub " +
                        (d / "mine").string() + ": " + refusal),
            std::string::npos)
      << script;
  EXPECT_EQ(read_text(d / "mine" / "nodes.csv"), mine);
  EXPECT_EQ(read_text(d / "mine" / "manifest.json"), mine);
  // A refused export must not leave its other tables beside the person's file either.
  EXPECT_FALSE(fs::exists(d / "mine" / "edges.csv"));

  const fs::path fresh = d / "fresh";
  std::string listed = "script question writes: exportsub " + fresh.string();
  // The order is part of the check: for /t/fresh the line reads "exportsub /t/fresh +
  // /t/fresh/nodes.csv + /t/fresh/edges.csv" and so on.
  for (const char* name : {"nodes.csv", "edges.csv", "manifest.json", "provenance.json"})
    listed += " + " + (fresh / name).string();
  const std::string asked = window.step("asked");
  // The newline after the last name rules out a further file in the list.
  EXPECT_NE(asked.find(listed + "\n"), std::string::npos) << asked;
  EXPECT_NE(window.step("exported").find("notice: exported "), std::string::npos);
  // The second export replaced the first one's tables, with no refusal between.
  const std::string again = window.step("again");
  EXPECT_EQ(again.find(fresh.string() + "/nodes.csv exists"), std::string::npos) << again;
  const std::string notice = "\nnotice: exported 4 nodes and 3 edges to " + fresh.string() + "\n";
  const auto first = again.find(notice);
  ASSERT_NE(first, std::string::npos) << again;
  // Two adjacent notices share the newline between them, so the search resumes one character after
  // the first match; resuming after its whole length would miss the second.
  EXPECT_NE(again.find(notice, first + 1), std::string::npos) << again;
  EXPECT_TRUE(fs::exists(fresh / "provenance.json"));
  EXPECT_GT(window.shot("asked").width, 0u);
}

}  // namespace user_files_window_test
