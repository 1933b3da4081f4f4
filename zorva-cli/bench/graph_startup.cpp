// Start-up time of `zorva-graph --version` (goal: at most 20 ms), measured as the wall time
// of spawning the program and waiting for it. The program is looked up beside this benchmark
// (<build>/bin/zorva-graph) unless ZORVA_GRAPH names it.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include "zorva/testkit/bench.h"

namespace {

using zorva::testkit::run_silent;

void BM_Version(benchmark::State& state) {
  const std::string program = zorva::testkit::zorva_graph_program();
  if (!std::filesystem::exists(program)) {
    state.SkipWithError(("no program at " + program).c_str());
    return;
  }
  for (auto _ : state) run_silent({program, "--version"});
}
BENCHMARK(BM_Version)->Unit(benchmark::kMillisecond)->UseRealTime();

// A full parse of a long command line, failing at the missing engine.
void BM_LayoutLine(benchmark::State& state) {
  const std::string program = zorva::testkit::zorva_graph_program();
  if (!std::filesystem::exists(program)) {
    state.SkipWithError(("no program at " + program).c_str());
    return;
  }
  for (auto _ : state)
    run_silent({program, "layout", "g.zorva", "--algorithm", "snap-tfdp", "--seed", "7", "--gpu", "--epochs", "200",
                "--anchor-weight", "0.5", "--radial", "depth"});
}
BENCHMARK(BM_LayoutLine)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
