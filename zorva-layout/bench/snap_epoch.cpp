// One SNAP-tFDP epoch (3 negative samples per entry) and one graph-NE epoch (5 samples,
// alpha 1) on a 1,000,000-node, 8,000,000-edge graph (16,000,000 entries): sequential,
// and lock-free parallel on 1, 2, 4 and 8 threads. The graph is built in memory:
//   ninja -C build bench-snap_epoch
//   build/bench/bench-snap_epoch --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
// Compare binaries by alternating their runs; the positions carry over from one
// iteration to the next, so single iterations vary.
//
// Figures (shared machine, medians, load in brackets), graph-NE one thread:
//   sequential 4.9-5.4 s (28-30) before the inverse degrees were fetched ahead, 2.4 s
//   after (27); lock-free one thread 2.65-2.86 s (16-20) with huge pages alone, 1.64-2.18 s
//   with entry pairs, 1.67-1.77 s (14-18) with the pairs in vector lanes (1.91-1.96 s
//   without). SNAP-tFDP sequential 1.38 s before, 0.98-1.29 s after (14-30).
//   Eight threads: no usable figure while the load stayed above 14 on 8 cores.
#include <benchmark/benchmark.h>
#include <tbb/task_arena.h>

#include "bench_graph.h"
#include "zorva/layout/solvers/snap.h"

namespace {

using namespace zorva::layout;

struct Input {
  LayoutGraph g;
  std::vector<std::uint64_t> entries;
  std::vector<Position64> positions;
};

Input& input() {
  static Input in = [] {
    Input x;
    x.g = bench::random_graph(1'000'000, 8'000'000, 7);
    x.entries = snap::build_entries(x.g, 1);
    const auto disc = graph::random_disc(5, 100.0f, 0, x.g.node_count());
    x.positions.resize(disc.size());
    for (std::size_t i = 0; i < disc.size(); ++i) x.positions[i] = {disc[i][0], disc[i][1]};
    return x;
  }();
  return in;
}

void run(benchmark::State& state, bool parallel, bool ne) {
  Input& in = input();
  SnapParams params;
  params.epochs = 1;
  params.ne = ne;
  if (ne) {
    params.negatives = 5;
    params.alpha = 1.0;
  }
  tbb::task_arena arena(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    arena.execute([&] {
      auto r = snap::run_epochs_cpu(in.positions, in.g.node_count(), in.entries,
                                    in.g.node_count(), params, 1, parallel, nullptr);
      benchmark::DoNotOptimize(r);
    });
  }
  state.counters["entries"] = static_cast<double>(in.entries.size());
}

void BM_SnapEpochSequential(benchmark::State& state) { run(state, false, false); }
void BM_SnapEpochParallel(benchmark::State& state) { run(state, true, false); }
void BM_GraphNeEpochSequential(benchmark::State& state) { run(state, false, true); }
void BM_GraphNeEpochParallel(benchmark::State& state) { run(state, true, true); }

BENCHMARK(BM_SnapEpochSequential)->ArgName("threads")->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SnapEpochParallel)->ArgName("threads")->Arg(1)->Arg(2)->Arg(4)->Arg(8)
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GraphNeEpochSequential)->ArgName("threads")->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GraphNeEpochParallel)->ArgName("threads")->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
