// Parsing and printing a recorded session of 100,000 lines (a mix of every command, with
// quoted texts, numbers and times), median of the repeats.
// Usage: bench-script_session [lines] [repeats]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "script_random.h"

// The session text is built once, before any timing; each repeat then parses it and prints the
// parsed commands into a fresh string.
int main(int argc, char** argv) {
  using namespace zorva::script;
  using Clock = std::chrono::steady_clock;
  const int lines = argc > 1 ? std::atoi(argv[1]) : 100000;
  const int repeats = argc > 2 ? std::atoi(argv[2]) : 9;

  testing::RandomCommands gen(42);
  std::vector<ScriptCommand> commands;
  commands.reserve(static_cast<std::size_t>(lines));
  // These two lines must yield no command, or the size check in the loop would fail.
  std::string session = "# Zorva session\n# note: recorded for the benchmark\n";
  for (int i = 0; i < lines; ++i) {
    commands.push_back(gen.next());
    format_command(session, commands.back());
    session.push_back('\n');
  }
  auto secs = [](Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
  };
  std::vector<double> parse_s, print_s;
  for (int r = 0; r < repeats; ++r) {
    const auto t0 = Clock::now();
    auto parsed = parse_script(session);
    const auto t1 = Clock::now();
    // Compares the number of commands, not their contents. It runs after t1, so its small cost
    // counts as printing.
    if (!parsed || parsed->size() != commands.size()) {
      std::fprintf(stderr, "the session does not read back\n");
      return 1;
    }
    std::string out;
    // Room for the whole session up front keeps repeated regrowth of the string out of the print
    // time.
    out.reserve(session.size());
    for (const auto& c : *parsed) {
      format_command(out, c);
      out.push_back('\n');
    }
    const auto t2 = Clock::now();
    parse_s.push_back(secs(t0, t1));
    print_s.push_back(secs(t1, t2));
  }
  // Takes a copy, so sorting leaves the caller's list alone. Nine values give v[4], the middle
  // one; four give v[2], the upper of the two middle ones.
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  std::printf("session: %d lines, %zu bytes\n", lines, session.size());
  std::printf("parse: %.4f s (median of %d)\nprint: %.4f s (median of %d)\n", median(parse_s), repeats,
              median(print_s), repeats);
  return 0;
}
