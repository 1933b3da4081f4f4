// `betweenness` (KADABRA sampling) through the framework on a bundle, checked against the
// exact values and against graph-tool's exact betweenness on the edge list the bundle was
// imported from.
// Goal: at least 20× faster than graph-tool, with every node within ε of the exact value
// (normalised over ordered pairs of distinct nodes) in at least (1 − δ) of 20 seeded runs.
// The exact values come from our parallel Brandes (tests/support/exact_betweenness.h, the reference
// of the guarantee test), computed once and cached beside the bundle as
// <bundle>.exact-betweenness.txt; with an edge list, graph-tool runs in the same process
// and its values are compared with that reference too. With "-" for the edge list the
// graph-tool run is left out (time it on its own, below, where it takes hours).
// Usage: bench-betweenness_bench [benchmark flags] <bundle> <edge list | -> <betweenness_peer.py> [threads] [runs]
//   /usr/bin/python3 -c "import igraph; g=igraph.Graph.Barabasi(100000,4); g.write_edgelist('/tmp/ba100k.txt')"
//   zorva-graph import --undirected --out /tmp/ba100k.zorva /tmp/ba100k.txt
//   bench-betweenness_bench /tmp/ba100k.zorva - zorva-analysis/bench/betweenness_peer.py
//   nice /usr/bin/time -v python3 zorva-analysis/bench/betweenness_peer.py time /tmp/ba100k.txt 0 8 /tmp/ba100k.gt.txt
//   python3 zorva-analysis/bench/betweenness_peer.py check /tmp/ba100k.zorva.betweenness.txt
//       /tmp/ba100k.zorva.exact-betweenness.txt 0.005 0.1 /tmp/ba100k.gt.txt
//   (smaller graphs, both in one run: Barabasi(20000, 4) and the edge list in place of "-")
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <memory>
#include <string>
#include <vector>

#include "exact_betweenness.h"
#include "zorva/testkit/bench_common.h"

#include "zorva/base/determinism.h"
#include "zorva/analysis/run.h"
#include "zorva/store/dataset.h"
#include "zorva/testkit/bench.h"

namespace {

using namespace zorva;

struct Outcome {
  std::vector<double> scores;
  double samples = 0, epsilon = 0, delta = 0;
};

Outcome run_once(const store::dataset::DatasetHandle& ds, std::uint64_t seed) {
  auto job = analysis::progress::JobHandle::make("betweenness");
  auto request = analysis::registry::RunRequest::make("betweenness");
  request.params = {{"seed", std::to_string(seed)}};
  auto result = analysis::registry::prepare_run(ds, request, job, analysis::registry::default_budget());
  if (!result) {
    std::fprintf(stderr, "%s\n", result.error().text().c_str());
    std::exit(1);
  }
  const auto& stats = result->meta.stats;
  return {std::get<std::vector<double>>(result->data[0]), stats.at("samples").value, stats.at("epsilon").value,
          stats.at("delta").value};
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The exact normalised betweenness of the whole bundle: read from `path`, or computed and
// written there ("id value" per node).
std::vector<double> exact_reference(const store::dataset::DatasetHandle& ds, const std::string& path) {
  const auto n = ds->node_count();
  std::vector<double> exact(n, 0.0);
  if (std::ifstream in(path); in) {
    std::string line;
    std::uint64_t v = 0;
    while (v < n && std::getline(in, line)) {
      std::istringstream fields(line);
      std::string id;
      fields >> id >> exact[v++];
    }
    if (v == n) {
      std::printf("exact reference read from %s\n", path.c_str());
      return exact;
    }
  }
  const auto t0 = std::chrono::steady_clock::now();
  const double c0 = testkit::process_cpu_seconds();
  exact = analysis::testkit::exact_betweenness(analysis::view::whole(ds));
  std::printf("exact Brandes (ours): %.3f s wall, %.3f s CPU; written to %s\n", seconds_since(t0),
              testkit::process_cpu_seconds() - c0, path.c_str());
  std::ofstream out(path);
  out.precision(17);
  for (std::uint64_t v = 0; v < n; ++v)
    out << store::ids::node_id_text(*ds, static_cast<std::uint32_t>(v)) << ' ' << exact[v] << '\n';
  return exact;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s <bundle> <edge list | -> <betweenness_peer.py> [threads] [runs]\n", argv[0]);
    return 2;
  }
  const int threads = argc > 4 ? std::atoi(argv[4]) : 8;
  const int runs = argc > 5 ? std::atoi(argv[5]) : 20;
  zorva::determinism::ThreadPool pool(threads);
  auto ds = testkit::open_bundle(argv[1]);
  if (!ds) return 1;

  double best = 1e300, best_cpu = 1e300;
  benchmark::RegisterBenchmark("betweenness/kadabra", [&](benchmark::State& state) {
    for (auto _ : state) {
      const auto t0 = std::chrono::steady_clock::now();
      const double c0 = testkit::process_cpu_seconds();
      Outcome o = pool.run([&] { return run_once(ds, 1); });
      best = std::min(best, seconds_since(t0));
      best_cpu = std::min(best_cpu, testkit::process_cpu_seconds() - c0);
      state.counters["samples"] = o.samples;
      benchmark::DoNotOptimize(o.scores.data());
    }
  })->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
  benchmark::RunSpecifiedBenchmarks();

  const std::string exact_path = std::string(argv[1]) + ".exact-betweenness.txt";
  pool.run([&] { exact_reference(ds, exact_path); });

  // The seeded runs whose deviations the peer measures: one line per node, its ID then one
  // score per run.
  std::vector<std::vector<double>> all;
  double eps = 0, delta = 0;
  for (int r = 1; r <= runs; ++r) {
    Outcome o = pool.run([&] { return run_once(ds, static_cast<std::uint64_t>(r)); });
    eps = o.epsilon;
    delta = o.delta;
    all.push_back(std::move(o.scores));
  }
  const std::string ours = std::string(argv[1]) + ".betweenness.txt";
  {
    std::ofstream f(ours);
    f.precision(17);
    for (std::uint64_t v = 0; v < ds->node_count(); ++v) {
      f << store::ids::node_id_text(*ds, static_cast<std::uint32_t>(v));
      for (const auto& s : all) f << ' ' << s[v];
      f << '\n';
    }
  }
  std::printf("zorva   betweenness (threads %d) best of 3: %.3f s wall, %.3f s CPU; %d seeded runs written\n",
              threads, best, best_cpu, runs);
  const std::vector<std::string> args =
      std::string(argv[2]) == "-"
          ? std::vector<std::string>{"check", ours, exact_path, std::to_string(eps), std::to_string(delta)}
          : std::vector<std::string>{argv[2],
                                     ours,
                                     ds->directed() ? "1" : "0",
                                     std::to_string(best),
                                     std::to_string(best_cpu),
                                     std::to_string(eps),
                                     std::to_string(delta),
                                     std::to_string(threads),
                                     exact_path};
  return testkit::pass_on(testkit::run_python(argv[3], args)) ? 0 : 1;
}
