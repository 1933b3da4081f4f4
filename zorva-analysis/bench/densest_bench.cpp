// `densest` (Greedy++ peeling, then the [x,y]-core search on directed bundles) through the
// framework on a bundle: the best of `repeats` runs, wall and process CPU time, and the
// result's density, size and a hash of the member mask, so that two builds can be checked
// for identical results. Goal: a few seconds on 8 threads on the 1M-node / ~8M-edge graph.
// Usage: bench-densest_bench <bundle> [threads] [repeats] [name=value ...]
//   zorva-graph generate ... --out /tmp/ba-1m.zorva   (the 1M / 8M Barabási–Albert graph;
//   see `zorva-graph help generate`)
//   bench-densest_bench /tmp/ba-1m.zorva 8 3
//   bench-densest_bench /tmp/ba-1m.zorva 8 3 directed=false   (Greedy++ alone)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "zorva/testkit/bench_common.h"

#include "zorva/base/determinism.h"
#include "zorva/analysis/run.h"
#include "zorva/base/hash.h"
#include "zorva/store/dataset.h"
#include "zorva/testkit/bench.h"

int main(int argc, char** argv) {
  using namespace zorva;
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <bundle> [threads] [repeats] [name=value ...]\n", argv[0]);
    return 2;
  }
  const int threads = argc > 2 ? std::atoi(argv[2]) : 8;
  const int repeats = argc > 3 ? std::atoi(argv[3]) : 3;
  zorva::determinism::ThreadPool pool(threads);
  auto ds = testkit::open_bundle(argv[1]);
  if (!ds) return 1;

  double best = 1e300, best_cpu = 1e300;
  for (int r = 0; r < repeats; ++r) {
    auto job = analysis::progress::JobHandle::make("densest");
    auto request = analysis::registry::RunRequest::make("densest");
    testkit::add_params(request, argc, argv, 4);
    const auto t0 = std::chrono::steady_clock::now();
    const double c0 = testkit::process_cpu_seconds();
    auto result = pool.run(
        [&] { return analysis::registry::prepare_run(ds, request, job, analysis::registry::default_budget()); });
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double cpu = testkit::process_cpu_seconds() - c0;
    if (!result) {
      std::fprintf(stderr, "%s\n", result.error().text().c_str());
      return 1;
    }
    best = std::min(best, secs);
    best_cpu = std::min(best_cpu, cpu);
    const auto& stats = result->meta.stats;
    const auto& mask = std::get<std::vector<std::uint8_t>>(result->data[0]);
    std::printf("run %d: %.3f s wall, %.3f s CPU; density %.17g, nodes %.0f, edges %.0f, mask xxh3 %016llx\n", r + 1,
                secs, cpu, stats.at("density").value, stats.at("nodes").value, stats.at("edges").value,
                static_cast<unsigned long long>(hash::xxh3_64(mask.data(), mask.size())));
    for (const auto& row : result->tables.at(0).rows)
      std::printf("  pass %llu density %.17g\n", static_cast<unsigned long long>(row[0].as_u64()),
                  row[1].is_number() ? row[1].number_as_f64() : -1.0);
  }
  std::printf("densest (threads %d, %llu nodes, %llu edges) best of %d: %.3f s wall, %.3f s CPU\n", threads,
              static_cast<unsigned long long>(ds->node_count()), static_cast<unsigned long long>(ds->edge_count()),
              repeats, best, best_cpu);
  return 0;
}
