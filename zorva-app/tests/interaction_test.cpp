// The workbench window driven by synthetic pointer and key events on a virtual display:
// pan, wheel zoom, fit, a Shift-drag lasso, a menu click, a dropped script that turns the
// lens on, a dropped script that would write a file and is not run, and a drop of node and
// edge tables that opens the import dialog. Each step is
// checked through the state dump the window rewrites as it changes; the last picture is
// captured and checked too.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "window_fixture.h"

namespace interaction_test {

using namespace zorva;
using namespace zorva::app_test;
namespace fs = std::filesystem;

namespace {

// The driver's steps, after its common start: each waits for the dump to show the step's
// outcome and keeps a copy of the dump.
constexpr const char* kSteps = R"SH(
wait_for "^canvas: " || fail
wait_for "ring" || fail
# The camera in the dump: a step waits for its own outcome there, not for a fixed time.
zoom_now() { value zoom; }
centre_now() { grep -m1 -A2 -- "center: \\[" "$DUMP" | tr -d ' \n'; }
# Waits until the zoom is within a thousandth of $1.
wait_zoom() {
  i=0
  until awk -v a="$(zoom_now)" -v b="$1" 'BEGIN { d = a - b; if (d < 0) d = -d; exit !(a != "" && d <= b * 0.001) }'; do
    i=$((i+1)); [ $i -lt ${WAIT:-3000} ] || { echo "the zoom never came to $1" >&2; return 1; }; sleep 0.1
  done
}
settle; keep start
Z0=$(zoom_now); C0=$(centre_now)
set -- $(value canvas); X0=$1; Y0=$2; X1=$3; Y1=$4
MX=$(( (X0 + X1) / 2 )); MY=$(( (Y0 + Y1) / 2 ))
focus_window

# Pan: a plain drag moves the picture with the pointer.
xdotool mousemove --sync $MX $MY mousedown 1; settle
for s in 1 2 3 4; do xdotool mousemove --sync $((MX + 20 * s)) $((MY + 10 * s)); settle; done
xdotool mouseup 1
i=0; while [ "$(centre_now)" = "$C0" ]; do i=$((i+1)); [ $i -lt 3000 ] || fail "pan"; sleep 0.1; done
settle; keep pan

# Wheel zoom about the pointer.
Z1=$(zoom_now)
xdotool mousemove --sync $MX $MY click 4 click 4 click 4
wait_zoom "$(awk -v z="$Z1" 'BEGIN { print z * exp(3 * 0.125) }')" || fail "wheel zoom"
settle; keep zoom

# F fits the graph again.
xdotool key f
wait_zoom "$Z0" || fail "fit"
settle; keep fit

# Shift-drag: a lasso around the right half of the canvas.
# The window takes one corner a frame, so each move waits until its corner is in (a slow
# frame would otherwise skip one and cut the polygon short).
xdotool mousemove --sync $((MX + 4)) $((Y0 + 4)) keydown shift; settle; xdotool mousedown 1
wait_for "^lasso points: 1$" || fail
n=1
for p in "$((X1 - 4)) $((Y0 + 4))" "$((X1 - 4)) $((MY))" "$((X1 - 4)) $((Y1 - 4))" "$((MX + 4)) $((Y1 - 4))" "$((MX + 4)) $((MY))"; do
  xdotool mousemove --sync $p; n=$((n + 1))
  wait_for "^lasso points: $n$" || fail
done
xdotool mouseup 1 keyup shift
wait_for "^node set: [1-9]" || fail
settle; keep lasso

# The View menu, then its Inspector entry: the inspector panel hides.
set -- $(value "at View"); xdotool mousemove --sync $1 $2 click 1
wait_for "^at Inspector: " || fail
set -- $(value "at Inspector"); xdotool mousemove --sync $1 $2 click 1
wait_for "^panel inspector: hidden" || fail
settle; keep menu

# A dropped script turns the raw-edges lens on; it follows the pointer.
printf '%s\n' "$D/lens.zorva-script" > "$D/drop.txt"
wait_for "^lens: raw" || fail
set -- $(value canvas); xdotool mousemove --sync $(( ($1 + $3) / 2 )) $(( ($2 + $4) / 2 ))
settle; keep lens

# A dropped script that writes a file asks before any of it runs; "Don't run" runs none of
# it. (A press the window settled after without taking it is tried again.)
printf '%s\n' "$D/write.zorva-script" > "$D/drop.txt"
wait_for "^widget Don't run: " || fail
keep question
for try in 1 2 3; do
  set -- $(value "widget Don't run"); [ $# -ge 2 ] || break
  xdotool mousemove --sync $1 $2 click 1
  settle
  grep -q "^widget Don't run: " "$DUMP" || break
done
grep -q "^widget Don't run: " "$DUMP" && fail
settle; keep answered

# Edge and node tables dropped together (edges first): the node table goes in first and
# the import dialog opens with both, probed.
printf '%s\n%s\n' "$D/tables/edges.csv" "$D/tables/people_nodes.csv" > "$D/drop.txt"
wait_for "^import edge columns: " || fail
wait_for "^import node columns: " || fail
settle; keep drop

# The lens follows the pointer to the canvas's right part, clear of the import window.
set -- $(value canvas); xdotool mousemove --sync $(( $3 - 200 )) $(( ($2 + $4) / 2 ))
settle
touch "$D/when"
wait $pid
)SH";

}  // namespace

TEST(WindowInteraction, PanZoomLassoMenuLensAndDropThroughSyntheticInput) {
  if (const std::string why = missing_tools(); !why.empty()) FAIL() << why;
  WindowRun window("interaction");
  const fs::path& d = window.dir();
  fs::create_directories(d / "tables");
  std::ofstream(d / "tables" / "people_nodes.csv") << "id,name,age\na,Ann,31\nb,Bo,22\nc,Cy,40\n";
  std::ofstream(d / "tables" / "edges.csv") << "source,target,weight\na,b,1\nb,c,2\n";
  std::ofstream(d / "lens.zorva-script") << "lens raw\n";
  std::ofstream(d / "write.zorva-script") << "lens off\nexport-positions " << (d / "positions.csv").string() << "\n";
  ASSERT_NO_FATAL_FAILURE(window.drive(ZORVA_PROGRAM, ring_bundle(d), kSteps));

  const auto zoom = [](const std::string& dump) { return std::atof(dump_value(dump, "zoom").c_str()); };
  const std::string start = window.step("start"), pan = window.step("pan"), zoomed = window.step("zoom"),
                    fit = window.step("fit");
  // The camera centre is in the snapshot; a pan changes it and keeps the zoom.
  const auto centre = [](const std::string& dump) {
    const auto at = dump.find("center");
    return at == std::string::npos ? std::string() : dump.substr(at, dump.find(']', at) - at);
  };
  EXPECT_NE(centre(pan), centre(start)) << start << pan;
  // The status bar's level-of-detail legend: the small ring is drawn node by node.
  EXPECT_NE(start.find("widget Detail: "), std::string::npos) << start;
  EXPECT_DOUBLE_EQ(zoom(pan), zoom(start));
  // Three wheel steps up zoom in by e^(0.0025 · 50) each.
  EXPECT_NEAR(zoom(zoomed) / zoom(pan), std::exp(3 * 0.125), 1e-3) << zoomed;
  EXPECT_NEAR(zoom(fit), zoom(start), zoom(start) * 1e-3) << fit;

  // The lasso over the right half takes about half the ring into the node set, as a
  // polygon set operation.
  const std::string lasso = window.step("lasso");
  const int members = std::atoi(dump_value(lasso, "node set").c_str());
  EXPECT_GT(members, 20) << lasso;
  EXPECT_LT(members, 40) << lasso;
  EXPECT_NE(lasso.find("set_ops"), std::string::npos) << lasso;

  const std::string menu = window.step("menu");
  EXPECT_EQ(dump_value(menu, "last action"), "25") << menu;
  EXPECT_EQ(dump_value(menu, "panel inspector"), "hidden");
  EXPECT_EQ(dump_value(menu, "panel controls"), "shown");

  const std::string lens = window.step("lens");
  EXPECT_NE(lens.find("notice: running " + (d / "lens.zorva-script").string()), std::string::npos) << lens;

  // The question offers both answers; answered "Don't run", nothing of the script ran: the
  // lens is still on and no file was written.
  const std::string question = window.step("question"), answered = window.step("answered");
  EXPECT_NE(question.find("widget Run: "), std::string::npos) << question;
  EXPECT_EQ(dump_value(question, "lens"), "raw") << question;
  EXPECT_EQ(dump_value(answered, "lens"), "raw") << answered;
  EXPECT_FALSE(fs::exists(d / "positions.csv"));

  const std::string drop = window.step("drop");
  EXPECT_EQ(dump_value(drop, "import window"), "open") << drop;
  EXPECT_EQ(dump_value(drop, "import node table"), (d / "tables" / "people_nodes.csv").string());
  EXPECT_EQ(dump_value(drop, "import edge table"), (d / "tables" / "edges.csv").string());
  EXPECT_EQ(dump_value(drop, "import node columns"), "3");
  EXPECT_EQ(dump_value(drop, "import edge columns"), "3");
  EXPECT_EQ(dump_value(drop, "import destination"), (d / "tables" / "people_nodes.zorva").string());

  // The picture: the lens is a black disc with a light ring around the pointer, 200 points
  // left of the canvas's right edge.
  const Image img = window.shot();
  ASSERT_GT(img.width, 0u) << window.log;
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  ASSERT_EQ(std::sscanf(dump_value(drop, "canvas").c_str(), "%d %d %d %d", &x0, &y0, &x1, &y1), 4);
  const int cx = x1 - 200, cy = (y0 + y1) / 2;
  int ring = 0;
  for (int a = 0; a < 360; a += 5) {
    const double t = a * 3.141592653589793 / 180.0;
    for (double r = 137.0; r <= 143.0; r += 1.0) {
      const int x = cx + static_cast<int>(std::lround(r * std::cos(t))), y = cy + static_cast<int>(std::lround(r * std::sin(t)));
      if (img.sum(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)) > 500) {
        ++ring;
        break;
      }
    }
  }
  EXPECT_GT(ring, 50) << "the lens ring is not drawn around the pointer";
}

}  // namespace interaction_test
