// The real window's positions export held just before it puts its files in place
// (ZORVA_TEST_HOLD=commit:FILE) until it is let go or cancelled: let go, both files are written
// and the row says done; cancelled there with its row's ✕, or by the window closed from
// outside, no file is written and a row that is left says cancelled.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "window_fixture.h"

namespace export_cancel_window_test {

using namespace zorva;
using namespace zorva::app_test;
namespace fs = std::filesystem;

// Nothing settles while the export waits: a window with a job running is never idle.
constexpr const char* kStart = R"SH(
WAIT=3000
point_of() { awk -v k="at $1: " 'index($0, k) == 1 { print substr($0, length(k) + 1); exit }' "$DUMP"; }
opened "ring" "^node 0 at: "
# The Data tab lists the jobs, each running one with its Cancel.
retry "^widget Jobs: " click Data || fail
printf '%s\n' "$D/pos.csv" > "$D/pick.txt"
retry "^at Export positions (CSV)…: " click_at "at File"
set -- $(point_of "Export positions (CSV)…"); [ -n "${2:-}" ] || fail
xdotool mousemove --sync $1 $2; settle; xdotool mousedown 1; sleep 0.5; xdotool mouseup 1
wait_for "^job export positions: running" || fail
# The export has reached its commit: the hold names it.
i=0; until grep -qx "export positions" "$D/hold.held" 2>/dev/null; do
  i=$((i+1)); [ $i -lt $WAIT ] || { echo "the export never reached its commit" >&2; fail; }; sleep 0.1
done
)SH";

struct Case {
  const char* name;
  const char* steps;  // once the export waits to commit
  bool written;
};

const Case kCases[] = {
    {"not cancelled", R"SH(rm "$D/hold"
wait_for "^job export positions: done" || fail
# The row says done on the job's thread; its notice comes with the next tick.
wait_for "^notice: exported positions to " || fail
keep ended
last_picture
)SH",
     true},
    // The row's ✕ sits at its right end.
    {"cancelled with its row's button", R"SH(set -- $(value "widget Export positions")
xdotool mousemove --sync $(($5 - 11)) $2 click 1
wait_for "^job export positions: cancelled" || fail
keep ended
last_picture
)SH",
     false},
    {"the window closed from outside", R"SH(xdotool windowclose "$(value 'window id')"
wait $pid
)SH",
     false},
};

TEST(ExportCancelWindow, AnExportCancelledBeforeItsCommitWritesNothing) {
  if (const std::string why = missing_tools(); !why.empty()) FAIL() << why;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    WindowRun window(std::string("export-cancel-") + std::to_string(&c - kCases));
    const fs::path& d = window.dir();
    const fs::path bundle = ring_bundle(d);
    fs::create_directories(d / "bin");
    std::ofstream(d / "bin" / "zenity") << "#!/bin/sh\ncat \"" << (d / "pick.txt").string() << "\"\n";
    fs::permissions(d / "bin" / "zenity", fs::perms::owner_all);
    WindowOptions how(Capture::Once);
    std::ofstream(d / "hold").flush();
    how.env = {path_first(d / "bin"), "ZORVA_TEST_HOLD=commit:" + (d / "hold").string()};
    window.drive(ZORVA_PROGRAM, bundle, std::string(kStart) + c.steps, how);
    EXPECT_EQ(fs::exists(d / "pos.csv"), c.written) << window.log;
    EXPECT_EQ(fs::exists(d / "pos.meta.json"), c.written) << window.log;
    if (c.written) {
      EXPECT_EQ(read_text(d / "pos.csv").rfind("id,x,y,refinement_status\n", 0), 0u);
      EXPECT_NE(window.step("ended").find("notice: exported positions to " + (d / "pos.csv").string()),
                std::string::npos)
          << window.step("ended");
    } else if (std::string(c.name).find("closed") == std::string::npos) {
      EXPECT_EQ(window.step("ended").find("notice: exported positions"), std::string::npos) << window.step("ended");
    }
    // Nothing else of the export is left: no temporary beside them.
    std::set<std::string> left;
    for (const auto& e : fs::directory_iterator(d))
      if (e.path().filename().string().find("pos.") != std::string::npos) left.insert(e.path().filename().string());
    const std::set<std::string> expected =
        c.written ? std::set<std::string>{"pos.csv", "pos.meta.json"} : std::set<std::string>{};
    EXPECT_EQ(left, expected);
  }
}

}  // namespace export_cancel_window_test
