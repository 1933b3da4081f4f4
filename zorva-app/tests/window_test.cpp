// The workbench window end to end, on a virtual display with the software Vulkan driver
// and the validation layer: it opens a bundle given on the command line, draws the graph,
// captures a frame, writes the state dump and closes by itself.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "agent_client.h"
#include "window_fixture.h"
#include "zorva/base/base64.h"
#include "zorva/control-api/credentials.h"
#include "zorva/control/profiles.h"
#include "zorva/layout/slots/slot.h"
#include "zorva/store/dataset.h"
#include "zorva/store/writer_lock.h"
#include "zorva/testkit/env_guard.h"
#include "zorva/testkit/process.h"
#include "zorva/testkit/temp_dir.h"
#include "zorva/testkit/tree.h"

namespace window_test {

namespace fs = std::filesystem;
using namespace zorva;
using namespace zorva::app_test;


TEST(Window, OpensABundleCapturesItsCanvasAndCloses) {
  if (const std::string why = missing_tools(false); !why.empty()) FAIL() << why;
  WindowRun window("window");
  window.launch({ZORVA_PROGRAM, ring_bundle(window.dir()).string()}, Capture::AfterASecond);
  const auto& run = window.run;
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  const std::string& output = window.log;
  EXPECT_EQ(output.find("Validation Error"), std::string::npos) << output;
  EXPECT_EQ(output.find("GPU: "), std::string::npos) << output;

  const Image img = window.shot();
  ASSERT_GT(img.width, 0u) << output;
  ASSERT_GT(img.height, 0u);
  const std::string state = read_text(window.dir() / "state.txt");
  // The canvas is the rectangle between the panels; it is black where nothing is drawn and
  // the graph's nodes and edges show in their colours; every pixel is opaque.
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  ASSERT_EQ(std::sscanf(dump_value(state, "canvas").c_str(), "%d %d %d %d", &x0, &y0, &x1, &y1), 4) << state;
  ASSERT_TRUE(x0 >= 0 && y0 >= 0 && x1 <= static_cast<int>(img.width) && y1 <= static_cast<int>(img.height) &&
              x1 - x0 > 100 && y1 - y0 > 100)
      << state;
  bool opaque = true;
  for (std::size_t i = 3; i < img.rgba.size(); i += 4) opaque = opaque && img.rgba[i] == 255;
  EXPECT_TRUE(opaque);
  std::size_t black = 0, drawn = 0;
  std::array<std::size_t, 4> quadrant{};
  const int cx = (x0 + x1) / 2, cy = (y0 + y1) / 2;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      const int v = img.sum(x, y);
      if (v < 24) ++black;
      if (v > 150) {
        ++drawn;
        ++quadrant[(y < cy ? 0 : 2) + (x < cx ? 0 : 1)];
      }
    }
  const std::size_t pixels = static_cast<std::size_t>(x1 - x0) * (y1 - y0);
  EXPECT_GT(black, pixels / 2) << "the background is not the canvas's black";
  EXPECT_GT(drawn, 200u) << "the graph is not drawn\n" << output;
  // The ring's centre stays empty; the graph spreads around it.
  for (std::size_t q : quadrant) EXPECT_GT(q, 20u) << "a quarter of the canvas shows none of the ring";
  // The panels frame the canvas: the pixels left of it are not the canvas's picture.
  EXPECT_GT(x0, 300) << "the controls panel is missing";

  EXPECT_NE(state.find("Snapshot"), std::string::npos) << state;
  EXPECT_NE(state.find("ring"), std::string::npos) << "the dump does not name the open layout\n" << state;
  EXPECT_NE(output.find("screenshot saved to"), std::string::npos) << output;
}

TEST(Window, WithoutADisplayItEndsWithTheStartFailure) {
  testkit::TempDir dir{"zorva-app-nodisplay"};
  const auto run = testkit::run_process(
      {"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", ZORVA_PROGRAM},
      // Without the desktop programs the start-up dialog's text goes to the error stream.
      {"PATH=" + path_without_desktop_programs(), "XDG_STATE_HOME=" + (dir.path() / "state").string(),
       "XDG_DATA_HOME=" + (dir.path() / "data").string()});
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  EXPECT_NE(run.err.find("Zorva could not open its window"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("If this keeps happening, please send the log from " +
                         (dir.path() / "state" / "zorva" / "zorva.log").string() + " to Tovrimen."),
            std::string::npos)
      << run.err;
}

// Threads the system refuses. With none at all the GPU cannot start, and the window ends
// with the GPU failure dialog, which says that the limit on threads is why. Without the
// packet builder's and the label reader's threads the window says so and does their work
// itself: it still draws the graph, and ends normally.
TEST(Window, RefusedThreadsEndTheStartSayingWhyOrLeaveTheWindowDrawing) {
  if (const std::string why = missing_tools(false); !why.empty()) FAIL() << why;
  {
    WindowRun window("no-threads");
    WindowOptions how(Capture::AfterASecond);
    // A stack limit past what memory holds refuses every thread started with the default
    // stack, the GPU driver's too.
    window.launch({"sh", "-c", "ulimit -s 67108864 && exec \"$0\" \"$@\"", ZORVA_PROGRAM,
                   ring_bundle(window.dir()).string()},
                  how);
    EXPECT_EQ(window.run.status, 1) << window.log;
    EXPECT_NE(window.log.find("Zorva could not start the GPU"), std::string::npos) << window.log;
    EXPECT_NE(window.log.find("could not start a thread (GPU driver): "), std::string::npos) << window.log;
    EXPECT_NE(window.log.find("(ulimit -u, ulimit -v)"), std::string::npos) << window.log;
  }
  WindowRun window("no-workers");
  WindowOptions how(Capture::AfterASecond);
  how.env = {"ZORVA_TEST_REFUSE_THREADS=packet-builder,label-reader"};
  window.launch({ZORVA_PROGRAM, ring_bundle(window.dir()).string()}, how);
  ASSERT_EQ(window.run.status, 0) << window.log;
  EXPECT_NE(window.log.find("could not start a thread (packet-builder): "), std::string::npos) << window.log;
  const Image img = window.shot();
  const std::string state = read_text(window.dir() / "state.txt");
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  ASSERT_EQ(std::sscanf(dump_value(state, "canvas").c_str(), "%d %d %d %d", &x0, &y0, &x1, &y1), 4) << state;
  ASSERT_TRUE(x1 <= static_cast<int>(img.width) && y1 <= static_cast<int>(img.height)) << state;
  int drawn = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) drawn += img.sum(x, y) > 150;
  EXPECT_GT(drawn, 200) << "the graph is not drawn\n" << window.log;
}

// A failure injected into the running window. On a job thread it leaves a report and a log
// line, the job fails with an error notice, and the window goes on to its capture and ends
// normally; on the main thread the crash dialog follows and the window ends with 101.
TEST(Window, AnInjectedFailureWritesAReportAndEndsAsItsThreadDecides) {
  if (const std::string why = missing_tools(false); !why.empty()) FAIL() << why;
  const struct {
    const char* where;
    int status;
    const char* thread;
    const char* message;
  } cases[] = {{"worker", 0, "job-panic test", "injected failure"},
               {"main", 101, "main", "injected failure"},
               {"toolkit", 101, "main", "signal 6 (Aborted)"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where);
    WindowRun window("panic");
    const fs::path& dir = window.dir();
    const fs::path bundle = ring_bundle(dir);
    // A stand-in for the dialog program that answers "Quit" and records what it was asked.
    const fs::path bin = dir / "bin";
    fs::create_directories(bin);
    std::ofstream(bin / "zenity") << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.args\"\necho Quit\nexit 1\n";
    fs::permissions(bin / "zenity", fs::perms::owner_all);
    const fs::path shot = dir / "shot.png", dump = dir / "state.txt";
    WindowOptions how(Capture::AfterASecond);
    how.env = {"ZORVA_TEST_PANIC=" + std::string(c.where), path_first(bin)};
    window.launch({ZORVA_PROGRAM, bundle.string()}, how);
    const std::string& output = window.log;
    EXPECT_EQ(window.run.status, c.status) << output;

    const fs::path logs = dir / "state" / "zorva";
    std::vector<fs::path> reports;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(logs, ec))
      if (e.path().filename().string().rfind("crash-", 0) == 0) reports.push_back(e.path());
    ASSERT_EQ(reports.size(), 1u) << output;
    const std::string report = read_text(reports[0]);
    EXPECT_NE(report.find(std::string("Panic on thread '") + c.thread + "': " + c.message + "\n"), std::string::npos)
        << report;
    EXPECT_NE(report.find("\nGPU: {"), std::string::npos) << "the report carries the diagnostics\n" << report;
    EXPECT_NE(read_text(logs / "zorva.log")
                  .find(std::string("panic on thread '") + c.thread + "': " + c.message + " at unknown:0; report: " +
                        reports[0].string()),
              std::string::npos);
    if (c.status == 0) {
      EXPECT_FALSE(fs::exists(bin / "zenity.args")) << "no dialog for a job thread";
      EXPECT_TRUE(fs::exists(shot)) << "the window went on to its capture";
      EXPECT_NE(read_text(dump).find("error notice: panic test: stopped: an internal error stopped the work"),
                std::string::npos)
          << read_text(dump);
    } else {
      const std::string asked = read_text(bin / "zenity.args");
      EXPECT_NE(asked.find("--title=Zorva quit unexpectedly\n"), std::string::npos) << asked;
      EXPECT_NE(asked.find(std::string("--text=") + c.message + "\n\nA report was saved to " + reports[0].string()),
                std::string::npos)
          << asked;
      EXPECT_FALSE(fs::exists(shot));
    }
  }
}

// A driver's settle question is answered only once the window has taken everything sent
// before it: keys typed at full speed are all in the field when the answer comes, with no
// wait for the text itself; a window that draws nothing while idle is woken by the question;
// and a held button, which makes the window draw frame after frame, still gets an answer.
TEST(Window, ASettleAnswerComesOnlyOnceEveryInputBeforeItWasTaken) {
  if (const std::string why = missing_tools(); !why.empty()) FAIL() << why;
  WindowRun window("settle");
  static constexpr const char* kSteps = R"SH(
wait_for "^at search: " || fail
focus_window
click_at "at search"
wait_for "^text field: " || fail
for word in quick brown fox jumps over the lazy dog; do
  xdotool type --delay 0 "$word "
  settle; keep "typed-$word"
done
set -- $(value canvas)
xdotool mousemove --sync $(( ($1 + $3) / 2 )) $(( ($2 + $4) / 2 )) mousedown 1
settle; keep held
xdotool mouseup 1
settle; keep released
kill $pid; wait $pid
exit 0
)SH";
  ASSERT_NO_FATAL_FAILURE(window.drive(ZORVA_PROGRAM, ring_bundle(window.dir()), kSteps, Capture::None));
  std::string typed;
  for (const char* word : {"quick", "brown", "fox", "jumps", "over", "the", "lazy", "dog"}) {
    typed += std::string(word) + " ";
    EXPECT_EQ(dump_value(window.step(std::string("typed-") + word), "text field"), typed) << word;
  }
  EXPECT_NE(dump_value(window.step("held"), "settled"), dump_value(window.step("released"), "settled"));
}

// The guided tour in the real window: a first start with nothing to open offers it, "Take the
// tour" opens the Social Media sample (a small stand-in carrying the accounts, times and
// analyses the steps use, shipped beside a copy of the program), and the tour is walked to
// its end: "Show me" on every task ticks it, Return or the card's button moves on, and Finish
// on the last step records the tour as done.
TEST(Window, TheTourIsOfferedAndWalkedThroughItsSeventeenSteps) {
  if (const std::string why = missing_tools(); !why.empty()) FAIL() << why;
  WindowRun window("tour");
  const fs::path program = program_with_sample(window.dir(), ZORVA_PROGRAM, ZORVA_GRAPH_PROGRAM);
  ASSERT_FALSE(HasFailure());
  // The steps with a task, which "Show me" does.
  static constexpr const char* kSteps = R"SH(
TASKS=" 1 7 8 9 10 12 13 14 "
# A task's script can take a while on a loaded machine.
TRY=600
focus_window
wait_for "^widget Take the tour: " || fail
keep offer
settle
click_at "widget Take the tour"
# The stand-in's view colours by its communities: a script colours it by in-degree first, so
# that the colour step's task is open when it comes.
wait_for "^tour step: 0\$" || fail
printf '%s\n' "$D/colour.zorva-script" > "$D/drop.txt"
wait_for "InDegree" || fail
for n in 0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16; do
  wait_for "^tour step: $n\$" || fail
  settle
  case "$TASKS" in
    *" $n "*)
      wait_for "^widget Show me: " || fail
      retry "^tour done:.* $n\( \|\$\)" click_at "widget Show me" || fail;;
  esac
  keep tour-$n
  # Return moves on while no field holds the keyboard (the first chapter's plain steps); the
  # card's own button everywhere else (the Render workspace may hold a field's focus). A press
  # the window settled after without moving on is sent again.
  next="^tour step: $((n + 1))\$"
  case "$n" in
    2|3|4|5|6) retry "$next" key Return || fail;;
    0) retry "$next" press_last "widget Start" || fail;;
    16) retry "^tour: inactive" press_last "widget Finish" || fail;;
    *) retry "$next" press_last "widget Next" || fail;;
  esac
done
wait_for "^tour: inactive" || fail
wait_for "^tour finished: yes" || fail
keep end
touch "$D/when"
wait $pid
)SH";
  std::ofstream(window.dir() / "colour.zorva-script") << "color in-degree\n";
  ASSERT_NO_FATAL_FAILURE(window.drive(program.c_str(), {}, kSteps));
  // Each task was open when its step was entered and done by its script; no script failed.
  const std::string end = window.step("end");
  EXPECT_EQ(end.find("error notice"), std::string::npos) << end;
  EXPECT_NE(window.step("tour-14").find("workspace: render"), std::string::npos);
  EXPECT_NE(window.step("tour-15").find("workspace: workbench"), std::string::npos);
  EXPECT_NE(window.step("tour-16").find("tour done: 1 7 8 9 10 12 13 14\n"), std::string::npos);
  const std::string prefs = read_text(window.dir() / "data" / "zorva" / "prefs.json");
  EXPECT_NE(prefs.find("\"tour_done\": true"), std::string::npos) << prefs;
  EXPECT_NE(prefs.find("\"tour_offered\": true"), std::string::npos) << prefs;
}

// ---- agent access end to end ---------------------------------------------------------

namespace {

// The X id of the window's visible top-level window (env holds its DISPLAY), as xdotool
// finds it for a user's keys or a window manager's close; empty, and a failure, if none.
std::string visible_window(pid_t pid, const std::vector<std::string>& env) {
  const auto found = testkit::run_process({"xdotool", "search", "--sync", "--onlyvisible", "--pid", std::to_string(pid)}, env);
  EXPECT_EQ(found.status, 0) << found.out << found.err;
  return found.status == 0 ? found.out.substr(0, found.out.find('\n')) : std::string();
}

std::string str(const json::Value& v, std::string_view key) {
  const json::Value* x = v.find(key);
  return x && x->is_string() ? x->as_string() : std::string();
}
const json::Value& member(const json::Value& v, std::string_view key) {
  static const json::Value kNull;
  const json::Value* x = v.is_object() ? v.find(key) : nullptr;
  return x ? *x : kNull;
}

// Ends a started process and waits for it; its output.
std::string stop(testkit::StartedProcess& p) {
  if (p.pid <= 0) return {};
  ::kill(p.pid, SIGTERM);
  const auto run = testkit::finish_process(p);
  p.pid = -1;
  return run.out + run.err;
}

// A real window on a virtual display of its own, with agent access on (the "desktop"
// profile) and its per-user folders inside `dir` (its runtime folder apart); the window and
// then the display end with it. The profile and its key live where the window looks for them, for this process too,
// until it ends: a later window of this process must not find them in a folder since removed.
class AgentWindow {
 public:
  explicit AgentWindow(fs::path dir) : dir_(std::move(dir)) {}
  ~AgentWindow() { finish(); }
  AgentWindow(const AgentWindow&) = delete;
  AgentWindow& operator=(const AgentWindow&) = delete;

  // The agent runtime folder, where the window's socket and record are: one of its own, which
  // leaves room for the socket's name wherever `dir` lies.
  const fs::path& runtime() const { return runtime_.path(); }

  // Starts the display and the window on `bundle` (with `extra` added to its environment);
  // the socket once agent access listens, or none (with the reason in `error`).
  std::optional<fs::path> start(const fs::path& bundle, const std::vector<std::string>& extra = {}) {
    env_.set("ZORVA_AGENT_DIR", (dir_ / "agent").string());
    env_.set("ZORVA_AGENT_RUNTIME_DIR", runtime().string());
    control::profiles::Profile profile = control::profiles::default_profile("desktop");
    profile.enabled = true;
    if (!control::profiles::save(profile)) return failed("the desktop profile was not saved");
    xvfb_ = testkit::start_process({"Xvfb", "-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp"});
    if (xvfb_.pid <= 0) return failed(xvfb_.error);
    char c = 0;
    while (::read(xvfb_.out_fd, &c, 1) == 1 && c != '\n') display_.push_back(c);
    if (display_.empty()) return failed("Xvfb named no display");
    std::vector<std::string> env = this->env();
    env.push_back("DISPLAY=:" + display_);
    env.insert(env.end(), extra.begin(), extra.end());
    app_ = testkit::start_process({ZORVA_PROGRAM, bundle.string()}, env);
    if (app_.pid <= 0) return failed(app_.error);
    for (int i = 0; i < 1200; ++i) {
      std::error_code ec;
      for (const auto& e : fs::directory_iterator(runtime(), ec)) {
        if (e.path().extension() == ".sock") return e.path();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return failed("no agent socket in " + runtime().string());
  }
  // An agent of the desktop profile, connected to the window, and the window's session.
  struct Agent {
    std::unique_ptr<app::testing::AgentClient> client;
    std::string session;
  };
  // Starts the window on `bundle` and connects an agent once its session is ready, or gives
  // nothing (with the reason in `error`).
  std::optional<Agent> start_agent(const fs::path& bundle) {
    const auto socket = start(bundle);
    if (!socket) return std::nullopt;
    auto key = credentials::read("desktop");
    if (!key) return failed("no key of the desktop profile");
    Agent agent{std::make_unique<app::testing::AgentClient>(*socket), {}};
    if (!agent.client->connected()) return failed("could not connect to " + socket->string());
    agent.client->hello(*key);
    agent.session = agent.client->ready_session();
    if (agent.session.empty()) return failed("the window's session never became ready");
    return agent;
  }
  // The environment of the window's user: another program given it finds the window.
  std::vector<std::string> env() const {
    std::vector<std::string> env = app_env(dir_);
    env.push_back("ZORVA_AGENT_DIR=" + (dir_ / "agent").string());
    env.push_back("ZORVA_AGENT_RUNTIME_DIR=" + runtime().string());
    return env;
  }
  // Waits for the window to end by itself (after a signal, say); its run.
  testkit::ProcessRun wait_for_exit() {
    testkit::ProcessRun run = testkit::finish_process(app_);
    app_.pid = -1;
    return run;
  }
  pid_t pid() const { return app_.pid; }
  std::string display() const { return ":" + display_; }
  // Kills the display under the running window.
  bool kill_display() { return xvfb_.pid > 0 && ::kill(xvfb_.pid, SIGKILL) == 0; }
  // Ends the window, then the display; what the window wrote.
  std::string finish() {
    std::string out = stop(app_);
    stop(xvfb_);
    return out;
  }
  std::string error;

 private:
  std::nullopt_t failed(std::string why) {
    error = std::move(why);
    return std::nullopt;
  }
  fs::path dir_;
  testkit::TempDir runtime_{"zorva-agent-run", testkit::kForSockets};
  testkit::EnvGuard env_;
  std::string display_;
  testkit::StartedProcess xvfb_, app_;
};

}  // namespace

// Ended from outside, by SIGTERM or SIGINT or by its X window being destroyed, a window
// with agent access on closes as Quit does: status 0, no socket or discovery record left
// behind, and the session log closed with its last line; also while a job is stuck where
// its cancel flag cannot reach it, which the window leaves to end with the process. A display that goes away under
// it ends it with status 1, also without leftovers, and says so in its log.
TEST(Window, SignalsAndALostWindowCloseAsQuitDoes) {
  if (!on_path("Xvfb") || !on_path("xdotool")) GTEST_SKIP() << "needs Xvfb and xdotool";
  struct Case {
    const char* how;
    int signal;  // 0: destroy the X window, -1: kill the display
    int status;
    const char* said;
    bool stuck = false;  // while a job is blocked in a read that never returns
  };
  for (const Case c : {Case{"SIGTERM", SIGTERM, 0, "received; closing"}, Case{"SIGINT", SIGINT, 0, "received; closing"},
                       Case{"windowclose", 0, 0, "destroyed from outside; closing"},
                       Case{"display killed", -1, 1, "the connection to the display was lost; closing"},
                       Case{"SIGTERM, a job stuck", SIGTERM, 0, "did not stop within", true},
                       Case{"windowclose, a job stuck", 0, 0, "did not stop within", true}}) {
    SCOPED_TRACE(c.how);
    testkit::TempDir dir{"zorva-app-ended"};
    AgentWindow window(dir.path());
    std::vector<std::string> extra;
    if (c.stuck) extra.push_back("ZORVA_TEST_PANIC=stuck");
    const auto socket = window.start(ring_bundle(dir.path()), extra);
    ASSERT_TRUE(socket) << window.error;
    // The record is written just after the socket is bound.
    const fs::path records = window.runtime() / "instances";
    std::size_t listed = 0;
    for (int i = 0; i < 600 && listed == 0; ++i) {
      std::error_code ec;
      for (const auto& e : fs::directory_iterator(records, ec)) listed += e.path().extension() == ".json";
      if (listed == 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_EQ(listed, 1u);
    if (c.signal > 0) {
      ASSERT_EQ(::kill(window.pid(), c.signal), 0);
    } else if (c.signal < 0) {
      ASSERT_TRUE(window.kill_display());
    } else {
      std::vector<std::string> env = window.env();
      env.push_back("DISPLAY=" + window.display());
      const std::string id = visible_window(window.pid(), env);
      ASSERT_FALSE(id.empty());
      const auto closed = testkit::run_process({"xdotool", "windowclose", id}, env);
      ASSERT_EQ(closed.status, 0) << closed.out << closed.err;
    }
    const testkit::ProcessRun run = window.wait_for_exit();
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    EXPECT_EQ(run.err.find("BadWindow"), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(*socket));
    for (const auto& e : fs::directory_iterator(records)) ADD_FAILURE() << "left behind: " << e.path();
    const std::string log = read_text(dir.path() / "state" / "zorva" / "zorva.log");
    EXPECT_NE(log.find(c.said), std::string::npos) << log;
    EXPECT_EQ(log.find("X error"), std::string::npos) << log;
  }
}

// A real window with agent access on, and an agent on its socket: it reads the session,
// edits the view, undoes the edit and gets a rendered preview as a PNG.
TEST(Window, AnAgentReadsEditsUndoesAndPreviews) {
  if (!on_path("Xvfb")) FAIL() << "Xvfb is not installed (package xvfb)";
  testkit::TempDir dir{"zorva-app-agent"};
  AgentWindow window(dir.path());
  const fs::path bundle = ring_bundle(dir.path());
  const auto socket = window.start(bundle);
  ASSERT_TRUE(socket) << window.error;
  std::string output;
  auto finish = [&] { output += window.finish(); };
  auto key = credentials::read("desktop");
  ASSERT_TRUE(key);
  app::testing::AgentClient agent(*socket);
  ASSERT_TRUE(agent.connected());
  auto hello = agent.hello(*key);
  EXPECT_TRUE(member(hello, "ok").is_bool() && member(hello, "ok").as_bool()) << json::to_text(hello);

  const std::string session = agent.ready_session();
  ASSERT_FALSE(session.empty());

  auto inspect = agent.call("zorva_inspect", json::Value::object({{"session_id", session}}));
  ASSERT_TRUE(member(inspect, "ok").as_bool()) << json::to_text(inspect);
  EXPECT_EQ(str(member(member(member(inspect, "data"), "state"), "layout"), "slot"), "ring") << json::to_text(inspect);
  const std::uint64_t rev = member(inspect, "view_revision").as_u64();

  auto edit = agent.call("zorva_view_apply",
                         json::Value::object({{"session_id", session},
                                              {"operation_id", "edit-1"},
                                              {"expected_view_revision", rev},
                                              {"label", "ice palette"},
                                              {"patch", json::Value::object({{"color", json::Value::object({{"palette", "ice"}, {"node_color", "#ff8800"}})}})}}));
  ASSERT_TRUE(member(edit, "ok").as_bool()) << json::to_text(edit);
  const auto& edit_data = member(edit, "data");
  EXPECT_EQ(member(edit_data, "view_revision").as_u64(), rev + 1) << json::to_text(edit);
  EXPECT_TRUE(member(edit_data, "undoable").as_bool()) << json::to_text(edit);
  EXPECT_FALSE(member(edit_data, "diff").as_array().empty()) << json::to_text(edit);

  auto undo = agent.call("zorva_view_undo", json::Value::object({{"session_id", session},
                                                                 {"operation_id", "undo-1"},
                                                                 {"transaction_id", str(edit_data, "transaction_id")},
                                                                 {"expected_view_revision", rev + 1}}));
  ASSERT_TRUE(member(undo, "ok").as_bool()) << json::to_text(undo);
  const std::uint64_t now_rev = member(undo, "view_revision").as_u64();
  EXPECT_EQ(now_rev, rev + 2);

  // A preview of a revision at a longest side: the artifact read back with its image.
  auto take_preview = [&](std::uint64_t revision, std::uint32_t side) {
    auto preview = agent.call("zorva_view_preview", json::Value::object({{"session_id", session},
                                                                        {"view_revision", revision},
                                                                        {"max_side_px", side}}));
    EXPECT_TRUE(member(preview, "ok").as_bool()) << json::to_text(preview);
    const std::string job = str(member(preview, "data"), "job_id");
    json::Value done;
    for (int i = 0; i < 60; ++i) {
      auto jobs = agent.call("zorva_jobs", json::Value::object({{"session_id", session},
                                                               {"job_ids", json::Value::array({job})},
                                                               {"wait_ms", 1000}}));
      const auto& list = member(member(jobs, "data"), "jobs");
      if (list.is_array() && !list.as_array().empty()) {
        const std::string state = str(list.as_array()[0], "state");
        if (state == "completed" || state == "failed" || state == "cancelled") {
          done = list.as_array()[0];
          break;
        }
      }
    }
    EXPECT_EQ(str(done, "state"), "completed") << json::to_text(done);
    const auto& artifacts = member(done, "artifacts");
    if (!artifacts.is_array() || artifacts.as_array().empty()) return json::Value();
    auto image = agent.call("zorva_artifact_read", json::Value::object({{"session_id", session},
                                                                       {"artifact_id", artifacts.as_array()[0]},
                                                                       {"representation", "image"}}));
    EXPECT_TRUE(member(image, "ok").as_bool()) << json::to_text(image);
    return image;
  };
  auto image = take_preview(now_rev, 320);
  ASSERT_TRUE(member(image, "ok").as_bool());
  const auto& art = member(member(image, "data"), "artifact");
  // The longer side is the asked 320; the other follows the canvas (panels take room).
  EXPECT_EQ(member(art, "width").as_u64(), 320u);
  const std::uint64_t preview_height = member(art, "height").as_u64();
  EXPECT_TRUE(preview_height > 0 && preview_height <= 320u) << preview_height;
  // The whole ring is in view.
  EXPECT_EQ(member(member(art, "provenance"), "nodes_drawn").as_u64(), 60u) << json::to_text(art);
  auto png = base64::decode(str(member(image, "data"), "image_base64"));
  ASSERT_TRUE(png);
  const fs::path file = dir.path() / "preview.png";
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(png->data()), png->size());

  // Framing a node, then saving the view under a name (the window writes the file).
  auto framed = agent.call("zorva_view_frame", json::Value::object({{"session_id", session},
                                                                   {"operation_id", "frame-1"},
                                                                   {"expected_view_revision", rev + 2},
                                                                   {"target", json::Value::object({{"kind", "node"}, {"id", "15"}})}}));
  ASSERT_TRUE(member(framed, "ok").as_bool()) << json::to_text(framed);
  EXPECT_TRUE(member(member(framed, "data"), "undoable").as_bool()) << json::to_text(framed);
  const std::uint64_t framed_rev = member(framed, "view_revision").as_u64();
  EXPECT_EQ(framed_rev, rev + 3);
  auto saved = agent.call("zorva_view_save", json::Value::object({{"session_id", session},
                                                                 {"operation_id", "save-1"},
                                                                 {"view_revision", framed_rev},
                                                                 {"name", "agent-view"}}));
  ASSERT_TRUE(member(saved, "ok").as_bool()) << json::to_text(saved);
  EXPECT_EQ(str(member(saved, "data"), "path"), "views/agent-view.json");
  EXPECT_TRUE(fs::exists(bundle / "views" / "agent-view.json"));
  // Refusals reach the agent as their records: a name taken, an edit undone already.
  auto again = agent.call("zorva_view_save", json::Value::object({{"session_id", session},
                                                                 {"operation_id", "save-2"},
                                                                 {"view_revision", framed_rev},
                                                                 {"name", "agent-view"}}));
  const auto& taken = member(again, "error");
  EXPECT_EQ(str(taken, "code"), "OUTPUT_EXISTS") << json::to_text(again);
  EXPECT_EQ(str(taken, "message"), "a saved view `agent-view` exists");
  EXPECT_EQ(str(member(taken, "details"), "fingerprint"), str(member(saved, "data"), "fingerprint"));
  auto undone_again = agent.call("zorva_view_undo", json::Value::object({{"session_id", session},
                                                                         {"operation_id", "undo-2"},
                                                                         {"transaction_id", str(edit_data, "transaction_id")},
                                                                         {"expected_view_revision", framed_rev}}));
  EXPECT_EQ(str(member(undone_again, "error"), "message"), "already undone") << json::to_text(undone_again);
  EXPECT_EQ(str(member(undone_again, "error"), "field_path"), "transaction_id");

  // A preview of the framed close-up at a smaller size than the canvas: its camera has the
  // canvas's centre and a zoom scaled by the picture's size, and its packet is built for that
  // camera (what lies outside the framed part of the ring is not drawn).
  const auto& camera = member(member(framed, "data"), "camera");
  const auto& canvas_px = member(camera, "canvas_px").as_array();
  const double canvas_w = canvas_px.at(0).number_as_f64(), canvas_h = canvas_px.at(1).number_as_f64();
  const double s = 200.0 / std::max(canvas_w, canvas_h);
  auto close_up = take_preview(framed_rev, 200);
  ASSERT_TRUE(member(close_up, "ok").as_bool());
  const auto& close_art = member(member(close_up, "data"), "artifact");
  const auto& drawn_for = member(close_art, "provenance");
  EXPECT_EQ(member(drawn_for, "view_revision").as_u64(), framed_rev);
  const auto& pixels = member(drawn_for, "pixels").as_array();
  EXPECT_EQ(pixels.at(0).as_u64(), static_cast<std::uint64_t>(std::round(canvas_w * s))) << json::to_text(drawn_for);
  EXPECT_EQ(pixels.at(1).as_u64(), static_cast<std::uint64_t>(std::round(canvas_h * s))) << json::to_text(drawn_for);
  const auto& pic_camera = member(drawn_for, "camera");
  EXPECT_EQ(json::to_text(member(pic_camera, "center")), json::to_text(member(camera, "center")));
  const double canvas_zoom = member(camera, "zoom").number_as_f64();
  EXPECT_NEAR(member(pic_camera, "zoom").number_as_f64(), canvas_zoom * s, canvas_zoom * s * 1e-9) << json::to_text(drawn_for);
  // The same part of the layout as the canvas, within a picture pixel.
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_NEAR(member(pic_camera, "visible").as_array().at(i).number_as_f64(), member(camera, "visible").as_array().at(i).number_as_f64(),
                1.0 / (canvas_zoom * s))
        << json::to_text(drawn_for);
  }
  // The style in the workbench's style form: the agents' record without its mapped size range.
  const auto& drawn_style = member(drawn_for, "style");
  ASSERT_TRUE(drawn_style.is_object()) << json::to_text(drawn_for);
  EXPECT_TRUE(drawn_style.find("legend") && drawn_style.find("node_px")) << json::to_text(drawn_style);
  EXPECT_FALSE(drawn_style.find("size_px")) << json::to_text(drawn_style);
  const std::uint64_t close_nodes = member(drawn_for, "nodes_drawn").as_u64();
  EXPECT_GT(close_nodes, 0u) << json::to_text(drawn_for);
  EXPECT_LT(close_nodes, 60u) << json::to_text(drawn_for);
  auto close_png = base64::decode(str(member(close_up, "data"), "image_base64"));
  ASSERT_TRUE(close_png);
  const fs::path close_file = dir.path() / "close-up.png";
  std::ofstream(close_file, std::ios::binary).write(reinterpret_cast<const char*>(close_png->data()), close_png->size());

  // An analysis runs as a job and is published to the window.
  auto scope = agent.call("zorva_scope_create", json::Value::object({{"session_id", session},
                                                                    {"source", json::Value::object({{"kind", "all"}})},
                                                                    {"edges", json::Value::object({{"kind", "all"}})}}));
  ASSERT_TRUE(member(scope, "ok").as_bool()) << json::to_text(scope);
  auto run = agent.call("zorva_analysis_run", json::Value::object({{"session_id", session},
                                                                  {"operation_id", "run-1"},
                                                                  {"analysis", "degree"},
                                                                  {"scope_id", str(member(scope, "data"), "scope_id")},
                                                                  {"result_name", "agent-degree"}}));
  ASSERT_TRUE(member(run, "ok").as_bool()) << json::to_text(run);
  std::string run_state;
  json::Value last_jobs;
  for (int i = 0; i < 120 && run_state != "completed" && run_state != "failed"; ++i) {
    last_jobs = agent.call("zorva_jobs", json::Value::object({{"session_id", session},
                                                             {"job_ids", json::Value::array({str(member(run, "data"), "job_id")})},
                                                             {"wait_ms", 1000}}));
    run_state = str(member(member(last_jobs, "data"), "jobs").as_array().at(0), "state");
  }
  ASSERT_EQ(run_state, "completed") << json::to_text(last_jobs);
  auto after_run = agent.call("zorva_sessions", json::Value::object({{"session_id", session}}));
  EXPECT_EQ(member(member(member(after_run, "data"), "sessions").as_array().at(0), "catalog_revision").as_u64(), 2u)
      << json::to_text(after_run);
  EXPECT_TRUE(member(member(member(after_run, "data"), "sessions").as_array().at(0), "writer").as_bool());
  finish();
  EXPECT_EQ(output.find("Validation Error"), std::string::npos) << output;
  const Image img = read_png(file);
  ASSERT_EQ(img.width, 320u);
  ASSERT_EQ(img.height, preview_height);
  std::size_t drawn = 0;
  for (std::size_t i = 0; i < img.rgba.size(); i += 4) {
    if (img.rgba[i] + img.rgba[i + 1] + img.rgba[i + 2] > 150) ++drawn;
  }
  EXPECT_GT(drawn, 50u) << "the preview shows none of the ring";
  // The framed node is drawn where the camera looks: the middle of the close-up.
  const Image close = read_png(close_file);
  std::size_t close_drawn = 0;
  double sx = 0, sy = 0;
  for (std::size_t i = 0; i < close.rgba.size(); i += 4) {
    if (close.rgba[i] + close.rgba[i + 1] + close.rgba[i + 2] > 150) {
      ++close_drawn;
      sx += static_cast<double>(i / 4 % close.width);
      sy += static_cast<double>(i / 4 / close.width);
    }
  }
  ASSERT_GT(close_drawn, 0u) << "the close-up shows none of the framed nodes";
  // Drawn with the canvas's density boost: a node alone in a view is drawn 3.5 times its
  // base size (without the boost it covers about 16 pixels here).
  EXPECT_GT(close_drawn, 80u);
  EXPECT_NEAR(sx / close_drawn, close.width / 2.0, 3.0);
  EXPECT_NEAR(sy / close_drawn, close.height / 2.0, 3.0);
  if (const char* keep = std::getenv("ZORVA_TEST_KEEP")) {
    fs::copy_file(file, fs::path(keep) / "preview.png", fs::copy_options::overwrite_existing);
    fs::copy_file(close_file, fs::path(keep) / "close-up.png", fs::copy_options::overwrite_existing);
  }
}

// A real window, and edits whose effect a job of the window lands: a path focus (the path
// search) and another layout (its load) are answered with what they changed, the revision
// they produced, and as undoable; nothing of them arrives afterwards. A bundle whose views
// folder is a link: saving a view and running an analysis say so, not retryable.
TEST(Window, AnAgentSeesTheEffectOfWhatTheWindowsJobsLand) {
  if (!on_path("Xvfb")) FAIL() << "Xvfb is not installed (package xvfb)";
  testkit::TempDir dir{"zorva-app-landing"};
  AgentWindow window(dir.path());
  const fs::path bundle = ring_bundle(dir.path());
  {
    auto ds = store::dataset::open(bundle);
    ASSERT_TRUE(ds) << ds.error().text();
    std::vector<std::array<float, 2>> line;
    for (std::uint32_t i = 0; i < 60; ++i) line.push_back({static_cast<float>(10 * i), static_cast<float>(i % 2)});
    auto slot = layout::slot::from_positions(*ds, std::move(line), "line", "test");
    ASSERT_TRUE(slot) << slot.error().text();
    ASSERT_TRUE(layout::slot::save(*ds, *slot));
  }
  auto connected = window.start_agent(bundle);
  ASSERT_TRUE(connected) << window.error;
  app::testing::AgentClient& agent = *connected->client;
  const std::string session = connected->session;
  auto revision = [&] {
    return member(agent.call("zorva_inspect", json::Value::object({{"session_id", session}})), "view_revision").as_u64();
  };
  auto layouts = agent.call("zorva_inspect", json::Value::object({{"session_id", session},
                                                                  {"sections", json::Value::array({"layouts"})}}));
  json::Value other;
  for (const auto& l : member(member(layouts, "data"), "layouts").as_array()) {
    if (!member(l, "shown").as_bool()) other = l;
  }
  ASSERT_TRUE(other.is_object()) << json::to_text(layouts);
  const struct {
    const char* name;
    json::Value patch;
    std::string line;
  } cases[] = {
      {"a path", json::Value::object({{"focus", json::Value::object({{"kind", "path"}, {"from", "0"}, {"to", "30"}})}}),
       "path 0 30"},
      {"another layout", json::Value::object({{"layout_id", str(other, "layout_id")}}), "layout " + str(other, "slot")},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint64_t rev = revision();
    auto edit = agent.call("zorva_view_apply", json::Value::object({{"session_id", session},
                                                                    {"operation_id", "land-" + std::to_string(++n)},
                                                                    {"expected_view_revision", rev},
                                                                    {"patch", c.patch}}));
    ASSERT_TRUE(member(edit, "ok").as_bool()) << json::to_text(edit);
    const auto& data = member(edit, "data");
    const auto& diff = member(data, "diff").as_array();
    EXPECT_NE(std::find(diff.begin(), diff.end(), json::Value(c.line)), diff.end()) << json::to_text(edit);
    EXPECT_EQ(member(data, "view_revision").as_u64(), rev + 1) << json::to_text(edit);
    EXPECT_TRUE(member(data, "undoable").as_bool()) << json::to_text(edit);
    EXPECT_FALSE(edit.find("warnings")) << json::to_text(edit);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_EQ(revision(), rev + 1);
    auto undo = agent.call("zorva_view_undo", json::Value::object({{"session_id", session},
                                                                   {"operation_id", "unland-" + std::to_string(n)},
                                                                   {"transaction_id", str(data, "transaction_id")},
                                                                   {"expected_view_revision", rev + 1}}));
    ASSERT_TRUE(member(undo, "ok").as_bool()) << json::to_text(undo);
    EXPECT_EQ(member(member(undo, "data"), "view_revision").as_u64(), rev + 2) << json::to_text(undo);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_EQ(revision(), rev + 2);
  }

  fs::create_directories(dir.path() / "elsewhere");
  fs::remove_all(bundle / "views");
  fs::create_directory_symlink(dir.path() / "elsewhere", bundle / "views");
  const std::uint64_t rev = revision();
  auto saved = agent.call("zorva_view_save", json::Value::object({{"session_id", session},
                                                                 {"operation_id", "save-linked"},
                                                                 {"view_revision", rev},
                                                                 {"name", "v"}}));
  auto scope = agent.call("zorva_scope_create", json::Value::object({{"session_id", session},
                                                                    {"source", json::Value::object({{"kind", "all"}})},
                                                                    {"edges", json::Value::object({{"kind", "all"}})}}));
  auto run = agent.call("zorva_analysis_run", json::Value::object({{"session_id", session},
                                                                  {"operation_id", "run-linked"},
                                                                  {"analysis", "degree"},
                                                                  {"scope_id", str(member(scope, "data"), "scope_id")}}));
  // Nobody can write there until it is removed: the agent is told so, and what to do.
  auto planted_is_refused = [](const json::Value& refused, const std::string& says) {
    const auto& e = member(refused, "error");
    EXPECT_EQ(str(e, "code"), "WRITER_BUSY") << json::to_text(refused);
    EXPECT_TRUE(member(e, "retryable").as_bool()) << json::to_text(refused);
    EXPECT_NE(str(e, "message").find(says), std::string::npos) << json::to_text(refused);
    EXPECT_EQ(str(e, "recovery"), "Ask the user to remove what the message names (its owner or an administrator "
                                  "can); no one can write to this bundle until then.");
  };
  for (const json::Value* refused : {&saved, &run}) planted_is_refused(*refused, "views is a symbolic link inside the bundle");
  // A link planted where the bundle's writer lock belongs.
  fs::remove(bundle / "views");
  fs::create_directory(bundle / "views");
  const auto lock = store::dataset::lock_path(bundle);
  ASSERT_TRUE(lock) << lock.error().text();
  fs::create_symlink("/etc/passwd", *lock);
  auto locked = agent.call("zorva_analysis_run", json::Value::object({{"session_id", session},
                                                                     {"operation_id", "run-planted-lock"},
                                                                     {"analysis", "degree"},
                                                                     {"scope_id", str(member(scope, "data"), "scope_id")}}));
  planted_is_refused(locked, "is a symbolic link made by");
  fs::remove(*lock);
  const std::string output = window.finish();
  EXPECT_EQ(output.find("Validation Error"), std::string::npos) << output;
}

// The user's own keys on an agent's edit, in a real window: Ctrl-Z undoes the edit, and the
// agent's undo then says the user undid it; Ctrl-Y brings it back, and the agent's undo says
// the view came back to what the edit left after moving away.
TEST(Window, AnAgentsUndoRefusalNamesWhatTheUsersKeysDid) {
  if (!on_path("Xvfb") || !on_path("xdotool")) FAIL() << "needs Xvfb and xdotool";
  testkit::TempDir dir{"zorva-app-user-keys"};
  AgentWindow window(dir.path());
  auto connected = window.start_agent(ring_bundle(dir.path()));
  ASSERT_TRUE(connected) << window.error;
  app::testing::AgentClient& agent = *connected->client;
  const std::string session = connected->session;
  auto revision = [&] {
    return member(agent.call("zorva_inspect", json::Value::object({{"session_id", session}})), "view_revision").as_u64();
  };
  std::vector<std::string> env = window.env();
  env.push_back("DISPLAY=" + window.display());
  const std::string id = visible_window(window.pid(), env);
  ASSERT_FALSE(id.empty());
  // A key as the user presses it, over the canvas; then the revision it made.
  auto press = [&](const char* keys, std::uint64_t from) {
    const auto pressed = testkit::run_process(
        {"xdotool", "mousemove", "--window", id, "640", "400", "windowfocus", "--sync", id, "key", keys}, env);
    EXPECT_EQ(pressed.status, 0) << pressed.out << pressed.err;
    std::uint64_t now = from;
    for (int i = 0; i < 600 && now == from; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      now = revision();
    }
    return now;
  };
  const std::uint64_t rev = revision();
  auto edit = agent.call("zorva_view_apply", json::Value::object({{"session_id", session},
                                                                  {"operation_id", "bigger"},
                                                                  {"expected_view_revision", rev},
                                                                  {"patch", json::Value::object({{"node_px", 9.0}})}}));
  ASSERT_TRUE(member(edit, "ok").as_bool()) << json::to_text(edit);
  EXPECT_TRUE(member(member(edit, "data"), "undoable").as_bool()) << json::to_text(edit);
  const std::string txn = str(member(edit, "data"), "transaction_id");
  auto undo = [&](const char* op, std::uint64_t at) {
    return agent.call("zorva_view_undo", json::Value::object({{"session_id", session},
                                                              {"operation_id", op},
                                                              {"transaction_id", txn},
                                                              {"expected_view_revision", at}}));
  };
  const std::uint64_t undone = press("ctrl+z", rev + 1);
  ASSERT_GT(undone, rev + 1) << "the Ctrl-Z reached no undo";
  const json::Value refused = undo("after-ctrl-z", undone);
  EXPECT_EQ(str(member(refused, "error"), "message"), "already undone: the user undid it in the window")
      << json::to_text(refused);
  EXPECT_EQ(str(member(refused, "error"), "code"), "INVALID_ARGUMENT");
  const std::uint64_t redone = press("ctrl+y", undone);
  ASSERT_GT(redone, undone) << "the Ctrl-Y reached no redo";
  const json::Value stale = undo("after-ctrl-y", redone);
  EXPECT_EQ(str(member(stale, "error"), "code"), "STALE_REVISION") << json::to_text(stale);
  EXPECT_EQ(str(member(stale, "error"), "message"),
            "the view changed after this transaction and then came back to what it left; only an edit the view has "
            "not moved on from is undone");
}

namespace {

// The official MCP client, through zorva-mcp, against a real window: runs edits.mjs in
// `mode` with `args`, and expects every one of its checks to pass.
void run_edits_peer(AgentWindow& window, const std::string& mode, std::vector<std::string> args) {
  const fs::path peer = fs::path(ZORVA_SOURCE_DIR) / "zorva-mcp" / "tests" / "mcp-peer";
  if (!fs::exists(peer / "node_modules" / "@modelcontextprotocol" / "sdk" / "package.json"))
    FAIL() << "the MCP client peer is not installed (scripts/setup.sh --test-peers)";
  std::vector<std::string> argv = {"node", (peer / "edits.mjs").string(), ZORVA_MCP_PROGRAM, mode};
  argv.insert(argv.end(), args.begin(), args.end());
  const auto run = testkit::run_process(argv, window.env());
  const std::string output = window.finish();
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_NE(run.out.find(" checks, 0 failures\n"), std::string::npos) << run.out << run.err;
  EXPECT_EQ(output.find("Validation Error"), std::string::npos) << output;
}

}  // namespace

// Patches one of whose commands does not take once the window's jobs have run (a filter
// value, an operator or a boolean the filter refuses, a path that is not there) or at once
// (a layout that cannot be read) are refused, naming the command, and the view stays as it
// was (edits.mjs refused).
TEST(Window, AnMcpClientsEditThatDoesNotTakeIsRefusedNamingTheCommand) {
  if (!on_path("Xvfb")) FAIL() << "Xvfb is not installed (package xvfb)";
  testkit::TempDir dir{"zorva-app-refused"};
  // The ring and a node 60 that leads into it, which nothing leads to; a whole number and
  // a yes-or-no per node.
  using K = store::schema::PropType::Kind;
  testkit::TestGraph g;
  g.n = 61;
  for (std::uint32_t i = 0; i < 60; ++i) g.edges.push_back({i, (i + 1) % 60});
  g.edges.push_back({60, 0});
  testkit::TestNodeProp followers{"followers", store::schema::PropType::of(K::I64), {}};
  testkit::TestNodeProp suspended{"suspended", store::schema::PropType::of(K::Bool), {}};
  for (std::uint32_t i = 0; i < g.n; ++i) {
    followers.cells.push_back(store::props::PropValue::i64(i * 7));
    suspended.cells.push_back(store::props::PropValue::boolean(i % 3 == 0));
  }
  g.node_props = {std::move(followers), std::move(suspended)};
  const fs::path bundle = ring_bundle(dir.path(), g, {"broken", "ring"});
  AgentWindow window(dir.path());
  ASSERT_TRUE(window.start(bundle)) << window.error;
  run_edits_peer(window, "refused", {bundle.string()});
}

namespace {

// A chain of a million nodes on a grid, whose path from end to end takes a while to find.
fs::path chain_bundle(const fs::path& dir) {
  constexpr std::uint32_t kNodes = 1'000'000;
  testkit::TestGraph g;
  g.n = kNodes;
  for (std::uint32_t i = 0; i + 1 < kNodes; ++i) g.edges.push_back({i, i + 1});
  const fs::path bundle = dir / "chain.zorva";
  auto ds = testkit::build_graph(bundle, g);
  EXPECT_TRUE(ds);
  if (!ds) return bundle;
  std::vector<std::array<float, 2>> xy(kNodes);
  for (std::uint32_t i = 0; i < kNodes; ++i) xy[i] = {static_cast<float>(i % 1000), static_cast<float>(i / 1000)};
  auto slot = layout::slot::from_positions(*ds, std::move(xy), "grid", "test");
  if (!slot) {
    ADD_FAILURE() << slot.error().text();
    return bundle;
  }
  EXPECT_TRUE(layout::slot::save(*ds, *slot));
  return bundle;
}

}  // namespace

// On a chain of a million nodes, an edit's path search lands while a second client is
// answered, and a path search the user starts meanwhile neither holds the edit nor becomes
// part of it; a search the user types meanwhile is the user's own step, which undoing the
// edit keeps (edits.mjs meanwhile and typed). The edit's search is held at its start
// (ZORVA_TEST_HOLD) until what comes meanwhile has come. The million nodes are a test of
// scale: this runs in the Release lane.
TEST(WindowAtScale, AnMcpClientIsToldWhatItsEditDidAndWaitsForNothingElse) {
  if (!on_path("Xvfb")) FAIL() << "Xvfb is not installed (package xvfb)";
  if (!on_path("xdotool")) FAIL() << "xdotool is not installed (package xdotool)";
  testkit::TempDir dir{"zorva-app-meanwhile"};
  const fs::path chain = chain_bundle(dir.path());
  {
    SCOPED_TRACE("meanwhile");
    // The user's own search, dropped on the window as a script while the agent's lands.
    const fs::path script = dir.path() / "user.zorva-script";
    std::ofstream(script) << "path 1 999998\n";
    const fs::path drop = dir.path() / "drop.txt", hold = dir.path() / "hold";
    AgentWindow window(dir.path());
    ASSERT_TRUE(window.start(chain, {"ZORVA_TEST_DROP=" + drop.string(), "ZORVA_TEST_HOLD=" + hold.string()}))
        << window.error;
    run_edits_peer(window, "meanwhile", {hold.string(), drop.string(), script.string()});
  }
  {
    SCOPED_TRACE("typed");
    testkit::TempDir typed{"zorva-app-typed"};
    const fs::path bundle = typed.path() / "chain.zorva", hold = typed.path() / "hold";
    fs::copy(chain, bundle, fs::copy_options::recursive);
    AgentWindow window(typed.path());
    ASSERT_TRUE(window.start(bundle, {"ZORVA_TEST_HOLD=" + hold.string()})) << window.error;
    run_edits_peer(window, "typed", {hold.string(), window.display()});
  }
}

// The bundle a window with agent access shows changes under it: its arrays cut to nothing
// in place, or another dataset's files copied over it (cp -r other.zorva/. ring.zorva/). The
// agent's query, save and analysis are refused, saying why, nothing is written into the
// bundle, and the window runs on: no fault, no crash report.
TEST(Window, AnAgentOnABundleChangedUnderTheWindowIsRefusedAndTheWindowRunsOn) {
  if (!on_path("Xvfb")) FAIL() << "Xvfb is not installed (package xvfb)";
  struct Change {
    const char* label;
    std::function<std::string(const fs::path&)> change;  // what every refusal says
  };
  const Change changes[] = {
      {"arrays cut to nothing",
       [](const fs::path& b) {
         std::vector<fs::path> files;
         for (const char* folder : {"topology", "ids"})
           for (const auto& e : fs::directory_iterator(b / folder))
             if (e.path().extension() == ".u32" || std::string_view(folder) == "ids") files.push_back(e.path());
         std::sort(files.begin(), files.end());
         for (const auto& f : files) fs::resize_file(f, 0);
         return " changed on disk since the bundle was opened (0 bytes now, ";
       }},
      {"another dataset copied over it",
       [](const fs::path& b) {
         const fs::path other = b.parent_path() / "other.zorva";
         testkit::TestGraph g;
         g.n = 7;
         for (std::uint32_t i = 0; i < g.n; ++i) g.edges.push_back({i, (i + 3) % g.n});
         EXPECT_TRUE(testkit::build_graph(other, g));
         testkit::copy_into(other, b);
         return b.string() + " is no longer the bundle that was opened";
       }},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.label);
    testkit::TempDir dir{"zorva-app-changed"};
    AgentWindow window(dir.path());
    const fs::path bundle = ring_bundle(dir.path());
    auto connected = window.start_agent(bundle);
    ASSERT_TRUE(connected) << window.error;
    app::testing::AgentClient& agent = *connected->client;
    const std::string session = connected->session;
    auto scope = agent.call("zorva_scope_create", json::Value::object({{"session_id", session},
                                                                      {"source", json::Value::object({{"kind", "all"}})},
                                                                      {"edges", json::Value::object({{"kind", "all"}})}}));
    ASSERT_TRUE(member(scope, "ok").as_bool()) << json::to_text(scope);
    const std::string scope_id = str(member(scope, "data"), "scope_id");
    const std::uint64_t rev = member(agent.call("zorva_inspect", json::Value::object({{"session_id", session}})),
                                     "view_revision")
                                  .as_u64();

    const std::string reason = c.change(bundle);
    auto neighbours = agent.call(
        "zorva_query", json::Value::object({{"session_id", session},
                                           {"scope_id", scope_id},
                                           {"query", json::Value::object({{"kind", "neighbors"}, {"id", "3"}, {"direction", "out"}})}}));
    EXPECT_NE(str(member(neighbours, "error"), "message").find(reason), std::string::npos) << json::to_text(neighbours);
    auto saved = agent.call("zorva_view_save", json::Value::object({{"session_id", session},
                                                                   {"operation_id", "save-1"},
                                                                   {"view_revision", rev},
                                                                   {"name", "after_change"}}));
    EXPECT_FALSE(member(saved, "ok").as_bool()) << json::to_text(saved);
    EXPECT_FALSE(fs::exists(bundle / "views" / "after_change.json"));
    auto run = agent.call("zorva_analysis_run", json::Value::object({{"session_id", session},
                                                                    {"operation_id", "run-1"},
                                                                    {"analysis", "degree"},
                                                                    {"scope_id", scope_id}}));
    // Refused at once when the run's writer hold is taken for the request, else its job fails.
    json::Value done = run;
    if (member(run, "ok").as_bool()) {
      const std::string job = str(member(run, "data"), "job_id");
      done = json::Value();
      for (int i = 0; i < 60 && done.is_null(); ++i) {
        auto jobs = agent.call("zorva_jobs", json::Value::object({{"session_id", session},
                                                                 {"job_ids", json::Value::array({job})},
                                                                 {"wait_ms", 1000}}));
        const auto& list = member(member(jobs, "data"), "jobs");
        if (list.is_array() && !list.as_array().empty() && str(list.as_array()[0], "state") == "failed")
          done = list.as_array()[0];
      }
    }
    EXPECT_NE(str(member(done, "error"), "message").find(reason), std::string::npos) << json::to_text(done);
    EXPECT_FALSE(fs::exists(bundle / "derived" / "analysis"));
    // Still answering: the window did not fault.
    EXPECT_TRUE(member(agent.call("zorva_sessions", json::Value::object()), "ok").as_bool());
    const std::string output = window.finish();
    EXPECT_EQ(output.find("quit unexpectedly"), std::string::npos) << output;
    for (const auto& e : fs::directory_iterator(dir.path() / "state" / "zorva"))
      EXPECT_FALSE(e.path().filename().string().starts_with("crash-")) << e.path();
  }
}

// Arrays cut to nothing under the window: resting on the node table, picking a row and a
// node and drawing read what was opened, never the shrunk files; what is then asked of the
// bundle ends in a notice naming a changed file, and the window runs on.
TEST(Window, ArraysCutUnderTheWindowLeaveItDrawingWhatWasOpened) {
  if (const std::string why = missing_tools(); !why.empty()) FAIL() << why;
  WindowRun window("cut-arrays");
  const std::string steps = R"SH(
opened "^widget row 3: " "^node 0 at: "
shoot before; keep before
for f in "$BUNDLE"/topology/* "$BUNDLE"/ids/*; do : > "$f" || fail; done
click "row 2" hover; click "row 3" hover; click "row 3"
click_at "node 0 at"
wait_for "^error notice: .*changed on disk since the bundle was opened" || fail
xdotool mousemove --sync 5 5; settle; shoot after; keep after
touch "$D/when"; kill $pid; wait $pid
exit 0
)SH";
  ASSERT_NO_FATAL_FAILURE(window.drive(ZORVA_PROGRAM, ring_bundle(window.dir()), steps, Capture::Each));
  EXPECT_EQ(window.log.find("panic"), std::string::npos) << window.log;
  for (const auto& e : fs::directory_iterator(window.dir() / "state" / "zorva"))
    EXPECT_FALSE(e.path().filename().string().starts_with("crash-")) << e.path();
  const std::string notice = dump_value(window.step("after"), "error notice");
  EXPECT_TRUE(notice.find((window.dir() / "ring.zorva/topology/").string()) != std::string::npos ||
              notice.find((window.dir() / "ring.zorva/ids/").string()) != std::string::npos)
      << notice;

  // The ring is still drawn as it was opened.
  const auto c = dump_numbers(window.step("before"), "canvas");
  ASSERT_EQ(c.size(), 4u);
  const Image before = window.shot("before"), after = window.shot("after");
  const auto lit = [&](const Image& img) {
    int n = 0;
    for (int y = c[1]; y < c[3]; ++y)
      for (int x = c[0]; x < c[2]; ++x) n += img.sum(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)) > 150;
    return n;
  };
  EXPECT_GT(lit(before), 200) << "the ring is not drawn";
  EXPECT_GT(lit(after), lit(before) / 2) << "the ring is gone after its arrays were cut";
}

// The same window driven by an agent's MCP client: the official TypeScript client starts
// zorva-mcp, which finds the window through its discovery record and relays the tools.
TEST(Window, AnMcpClientDrivesTheWindowThroughZorvaMcp) {
  const fs::path peer = fs::path(ZORVA_SOURCE_DIR) / "zorva-mcp" / "tests" / "mcp-peer";
  if (!on_path("Xvfb")) FAIL() << "Xvfb is not installed (package xvfb)";
  if (!fs::exists(peer / "node_modules" / "@modelcontextprotocol" / "sdk" / "package.json"))
    FAIL() << "the MCP client peer is not installed (scripts/setup.sh --test-peers)";
  testkit::TempDir dir{"zorva-app-mcp"};
  AgentWindow window(dir.path());
  ASSERT_TRUE(window.start(ring_bundle(dir.path()))) << window.error;
  const fs::path preview = dir.path() / "preview.png";
  const auto run = testkit::run_process({"node", (peer / "window.mjs").string(), ZORVA_MCP_PROGRAM, preview.string()},
                                        window.env());
  const std::string output = window.finish();
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_NE(run.out.find(" checks, 0 failures\n"), std::string::npos) << run.out << run.err;
  EXPECT_EQ(output.find("Validation Error"), std::string::npos) << output;
  const Image img = read_png(preview);
  ASSERT_EQ(img.width, 320u);
  std::size_t drawn = 0;
  for (std::size_t i = 0; i < img.rgba.size(); i += 4) {
    if (img.rgba[i] + img.rgba[i + 1] + img.rgba[i + 2] > 150) ++drawn;
  }
  EXPECT_GT(drawn, 50u) << "the preview shows none of the ring";
}

}  // namespace window_test
