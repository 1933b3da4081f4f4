// Graph-NE epochs (5 negatives, alpha 1) on a star (one node joined to all others, so
// every entry holds it) against a random tree of the same size, at 200,000 and 1,000,000
// nodes: lock-free parallel on the whole pool and on one thread, and sequential. A hub
// should cost no more than twice the time of the tree:
//   ninja -C build bench-hub_epochs
//   build/bench/bench-hub_epochs --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
// The positions carry over from one iteration to the next.
#include <benchmark/benchmark.h>
#include <tbb/task_arena.h>

#include <map>
#include <utility>

#include "bench_graph.h"
#include "zorva/layout/solvers/snap.h"

namespace {

using namespace zorva::layout;

struct Input {
  std::size_t n = 0;
  std::vector<std::uint64_t> entries;
  std::vector<Position64> positions;
};

Input& input(bool star, std::size_t n) {
  static std::map<std::pair<bool, std::size_t>, Input> inputs;
  auto [it, fresh] = inputs.try_emplace({star, n});
  if (fresh) {
    const LayoutGraph g = star ? bench::star_graph(n) : bench::random_tree(n, 7);
    it->second.n = n;
    it->second.entries = snap::build_entries(g, 1);
    const auto disc = graph::random_disc(5, 100.0f, 0, n);
    it->second.positions.resize(n);
    for (std::size_t i = 0; i < n; ++i) it->second.positions[i] = {disc[i][0], disc[i][1]};
  }
  return it->second;
}

// range(0): nodes; range(1): threads, 0 for the sequential epochs.
void run(benchmark::State& state, bool star) {
  Input& in = input(star, static_cast<std::size_t>(state.range(0)));
  const int threads = static_cast<int>(state.range(1));
  SnapParams params;
  params.epochs = 1;
  params.ne = true;
  params.negatives = 5;
  params.alpha = 1.0;
  tbb::task_arena arena(threads > 0 ? threads : 1);
  for (auto _ : state) {
    arena.execute([&] {
      auto r = snap::run_epochs_cpu(in.positions, in.n, in.entries, in.n, params, 1, threads > 0, nullptr);
      benchmark::DoNotOptimize(r);
    });
  }
  state.counters["entries"] = static_cast<double>(in.entries.size());
}

void BM_StarEpoch(benchmark::State& state) { run(state, true); }
void BM_TreeEpoch(benchmark::State& state) { run(state, false); }

void shapes(benchmark::internal::Benchmark* b) {
  const int pool = tbb::this_task_arena::max_concurrency();
  for (long n : {200'000L, 1'000'000L}) {
    b->Args({n, pool});
    b->Args({n, 1});
    b->Args({n, 0});
  }
  b->ArgNames({"nodes", "threads"})->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(BM_StarEpoch)->Apply(shapes);
BENCHMARK(BM_TreeEpoch)->Apply(shapes);

}  // namespace

BENCHMARK_MAIN();
