// What the window says in its notices, in the real window on a virtual display: a script's
// failures name where they came from and the line, with the command's numbers read briefly
// (a zoom of 1e200, not its 201 digits); a control's refusal gives its command's line cut to
// 60 characters and the cause whole. Each driver keeps the dump and a picture of the status
// line while the newest notice shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <cstdio>
#include <string>
#include <tuple>
#include <vector>

#include "window_fixture.h"
#include "zorva/store/dataset.h"
#include "zorva/workbench/files/saved_view.h"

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

// Once the script has run (and a refusal, when one is awaited, is shown), the window settles
// and draws nothing while it is woken for captures.
constexpr const char* kIdleDriver = R"SH(
opened
[ -z "$AWAIT" ] || wait_for "^error notice: .*$AWAIT" || fail
quiet; keep idle-a
for k in 1 2 3 4 5; do shoot idle; done
keep idle-b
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

// A notice far wider than the status bar of a 900-pixel window.
constexpr const char* kLongDriver = R"SH(
opened "^node 0 at: "
wait_for "^error notice: .*no node" || fail
settle; keep said; shoot said
kill $pid; wait $pid
exit 0
)SH";

// The widget lines of a dump whose label starts with `prefix`: label, then min x and max x.
std::vector<std::tuple<std::string, int, int>> widgets_starting(const std::string& dump, const std::string& prefix) {
  std::vector<std::tuple<std::string, int, int>> out;
  std::istringstream lines(dump);
  const std::string head = "widget " + prefix;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(head, 0) != 0) continue;
    const auto colon = line.rfind(": ");
    int cx = 0, cy = 0, x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    if (std::sscanf(line.c_str() + colon + 2, "%d %d %d %d %d %d", &cx, &cy, &x0, &y0, &x1, &y1) != 6) continue;
    out.emplace_back(line.substr(7, colon - 7), x0, x1);
  }
  return out;
}

}  // namespace

TEST(NoticesWindow, ANoticeWiderThanTheBarIsCutAndTheFrameTimeKeepsItsPlace) {
  if (const std::string why = missing_tools(); !why.empty()) FAIL() << why;
  WindowRun window("notices-long");
  const fs::path bundle = ring_bundle(window.dir());
  WindowOptions how(Capture::Each);
  how.screen = "900x600x24";
  const std::string nobody(3000, 'q');
  how.env = {"ZORVA_SCRIPT=center " + nobody + "\n", "ZORVA_SCREENSHOT_AFTER=0"};
  ASSERT_NO_FATAL_FAILURE(window.drive(ZORVA_PROGRAM, bundle, kLongDriver, how));
  const std::string said = window.step("said");
  // The dump keeps the notice whole; the bar shows it cut, with an ellipsis.
  EXPECT_EQ(dump_value(said, "status notice"), "ZORVA_SCRIPT, line 1: center " + nobody + ": no node `" + nobody + "`");
  // Both sit on the bar: the notice ends before the frame time begins, and neither leaves it.
  const auto notice = widgets_starting(said, "status notice");
  const auto readout = widgets_starting(said, "frame time");
  ASSERT_EQ(notice.size(), 1u) << said;
  ASSERT_EQ(readout.size(), 1u) << "no frame time on the bar\n" << said;
  EXPECT_LT(std::get<2>(notice[0]), std::get<1>(readout[0])) << "the notice runs over the frame time";
  EXPECT_LE(std::get<2>(readout.back()), 900) << "the frame time is pushed off the bar";
}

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

// A camera no picture could be drawn from, given by a script line or a saved view, is
// refused with a notice, and the window goes idle on the camera it had; its neighbours
// are taken, and the window idles on them too.
TEST(NoticesWindow, ACameraNoPictureCouldBeDrawnFromIsRefusedAndTheWindowIdles) {
  if (const std::string why = missing_tools(); !why.empty()) FAIL() << why;
  const std::string past = "the view would reach past the largest coordinate";
  struct Case {
    const char* name;
    const char* script;
    std::string notice;  // empty: taken
  };
  const Case cases[] = {
      {"zoom-out", "fit\nzoom 1e-300", "ZORVA_SCRIPT, line 2: zoom 1e-300: " + past},
      {"far-look", "look 1e308 0 1", "ZORVA_SCRIPT, line 1: look 1e308 0 1: " + past},
      {"far-view", "loadview far", "ZORVA_SCRIPT, line 1: loadview far: load view: " + past},
      {"small-view", "loadview small", "ZORVA_SCRIPT, line 1: loadview small: load view: " + past},
      {"zoom-near", "fit\nzoom 1e-12", ""},
      {"look-near", "look 1e20 0 1", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WindowRun window(std::string("notices-camera-") + c.name);
    const fs::path bundle = ring_bundle(window.dir());
    auto ds = store::dataset::open(bundle);
    ASSERT_TRUE(ds) << ds.error().text();
    for (const auto& [name, camera] : {std::pair{"far", render::style::Camera{{1e308, -1e308}, 1.0}},
                                       std::pair{"small", render::style::Camera{{0.0, 0.0}, 1e-300}}}) {
      workbench::files::SavedView view;
      view.dataset_id = ds->manifest.dataset_id;
      view.camera = camera;
      auto text = workbench::files::saved_view_json(view);
      ASSERT_TRUE(text) << text.error();
      fs::create_directories(bundle / "views");
      std::ofstream(bundle / "views" / (std::string(name) + ".json")) << *text;
    }
    WindowOptions how(Capture::Each);
    how.env = {std::string("ZORVA_SCRIPT=") + c.script, "ZORVA_SCREENSHOT_SHOWN=1", "ZORVA_SCREENSHOT_AFTER=0",
               "AWAIT=" + (c.notice.empty() ? std::string() : past)};
    ASSERT_NO_FATAL_FAILURE(window.drive(ZORVA_PROGRAM, bundle, kIdleDriver, how));
    const std::string idle = window.step("idle-a");
    const std::vector<std::string> errors = error_notices(idle);
    if (c.notice.empty()) {
      EXPECT_TRUE(errors.empty()) << idle;
    } else {
      EXPECT_EQ(errors, std::vector<std::string>{c.notice}) << idle;
    }
    EXPECT_FALSE(dump_value(idle, "frames").empty());
    EXPECT_EQ(dump_value(idle, "frames"), dump_value(window.step("idle-b"), "frames")) << "the idle window drew frames";
  }
}

// The window's controls apply commands only through the two ways that notice a refusal by
// the command's line: a control that applied a command itself could drop its refusal or word
// it otherwise. The agent's host alone applies commands itself, answering the agent.
TEST(Notices, TheControlsApplyCommandsOnlyThroughTheWaysThatNoticeARefusal) {
  static const std::regex direct(R"(\b(ws|state|workbench::state)::apply\()");
  const fs::path src = fs::path(ZORVA_SOURCE_DIR) / "zorva-app" / "src";
  std::vector<std::string> found;
  for (const auto& e : fs::recursive_directory_iterator(src)) {
    if (!e.is_regular_file()) continue;
    std::ifstream in(e.path());
    std::string line;
    for (int n = 1; std::getline(in, line); ++n)
      if (std::regex_search(line, direct))
        found.push_back(e.path().lexically_relative(src).string() + ":" + std::to_string(n) + ": " + line);
  }
  const auto from_host = [](const std::string& f) { return f.rfind("agent/host.cpp:", 0) == 0; };
  EXPECT_TRUE(std::any_of(found.begin(), found.end(), from_host)) << "the host's own calls are found";
  for (const std::string& f : found)
    if (!from_host(f)) ADD_FAILURE() << f;
}

TEST(NoticesWindow, AControlsRefusalIsItsLineCutThenTheCauseWhole) {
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
  // The button's command line cut to exactly 60 characters, nothing appended, then the cause.
  const std::regex refusal("compute graph-ne .{43}: format error: ");
  const auto noticed = std::find_if(errors.begin(), errors.end(), [&](const std::string& e) {
    std::smatch m;
    return std::regex_search(e, m, refusal) && m.position(0) == 0 && e.ends_with(changed);
  });
  EXPECT_NE(noticed, errors.end()) << said;
  if (noticed != errors.end()) {
    EXPECT_EQ(noticed->size(), 60 + std::string(": format error: ").size() + changed.size());
  }
  EXPECT_GT(window.shot("said").width, 0u);
}

}  // namespace notices_window_test
