// `hyperball` and `closeness` through the framework. On a large bundle: the estimating
// methods (HyperBall counters, pivot-sampled closeness), timed. On a small bundle: the exact
// methods, timed against graph-tool's closeness(harmonic=True) and closeness() on the edge
// list the bundle was imported from, in the same run, values compared node for node.
// Usage: bench-distances_bench [benchmark flags] <large bundle> <small bundle> <small edge list> <distances_peer.py> [threads]
//   /usr/bin/python3 -c "import igraph; g=igraph.Graph.Barabasi(10000,4); g.write_edgelist('/tmp/ba10k.txt')"
//   zorva-graph import --undirected --out /tmp/ba10k.zorva /tmp/ba10k.txt
//   bench-distances_bench /tmp/ba.zorva /tmp/ba10k.zorva /tmp/ba10k.txt zorva-analysis/bench/distances_peer.py
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "zorva/base/determinism.h"
#include "zorva/analysis/run.h"
#include "zorva/store/dataset.h"
#include "zorva/testkit/bench.h"

namespace {

using namespace zorva;
using Given = std::vector<std::pair<std::string, std::string>>;

store::dataset::DatasetHandle open_or_exit(const char* path) {
  auto opened = store::dataset::open(path);
  if (!opened) {
    std::fprintf(stderr, "%s\n", opened.error().text().c_str());
    std::exit(1);
  }
  return std::make_shared<const store::dataset::Dataset>(std::move(*opened));
}

analysis::result::AnalysisResult run_once(const store::dataset::DatasetHandle& ds, const char* name, Given params) {
  auto job = analysis::progress::JobHandle::make(name);
  auto request = analysis::registry::RunRequest::make(name);
  request.params = std::move(params);
  auto result = analysis::registry::prepare_run(ds, request, job, analysis::registry::default_budget());
  if (!result) {
    std::fprintf(stderr, "%s: %s\n", name, result.error().text().c_str());
    std::exit(1);
  }
  return std::move(*result);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s <large bundle> <small bundle> <small edge list> <distances_peer.py> [threads]\n",
                 argv[0]);
    return 2;
  }
  const int threads = argc > 5 ? std::atoi(argv[5]) : 8;
  zorva::determinism::ThreadPool pool(threads);
  const auto large = open_or_exit(argv[1]);
  const auto small = open_or_exit(argv[2]);

  struct Case {
    const char* label;
    store::dataset::DatasetHandle ds;
    const char* analysis;
    Given params;
    double best = 1e300;
  };
  std::vector<Case> cases = {
      {"hyperball/hyperball/large", large, "hyperball", {{"method", "hyperball"}}},
      {"closeness/sampled/large", large, "closeness", {{"method", "sampled"}}},
      {"hyperball/exact/small", small, "hyperball", {{"method", "exact"}}},
      {"closeness/exact/small", small, "closeness", {{"method", "exact"}}},
  };
  std::vector<analysis::result::AnalysisResult> last(cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i)
    benchmark::RegisterBenchmark(cases[i].label, [&, i](benchmark::State& state) {
      for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        last[i] = pool.run([&] { return run_once(cases[i].ds, cases[i].analysis, cases[i].params); });
        cases[i].best = std::min(cases[i].best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
      }
    })->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
  benchmark::RunSpecifiedBenchmarks();
  for (const auto& c : cases) std::printf("zorva   %-28s best %.3f s\n", c.label, c.best);

  // The exact values of the small graph, for the peer: "id harmonic closeness" per node.
  const std::string ours = std::string(argv[2]) + ".distances.txt";
  {
    const auto& harmonic = std::get<std::vector<double>>(last[2].data[0]);
    const auto& closeness = std::get<std::vector<double>>(last[3].data[0]);
    std::ofstream f(ours);
    f.precision(17);
    for (std::uint64_t v = 0; v < small->node_count(); ++v)
      f << store::ids::node_id_text(*small, static_cast<std::uint32_t>(v)) << ' ' << harmonic[v] << ' ' << closeness[v]
        << '\n';
  }
  const std::vector<std::string> args{argv[3],
                                      ours,
                                      small->directed() ? "1" : "0",
                                      std::to_string(cases[2].best),
                                      std::to_string(cases[3].best),
                                      std::to_string(threads)};
  return testkit::pass_on(testkit::run_python(argv[4], args)) ? 0 : 1;
}
