// Window benchmark, on a virtual 1920x1080 display with the software Vulkan driver.
//
// Goals: start to the first drawn frame (the empty window) at most 1 s; opening the
// 1,000,000-node / 8,000,000-edge generator graph with a layout to the first frame of the
// graph at most 3 s; an idle window under 1% of a core (CPU over 10 s, once settled). Also
// reported: the frame times (median and 95th percentile) while the 1M graph is panned and
// zoomed by synthetic input (xdotool drags and wheel steps), read from the state dump (all
// frames, and those that drew the graph, also to their presentation, in which the software
// driver does its drawing), with the interval from frame to frame (set by the input's pace
// where the window idles between steps); and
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
//
// "dense" runs only the 5,000,000-node / 25,000,000-edge case (not part of the ordinary run;
// the window takes about 3 GB): the generator's mixed graph (planted blocks of 1,000, heavy-
// tailed degrees), laid out, on a canvas the window wide (the panels hidden), zoomed in on
// its densest spot until the overview draws 70,000 groups or more. With the pointer on the
// densest spot (where the most nodes lie under the pointer, found from the layout's positions
// and the camera in the state dump) it reports the frames while hovering there, beside those
// with the pointer moving over the top bar, off the canvas; zooming with the wheel and
// dragging there and on empty canvas; the time from a click there to the inspector taking it;
// and agent calls (zorva_inspect, a filter edit) with the pointer on the spot and off the
// canvas, in turns (goals: no frame over 50 ms, the calls the same wherever the pointer
// rests). It keeps a capture of the hover card over the spot and the state dump measured in
// the kept folder (dense-hover.png, dense-state.txt).
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "agent_client.h"
#include "zorva/base/json.h"
#include "zorva/control-api/credentials.h"
#include "zorva/control/profiles.h"
#include "zorva/layout/slots/slot.h"
#include "zorva/store/dataset.h"
#include "zorva/testkit/bench.h"
#include "zorva/testkit/env_guard.h"
#include "zorva/testkit/temp_dir.h"
#include "zorva/testkit/process.h"

namespace {

namespace fs = std::filesystem;
namespace tk = zorva::testkit;
namespace json = zorva::json;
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

// The generator's mixed graph of `nodes` and `edges`, with `analyses` run and a multilevel
// layout, made once as `name` in the kept folder.
fs::path laid_out_graph(const std::string& zg, const std::string& name, const std::string& nodes,
                        const std::string& edges, const std::string& analyses) {
  const fs::path b = tk::kept_dir("zorva-window-bench") / name;
  if (fs::exists(b / "derived" / "layout" / "active.json")) return b;
  tk::run_or_exit("window-bench", {zg, "generate", "--nodes", nodes, "--edges", edges, "--out", b.string(), "--force"});
  tk::run_or_exit("window-bench", {zg, "analyze", b.string(), "--only", analyses});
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

// The frames a window drew while an xdotool command drove it.
struct Drawn {
  std::vector<double> ms;         // each frame's own work, to its submission (the dump's frame times)
  std::vector<double> canvas;     // of them those that drew the graph
  std::vector<double> shown;      // those to their presentation, the software driver's drawing included
  std::vector<double> groups;     // the groups each of those drew
  std::vector<double> intervals;  // from frame to frame, as the dump's frame count stepped
  double cpu_ms = 0.0;            // the window's CPU time a frame
  std::string after;              // the dump once the window settled again
};

// Runs `drive` against the window `pid`, settled with `before` in `dump`, and reads the
// frames drawn meanwhile and until it settles again; none when the drive failed or the
// window did not settle.
std::optional<Drawn> frames_of_drive(pid_t pid, const fs::path& dump, const std::string& before,
                                     const std::vector<std::string>& drive) {
  // The interval between frames (the frame count stepping, polled every 2 ms) is what the
  // input looks like: it holds the software driver's work too, which a frame's own time (up
  // to its submission) leaves out.
  const double cpu0 = cpu_of(pid);
  const pid_t driver = tk::start_silent(drive);
  if (driver < 0) return std::nullopt;
  std::vector<double> steps;
  std::string count = dump_value(before, "frames");
  const auto d0 = Clock::now();
  int drove = -1;
  for (;;) {
    int status = 0;
    if (::waitpid(driver, &status, WNOHANG) == driver) {
      drove = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      break;
    }
    if (tk::since(d0) > 300.0) {
      ::kill(driver, SIGKILL);
      tk::wait_exit(driver);
      return std::nullopt;
    }
    const std::string now = dump_value(read_file(dump), "frames");
    if (!now.empty() && now != count) {
      count = now;
      steps.push_back(1000.0 * tk::since(d0));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  auto after = settled_dump(dump, 3.0, 300.0);
  if (drove != 0 || !after) return std::nullopt;
  // The last of a dump's durations under `key`, as many as its `counter` stepped since `before`.
  const auto recent = [&](const char* counter, const char* key) {
    const long drawn = std::stol("0" + dump_value(*after, counter)) - std::stol("0" + dump_value(before, counter));
    std::vector<double> ms;
    std::istringstream in(dump_value(*after, key));
    for (double v; in >> v;) ms.push_back(v);
    ms.erase(ms.begin(), ms.end() - std::min<long>(std::max(drawn, 0L), static_cast<long>(ms.size())));
    return ms;
  };
  Drawn d;
  d.ms = recent("frames", "frame ms");
  d.canvas = recent("canvas frames", "canvas frame ms");
  d.shown = recent("canvas frames", "canvas shown ms");
  d.groups = recent("canvas frames", "canvas frame groups");
  for (std::size_t i = 1; i < steps.size(); ++i) d.intervals.push_back(steps[i] - steps[i - 1]);
  d.cpu_ms = 1000.0 * (cpu_of(pid) - cpu0) / static_cast<double>(std::max<std::size_t>(d.ms.size(), 1));
  d.after = std::move(*after);
  return d;
}

// "median …, 95th percentile …, max … ms" of `v`.
std::string spread(const std::vector<double>& v) {
  char text[128];
  std::snprintf(text, sizeof text, "median %.1f ms, 95th percentile %.1f ms, max %.1f ms", tk::median(v),
                percentile(v, 0.95), v.empty() ? 0.0 : *std::max_element(v.begin(), v.end()));
  return text;
}

// A drive's frames: their own work, those that drew the graph, and from frame to frame.
// Where some drew more groups than `scale` (zoomed in past the view measured), those that
// drew up to that many and those that drew more are shown apart too.
void print_frames(const char* what, const Drawn& d, double scale = 0.0) {
  std::printf("%-34s %s, over %zu frames\n", what, spread(d.ms).c_str(), d.ms.size());
  if (!d.canvas.empty())
    std::printf("%-34s %s, over %zu frames\n", "  of them drawing the graph", spread(d.canvas).c_str(), d.canvas.size());
  if (!d.shown.empty()) std::printf("%-34s %s\n", "    to the picture", spread(d.shown).c_str());
  const bool split = scale > 0.0 && d.groups.size() == d.canvas.size() && d.shown.size() == d.canvas.size() &&
                     std::any_of(d.groups.begin(), d.groups.end(), [&](double g) { return g > scale; });
  for (const bool deeper : {false, true}) {
    std::vector<double> work, shown;
    double most = 0.0;
    for (std::size_t i = 0; split && i < d.canvas.size(); ++i)
      if ((d.groups[i] > scale) == deeper) {
        work.push_back(d.canvas[i]), shown.push_back(d.shown[i]);
        most = std::max(most, d.groups[i]);
      }
    if (work.empty()) continue;
    const std::string at = (deeper ? "deeper, up to " : "up to ") + std::to_string(static_cast<long long>(most)) + " groups";
    std::printf("    %-30s %s, over %zu frames\n", at.c_str(), spread(work).c_str(), work.size());
    std::printf("%-34s %s\n", "      to the picture", spread(shown).c_str());
  }
  if (!d.intervals.empty())
    std::printf("%-34s %s; %.0f ms of CPU a frame\n", "  frame to frame", spread(d.intervals).c_str(), d.cpu_ms);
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
  const auto drawn = frames_of_drive(l.pid, dump, *before, drive);
  stop();
  if (!drawn) {
    std::printf("%-34s failed (the drive did not run)\n", what);
    return;
  }
  if (drawn->ms.empty()) {
    std::printf("%-34s failed (no frames drawn)\n", what);
    return;
  }
  print_frames(what, *drawn);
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
  auto drawn = frames_of_drive(l.pid, dump, *before, drive);
  stop();
  // The redraws past the press.
  if (drawn && !drawn->intervals.empty()) drawn->intervals.erase(drawn->intervals.begin());
  if (!drawn || drawn->intervals.size() < 3) {
    std::printf("%-34s failed (%zu frames during the drag)\n", what, drawn ? drawn->intervals.size() : 0);
    return;
  }
  const std::vector<double>& intervals = drawn->intervals;
  const double p95 = percentile(intervals, 0.95);
  std::printf("%-34s redraw median %.1f ms, 95th percentile %.1f ms (goal 50 ms, %s), over %zu frames; their work "
              "median %.1f ms, 95th percentile %.1f ms\n",
              what, tk::median(intervals), p95, p95 <= 50.0 ? "met" : "missed", intervals.size(), tk::median(drawn->ms),
              percentile(drawn->ms, 0.95));
}

// ---- the 5M window ----

struct Box {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool holds(double x, double y) const { return x >= x0 && x < x1 && y >= y0 && y < y1; }
};

// The canvas's box in the window, from the state dump.
std::optional<Box> dump_canvas(const std::string& dump) {
  Box b;
  if (std::sscanf(dump_value(dump, "canvas").c_str(), "%d %d %d %d", &b.x0, &b.y0, &b.x1, &b.y1) != 4 || b.x1 <= b.x0 ||
      b.y1 <= b.y0)
    return std::nullopt;
  return b;
}

// The view's camera in the dump's snapshot: centre x, y and zoom.
std::optional<std::array<double, 3>> dump_camera(const std::string& dump) {
  const auto at = dump.find("camera: Camera {");
  const auto c = dump.find("center: [", at == std::string::npos ? dump.size() : at);
  const auto z = dump.find("zoom: ", c == std::string::npos ? dump.size() : c);
  if (z == std::string::npos) return std::nullopt;
  char* end = nullptr;
  const double x = std::strtod(dump.c_str() + c + 9, &end);
  const double y = std::strtod(end + 1, nullptr);  // past the comma
  const double zoom = std::strtod(dump.c_str() + z + 6, nullptr);
  if (!std::isfinite(x) || !std::isfinite(y) || !(zoom > 0.0)) return std::nullopt;
  return std::array{x, y, zoom};
}

// Window coordinates of the densest spot of the canvas (where the most nodes lie within a
// few pixels), with that count, and of a spot with no node near, if there is one.
struct Spots {
  int x = 0, y = 0;
  std::uint64_t near = 0;
  std::optional<std::array<int, 2>> empty;
};

std::optional<Spots> find_spots(const std::vector<zorva::geometry::Position>& pos, const std::string& dump) {
  const auto canvas = dump_canvas(dump);
  const auto camera = dump_camera(dump);
  if (!canvas || !camera) return std::nullopt;
  // The windows drawn over the canvas (its controls, the legend) are left out.
  std::vector<Box> over;
  for (std::size_t at = dump.find("\nbox "); at != std::string::npos; at = dump.find("\nbox ", at + 1)) {
    const std::string line = dump.substr(at + 1, dump.find('\n', at + 1) - at - 1);
    Box b;
    int order = 0;
    if (std::sscanf(line.c_str() + line.rfind(": ") + 2, "%d %d %d %d %d", &order, &b.x0, &b.y0, &b.x1, &b.y1) == 5 &&
        2 * (b.x1 - b.x0) * (b.y1 - b.y0) < (canvas->x1 - canvas->x0) * (canvas->y1 - canvas->y0))
      over.push_back(b);
  }
  constexpr int kBin = 8;  // pixels
  const int cols = (canvas->x1 - canvas->x0) / kBin, rows = (canvas->y1 - canvas->y0) / kBin;
  if (cols < 12 || rows < 12) return std::nullopt;
  std::vector<std::uint64_t> bins(static_cast<std::size_t>(cols) * rows);
  const auto [cx, cy, zoom] = *camera;
  const double half_w = 0.5 * (canvas->x1 - canvas->x0), half_h = 0.5 * (canvas->y1 - canvas->y0);
  for (const auto& p : pos) {
    const double sx = half_w + (p[0] - cx) * zoom, sy = half_h - (p[1] - cy) * zoom;
    if (!(sx >= 0.0) || !(sy >= 0.0)) continue;
    const auto col = static_cast<long>(sx / kBin), row = static_cast<long>(sy / kBin);
    if (col < cols && row < rows) ++bins[static_cast<std::size_t>(row) * cols + col];
  }
  // The nodes in the bins within `reach` bins of (col, row).
  const auto around = [&](int col, int row, int reach) {
    std::uint64_t n = 0;
    for (int r = row - reach; r <= row + reach; ++r)
      for (int c = col - reach; c <= col + reach; ++c) n += bins[static_cast<std::size_t>(r) * cols + c];
    return n;
  };
  Spots spots;
  bool found = false;
  double empty_d = 0.0;
  for (int row = 4; row < rows - 4; ++row)
    for (int col = 4; col < cols - 4; ++col) {
      const int x = canvas->x0 + col * kBin + kBin / 2, y = canvas->y0 + row * kBin + kBin / 2;
      if (std::any_of(over.begin(), over.end(), [&](const Box& b) { return b.holds(x, y); })) continue;
      if (const std::uint64_t n = around(col, row, 1); !found || n > spots.near) {
        spots = {x, y, n, spots.empty};
        found = true;
      }
      // The empty spot nearest the middle, so a click there lands on the canvas's own ground.
      const double d = std::hypot(col - cols / 2.0, row - rows / 2.0);
      if (around(col, row, 3) == 0 && (!spots.empty || d < empty_d)) {
        spots.empty = std::array{x, y};
        empty_d = d;
      }
    }
  if (!found) return std::nullopt;
  return spots;
}

std::uint64_t available_memory() {
  std::ifstream in("/proc/meminfo");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("MemAvailable:", 0) == 0) return std::strtoull(line.c_str() + 13, nullptr, 10) * 1024;
  return 0;
}

// Peak resident set of a process, in GiB.
double peak_gib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmHWM:", 0) == 0) return static_cast<double>(std::strtoull(line.c_str() + 6, nullptr, 10)) / (1 << 20);
  return 0.0;
}

const json::Value& member(const json::Value& v, std::string_view key) {
  static const json::Value kNull;
  const json::Value* x = v.is_object() ? v.find(key) : nullptr;
  return x ? *x : kNull;
}

bool ok(const json::Value& reply) { return member(reply, "ok").is_bool() && member(reply, "ok").as_bool(); }

// Agent calls on a settled window, added to `t`: zorva_inspect four times, then a filter
// set and cleared, each edit once the window has settled from the one before. False when a
// call was refused.
struct AgentTimes {
  std::vector<double> inspect, filter;
};

bool agent_calls(zorva::app::testing::AgentClient& agent, const std::string& session, const fs::path& dump,
                 const std::string& tag, AgentTimes& t) {
  std::uint64_t revision = 0;
  for (int i = 0; i < 4; ++i) {
    const auto t0 = Clock::now();
    const json::Value reply = agent.call("zorva_inspect", json::Value::object({{"session_id", session}}));
    t.inspect.push_back(1000.0 * tk::since(t0));
    if (!ok(reply) || !member(reply, "view_revision").is_u64()) {
      std::printf("  zorva_inspect refused: %s\n", json::to_text(reply).c_str());
      return false;
    }
    revision = member(reply, "view_revision").as_u64();
  }
  for (int i = 0; i < 2; ++i) {
    json::Value filters = json::Value::array();
    if (i == 0) filters.as_array().push_back(json::Value::object({{"field", "score"}, {"op", ">"}, {"value", "0.5"}}));
    const auto t0 = Clock::now();
    const json::Value reply = agent.call(
        "zorva_view_apply",
        json::Value::object({{"session_id", session},
                             {"operation_id", tag + "-filter-" + std::to_string(i)},
                             {"expected_view_revision", revision},
                             {"label", "bench filter"},
                             {"patch", json::Value::object({{"filters", std::move(filters)}})}}));
    t.filter.push_back(1000.0 * tk::since(t0));
    if (!ok(reply) || !member(member(reply, "data"), "view_revision").is_u64()) {
      std::printf("  filter edit refused: %s\n", json::to_text(reply).c_str());
      return false;
    }
    revision = member(member(reply, "data"), "view_revision").as_u64();
    if (!settled_dump(dump, 1.5, 300.0)) return false;
  }
  return true;
}

// The pointer moved a pixel to and fro at (x, y), `moves` times 50 ms apart: each move
// draws a frame, with the hover card's pick when (x, y) is on the canvas.
std::vector<std::string> hover_drive(const std::string& id, int x, int y, int moves) {
  std::vector<std::string> drive{"xdotool"};
  for (int i = 0; i < moves; ++i)
    drive.insert(drive.end(), {"mousemove", "--window", id, std::to_string(x + i % 2), std::to_string(y), "sleep", "0.05"});
  return drive;
}

void dense_window(const std::string& app, const std::string& zg, const fs::path& scratch) {
  const fs::path bundle = laid_out_graph(zg, "g5m.zorva", "5000000", "25000000", "leiden,pagerank");
  const double free_gib = static_cast<double>(available_memory()) / (1 << 30);
  std::printf("5M/25M window: %.1f GiB of memory available\n", free_gib);
  if (free_gib < 8.0) {
    std::printf("%-34s skipped (under 8 GiB of memory available)\n", "5M window");
    return;
  }
  std::vector<zorva::geometry::Position> pos;
  if (auto ds = zorva::store::dataset::open(bundle))
    if (const auto slot = zorva::layout::slot::active_name(*ds))
      if (auto layout = zorva::layout::slot::load_positions(*ds, *slot)) pos = std::move(layout->positions);
  if (pos.empty()) {
    std::printf("%-34s failed (the layout does not load)\n", "5M window");
    return;
  }
  // Agent access on, its profile in the scratch folder, its socket in a folder with room for it.
  const tk::TempDir runtime("zorva-bench-run", tk::kForSockets);
  tk::EnvGuard env;
  env.set("ZORVA_AGENT_DIR", (scratch / "agent").string());
  env.set("ZORVA_AGENT_RUNTIME_DIR", runtime.path().string());
  zorva::control::profiles::Profile profile = zorva::control::profiles::default_profile("desktop");
  profile.enabled = true;
  if (!zorva::control::profiles::save(profile)) {
    std::printf("%-34s failed (no agent profile)\n", "5M window");
    return;
  }
  const fs::path dump = scratch / "state.txt", when = scratch / "when";
  const fs::path shot = tk::kept_dir("zorva-window-bench") / "dense-hover.png";
  fs::remove(dump);
  fs::remove(shot);
  const Launch l = launch({app, bundle.string()}, {"ZORVA_STATE_OUT=" + dump.string(), "ZORVA_SCREENSHOT=" + shot.string(),
                                                  "ZORVA_SCREENSHOT_WHEN=" + when.string()});
  const auto stop = [&] {
    ::kill(l.pid, SIGKILL);
    tk::wait_exit(l.pid);
  };
  auto settled = settled_dump(dump, 3.0, 900.0);
  const double opened = tk::since(l.started);
  const auto window = tk::run_process({"xdotool", "search", "--sync", "--name", "^Zorva$"});
  const std::string id = window.out.substr(0, window.out.find('\n'));
  // The canvas the whole window wide, as a large overview is looked at: the panels hidden.
  for (const char* panel : {"Controls", "Bottom panel", "Inspector"}) {
    int x = 0, y = 0;
    if (!settled || std::sscanf(dump_value(*settled, std::string("at toggle ") + panel).c_str(), "%d %d", &x, &y) != 2)
      continue;
    tk::run_silent({"xdotool", "mousemove", "--window", id, std::to_string(x), std::to_string(y), "click", "1"});
    settled = settled_dump(dump, 1.5, 300.0);
  }
  // Zoomed in on the densest spot until the overview draws as many groups as a large screen's
  // would (70,000 and more), while it still draws groups.
  auto spots = settled ? find_spots(pos, *settled) : std::nullopt;
  const auto groups = [&] {
    unsigned long long nodes = 0, groups = 0;
    std::sscanf(dump_value(*settled, "drawn").c_str(), "%llu nodes %llu groups", &nodes, &groups);
    return groups;
  };
  for (int step = 0; step < 8 && spots && groups() < 70000; ++step) {
    tk::run_silent({"xdotool", "mousemove", "--window", id, std::to_string(spots->x), std::to_string(spots->y), "click", "4"});
    settled = settled_dump(dump, 1.5, 300.0);
    if (!settled) break;
    if (dump_value(*settled, "drawn").find("overview") == std::string::npos) {
      tk::run_silent({"xdotool", "click", "5"});
      settled = settled_dump(dump, 1.5, 300.0);
      break;
    }
    spots = find_spots(pos, *settled);
  }
  const auto canvas = settled ? dump_canvas(*settled) : std::nullopt;
  if (settled) std::ofstream(tk::kept_dir("zorva-window-bench") / "dense-state.txt") << *settled;
  if (!spots || !canvas || window.status != 0) {
    std::printf("%-34s failed (no settled window)\n", "5M window");
    stop();
    return;
  }
  const Spots spot = *spots;
  const unsigned long long view_groups = groups();
  std::printf("%-34s %.1f s to a settled overview; %llu nodes within 12 px of the densest spot (%d, %d)\n",
              "open 5M/25M", opened, static_cast<unsigned long long>(spot.near), spot.x, spot.y);
  std::printf("%-34s canvas %s; drawn %s\n", "  the view measured", dump_value(*settled, "canvas").c_str(),
              dump_value(*settled, "drawn").c_str());
  // Off the canvas: over the top bar, in the middle.
  const int off_x = (canvas->x0 + canvas->x1) / 2, off_y = canvas->y0 / 2;
  const auto rest = [&](int x, int y) {
    tk::run_silent({"xdotool", "mousemove", "--window", id, std::to_string(x), std::to_string(y)});
    auto d = settled_dump(dump, 1.5, 300.0);
    if (d) settled = std::move(d);
    return settled.has_value();
  };
  // One case's frames, printed; whether it ran.
  const auto measure = [&](const char* what, const std::vector<std::string>& drive) {
    const auto drawn = settled ? frames_of_drive(l.pid, dump, *settled, drive) : std::nullopt;
    if (!drawn || drawn->ms.empty()) {
      std::printf("%-34s failed (the drive did not run)\n", what);
      return false;
    }
    print_frames(what, *drawn, static_cast<double>(view_groups));
    settled = drawn->after;
    return true;
  };

  bool ran = rest(off_x, off_y) && measure("pointer off the canvas, moving", hover_drive(id, off_x, off_y, 40));
  ran = ran && rest(spot.x, spot.y) &&
        measure("hovering on the dense spot", hover_drive(id, spot.x, spot.y, 40));
  if (ran) {
    // The hover card over the spot, captured once the pointer rests there.
    std::ofstream{when};
    tk::run_silent({"xdotool", "mousemove", "--window", id, std::to_string(spot.x + 1), std::to_string(spot.y)});
    const auto t0 = Clock::now();
    while (fs::exists(when) && tk::since(t0) < 120.0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::printf("%-34s %s\n", "  hover card", fs::exists(when) ? "not captured" : shot.c_str());
  }
  // Wheel steps and drags on the spot, and the same on empty canvas beside it: what the
  // spot adds.
  struct Place {
    const char* zoom;
    const char* drag;
    std::optional<std::array<int, 2>> at;
  };
  for (const Place& p : {Place{"zooming on the dense spot", "dragging on the dense spot", std::array{spot.x, spot.y}},
                         Place{"zooming on empty canvas", "dragging on empty canvas", spot.empty}}) {
    if (!ran || !p.at) continue;
    const auto [x, y] = *p.at;
    std::vector<std::string> wheel{"xdotool"};
    for (int round = 0; round < 2; ++round)
      for (int i = 0; i < 16; ++i) wheel.insert(wheel.end(), {"click", i < 8 ? "4" : "5", "sleep", "0.05"});
    ran = rest(x, y) && measure(p.zoom, wheel);
    std::vector<std::string> drag{"xdotool", "mousedown", "1"};
    for (int round = 0; round < 2; ++round)
      for (int i = 1; i <= 40; ++i)
        drag.insert(drag.end(), {"mousemove", "--window", id, std::to_string(x + 5 * (i <= 20 ? i : 40 - i)),
                                 std::to_string(y + 2 * (i <= 20 ? i : 40 - i)), "sleep", "0.03"});
    drag.insert(drag.end(), {"mouseup", "1"});
    ran = ran && rest(x, y) && measure(p.drag, drag);
  }
  if (ran) {
    // A click on the spot, to the inspector taking what it picked; then one on empty canvas.
    const auto click = [&](const char* what, int x, int y) {
      if (!rest(x, y)) return;
      const std::string was = dump_value(*settled, "inspected");
      const auto t0 = Clock::now();
      tk::run_silent({"xdotool", "click", "1"});
      std::string now = was;
      while (now == was && tk::since(t0) < 60.0) {
        now = dump_value(read_file(dump), "inspected");
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      if (now == was) std::printf("%-34s no change of the inspector (%s)\n", what, was.c_str());
      else std::printf("%-34s %.0f ms to the inspector (%s)\n", what, 1000.0 * tk::since(t0), now.c_str());
    };
    click("click on the dense spot", spot.x, spot.y);
    if (spot.empty) click("click on empty canvas", (*spot.empty)[0], (*spot.empty)[1]);
  }
  if (ran) {
    const auto socket = [&]() -> std::optional<fs::path> {
      std::error_code ec;
      for (const auto& e : fs::directory_iterator(runtime.path(), ec))
        if (e.path().extension() == ".sock") return e.path();
      return std::nullopt;
    }();
    std::optional<zorva::app::testing::AgentClient> agent;
    std::string session;
    // The window makes the profile's key as it starts listening.
    auto key = zorva::credentials::read("desktop");
    if (socket && key) {
      agent.emplace(*socket);
      if (agent->connected() && ok(agent->hello(*key))) session = agent->ready_session(std::chrono::seconds(600));
    }
    if (session.empty()) {
      std::printf("%-34s failed (no agent session)\n", "agent calls");
    } else {
      // In turns, so that neither side has the window to itself warmed up.
      AgentTimes on, off;
      bool answered = true;
      for (int round = 0; round < 3 && answered; ++round)
        answered = rest(spot.x, spot.y) && agent_calls(*agent, session, dump, "on-" + std::to_string(round), on) &&
                   rest(off_x, off_y) && agent_calls(*agent, session, dump, "off-" + std::to_string(round), off);
      if (!answered) std::printf("%-34s failed\n", "agent calls");
      for (const auto& [what, t] : {std::pair{"agent calls, pointer on the spot", &on},
                                    std::pair{"agent calls, pointer off canvas", &off}})
        if (answered)
          std::printf("%-34s zorva_inspect median %.1f ms, max %.1f ms; filter edit median %.1f ms, max %.1f ms\n",
                      what, tk::median(t->inspect), *std::max_element(t->inspect.begin(), t->inspect.end()),
                      tk::median(t->filter), *std::max_element(t->filter.begin(), t->filter.end()));
    }
  }
  std::printf("%-34s %.1f GiB\n", "  the window's peak memory", peak_gib(l.pid));
  stop();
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
  // Each line as its case ends, also into a file or a pipe: the cases take minutes.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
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
  // "dense" runs the 5M window alone.
  if (argc > 1 && std::string(argv[1]) == "dense") {
    dense_window(app, zg, scratch);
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
  const Launch idle = launch({app, laid_out_graph(zg, "g10k.zorva", "10000", "40000", "leiden").string()}, {});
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
