// Building and validating the topology of a 1,000,000-node, 8,000,000-edge graph.
#include <benchmark/benchmark.h>
#include <fmt/core.h>
#include <tbb/global_control.h>

#include <chrono>
#include <cstdio>

#include "bench_support.h"
#include "zorva/store/csr.h"

namespace zorva::store::bench {
namespace {

// Times writing the topology of a generated graph and loading it back, each with 1 and with 8
// threads. Before any benchmark, a report builds the same graph under both thread limits, compares
// the resulting files and prints how much memory the larger build took. Both the report and the
// benchmarks go through one build function, which writes into a staged folder and returns the
// counts with the list of files. Loading needs a committed bundle, while the other builds are
// dropped uncommitted.
constexpr std::uint64_t kNodes = 1'000'000;
constexpr std::size_t kEdges = 8'000'000;

const Graph& graph() {
  static const Graph g = make_graph(kNodes, kEdges);
  return g;
}

// Keeps what outlives the staged folder: the counts, of which the load needs `sym_arcs`, and the
// file map the report compares.
struct Topology {
  csr::EdgeCounts counts;
  csr::SymCounts sym;
  bundle::FileMap files;
};

// The whole topology build: endpoint arrays, out, in and the weighted projection.
Topology build(bundle::StagedDir& staged) {
  const Graph& g = graph();
  Topology t;
  auto c = csr::write_topology(staged, g.n, g.src, g.dst);
  auto s = csr::write_symmetric(staged, g.n, g.src, g.dst, csr::EdgeWeights{g.weight, csr::WeightRule::Sum});
  if (!c || !s) {
    // If both steps failed, the error of the first is shown.
    std::fprintf(stderr, "build failed: %s\n", (!c ? c.error() : s.error()).text().c_str());
    std::exit(1);
  }
  t.counts = *c;
  t.sym = *s;
  // Taken after both writers, so the map covers the files of each.
  t.files = staged.files();
  return t;
}

void BM_BuildTopology(benchmark::State& state) {
  tbb::global_control threads(tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(state.range(0)));
  auto dir = scratch_dir("topology");
  (void)graph();
  for (auto _ : state) {
    auto staged = bundle::StagedDir::begin(dir / "g.zorva");
    auto t = build(*staged);
    benchmark::DoNotOptimize(t);
    // Dropping the old staging is cleanup, not part of the build, so the clock stands still for
    // it.
    state.PauseTiming();
    staged = bundle::StagedDir::begin(dir / "scratch");  // drops the previous staging
    state.ResumeTiming();
  }
  state.counters["edges/s"] =
      benchmark::Counter(static_cast<double>(kEdges), benchmark::Counter::kIsIterationInvariantRate);
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_BuildTopology)
    ->Arg(1)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Iterations(3);

void BM_LoadAndValidate(benchmark::State& state) {
  tbb::global_control threads(tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(state.range(0)));
  auto dir = scratch_dir("load");
  Topology t;
  {
    auto staged = bundle::StagedDir::begin(dir / "g.zorva");
    // The block ends the staging object's life after the commit, before anything is loaded.
    t = build(*staged);
    (void)staged->commit();
  }
  auto bundle_dir = dir / "g.zorva";
  for (auto _ : state) {
    auto out = csr::load_csr(bundle_dir, "topology/out", kNodes, kEdges);
    auto in = csr::load_csr(bundle_dir, "topology/in", kNodes, kEdges);
    // The number of symmetric arcs cannot be read off the node and edge counts, so it comes from
    // the build.
    auto sym = csr::load_symmetric(bundle_dir, kNodes, t.sym.sym_arcs, true);
    if (!out || !in || !sym) std::exit(1);
    benchmark::DoNotOptimize(out);
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_LoadAndValidate)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// Same files for 1 and 8 threads, and the memory the 8-thread build needs.
void report() {
  // The graph is generated before the first measurement, so its arrays are already part of the
  // base figure below.
  auto dir = scratch_dir("report");
  (void)graph();
  Topology one, eight;
  std::uint64_t base = 0, peak = 0;
  {
    // The limit must end with this block. TBB applies the lowest limit among those alive, so with
    // this one still in place the second build would run on one thread as well.
    tbb::global_control c(tbb::global_control::max_allowed_parallelism, 1);
    auto staged = bundle::StagedDir::begin(dir / "one");
    one = build(*staged);
  }
  {
    tbb::global_control c(tbb::global_control::max_allowed_parallelism, 8);
    auto staged = bundle::StagedDir::begin(dir / "eight");
    // The peak is reset before the base is read, so the difference covers this build alone.
    reset_peak_rss();
    base = rss_bytes();
    eight = build(*staged);
    peak = peak_rss_bytes();
  }
  std::filesystem::remove_all(dir);
  const bool same = one.files == eight.files && one.counts.self_loops == eight.counts.self_loops &&
                    one.sym.sym_arcs == eight.sym.sym_arcs;
  const std::uint64_t k = eight.sym.sym_arcs;
  // Each edge that is not a self-loop counts twice, once from either end. With 100 self-loops that
  // makes 2 x 7,999,900 = 15,999,800 arcs.
  const std::uint64_t arcs = 2 * (kEdges - eight.counts.self_loops);
  // Packed arcs, per-node counters and offsets, and the three projection arrays.
  const std::uint64_t budget = arcs * 8 + kNodes * (4 + 8 + 8 + 4 + 8) + k * (4 + 4 + 4);
  std::printf("files identical for 1 and 8 threads: %s (%zu files)\n", same ? "yes" : "NO", eight.files.size());
  std::printf("sym_arcs %llu, self_loops %llu, isolated %llu\n", static_cast<unsigned long long>(k),
              static_cast<unsigned long long>(eight.counts.self_loops),
              static_cast<unsigned long long>(eight.counts.isolated_nodes));
  std::printf("peak resident growth during the 8-thread build: %.1f MiB (budget from the arrays: %.1f MiB)\n",
              static_cast<double>(peak - base) / 1048576.0, static_cast<double>(budget) / 1048576.0);
  // Files that differ between the thread counts end the program with an error; a peak above the
  // budget does not.
  if (!same) std::exit(1);
}

}  // namespace
}  // namespace zorva::store::bench

int main(int argc, char** argv) {
  // Runs first, so a mismatch stops the program before any benchmark starts.
  zorva::store::bench::report();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
