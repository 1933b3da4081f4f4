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

using zorva::testkit::median;
using zorva::testkit::run_count;
using zorva::testkit::since;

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
