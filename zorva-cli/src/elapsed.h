#pragma once
// The closing timing line of generate, import, layout, knn and verify, on the error stream:
// "elapsed {:.2}s, peak RSS {:.2} GiB".
#include <chrono>
#include <cstdint>
#include <string>

namespace zorva::cli {

using RunClock = std::chrono::steady_clock;

// "elapsed 1.50s, peak RSS 0.25 GiB\n" (bytes / 2^30).
std::string elapsed_line(double seconds, std::uint64_t peak_rss_bytes);
// The process's peak resident set in bytes; 0 when the system does not say.
std::uint64_t peak_rss_bytes();
// Writes the line for the time since `run_start` (taken right after parsing).
void print_elapsed(RunClock::time_point run_start);

}  // namespace zorva::cli
