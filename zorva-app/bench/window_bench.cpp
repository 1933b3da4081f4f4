// Window benchmark, on a virtual 1920x1080 display with the software Vulkan driver.
//
// Goals: start to the first drawn frame (the empty window) at most 1 s; opening the
// 1,000,000-node / 8,000,000-edge generator graph with a layout to the first frame of the
// graph at most 3 s; an idle window under 1% of a core (CPU over 10 s, once settled);
// brushing the scatterplot of that graph's 1,000,000 nodes redraws in at most 50 ms.
//
// A frame counts as drawn when the window's automation capture (ZORVA_SCREENSHOT) has
// written it (asked for at once): the capture waits for the view to settle, so the figure includes the wait for
// the layout, style and packet, and the PNG encoding of the frame (reported apart).
// Runs itself under xvfb-run when no display is set. The 1M bundle is built once with
// zorva-graph under $ZORVA_BENCH_DIR (default: the temporary folder) and kept.
// Runs: ZORVA_WINDOW_RUNS (default 3), the median reported.
// Brushing: the Charts window opened on the 1M graph by a dropped script, a brush dragged
// over its scatterplot by xdotool with the button held (the window then draws frame after
// frame); the window's frame log (ZORVA_FRAME_LOG) gives each frame's start and work, and
// the intervals between the frames of the drag are the redraw time.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "zorva/testkit/bench.h"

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

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  const auto rank = static_cast<std::size_t>(std::ceil(p * static_cast<double>(v.size())));
  return v[std::clamp<std::size_t>(rank, 1, v.size()) - 1];
}

double now_ms() {
  return std::chrono::duration<double, std::milli>(Clock::now().time_since_epoch()).count();
}

// The value of a "key: value" line of the state dump, waited for up to `limit` s while the
// window runs; none when it never came.
std::optional<std::string> wait_dump(const fs::path& dump, const std::string& key, pid_t pid, double limit) {
  const auto t0 = Clock::now();
  while (tk::since(t0) < limit) {
    std::ifstream in(dump);
    std::string line;
    while (std::getline(in, line))
      if (line.rfind(key + ": ", 0) == 0) return line.substr(key.size() + 2);
    if (::waitpid(pid, nullptr, WNOHANG) == pid) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return std::nullopt;
}

void pointer(const std::vector<std::string>& args) {
  std::vector<std::string> a = {"xdotool"};
  a.insert(a.end(), args.begin(), args.end());
  tk::run_silent(a);
}

// Frames while a brush is dragged over the 1M-point scatterplot.
void brushing(const std::string& app, const fs::path& big, const fs::path& scratch) {
  const char* what = "brushing the 1M scatterplot";
  const fs::path dump = scratch / "state.txt", drop = scratch / "drop.txt", log = scratch / "frames.txt",
                 script = scratch / "charts.zorva-script";
  std::ofstream(script) << "show charts\n";
  fs::remove(log);
  const Launch l = launch({app, big.string()}, {"ZORVA_STATE_OUT=" + dump.string(), "ZORVA_TEST_DROP=" + drop.string(),
                                                "ZORVA_FRAME_LOG=" + log.string()});
  const auto stop = [&] {
    ::kill(l.pid, SIGKILL);
    tk::wait_exit(l.pid);
  };
  if (l.pid < 0 || !wait_dump(dump, "canvas", l.pid, 300.0)) {
    std::printf("%-34s failed (no window)\n", what);
    if (l.pid >= 0) stop();
    return;
  }
  std::ofstream(drop) << script.string() << "\n";
  const auto plot = wait_dump(dump, "widget scatterplot plot", l.pid, 300.0);
  int cx = 0, cy = 0;
  if (!plot || std::sscanf(plot->c_str(), "%d %d", &cx, &cy) != 2) {
    std::printf("%-34s failed (no scatterplot)\n", what);
    stop();
    return;
  }
  std::this_thread::sleep_for(std::chrono::seconds(3));  // the binning and the first packets done
  pointer({"mousemove", "--sync", std::to_string(cx - 80), std::to_string(cy + 60)});
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  pointer({"mousedown", "1"});
  const double down = now_ms();
  for (int k = 0; k < 80; ++k) {
    pointer({"mousemove", std::to_string(cx - 80 + 2 * k), std::to_string(cy + 60 - (3 * k) / 2)});
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
  }
  const double up = now_ms();
  pointer({"mouseup", "1"});
  std::this_thread::sleep_for(std::chrono::seconds(2));
  stop();
  std::vector<double> starts, work;
  std::ifstream in(log);
  for (double t = 0, ms = 0; in >> t >> ms;)
    if (t > down + 100.0 && t < up) {  // the drag under way, past its first frame
      starts.push_back(t);
      work.push_back(ms);
    }
  if (starts.size() < 3) {
    std::printf("%-34s failed (%zu frames during the drag)\n", what, starts.size());
    return;
  }
  std::vector<double> intervals;
  for (std::size_t i = 1; i < starts.size(); ++i) intervals.push_back(starts[i] - starts[i - 1]);
  const double p95 = percentile(intervals, 0.95);
  std::printf("%-34s redraw %.1f ms median, %.1f ms p95 (goal 50 ms, %s); frame work %.1f ms median, %.1f ms p95; "
              "%zu frames\n",
              what, tk::median(intervals), p95, p95 <= 50.0 ? "met" : "missed", tk::median(work),
              percentile(work, 0.95), starts.size());
}

fs::path small_graph(const std::string& zg) {
  const fs::path b = tk::kept_dir("zorva-window-bench") / "g10k.zorva";
  if (fs::exists(b / "derived" / "layout" / "active.json")) return b;
  tk::run_or_exit("window-bench", {zg, "generate", "--nodes", "10000", "--edges", "40000", "--out", b.string(), "--force"});
  tk::run_or_exit("window-bench", {zg, "analyze", b.string(), "--only", "leiden"});
  tk::run_or_exit("window-bench", {zg, "layout", b.string(), "--algorithm", "multilevel"});
  return b;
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
  // "brushing" as the argument runs that case alone.
  const bool only_brushing = argc > 1 && std::string(argv[1]) == "brushing";
  if (!only_brushing) measure("start to first frame (empty)", {app}, 1.0, 60.0);
  const fs::path big = tk::million_graph(zg, "zorva-window-bench", "window-bench");
  if (!only_brushing) measure("open 1M/8M to first graph frame", {app, big.string()}, 3.0, 300.0);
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
