#pragma once
// What the headless benchmarks share: program runs timed whole with the median of several
// (scratch folders and steps that must succeed come from the test kit).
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
