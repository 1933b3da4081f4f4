// What the window says in its notices, in the real window on a virtual display: a script's
// failures name where they came from and the line, with the command's numbers read briefly
// (a zoom of 1e200, not its 201 digits); a control's refusal says what could not be done in
// words and gives the cause whole. Each driver keeps the dump and a picture of the status
// line while the newest notice shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "window_fixture.h"

namespace notices_window_test {

using namespace zorva;
using namespace zorva::app_test;
namespace fs = std::filesystem;

namespace {

// The error notices of a dump, oldest first.
std::vector<std::string> error_notices(const std::string& dump) {
  std::vector<std::string> out;
  std::istringstream lines(dump);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("error notice: ", 0) == 0) out.push_back(line.substr(14));
  return out;
}

// The script's last line fails last: its notice is the one the status line shows.
constexpr const char* kScriptDriver = R"SH(
opened "^node 0 at: "
i=0; until [ "$(grep -c '^error notice: .*the zoom would not be' "$DUMP")" -ge 2 ]; do i=$((i+1)); [ $i -lt 3000 ] || fail; sleep 0.1; done
settle; keep said; shoot said
kill $pid; wait $pid
exit 0
)SH";

// A file of the bundle changes behind the window; the Layout tab's Compute is then refused.
constexpr const char* kControlDriver = R"SH(
opened "^node 0 at: "
retry "^widget layout-algo: " click Layout || fail
wait_for "^widget Compute Graph neighbour embedding: " || fail
touch "$BUNDLE/topology/out.off.u64"
click "Compute Graph neighbour embedding"
wait_for "^error notice: .*format error: " || fail
settle; keep said; shoot said
kill $pid; wait $pid
exit 0
)SH";

}  // namespace

TEST(NoticesWindow, AScriptsFailuresNameTheLineAndReadTheirNumbersBriefly) {
  if (const std::string why = missing_tools(); !why.empty()) FAIL() << why;
  WindowRun window("notices-script");
  const fs::path bundle = ring_bundle(window.dir());
  WindowOptions how(Capture::Each);
  how.env = {"ZORVA_SCRIPT=fit\ncenter nobody\n# the camera\nlook 0 0 1e308\nzoom 1e200\nzoom 1e200\n",
             "ZORVA_SCREENSHOT_AFTER=0"};
  ASSERT_NO_FATAL_FAILURE(window.drive(ZORVA_PROGRAM, bundle, kScriptDriver, how));
  const std::string said = window.step("said");
  const std::string zoom = "ZORVA_SCRIPT, line 6: zoom 1e200: the zoom would not be a finite number above 0";
  EXPECT_EQ(error_notices(said),
            (std::vector<std::string>{"ZORVA_SCRIPT, line 2: center nobody: no node `nobody`",
                                      "ZORVA_SCRIPT, line 4: look 0 0 1e308: the zoom would not be a finite number above 0",
                                      zoom}));
  EXPECT_EQ(dump_value(said, "status notice"), zoom);
  EXPECT_GT(window.shot("said").width, 0u);
}

TEST(NoticesWindow, AControlsRefusalSaysWhatCouldNotBeDoneAndWhyWhole) {
  if (const std::string why = missing_tools(); !why.empty()) FAIL() << why;
  WindowRun window("notices-control");
  const fs::path bundle = ring_bundle(window.dir());
  WindowOptions how(Capture::Each);
  how.screen = "1280x1200x24";  // the Layout tab's Compute button in view
  how.env = {"ZORVA_SCREENSHOT_AFTER=0"};
  ASSERT_NO_FATAL_FAILURE(window.drive(ZORVA_PROGRAM, bundle, kControlDriver, how));
  const std::string said = window.step("said");
  const std::string changed = (bundle / "topology" / "out.off.u64").string() +
                              ": changed on disk since the bundle was opened (rewritten in place); open the bundle again";
  const std::vector<std::string> errors = error_notices(said);
  ASSERT_FALSE(errors.empty()) << said;
  EXPECT_NE(std::find(errors.begin(), errors.end(), "could not compute the layout: format error: " + changed),
            errors.end())
      << said;
  for (const std::string& e : errors) EXPECT_EQ(e.find("params="), std::string::npos) << e;
  EXPECT_GT(window.shot("said").width, 0u);
}

}  // namespace notices_window_test
