#pragma once
// What the headless benchmarks share: a scratch folder kept between runs, program runs
// timed whole with the median of several, and a step that must succeed.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "zorva/testkit/bench.h"

namespace zorva::headless::bench {

namespace fs = std::filesystem;
namespace tk = zorva::testkit;
using Clock = std::chrono::steady_clock;

inline double since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

// Runs of each measurement: the environment variable `var`, default 3.
inline int runs(const char* var) {
  const char* r = std::getenv(var);
  return r ? std::max(1, std::atoi(r)) : 3;
}

// $ZORVA_BENCH_DIR (default: the temporary folder)/`name`, created.
inline fs::path data_dir(const char* name) {
  const char* env = std::getenv("ZORVA_BENCH_DIR");
  fs::path dir = (env && *env ? fs::path(env) : fs::temp_directory_path()) / name;
  fs::create_directories(dir);
  return dir;
}

// Runs a preparing step; ends the benchmark when it fails.
inline void must(const char* tag, const std::vector<std::string>& args) {
  std::string line;
  for (const auto& a : args) line += a + " ";
  std::fprintf(stderr, "[%s] %s\n", tag, line.c_str());
  if (!tk::run_program(args).ok) {
    std::fprintf(stderr, "[%s] failed: %s\n", tag, line.c_str());
    std::exit(1);
  }
}

// `count` program runs, timed whole, with the median wall time; none when one failed.
inline std::optional<tk::ChildRun> median_run(const std::vector<std::string>& args, int count) {
  std::vector<double> wall;
  tk::ChildRun last;
  for (int i = 0; i < count; ++i) {
    last = tk::run_program(args);
    if (!last.ok) return std::nullopt;
    wall.push_back(last.wall);
  }
  last.wall = median(wall);
  return last;
}

}  // namespace zorva::headless::bench
