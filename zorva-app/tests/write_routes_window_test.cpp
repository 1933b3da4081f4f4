// Every way the real window writes at a path a person or a variable chose, aimed inside the
// open bundle: each is refused with a notice that names the path and the bundle, nothing is
// written, and the bundle still verifies after each. The routes are a table; the window
// takes them one after the other on a virtual display, driven by synthetic input, with the
// file chooser's stand-in answering the path of each.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "window_fixture.h"

namespace write_routes_window_test {

using namespace zorva;
using namespace zorva::app_test;
namespace fs = std::filesystem;

namespace {

constexpr const char* kHelpers = R"SH(
WAIT=3000
TRY=600
# The point of a dump line "at LABEL: x y ..." (labels may hold a "/").
point_of() { awk -v k="at $1: " 'index($0, k) == 1 { print substr($0, length(k) + 1); exit }' "$DUMP"; }
press_at() {
  set -- $(point_of "$1"); [ -n "${2:-}" ] || fail
  xdotool mousemove --sync $1 $2; settle; xdotool mousedown 1; settle; xdotool mouseup 1; settle
}
menu() { retry "^at $2: " click_at "at $1"; press_at "$2"; }
# The chooser's stand-in answers with this path next.
answer() { printf '%s\n' "$1" > "$D/pick.txt"; }
# Waits for the error notice of a refusal of $2 by the route whose notices start with $1.
refused() { wait_for "^error notice: $1: $2 lies inside the bundle $BUNDLE; write the " || fail; }
# After each route: the dump kept, the bundle verified and its manifest compared.
verified() {
  keep "$1"
  cmp -s "$BUNDLE/manifest.json" "$D/manifest.before" || echo "the manifest changed" > "$D/verify-$1.txt"
  "$GRAPH" verify "$BUNDLE" >> "$D/verify-$1.txt" 2>&1; echo "status $?" >> "$D/verify-$1.txt"
}
# A script dropped on the window, run at its question.
run_script() {
  printf '%s\n' "$1" > "$D/script.zorva-script"
  printf '%s\n' "$D/script.zorva-script" > "$D/drop.txt"
  wait_for "^at window Run this script?: " || fail
  click "Run"
}
opened "ring" "^node 0 at: "
cp "$BUNDLE/manifest.json" "$D/manifest.before"
)SH";

struct Route {
  const char* name;
  const char* steps;   // the driver's lines that take the route
  const char* notice;  // the first word of its notices
  const char* target;  // inside the bundle
  const char* what;    // what its refusal says it writes
  // A dropped script's refusal, decided before any of its lines runs, is said after its
  // line: the line's number and its command, the bundle's path written $BUNDLE.
  int line = 0;
  const char* command = "";
};

// In the order the window takes them: the Render workspace last.
const Route kRoutes[] = {
    {"script-positions", R"(run_script "export-positions $BUNDLE/manifest.json")", "export positions", "manifest.json",
     "positions", 1, "export-positions $BUNDLE/manifest.json"},
    {"script-image", R"(run_script "export-image $BUNDLE/topology/src.u32")", "image export", "topology/src.u32",
     "image", 1, "export-image $BUNDLE/topology/src.u32"},
    {"script-graph", R"(run_script "export-graph $BUNDLE/topology/x.gexf")", "export", "topology/x.gexf", "graph", 1,
     "export-graph $BUNDLE/topology/x.gexf"},
    {"script-subgraph", R"(run_script "select 0
exportsub $BUNDLE/derived")", "export subgraph", "derived", "subgraph", 2, "exportsub $BUNDLE/derived"},
    {"menu-positions", R"(answer "$BUNDLE/ids/node.dat.u8"; menu File "Export positions (CSV)…")",
     "export positions", "ids/node.dat.u8", "positions"},
    {"menu-graph", R"(answer "$BUNDLE/manifest.gexf"; menu File "Export graph (GEXF / GraphML)…")", "export",
     "manifest.gexf", "graph"},
    {"menu-image", R"(answer "$BUNDLE/manifest.json"; menu File "Export image (PNG, 2× view)…")", "image export",
     "manifest.json", "image"},
    // The refused script above selected nothing: a script that writes nothing selects first.
    {"menu-subgraph", R"SH(printf 'select 0\n' > "$D/select.zorva-script"
printf '%s\n' "$D/select.zorva-script" > "$D/drop.txt"
wait_for "Node(0)" || fail
answer "$BUNDLE/topology"; menu File "Export subgraph (CSV table set)…")SH", "export subgraph", "topology",
     "subgraph"},
    {"save-view", R"(answer "$BUNDLE/manifest.json"; menu File "Save view…")", "save view", "manifest.json", "view"},
    {"save-session", R"(answer "$BUNDLE/manifest.json"; menu File "Save session as script…")", "save session",
     "manifest.json", "session"},
    {"render-still", R"(click Render
wait_for "^workspace: render" || fail
wait_for "^preview frame: " || fail
answer "$BUNDLE/topology/src.u32"
click "Render image…")", "render", "topology/src.u32", "render"},
    {"render-film", R"(click_until Video "Render video…"
click_until Output render-format
click_until render-format "PNG frames"
click_until "PNG frames" gone
answer "$BUNDLE/topology"
click "Render video…")", "render", "topology", "render"},
};

// The automation's outputs, refused before the window opens.
struct Variable {
  const char* name;
  const char* target;
  const char* what;
};
const Variable kVariables[] = {
    {"ZORVA_SCREENSHOT", "manifest.json", "screenshot"},
    {"ZORVA_STATE_OUT", "topology/src.u32", "state"},
};

// What a route's notice says before the route's own words: a dropped script's line.
std::string said_before(const Route& r, const std::string& bundle) {
  if (r.line == 0) return "";
  std::string command = r.command;
  command.replace(command.find("$BUNDLE"), 7, bundle);
  return "script.zorva-script was not run: script.zorva-script, line " + std::to_string(r.line) + ": " + command + ": ";
}

std::string verified(const fs::path& dir, const std::string& name) { return read_text(dir / ("verify-" + name + ".txt")); }

}  // namespace

TEST(WriteRoutesWindow, EveryRouteIntoTheOpenBundleIsRefusedAndTheBundleStillVerifies) {
  if (const std::string why = missing_tools(); !why.empty()) FAIL() << why;
  WindowRun window("write-routes");
  const fs::path& d = window.dir();
  const fs::path bundle = ring_bundle(d);
  const std::string before = read_text(bundle / "manifest.json");
  fs::create_directories(d / "bin");
  std::ofstream(d / "bin" / "zenity") << "#!/bin/sh\ncat \"" << (d / "pick.txt").string() << "\"\n";
  fs::permissions(d / "bin" / "zenity", fs::perms::owner_all);

  std::string steps = kHelpers;
  for (const Route& r : kRoutes)
    steps += std::string(r.steps) + "\nrefused \"" + said_before(r, "$BUNDLE") + r.notice + "\" \"$BUNDLE/" + r.target +
             "\"\nverified " + r.name + "\n";
  steps += "settle; shoot refused\nkill $pid; wait $pid\nexit 0\n";
  WindowOptions how(Capture::Each);
  how.screen = "1600x1000x24";
  how.timeout_s = 1500;
  how.env = {path_first(d / "bin"), std::string("GRAPH=") + ZORVA_GRAPH_PROGRAM, "ZORVA_SCREENSHOT_AFTER=0"};
  ASSERT_NO_FATAL_FAILURE(window.drive(ZORVA_PROGRAM, bundle, steps, how));

  for (const Route& r : kRoutes) {
    SCOPED_TRACE(r.name);
    const std::string dump = window.step(r.name);
    const fs::path target = bundle / r.target;
    EXPECT_NE(dump.find("error notice: " + said_before(r, bundle.string()) + r.notice + ": " + target.string() +
                        " lies inside the bundle " +
                        bundle.string() + "; write the " + r.what + " outside it\n"),
              std::string::npos)
        << dump;
    const std::string verify = verified(d, r.name);
    EXPECT_TRUE(verify.ends_with("\nstatus 0\n")) << verify;
    EXPECT_EQ(verify.find("the manifest changed"), std::string::npos) << verify;
    // Nothing was written: no notice says so, and no file of the route's appeared.
    EXPECT_EQ(dump.find("notice: exported"), std::string::npos) << dump;
    EXPECT_EQ(dump.find("notice: saved"), std::string::npos) << dump;
    EXPECT_EQ(dump.find("notice: rendered"), std::string::npos) << dump;
  }
  // The dropped scripts' file is only read, never removed.
  EXPECT_TRUE(fs::exists(d / "drop.txt"));
  // The last refusal shows as an error notice in the picture.
  EXPECT_GT(window.shot("refused").width, 0u);
  EXPECT_EQ(read_text(bundle / "manifest.json"), before);
  for (const char* stray : {"manifest.gexf", "manifest.meta.json", "manifest.render.json", "topology/x.gexf",
                            "topology/src.json", "topology/src.render.json", "topology.render.json", "derived/nodes.csv",
                            "topology/nodes.csv", "ids/node.dat.meta.json"})
    EXPECT_FALSE(fs::exists(bundle / stray)) << stray;

  // The automation's outputs: refused before the window opens, with the same words.
  for (const Variable& v : kVariables) {
    SCOPED_TRACE(v.name);
    WindowRun run(std::string("write-routes-") + v.name);
    const fs::path target = bundle / v.target;
    run.launch({"env", std::string(v.name) + "=" + target.string(), ZORVA_PROGRAM, bundle.string()},
               WindowOptions(Capture::None));
    EXPECT_EQ(run.run.status, 2) << run.log;
    EXPECT_NE(run.log.find(std::string("zorva-app: ") + v.name + ": " + target.string() + " lies inside the bundle " +
                           bundle.string() + "; write the " + v.what + " outside it\n"),
              std::string::npos)
        << run.log;
    const auto verify = testkit::run_process({ZORVA_GRAPH_PROGRAM, "verify", bundle.string()}, app_env(d));
    EXPECT_EQ(verify.status, 0) << verify.out << verify.err;
    EXPECT_EQ(read_text(bundle / "manifest.json"), before);
  }
}

}  // namespace write_routes_window_test
