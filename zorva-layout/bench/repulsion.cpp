// Barnes-Hut repulsion over 1,000,000 random points: quadtree build plus one full
// evaluation, on 1, 2, 4 and 8 threads. Goal: at most 250 ms on 8 threads.
#include <benchmark/benchmark.h>
#include <tbb/task_arena.h>

#include "zorva/layout/solvers/graph.h"
#include "zorva/layout/solvers/solver.h"

namespace {

using namespace zorva::layout;

void BM_BarnesHutRepulsion(benchmark::State& state) {
  const std::size_t n = 1'000'000;
  // Static, so the million points are generated once and shared by every thread count. The
  // benchmark function is entered again for each argument, and all of them must time the same
  // input.
  static const std::vector<Position> points = graph::random_disc(1, 1000.0f, 0, n);
  static const std::vector<float> charges(n, 1.0f);
  std::vector<Position> forces(n);
  ForceParams fp;  // theta 0.8
  // The limit includes the calling thread, which joins the arena in execute: with argument 1 the
  // pass runs on that thread alone.
  tbb::task_arena arena(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    arena.execute([&] {
      solver::repulsion_pass(points, charges, charges, fp, fp.eps * fp.eps, 1.0f, forces, false);
    });
    benchmark::DoNotOptimize(forces.data());
  }
  state.counters["points"] = static_cast<double>(n);
}
// Wall time is needed because the default CPU time covers the main thread alone and would miss
// work done on TBB's workers.
BENCHMARK(BM_BarnesHutRepulsion)->ArgName("threads")->Arg(1)->Arg(2)->Arg(4)->Arg(8)
    ->Unit(benchmark::kMillisecond)->UseRealTime();

// Degenerate input: every point at one position (one deepest leaf).
void BM_BarnesHutCoincident(benchmark::State& state) {
  const std::size_t n = 1'000'000;
  static const std::vector<Position> points(n, Position{3.0f, -2.0f});
  static const std::vector<float> charges(n, 1.0f);
  std::vector<Position> forces(n);
  ForceParams fp;
  tbb::task_arena arena(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    arena.execute([&] {
      solver::repulsion_pass(points, charges, charges, fp, fp.eps * fp.eps, 1.0f, forces, false);
    });
    // Makes the buffer's address escape, so the compiler can't discard the writes to it as unused.
    benchmark::DoNotOptimize(forces.data());
  }
}
BENCHMARK(BM_BarnesHutCoincident)->ArgName("threads")->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
