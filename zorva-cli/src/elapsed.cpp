/*
 * Builds the closing timing line from a steady-clock difference and the process's peak memory, and
 * writes it to the error stream with one call.
 */
#include "elapsed.h"

#include <cstdio>

#include "zorva/base/format.h"
#include "zorva/core/budget.h"

namespace zorva::cli {

std::string elapsed_line(double seconds, std::uint64_t peak_rss_bytes) {
  std::string s = "elapsed ";
  format::append_fixed(s, seconds, 2);
  s += "s, peak RSS ";
  format::append_fixed(s, static_cast<double>(peak_rss_bytes) / static_cast<double>(1ULL << 30), 2);
  s += " GiB\n";
  return s;
}

std::uint64_t peak_rss_bytes() { return budget::process_memory().peak; }

void print_elapsed(RunClock::time_point run_start) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(RunClock::now() - run_start).count();
  // Whole seconds and the remainder are converted apart, so a long run keeps its fraction:
  // 1,500,000,000 ns gives 1 + 0.5 = 1.5.
  const double seconds = static_cast<double>(ns / 1'000'000'000) + static_cast<double>(ns % 1'000'000'000) / 1e9;
  const std::string line = elapsed_line(seconds, peak_rss_bytes());
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace zorva::cli
