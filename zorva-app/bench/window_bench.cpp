// Window benchmark, on a virtual 1920x1080 display with the software Vulkan driver.
//
// Goals: start to the first drawn frame (the empty window) at most 1 s; opening the
// 1,000,000-node / 8,000,000-edge generator graph with a layout to the first frame of the
// graph at most 3 s; an idle window under 1% of a core (CPU over 10 s, once settled). Also
// reported: the frame times (median and 95th percentile) while the 1M graph is panned and
// zoomed by synthetic input (xdotool drags and wheel steps), read from the state dump (all
// frames, and those that drew the graph), with the interval from frame to frame; and
// brushing the scatterplot of that graph's 1,000,000 nodes: the window redraws while the
// brush is dragged at most 50 ms a frame.
//
// A frame counts as drawn when the window's automation capture (ZORVA_SCREENSHOT) has
// written it (asked for at once): the capture waits for the view to settle, so the figure includes the wait for
// the layout, style and packet, and the PNG encoding of the frame (reported apart).
// Runs itself under xvfb-run when no display is set. The 1M bundle is built once with
// zorva-graph under $ZORVA_BENCH_DIR (default: the temporary folder) and kept.
// Runs: ZORVA_WINDOW_RUNS (default 3), the median reported. "pan BUNDLE" runs only the pan
// and zoom, over that bundle.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <algorithm>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "zorva/testkit/bench.h"
#include "zorva/testkit/process.h"

namespace {

namespace fs = std::filesystem;
namespace tk = zorva::testkit;
using Clock = std::chrono::steady_clock;

std::string app_program() {
  std::error_code ec;
  return (fs::read_symlink("/proc/self/exe", ec).parent_path().parent_path() / "bin" / "zorva-app").string();
}

struct Launch {
  pid_t pid = -1;
  Clock::time_point started;
};

Launch launch(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  Launch l;
  l.started = Clock::now();
  l.pid = tk::start_silent(args, env);
  return l;
}

// Seconds from the start until the capture at `shot` is complete (the window exits after
// writing it); none when the window ended without one or took over `limit` s.
std::optional<double> time_to_capture(const std::vector<std::string>& args, const fs::path& shot, double limit) {
  fs::remove(shot);
  const Launch l = launch(args, {"ZORVA_SCREENSHOT=" + shot.string(), "ZORVA_SCREENSHOT_EXIT=1", "ZORVA_SCREENSHOT_AFTER=0"});
  if (l.pid < 0) return std::nullopt;
  std::optional<double> seen;
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(l.pid, &status, WNOHANG);
    if (!seen && fs::exists(shot)) seen = tk::since(l.started);
    if (done == l.pid) break;
    if (tk::since(l.started) > limit) {
      ::kill(l.pid, SIGKILL);
      tk::wait_exit(l.pid);
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return seen;
}

// User plus system seconds the process has used (from /proc/<pid>/stat).
double cpu_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  const auto close = text.rfind(')');
  if (close == std::string::npos) return 0.0;
  std::istringstream rest(text.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

fs::path small_graph(const std::string& zg) {
  const fs::path b = tk::kept_dir("zorva-window-bench") / "g10k.zorva";
  if (fs::exists(b / "derived" / "layout" / "active.json")) return b;
  tk::run_or_exit("window-bench", {zg, "generate", "--nodes", "10000", "--edges", "40000", "--out", b.string(), "--force"});
  tk::run_or_exit("window-bench", {zg, "analyze", b.string(), "--only", "leiden"});
  tk::run_or_exit("window-bench", {zg, "layout", b.string(), "--algorithm", "multilevel"});
  return b;
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// The value of "key: value" in the state dump; empty when absent.
std::string dump_value(const std::string& dump, const std::string& key) {
  const std::string head = "\n" + key + ": ";
  const auto at = dump.find(head);
  if (at == std::string::npos) return {};
  const auto from = at + head.size();
  return dump.substr(from, dump.find('\n', from) - from);
}

// Waits until the window has drawn and then drawn nothing for `quiet` seconds (an idle
// window draws no frames); the dump then, or none after `limit` seconds.
std::optional<std::string> settled_dump(const fs::path& dump, double quiet, double limit) {
  const auto t0 = Clock::now();
  std::string frames;
  auto same_since = Clock::now();
  while (tk::since(t0) < limit) {
    const std::string text = read_file(dump);
    const std::string now = dump_value(text, "frames");
    if (now != frames) {
      frames = now;
      same_since = Clock::now();
    } else if (!now.empty() && tk::since(same_since) >= quiet) {
      return text;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return std::nullopt;
}

double percentile(std::vector<double> v, double q) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  const auto i = static_cast<std::size_t>(std::ceil(q * static_cast<double>(v.size()))) - 1;
  return v[std::min(i, v.size() - 1)];
}

// Drags across the canvas and steps the wheel in and out, then reads the durations of the
// frames drawn meanwhile.
void pan_and_zoom(const std::string& app, const fs::path& bundle, const fs::path& scratch,
                  const char* what = "pan and zoom on 1M") {
  const fs::path dump = scratch / "state.txt";
  fs::remove(dump);
  const Launch l = launch({app, bundle.string()}, {"ZORVA_STATE_OUT=" + dump.string()});
  const auto stop = [&] {
    ::kill(l.pid, SIGKILL);
    tk::wait_exit(l.pid);
  };
  const auto before = settled_dump(dump, 3.0, 300.0);
  const auto window = tk::run_process({"xdotool", "search", "--sync", "--name", "^Zorva$"});
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  if (!before || window.status != 0 ||
      std::sscanf(dump_value(*before, "canvas").c_str(), "%d %d %d %d", &x0, &y0, &x1, &y1) != 4 || x1 <= x0) {
    std::printf("%-34s failed (no settled window)\n", what);
    stop();
    return;
  }
  const std::string id = window.out.substr(0, window.out.find('\n'));
  const int cx = (x0 + x1) / 2, cy = (y0 + y1) / 2;
  std::vector<std::string> drive{"xdotool", "mousemove", "--window", id, std::to_string(cx - 150), std::to_string(cy),
                                 "mousedown", "1"};
  const auto step = [&](std::vector<std::string> more) {
    drive.insert(drive.end(), more.begin(), more.end());
    drive.insert(drive.end(), {"sleep", "0.03"});
  };
  // Across and back, then eight wheel steps in and out, three times.
  for (int round = 0; round < 3; ++round) {
    for (int i = 1; i <= 40; ++i)
      step({"mousemove", "--window", id, std::to_string(cx - 150 + 300 * (i <= 20 ? i : 40 - i) / 20),
            std::to_string(cy + 2 * (i <= 20 ? i : 40 - i))});
    for (int i = 0; i < 16; ++i) step({"click", i < 8 ? "4" : "5"});
  }
  step({"mouseup", "1"});
  // The interval between frames (the frame count stepping, polled every 2 ms) is what the
  // drag looks like: it holds the software driver's work too, which a frame's own time (up
  // to its submission) leaves out.
  const double cpu0 = cpu_of(l.pid);
  const pid_t driver = tk::start_silent(drive);
  std::vector<double> steps;
  std::string count = dump_value(*before, "frames");
  const auto d0 = Clock::now();
  int drove = -1;
  while (tk::since(d0) < 300.0) {
    int status = 0;
    if (::waitpid(driver, &status, WNOHANG) == driver) {
      drove = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      break;
    }
    const std::string now = dump_value(read_file(dump), "frames");
    if (!now.empty() && now != count) {
      count = now;
      steps.push_back(1000.0 * tk::since(d0));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  const auto after = settled_dump(dump, 3.0, 300.0);
  const double cpu = cpu_of(l.pid) - cpu0;
  stop();
  if (drove != 0 || !after) {
    std::printf("%-34s failed (the drive did not run)\n", what);
    return;
  }
  // The last `drawn` of a dump's durations under `key`, drawn since `before`.
  const auto recent = [&](const char* counter, const char* key) {
    const long drawn =
        std::stol("0" + dump_value(*after, counter)) - std::stol("0" + dump_value(*before, counter));
    std::vector<double> ms;
    std::istringstream in(dump_value(*after, key));
    for (double v; in >> v;) ms.push_back(v);
    ms.erase(ms.begin(), ms.end() - std::min<long>(std::max(drawn, 0L), static_cast<long>(ms.size())));
    return ms;
  };
  const std::vector<double> ms = recent("frames", "frame ms"), canvas = recent("canvas frames", "canvas frame ms");
  if (ms.empty()) {
    std::printf("%-34s failed (no frames drawn)\n", what);
    return;
  }
  std::vector<double> intervals;
  for (std::size_t i = 1; i < steps.size(); ++i) intervals.push_back(steps[i] - steps[i - 1]);
  std::printf("%-34s median %.1f ms, 95th percentile %.1f ms, over %zu frames\n", what, tk::median(ms),
              percentile(ms, 0.95), ms.size());
  if (!canvas.empty())
    std::printf("%-34s median %.1f ms, 95th percentile %.1f ms, over %zu frames\n", "  of them drawing the graph",
                tk::median(canvas), percentile(canvas, 0.95), canvas.size());
  if (!intervals.empty())
    std::printf("%-34s median %.1f ms, 95th percentile %.1f ms; %.0f ms of CPU a frame\n", "  frame to frame",
                tk::median(intervals), percentile(intervals, 0.95), 1000.0 * cpu / static_cast<double>(ms.size()));
}

// Drags a brush over the 1M graph's scatterplot (the Charts window opened by a dropped
// script) with the button held, so the window draws frame after frame. The redraw time is the
// interval between frames, seen as the dump's frame count stepping (polled every 2 ms); the
// frames' own work is the dump's frame times.
void brushing(const std::string& app, const fs::path& bundle, const fs::path& scratch) {
  const char* what = "brushing the 1M scatterplot";
  const fs::path dump = scratch / "state.txt", drop = scratch / "drop.txt", script = scratch / "charts.zorva-script";
  fs::remove(dump);
  std::ofstream(script) << "show charts\n";
  const Launch l = launch({app, bundle.string()}, {"ZORVA_STATE_OUT=" + dump.string(), "ZORVA_TEST_DROP=" + drop.string()});
  const auto stop = [&] {
    ::kill(l.pid, SIGKILL);
    tk::wait_exit(l.pid);
  };
  if (!settled_dump(dump, 3.0, 300.0)) {
    std::printf("%-34s failed (no settled window)\n", what);
    stop();
    return;
  }
  std::ofstream(drop) << script.string() << "\n";
  // An idle window reads the dropped paths on its next frame: a pointer move wakes it.
  tk::run_silent({"xdotool", "mousemove", "--sync", "400", "400"});
  tk::run_silent({"xdotool", "mousemove", "--sync", "410", "410"});
  int cx = 0, cy = 0;
  const auto t0 = Clock::now();
  while (tk::since(t0) < 300.0 &&
         std::sscanf(dump_value(read_file(dump), "widget scatterplot plot").c_str(), "%d %d", &cx, &cy) != 2)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const auto before = settled_dump(dump, 3.0, 300.0);  // binned, and its packets drawn
  if (cx == 0 || !before) {
    std::printf("%-34s failed (no scatterplot)\n", what);
    stop();
    return;
  }
  tk::run_silent({"xdotool", "mousemove", "--sync", std::to_string(cx - 80), std::to_string(cy + 60)});
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // Across the plot in 80 steps of 40 ms, the button held.
  std::vector<std::string> drive{"xdotool", "mousedown", "1"};
  for (int k = 1; k <= 80; ++k)
    drive.insert(drive.end(), {"mousemove", std::to_string(cx - 80 + 2 * k), std::to_string(cy + 60 - (3 * k) / 2),
                               "sleep", "0.04"});
  drive.insert(drive.end(), {"mouseup", "1"});
  const pid_t driver = tk::start_silent(drive);
  std::vector<double> steps;  // when the frame count stepped, in ms
  std::string count = dump_value(*before, "frames");
  const auto d0 = Clock::now();
  while (::waitpid(driver, nullptr, WNOHANG) == 0 && tk::since(d0) < 120.0) {
    const std::string now = dump_value(read_file(dump), "frames");
    if (!now.empty() && now != count) {
      count = now;
      steps.push_back(1000.0 * tk::since(d0));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  const auto after = settled_dump(dump, 3.0, 60.0);
  stop();
  std::vector<double> intervals;
  for (std::size_t i = 2; i < steps.size(); ++i) intervals.push_back(steps[i] - steps[i - 1]);  // past the press
  std::vector<double> work;
  const long drawn = after ? std::stol("0" + dump_value(*after, "frames")) - std::stol("0" + dump_value(*before, "frames")) : 0;
  std::istringstream in(after ? dump_value(*after, "frame ms") : std::string());
  for (double v; in >> v;) work.push_back(v);
  work.erase(work.begin(), work.end() - std::min<long>(drawn, static_cast<long>(work.size())));
  if (intervals.size() < 3) {
    std::printf("%-34s failed (%zu frames during the drag)\n", what, steps.size());
    return;
  }
  const double p95 = percentile(intervals, 0.95);
  std::printf("%-34s redraw median %.1f ms, 95th percentile %.1f ms (goal 50 ms, %s), over %zu frames; their work "
              "median %.1f ms, 95th percentile %.1f ms\n",
              what, tk::median(intervals), p95, p95 <= 50.0 ? "met" : "missed", intervals.size(), tk::median(work),
              percentile(work, 0.95));
}

}  // namespace

int main(int argc, char** argv) {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') {
    // A display of our own, the size the goals name.
    std::vector<char*> args = {const_cast<char*>("xvfb-run"), const_cast<char*>("-a"), const_cast<char*>("-s"),
                               const_cast<char*>("-screen 0 1920x1080x24")};
    for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    ::execvp("xvfb-run", args.data());
    std::fprintf(stderr, "window-bench: no display and no xvfb-run\n");
    return 1;
  }
  const int runs = tk::run_count("ZORVA_WINDOW_RUNS");
  const std::string app = app_program();
  const std::string zg = tk::zorva_graph_program();
  const fs::path scratch = tk::scratch_dir("window");
  const fs::path shot = scratch / "frame.png";

  std::printf("window benchmark: %s, %d runs, load %.1f\n", app.c_str(), runs, tk::load_average());
  const auto measure = [&](const char* what, const std::vector<std::string>& args, double goal, double limit) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
      const auto t = time_to_capture(args, shot, limit);
      if (!t) {
        std::printf("%-34s failed (no frame within %.0f s)\n", what, limit);
        return;
      }
      times.push_back(*t);
    }
    const double m = tk::median(times);
    std::printf("%-34s %.3f s median (goal %.1f s, %s)  runs:", what, m, goal, m <= goal ? "met" : "missed");
    for (double t : times) std::printf(" %.3f", t);
    std::printf("\n");
  };
  // "pan BUNDLE" pans and zooms that bundle alone (a sample, say).
  if (argc > 2 && std::string(argv[1]) == "pan") {
    pan_and_zoom(app, argv[2], scratch, "pan and zoom on the bundle");
    std::error_code ec;
    fs::remove_all(scratch, ec);
    return 0;
  }
  // "brushing" as the argument runs that case alone.
  const bool only_brushing = argc > 1 && std::string(argv[1]) == "brushing";
  if (!only_brushing) measure("start to first frame (empty)", {app}, 1.0, 60.0);
  const fs::path big = tk::million_graph(zg, "zorva-window-bench", "window-bench");
  if (!only_brushing) {
    measure("open 1M/8M to first graph frame", {app, big.string()}, 3.0, 300.0);
    pan_and_zoom(app, big, scratch);
  }
  brushing(app, big, scratch);
  if (only_brushing) {
    std::error_code ec;
    fs::remove_all(scratch, ec);
    return 0;
  }

  // Idle: the 10k graph opened and settled, then ten seconds of nothing.
  const Launch idle = launch({app, small_graph(zg).string()}, {});
  std::this_thread::sleep_for(std::chrono::seconds(8));
  const double c0 = cpu_of(idle.pid);
  const auto t0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(10));
  const double share = (cpu_of(idle.pid) - c0) / tk::since(t0);
  ::kill(idle.pid, SIGKILL);
  tk::wait_exit(idle.pid);
  std::printf("%-34s %.2f%% of a core (goal under 1%%, %s)\n", "idle window, 10 s", 100.0 * share,
              share < 0.01 ? "met" : "missed");
  std::error_code ec;
  fs::remove_all(scratch, ec);
  return 0;
}
