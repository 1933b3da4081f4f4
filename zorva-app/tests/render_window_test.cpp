// The Render workspace in the real window on a virtual display, driven by synthetic input:
// the tab makes a composition from the view and shows its preview picture; a new look
// brings a different picture; the still it renders equals the command line's `compose` of
// the same composition byte for byte; a short film renders as PNG frames, and its script
// typed in the editor is applied with Ctrl+Enter. Each step waits on the state dump; the
// preview is compared on two captures of the window, and the window, asked nothing, draws
// nothing.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "window_fixture.h"
#include "zorva/store/dataset.h"
#include "zorva/workbench/files/saved_view.h"
#include "zorva/workbench/state/tick.h"
#include "zorva/testkit/process.h"

namespace render_window_test {

using namespace zorva;
using namespace zorva::app_test;
namespace fs = std::filesystem;

namespace {

// Runs inside the virtual display. The stand-in file chooser (first on the window's PATH)
// answers with the line of pick.txt. A capture is asked for by creating "when"; the window
// removes it when written.
constexpr const char* kDriver = R"SH(
WAIT=3000
# A render or the editor can take a while to show on a loaded machine.
TRY=600
fail() { echo "failed at: $1" >&2; cat "$DUMP" >&2; kill $pid; wait $pid; exit 1; }
# Types $2 into the number field $1: a Ctrl+click opens its text, which Return ends.
type_in() {
  click "$1" hover
  xdotool keydown ctrl; settle; xdotool mousedown 1; settle; xdotool mouseup 1; settle; xdotool keyup ctrl
  settle; xdotool type --delay 100 "$2"; settle; xdotool key Return; settle
}
# Waits until the dump's value of $1 differs from $2.
changes() {
  i=0
  while [ "$(value "$1")" = "$2" ]; do
    i=$((i+1)); [ $i -lt 1800 ] || fail "a new $1"
    sleep 0.1
  done
}
shot() {
  touch "$D/when"; i=0
  while [ -e "$D/when" ]; do i=$((i+1)); [ $i -lt 1800 ] || fail "capture $1"; sleep 0.1; done
  cp "$D/shot.png" "$D/$1.png"; keep "$1"
}

wait_for "^canvas: " || fail start
wait_for "ring" || fail dataset
focus_window

# The Render tab makes a composition from the view and previews it.
click Render
wait_for "^workspace: render" || fail workspace
wait_for "^composition: " || fail composition
wait_for "^preview frame: " || fail preview
settle
shot first
# Asked nothing, not even a capture, and with no frame of its own to come (the opening's
# notice gone from the status bar), the window draws nothing: the time a faulty one would
# draw in.
quiet
keep idle-a; sleep 1; keep idle-b

# Another look preset: a new preview frame.
FRAME=$(value "preview frame"); LOOK=$(value look)
click Look
if [ "$LOOK" = luminous ]; then click "Restrained ink"; else click "Luminous edges"; fi
changes look "$LOOK"
changes "preview frame" "$FRAME"
settle
shot second

# A small still, then the composition it was made from: one of the default size needs more
# memory than a machine may have free.
click_until Output Width
type_in Width 160
type_in Height 120
settle
NAME=$(value composition)
echo "$D/still.png" > "$D/pick.txt"
retry "^last output: $D/still.png\|^render job: running" click "Render image…" || fail "Render image…"
wait_for "^last output: $D/still.png" || fail still
wait_for "^render job: none" || fail "still's end"
settle
cp "$BUNDLE/renders/$NAME.json" "$D/still-composition.json"
keep still

# A film of PNG frames: a slow frame rate and small frames keep it short.
click_until Video "Render video…"
grep -q "^widget render-format: " "$DUMP" || click_until Output render-format
click_until render-format "PNG frames"
click_until "PNG frames" gone
type_in "Frame rate" 1
type_in Width 64
type_in Height 64
settle
echo "$D/film" > "$D/pick.txt"
retry "^last output: $D/film\|^render job: running" click "Render video…" || fail "Render video…"
wait_for "^last output: $D/film" || fail film
wait_for "^render job: none" || fail "film's end"
keep film

# The film's script, typed in its editor and applied with Ctrl+Enter: the composition's
# file takes it. Keys are tapped as a quick typist would, straight after one another: a
# loaded machine draws slowly, and the window must still see every key in order.
click_until "Zorva Script" render-script
retry "^text field" click render-script || fail render-script
xdotool type --delay 60 "at 0s bloom 0"
xdotool key Return
xdotool type --delay 60 "at 4s look 0 0 0.8"
xdotool key ctrl+Return
i=0
until grep -q 'at 4s look 0 0 0.8' "$BUNDLE/renders/$NAME.json"; do
  i=$((i+1)); [ $i -lt 1200 ] || fail "script applied"; sleep 0.1
done
settle
shot script
cp "$BUNDLE/renders/$NAME.json" "$D/script-composition.json"

# Everything is written; the window's own close is another test's.
kill $pid; wait $pid
exit 0
)SH";

std::vector<int> ints(const std::string& text) {
  std::vector<int> out;
  std::istringstream in(text);
  for (int v = 0; in >> v;) out.push_back(v);
  return out;
}

}  // namespace

TEST(RenderWindow, CompositionPreviewLookStillAndFilmThroughSyntheticInput) {
  if (const std::string why = missing_tools(); !why.empty()) FAIL() << why;
  WindowRun window("render");
  const fs::path& d = window.dir();
  const fs::path bundle = ring_bundle(d);
  fs::create_directories(d / "bin");
  std::ofstream(d / "bin" / "zenity") << "#!/bin/sh\necho \"$*\" >> \"" << (d / "chooser-args.txt").string()
                                      << "\"\ncat \"" << (d / "pick.txt").string() << "\"\n";
  fs::permissions(d / "bin" / "zenity", fs::perms::owner_all);

  WindowOptions how(Capture::Each);
  how.screen = "1600x1000x24";
  how.timeout_s = 1200;
  how.env = {path_first(d / "bin"), "ZORVA_SCREENSHOT_AFTER=0"};
  ASSERT_NO_FATAL_FAILURE(window.drive(ZORVA_PROGRAM, bundle, kDriver, how));

  // The preview picture is drawn in the frame, and a new look changes it.
  const std::string first_dump = window.step("first");
  const std::vector<int> frame = ints(dump_value(first_dump, "widget render-frame"));
  ASSERT_EQ(frame.size(), 6u) << first_dump;
  const Image first = read_png(d / "first.png"), second = read_png(d / "second.png");
  ASSERT_GT(first.width, 0u);
  ASSERT_EQ(first.width, second.width);
  std::set<int> colors;
  int changed = 0, pixels = 0;
  for (int y = frame[3] + 2; y < frame[5] - 2; ++y)
    for (int x = frame[2] + 2; x < frame[4] - 2; ++x) {
      const std::size_t i = (static_cast<std::size_t>(y) * first.width + static_cast<std::size_t>(x)) * 4;
      colors.insert(first.rgba[i] << 16 | first.rgba[i + 1] << 8 | first.rgba[i + 2]);
      changed += first.sum(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)) !=
                 second.sum(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
      ++pixels;
    }
  EXPECT_GT(colors.size(), 20u) << "the preview frame shows no picture";
  EXPECT_GT(changed, pixels / 100) << "the preview did not change with the look";
  EXPECT_NE(dump_value(window.step("second"), "look"), dump_value(first_dump, "look"));
  EXPECT_FALSE(dump_value(window.step("idle-a"), "frames").empty());
  EXPECT_EQ(dump_value(window.step("idle-a"), "frames"), dump_value(window.step("idle-b"), "frames"))
      << "the idle window drew frames";

  // The still equals the command line's render of the composition it was made from.
  const std::string name = dump_value(window.step("still"), "composition");
  fs::copy_file(d / "still-composition.json", bundle / "renders" / (name + ".json"), fs::copy_options::overwrite_existing);
  const auto cli = testkit::run_process(
      {ZORVA_GRAPH_PROGRAM, "compose", bundle.string(), name, "--out", (d / "cli.png").string()}, app_env(d));
  ASSERT_EQ(cli.status, 0) << cli.out << cli.err;
  const std::string still = read_text(d / "still.png");
  ASSERT_FALSE(still.empty());
  EXPECT_EQ(read_png(d / "still.png").width, 160u) << "the typed size was not used";
  EXPECT_TRUE(still == read_text(d / "cli.png")) << "the window's still differs from compose's";

  // The film: numbered PNG frames of the chosen size, as many as the film has.
  const std::string film_dump = window.step("film");
  std::vector<fs::path> frames;
  for (const auto& e : fs::directory_iterator(d / "film"))
    if (e.path().extension() == ".png") frames.push_back(e.path());
  ASSERT_GE(frames.size(), 2u) << film_dump;
  const Image one = read_png(frames.front());
  EXPECT_EQ(one.width, 64u) << "the typed size was not used";
  EXPECT_EQ(one.height, 64u);
  EXPECT_NE(film_dump.find("notice: "), std::string::npos) << film_dump;
  // The chooser was asked for a PNG file, then for a folder.
  const std::string asked = read_text(d / "chooser-args.txt");
  EXPECT_NE(asked.find("--file-filter=PNG image | *.png"), std::string::npos) << asked;
  EXPECT_NE(asked.find("--directory"), std::string::npos) << asked;

  // Ctrl+Enter applied the two typed lines as the film's script, without a line break of its
  // own.
  const std::string composition = read_text(d / "script-composition.json");
  EXPECT_NE(composition.find("\"script\": \"at 0s bloom 0\\nat 4s look 0 0 0.8\""), std::string::npos)
      << composition;
}

// Another bundle dropped on the window while the Render workspace shows: its saved default
// view shows the edges. The workspace says nothing about a missing layout while the saved
// one loads, and makes its composition from the view once the default view has applied:
// edges drawn, in the file and in the preview.
TEST(RenderWindow, ABundleOpenedInTheWorkspaceShowsItsLayoutAndEdges) {
  if (const std::string why = missing_tools(); !why.empty()) FAIL() << why;
  WindowRun window("render-open");
  const fs::path& d = window.dir();
  const fs::path first = ring_bundle(d);
  fs::create_directories(d / "next");
  std::vector<std::optional<std::string>> names;
  for (int i = 0; i < 60; ++i) names.push_back("n" + std::to_string(i));
  const fs::path next = ring_bundle(d / "next", false, {testkit::label_prop(names)});  // another dataset
  {
    auto ds = store::dataset::open(next);
    ASSERT_TRUE(ds) << ds.error().text();
    workbench::files::SavedView view;
    view.dataset_id = ds->manifest.dataset_id;
    view.style = workbench::state::default_style(*ds);
    view.style.show_edges = true;
    view.layout = "ring";
    auto text = workbench::files::saved_view_json(view);
    ASSERT_TRUE(text) << text.error();
    fs::create_directories(next / "views");
    std::ofstream(next / "views" / "default.json") << *text;
  }
  const std::string steps = R"SH(
opened "^preview serial: "
click Render
wait_for "^workspace: render" || fail
wait_for "^preview frame: " || fail
settle; keep first
printf '%s\n' "$BUNDLE_NEXT" > "$D/drop.txt"
i=0
until [ -e "$BUNDLE_NEXT/renders/Composition.json" ] && grep -q "^preview frame: " "$DUMP" &&
      [ "$(value 'preview frame')" != "$(grep '^preview frame: ' "$D/step-first.txt" | sed 's/^preview frame: //')" ]; do
  i=$((i+1)); [ $i -lt 3000 ] || fail "the next bundle's preview"; sleep 0.1
done
settle; keep next; shoot next
kill $pid; wait $pid
exit 0
)SH";
  WindowOptions how(Capture::Each);
  how.screen = "1600x1000x24";
  how.env = {"BUNDLE_NEXT=" + next.string()};
  ASSERT_NO_FATAL_FAILURE(window.drive(ZORVA_PROGRAM, first, steps, how));
  const std::string dump = window.step("next");
  EXPECT_EQ(dump.find("compute a layout before composing a render"), std::string::npos) << dump;
  const std::string composition = read_text(next / "renders" / "Composition.json");
  EXPECT_NE(composition.find("\"show_edges\": true"), std::string::npos) << composition;
  EXPECT_NE(composition.find("\"layout\": \"ring\""), std::string::npos) << composition;
  EXPECT_GT(window.shot("next").width, 0u);
}

}  // namespace render_window_test
