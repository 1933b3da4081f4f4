// One full force evaluation plus the move step on a 1,000,000-node, 8,000,000-edge
// graph. Goal: at most 0.5 s on 8 threads.
#include <benchmark/benchmark.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include "bench_graph.h"
#include "zorva/layout/solvers/solver.h"

namespace {

using namespace zorva::layout;

// Times a full force pass and then a move pass, with the graph and buffers built outside the timed
// loop. Positions are not reset, so an iteration starts from what the previous one left.
void BM_ForceEvaluationAndMove(benchmark::State& state) {
  // Static, so the runs for all thread counts share one graph.
  static const LayoutGraph g = bench::random_graph(1'000'000, 8'000'000, 7);
  const std::size_t n = g.node_count();
  ForceParams fp;
  const float l = solver::natural_length(g, fp);
  std::vector<Position> positions = graph::random_disc_spread(3, l, n, 0, n);
  std::vector<Position> forces(n);
  tbb::task_arena arena(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    arena.execute([&] {
      solver::evaluate_forces(g, positions, fp, {0.0f, 0.0f}, forces);
      tbb::parallel_for(std::size_t{0}, n, [&](std::size_t i) {
        solver::move_node(i, forces[i], 0.01f * l, {}, positions[i]);
      });
    });
    benchmark::DoNotOptimize(positions.data());
  }
}
// Wall time, because the main thread's CPU time would miss work done on the arena's other threads.
BENCHMARK(BM_ForceEvaluationAndMove)->ArgName("threads")->Arg(1)->Arg(2)->Arg(4)->Arg(8)
    ->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
