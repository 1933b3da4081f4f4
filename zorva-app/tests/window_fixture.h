#pragma once
// What the window's end-to-end tests share: a small laid-out bundle, reading the captured
// PNG and the state dump, and a run of the window on a virtual display, driven by a script
// of synthetic input, in a folder of its own.
#include <gtest/gtest.h>
#include <unistd.h>
#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "tour/tour.h"
#include "zorva/layout/slots/slot.h"
#include "zorva/testkit/graph_fixture.h"
#include "zorva/testkit/process.h"
#include "zorva/testkit/temp_dir.h"

namespace zorva::app_test {

namespace fs = std::filesystem;

struct Image {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
  int sum(std::uint32_t x, std::uint32_t y) const {
    const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 4;
    return rgba[i] + rgba[i + 1] + rgba[i + 2];
  }
};

// A rectangle of a capture in pixels, x1 and y1 just past it.
struct PixelBox {
  int x0, y0, x1, y1;
};

// Pixels of `box` that differ between two pictures by more than `by` (sum of channels).
inline int differing(const Image& a, const Image& b, PixelBox box, int by = 24) {
  int n = 0;
  for (int y = std::max(box.y0, 0); y < std::min(box.y1, static_cast<int>(a.height)); ++y)
    for (int x = std::max(box.x0, 0); x < std::min(box.x1, static_cast<int>(a.width)); ++x)
      n += std::abs(a.sum(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)) -
                    b.sum(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y))) > by;
  return n;
}

inline Image read_png(const fs::path& path) {
  Image img;
  png_image pi{};
  pi.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&pi, path.c_str())) return img;
  pi.format = PNG_FORMAT_RGBA;
  img.width = pi.width;
  img.height = pi.height;
  img.rgba.resize(PNG_IMAGE_SIZE(pi));
  if (!png_image_finish_read(&pi, nullptr, img.rgba.data(), 0, nullptr)) img = {};
  return img;
}

// The preferences a run starts with, in its per-user data folder.
inline void write_prefs(const fs::path& run_dir, const std::string& json) {
  fs::create_directories(run_dir / "data" / "zorva");
  std::ofstream(run_dir / "data" / "zorva" / "prefs.json") << json;
}

inline std::string read_text(const fs::path& path) {
  std::ifstream f(path);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// The value of a "key: value" line of the state dump ("" when absent).
inline std::string dump_value(const std::string& dump, const std::string& key) {
  const std::string want = "\n" + key + ": ";
  const auto at = ("\n" + dump).find(want);
  if (at == std::string::npos) return {};
  const auto from = at + want.size() - 1;
  return dump.substr(from, dump.find('\n', from) - from);
}

// The whole numbers (at most six) of a "key: value" line of the state dump.
inline std::vector<int> dump_numbers(const std::string& dump, const std::string& key) {
  std::vector<int> out(6, 0);
  const int n = std::sscanf(dump_value(dump, key).c_str(), "%d %d %d %d %d %d", &out[0], &out[1], &out[2], &out[3],
                            &out[4], &out[5]);
  out.resize(static_cast<std::size_t>(std::max(n, 0)));
  return out;
}

inline bool on_path(const char* program) {
  return testkit::run_process({"sh", "-c", std::string("command -v ") + program}).status == 0;
}

// 60 nodes on a ring with chords; with `times`, edge e starts e hours after 2023-11-14
// 22:13:20 UTC; with `props`, those node properties.
inline testkit::TestGraph ring_graph(bool times = false, std::vector<testkit::TestNodeProp> props = {}) {
  testkit::TestGraph g;
  g.n = 60;
  g.node_props = std::move(props);
  for (std::uint32_t i = 0; i < g.n; ++i) {
    g.edges.push_back({i, (i + 1) % g.n});
    if (i % 4 == 0) g.edges.push_back({i, (i + 17) % g.n});
  }
  g.times = times;
  for (std::size_t e = 0; times && e < g.edges.size(); ++e)
    g.edges[e].start = 1'700'000'000'000'000 + static_cast<std::int64_t>(e) * 3'600'000'000;
  return g;
}

// `g` built at `dest`, the positions `xy` saved as the layout of each of `slots` in turn
// (the last one active).
inline fs::path placed_bundle(const fs::path& dest, const testkit::TestGraph& g,
                              const std::vector<std::array<float, 2>>& xy,
                              std::initializer_list<const char*> slots = {"grid"}) {
  auto ds = testkit::build_graph(dest, g);
  EXPECT_TRUE(ds);
  if (!ds) return dest;
  for (const char* name : slots) {
    auto slot = layout::slot::from_positions(*ds, xy, name, "test");
    EXPECT_TRUE(slot) << slot.error().text();
    if (!slot) continue;
    auto saved = layout::slot::save(*ds, *slot);
    EXPECT_TRUE(saved) << saved.error().text();
  }
  return dest;
}

// `g` built at dir/ring.zorva, its nodes laid out on a circle of radius 100, saved as the
// layout of each of `slots` in turn (the last one active).
inline fs::path ring_bundle(const fs::path& dir, const testkit::TestGraph& g,
                            std::initializer_list<const char*> slots = {"ring"}) {
  std::vector<std::array<float, 2>> xy;
  for (std::uint32_t i = 0; i < g.n; ++i) {
    const double a = 6.283185307179586 * i / g.n;
    xy.push_back({static_cast<float>(100.0 * std::cos(a)), static_cast<float>(100.0 * std::sin(a))});
  }
  return placed_bundle(dir / "ring.zorva", g, xy, slots);
}

// The ring (ring_graph) laid out and saved as ring_bundle does.
inline fs::path ring_bundle(const fs::path& dir, bool times = false, std::vector<testkit::TestNodeProp> props = {}) {
  return ring_bundle(dir, ring_graph(times, std::move(props)));
}

// A small stand-in for the Social Media sample that carries what the tour's steps use: 60
// nodes on a ring with chords, node 0 the account the tour follows and node 1 the second
// account, every edge timed in July 2026 (from the 10th, four hours apart).
inline testkit::TestGraph tour_sample_graph() {
  testkit::TestGraph g;
  g.n = 60;
  for (std::uint32_t i = 0; i < g.n; ++i) {
    g.edges.push_back({i, (i + 1) % g.n});
    g.edges.push_back({(i * 7 + 3) % g.n, i});
  }
  g.times = true;
  const std::int64_t july_10 = 1783641600LL * 1000000;  // 2026-07-10 UTC
  for (std::size_t e = 0; e < g.edges.size(); ++e)
    g.edges[e].start = july_10 + static_cast<std::int64_t>(e) * 4 * 3'600'000'000LL;
  g.text_ids = {std::string(app::tour::kAccountId), std::string(app::tour::kSecondId)};
  for (std::uint32_t i = 2; i < g.n; ++i) g.text_ids.push_back("acct" + std::to_string(i));
  return g;
}

// A copy of `program` (a link where one can be made) with the tour's stand-in for the Social
// Media sample shipped beside it, so that the welcome screen shows its tour card and samples
// and the offer is made; with `graph_program`, the sample is analysed and laid out as the
// tour's steps expect. Returns the copy; a step that fails fails the test.
inline fs::path program_with_sample(const fs::path& dir, const char* program, const char* graph_program = nullptr) {
  const fs::path bin = dir / "bin";
  fs::create_directories(bin / "resources");
  std::error_code ec;
  fs::create_hard_link(program, bin / "zorva-app", ec);
  if (ec) fs::copy_file(program, bin / "zorva-app");
  const fs::path sample = bin / "resources" / "SocialMedia.zorva";
  EXPECT_TRUE(testkit::build_graph(sample, tour_sample_graph()));
  if (!graph_program) return bin / "zorva-app";
  for (const std::vector<std::string>& step :
       {std::vector<std::string>{graph_program, "analyze", sample.string(), "--only", "leiden,cores"},
        std::vector<std::string>{graph_program, "layout", sample.string(), "--algorithm", "multilevel"}}) {
    const auto made = testkit::run_process(step);
    EXPECT_EQ(made.status, 0) << made.out << made.err;
  }
  return bin / "zorva-app";
}

// The start of a driver script that runs inside the virtual display with the run's folder,
// the program and its arguments (usually the bundle, also $BUNDLE): wait_for waits (WAIT
// tenths of a second, 3000 when unset) for a line of the state dump that matches, while the window ($pid) runs; value gives
// the value of a dump key; settle waits until the window has taken the input sent so far and
// drawn what follows from it, quiet settles once no frame of the window's own is due, keep
// copies the dump as step-{name}.txt, drag presses, moves in two steps and releases, fail shows the dump and
// ends the run, click clicks a widget by its label (click_until until another shows), click_at the point of a dump line,
// reveal scrolls a widget below the canvas into view, press_last the last widget of a label,
// opened waits for the window's opening, last_picture ends a run that captures once, key presses a key and retry presses again until the dump
// shows it took. kDriverLaunch then
// starts the window on its arguments.
inline constexpr const char* kDriverStart = R"SH(
set -u
D="$1"; APP="$2"; BUNDLE="${3:-}"; shift 2
DUMP="$D/state.txt"
# Asked with --sync to move the pointer to the point it is already at, xdotool waits some
# fifteen seconds for a move that never comes: that move is sent without the wait.
xdotool() {
  if [ "${1:-}" = mousemove ] && [ "${2:-}" = --sync ] && [ $# -ge 4 ] &&
     [ "$(command xdotool getmouselocation 2>/dev/null | cut -d' ' -f1,2)" = "x:$3 y:$4" ]; then
    shift 2; command xdotool mousemove "$@"; return
  fi
  command xdotool "$@"
}
wait_for() {
  i=0
  while [ $i -lt ${WAIT:-3000} ]; do
    grep -q -- "$1" "$DUMP" 2>/dev/null && return 0
    kill -0 $pid 2>/dev/null || { echo "the window ended while waiting for: $1" >&2; return 1; }
    sleep 0.1; i=$((i+1))
  done
  echo "timed out waiting for: $1" >&2; return 1
}
value() { grep -- "^$1: " "$DUMP" | head -1 | sed "s/^$1: //"; }
# Asks the window, through the file "settle" and a poke at its X window that wakes it, and
# waits for its answer "settled: TOKEN": it gives it once it has taken every input the display
# had when it read the question, drawn a frame after that, and has nothing left to do.
settles=0
settle() {
  wait_for "^window id: " || fail
  settles=$((settles+1)); token="s$settles.$(date +%s%N)"  # unique also when asked from a subshell
  printf '%s\n' "$token" > "$D/settle.tmp" && mv "$D/settle.tmp" "$D/settle"
  xdotool set_window --role "$token" "$(value 'window id')" 2>/dev/null
  wait_for "^settled: $token\$" || { echo "the window never settled ($token)" >&2; fail; }
}
keep() { cp "$DUMP" "$D/step-$1.txt"; }
# Presses at ($1, $2), moves by ($3, $4) in two steps holding, releases.
drag() {
  xdotool mousemove --sync $1 $2; settle; xdotool mousedown 1; settle
  xdotool mousemove --sync $(($1 + $3 / 2)) $(($2 + $4 / 2)); settle
  xdotool mousemove --sync $(($1 + $3)) $(($2 + $4)); settle; xdotool mouseup 1
}
# Settles once no frame of the window's own is due (a notice to take down, a moving picture):
# from then on it draws nothing until it is sent something.
quiet() {
  n=0
  while :; do
    wait_for "^frame due: none" || fail
    settle
    grep -q "^frame due: none" "$DUMP" && return 0
    n=$((n+1)); [ $n -lt 5 ] || { echo "the window kept a frame of its own due" >&2; fail; }
  done
}
# Gives the window the keyboard focus, as a person's first click would.
focus_window() {
  WIN=$(xdotool search --sync --name '^Zorva$' | head -1)
  xdotool windowfocus --sync "$WIN" 2>/dev/null || true
}
# Shows the dump and ends the run, after a last capture where the run takes one (given a few
# seconds: a window that hangs takes none).
fail() {
  cat "$DUMP" >&2; touch "$D/when"; n=0
  while [ -e "$D/when" ] && [ $n -lt 50 ] && kill -0 $pid 2>/dev/null; do sleep 0.1; n=$((n+1)); done
  kill $pid 2>/dev/null; wait $pid; exit 1
}
shoot() {
  touch "$D/when"; n=0
  while [ -e "$D/when" ]; do
    kill -0 $pid 2>/dev/null || { echo "the window ended before the capture $1" >&2; exit 1; }
    sleep 0.1; n=$((n+1)); [ $n -lt 3000 ] || { echo "no capture for $1" >&2; fail; }
  done
  cp "$D/shot.png" "$D/shot-$1.png"
}
# Clicks the centre of a labelled widget, presses its left end with "left", or only rests
# on it with "hover". The pointer first rests on it until its place stops moving (a new
# popup settles over its first frames).
click() {
  w="$1"; how="${2:-}"; last=""; n=0
  wait_for "^widget $w: " || fail "widget $w"
  while :; do
    pos=$(value "widget $w")
    [ "$pos" = "$last" ] && break
    last="$pos"; n=$((n+1)); [ $n -lt 20 ] || break
    set -- $pos; xdotool mousemove --sync $1 $2; settle
  done
  set -- $pos
  if [ "$how" = hover ]; then
    return
  elif [ "$how" = left ]; then
    xdotool mousemove --sync $(($3 + 2)) $2; settle; xdotool mousedown 1; settle; xdotool mouseup 1
  else
    xdotool click 1
  fi
  settle
}
# Clicks $1 until the dump shows the widget $2, or with "gone" until $1 itself is gone: a
# click can land while the window is busy with what an earlier one started.
click_until() {
  for try in 1 2 3; do
    click "$1"
    i=0
    while [ $i -lt 150 ]; do
      if [ "$2" = gone ]; then grep -q "^widget $1: " "$DUMP" || return 0
      else grep -q "^widget $2: " "$DUMP" && return 0; fi
      sleep 0.2; i=$((i+1))
    done
  done
  fail "$1 did not answer"
}
# Scrolls, with the wheel, the area under a labelled widget that lies past the canvas's bottom
# edge until the widget is in view (the welcome card's recent rows, under the sample cards
# of a build that has them, need it on a short window).
reveal() {
  w="$1"; n=0
  wait_for "^widget $w: " || fail "widget $w"
  while :; do
    set -- $(value "widget $w"); bottom=$(value canvas | cut -d' ' -f4)
    [ "$2" -lt $((bottom - 8)) ] && return 0
    n=$((n+1)); [ $n -le 40 ] || { echo "never came into view: $w" >&2; fail; }
    xdotool mousemove --sync $1 $((bottom - 20)) click 5; settle
  done
}
# Clicks the point a dump line `$1` gives. The pointer rests before the press, so the press
# is not taken for a drag from elsewhere.
click_at() {
  set -- $(value "$1")
  [ -n "${2:-}" ] || { echo "no point for: $1" >&2; return 1; }
  xdotool mousemove --sync $1 $2; settle; xdotool mousedown 1; settle; xdotool mouseup 1; settle
}
# Presses the last widget of the label `$1` in the dump: a card drawn over everything comes
# last among widgets of the same label.
press_last() {
  set -- $(grep -- "^$1\(#[0-9]*\)\?: " "$DUMP" | tail -1 | sed 's/^[^:]*: //')
  xdotool mousemove --sync $1 $2; settle; xdotool mousedown 1; settle; xdotool mouseup 1
}
# The window's opening: the canvas laid out and each further dump line given (patterns)
# shown, the keyboard focus given to the window, and what it started with settled.
opened() {
  wait_for "^canvas: " || fail
  for want in "$@"; do wait_for "$want" || fail; done
  focus_window
  settle
}
# The last picture, with the pointer off every widget and the window settled, which ends a
# run that captures once.
last_picture() { xdotool mousemove --sync 5 5; settle; touch "$D/when"; wait $pid; }
# Taps key `$1`.
key() { xdotool key "$1"; }
# Runs the command after the pattern until the dump matches it (or, for "!pattern", no longer
# does), three times at most: a press the window has settled after without showing it is
# sent again (waiting TRY tenths of a second, 450 when unset, for what comes later still).
retry() {
  want="$1"; shift
  for try in 1 2 3; do
    "$@"
    settle
    i=0
    while [ $i -lt ${TRY:-450} ]; do
      case "$want" in
        !*) grep -q -- "${want#!}" "$DUMP" || return 0 ;;
        *) grep -q -- "$want" "$DUMP" && return 0 ;;
      esac
      sleep 0.1; i=$((i+1))
    done
  done
  echo "never came: $want" >&2; return 1
}
)SH";
inline constexpr const char* kDriverLaunch = R"SH(
"$APP" "$@" > "$D/app.log" 2>&1 &
pid=$!
)SH";

// The per-user folders of a run inside `dir`, the software driver with its validation layer.
// The programs the window starts for dialogs, the clipboard, opening files and the update
// check. The machine may have them installed (they ship with the window), but a test that
// does not put its own stand-in first on the PATH must not reach them: a real dialog would
// wait for a person, and the in-window fallbacks are what such tests see.
inline constexpr std::string_view kDesktopPrograms[] = {"zenity", "xclip", "wl-copy", "xdg-open", "curl"};

// The test process's PATH with those programs left out: one folder of links to every other
// program on it (the first of a name, as a lookup finds it), made once and removed at exit.
inline const std::string& path_without_desktop_programs() {
  struct Farm {
    fs::path dir;
    std::string path;
    ~Farm() {
      std::error_code ec;
      fs::remove_all(dir, ec);
    }
  };
  static const Farm farm = [] {
    Farm f;
    f.dir = fs::temp_directory_path() / ("zorva-window-path-" + std::to_string(::getpid()));
    std::error_code ec;
    fs::remove_all(f.dir, ec);
    fs::create_directories(f.dir, ec);
    const char* path = std::getenv("PATH");
    std::string_view dirs = path ? path : "/usr/bin:/bin";
    while (!dirs.empty()) {
      const std::size_t end = std::min(dirs.find(':'), dirs.size());
      const fs::path from(std::string(dirs.substr(0, end)));
      dirs.remove_prefix(std::min(end + 1, dirs.size()));
      if (from.empty()) continue;
      for (fs::directory_iterator it(from, ec), last; !ec && it != last; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        bool desktop = false;
        for (const std::string_view d : kDesktopPrograms) desktop = desktop || name == d;
        if (!desktop) fs::create_symlink(it->path(), f.dir / name, ec);  // an earlier one stays
      }
      ec.clear();
    }
    f.path = f.dir.string();
    return f;
  }();
  return farm.path;
}

inline std::vector<std::string> app_env(const fs::path& dir) {
  return {
      "PATH=" + path_without_desktop_programs(),
      "XDG_DATA_HOME=" + (dir / "data").string(),
      "XDG_STATE_HOME=" + (dir / "state").string(),
      "XDG_CONFIG_HOME=" + (dir / "config").string(),
      "ZORVA_LOCK_DIR=" + (dir / "locks").string(),
      "VK_INSTANCE_LAYERS=VK_LAYER_KHRONOS_validation",
      "VK_ICD_FILENAMES=/usr/share/vulkan/icd.d/lvp_icd.x86_64.json",
      // The Vulkan loader unloads the driver and layer before the leak check runs, so
      // their allocations cannot be told from ours (under a sanitizer build only).
      "LSAN_OPTIONS=detect_leaks=0",
  };
}

// The environment entry that puts `bin` first on the PATH, where the window finds a
// test's stand-in for a program it starts.
inline std::string path_first(const fs::path& bin) {
  return "PATH=" + bin.string() + ":" + path_without_desktop_programs();
}

// Why a window test cannot run here ("" when it can): the virtual display, and with `input`
// the synthetic pointer and keys.
inline std::string missing_tools(bool input = true) {
  if (!on_path("xvfb-run")) return "xvfb-run is not installed (package xvfb)";
  if (input && !on_path("xdotool")) return "xdotool is not installed (package xdotool)";
  return {};
}

// When the window captures "shot.png": once the driver makes the file "when", ending the
// window then (Once) or capturing again at each new "when", which the window removes once
// the picture is written (Each; the driver's `shoot NAME` keeps it as shot-NAME.png and the
// driver ends the window); a second after the start, ending the window (AfterASecond); or
// never (None).
enum class Capture { Once, Each, AfterASecond, None };

// How a window runs on the virtual display (from a capture alone: the rest as usual).
struct WindowOptions {
  WindowOptions(Capture c = Capture::Once) : capture(c) {}  // NOLINT(google-explicit-constructor)
  Capture capture;
  std::string screen = "1280x800x24";
  int timeout_s = 900;           // generous: a loaded 2-core machine runs the software driver slowly
  std::vector<std::string> env;  // more of the window's environment, taken before the rest
};

// A window test's folder (removed with the test) and its run on a virtual display: the
// window's per-user folders, the state dump ("state.txt"), the capture ("shot.png") and the
// dropped-paths file ("drop.txt") are in it, and so is the display's key file, so that a run
// the time-out ends leaves nothing behind. With ZORVA_TEST_KEEP set to a folder, a run's
// step dumps and pictures are copied there as NAME-STEP.txt, NAME-PICTURE.png and NAME.png,
// to be looked at after the test.
class WindowRun {
 public:
  explicit WindowRun(std::string name) : tmp_("zorva-app-" + name), name_(std::move(name)) {}
  // A run whose folder gives what `allow` asks: another user reaches it, for a window run as
  // that user.
  WindowRun(std::string name, testkit::Allow allow)
      : tmp_("zorva-app-" + name, allow), name_(std::move(name)) {}

  const fs::path& dir() const { return tmp_.path(); }

  // Runs `program` on `bundle` (an empty one starts the window on nothing: the welcome
  // screen) through a driver script: the common start, the launch, then `steps`. Fails the
  // test unless the run ended with 0 and the window's log ("app.log") shows no validation
  // error.
  void drive(const char* program, const fs::path& bundle, std::string_view steps, const WindowOptions& how = {}) {
    std::ofstream(dir() / "driver.sh") << kDriverStart << kDriverLaunch << steps;
    std::vector<std::string> args{"sh", (dir() / "driver.sh").string(), dir().string(), program};
    if (!bundle.empty()) args.push_back(bundle.string());
    launch(args, how);
    log = read_text(dir() / "app.log");
    ASSERT_EQ(run.status, 0) << run.out << run.err << log;
    EXPECT_EQ(log.find("Validation Error"), std::string::npos) << log;
  }

  // Runs `args` (the window, or a driver that starts it) on the virtual display; the log is
  // their output. Checks nothing.
  void launch(const std::vector<std::string>& args, const WindowOptions& how = {}) {
    std::vector<std::string> env = how.env;
    for (std::string v : app_env(dir())) env.push_back(std::move(v));
    env.push_back("TMPDIR=" + dir().string());
    env.push_back("ZORVA_STATE_OUT=" + (dir() / "state.txt").string());
    env.push_back("ZORVA_TEST_DROP=" + (dir() / "drop.txt").string());
    env.push_back("ZORVA_TEST_SETTLE=" + (dir() / "settle").string());
    if (how.capture != Capture::None) env.push_back("ZORVA_SCREENSHOT=" + (dir() / "shot.png").string());
    if (how.capture == Capture::Once || how.capture == Capture::Each)
      env.push_back("ZORVA_SCREENSHOT_WHEN=" + (dir() / "when").string());
    if (how.capture == Capture::AfterASecond) env.emplace_back("ZORVA_SCREENSHOT_AFTER=1");
    if (how.capture == Capture::Once || how.capture == Capture::AfterASecond)
      env.emplace_back("ZORVA_SCREENSHOT_EXIT=1");
    // Concurrent runs (and other programs' displays) all starting their search at :99 race
    // for the same number; each run starts its search at a number of its own instead.
    static std::atomic<unsigned> runs{0};
    const unsigned first = 100 + (static_cast<unsigned>(::getpid()) * 8 + runs++ % 8) % 30000;
    // The display's key file is named here, so that xvfb-run makes no folder of its own whose
    // removal, after the window has ended, could turn the window's status into xvfb-run's 5.
    std::vector<std::string> argv{"timeout", std::to_string(how.timeout_s), "xvfb-run", "-n", std::to_string(first), "-a",
                                  "-f", (dir() / "Xauthority").string(), "-s", "-screen 0 " + how.screen};
    argv.insert(argv.end(), args.begin(), args.end());
    run = testkit::run_process(argv, env);
    log = run.out + run.err;
    keep();
  }

  // The state dump the driver kept as `name` (its `keep NAME`).
  std::string step(std::string_view name) const { return read_text(dir() / ("step-" + std::string(name) + ".txt")); }
  // The last capture, or with a name the one the driver kept (its `shoot NAME`).
  Image shot(std::string_view name = {}) const {
    return read_png(dir() / (name.empty() ? std::string("shot.png") : "shot-" + std::string(name) + ".png"));
  }

  testkit::ProcessRun run;
  std::string log;

 private:
  void keep() const {
    const char* keep = std::getenv("ZORVA_TEST_KEEP");
    if (!keep) return;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir(), ec)) {
      const std::string file = e.path().filename().string(), stem = e.path().stem().string();
      std::string kept;
      if (file == "shot.png") {
        kept = name_ + ".png";
      } else if (e.path().extension() == ".png") {
        kept = name_ + "-" + (stem.rfind("shot-", 0) == 0 ? stem.substr(5) : stem) + ".png";
      } else if (stem.rfind("step-", 0) == 0 && e.path().extension() == ".txt") {
        kept = name_ + "-" + stem.substr(5) + ".txt";
      }
      if (!kept.empty()) fs::copy_file(e.path(), fs::path(keep) / kept, fs::copy_options::overwrite_existing, ec);
    }
  }

  testkit::TempDir tmp_;
  std::string name_;
};

}  // namespace zorva::app_test
