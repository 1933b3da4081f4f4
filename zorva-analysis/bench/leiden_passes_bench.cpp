// The Leiden engine alone on a bundle's symmetric projection: one line per pass with the
// wall time since the start, the modularity of every level, wall and CPU seconds of the
// run, and a hash of the final membership (equal hashes: byte-identical memberships, e.g.
// between thread counts or before and after a change of the implementation). With
// `again` set, a second run starts from the first one's partition (the quality a second
// call reaches).
// Usage: bench-leiden_passes_bench <bundle> [threads] [seed] [again 0|1]
//   /usr/bin/python3 -c "import igraph; g=igraph.Graph.Barabasi(1000000,8); g.write_edgelist('/tmp/ba.txt')"
//   zorva-graph import --undirected --out /tmp/ba.zorva /tmp/ba.txt
//   bench-leiden_passes_bench /tmp/ba.zorva 8 1 1
//   bench-leiden_passes_bench /tmp/ba.zorva 1 1 0      (same hash expected)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "bench_common.h"

#include "zorva/analysis/adjacency.h"
#include "zorva/analysis/community/leiden.h"
#include "zorva/analysis/determinism.h"
#include "zorva/testkit/bench.h"

namespace {

using namespace zorva::analysis;
using Clock = std::chrono::steady_clock;

std::uint64_t fnv(const std::vector<std::uint32_t>& m) {
  std::uint64_t h = 1469598103934665603ull;
  for (std::uint32_t x : m) h = (h ^ x) * 1099511628211ull;
  return h;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <bundle> [threads] [seed] [again 0|1]\n", argv[0]);
    return 2;
  }
  const int threads = argc > 2 ? std::atoi(argv[2]) : 8;
  const std::uint64_t seed = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 1;
  const bool again = argc > 4 && std::atoi(argv[4]) != 0;
  auto ds = zorva::bench::open_bundle(argv[1]);
  if (!ds) return 1;
  determinism::ThreadPool pool(threads);
  const leiden::LeidenGraph graph =
      pool.run([&] { return leiden::working_graph(view::symmetric_adjacency(view::whole(ds)), false); });
  std::printf("graph: %u nodes, %zu arcs, threads %d, seed %llu\n", graph.node_count(), graph.neighbours.size(),
              threads, static_cast<unsigned long long>(seed));
  leiden::LeidenParams params;
  params.seed = seed;
  std::optional<std::vector<std::uint32_t>> warm;
  for (int round = 0; round < (again ? 2 : 1); ++round) {
    const auto t0 = Clock::now();
    const double c0 = zorva::testkit::process_cpu_seconds();
    auto since = [&] { return std::chrono::duration<double>(Clock::now() - t0).count(); };
    std::optional<std::span<const std::uint32_t>> warm_span;
    if (warm) warm_span = std::span<const std::uint32_t>(*warm);
    auto out = pool.run([&] {
      return leiden::run(graph, params, warm_span, {}, nullptr,
                         [&](std::string text) { std::printf("[%7.2f s] %s\n", since(), text.c_str()); });
    });
    const double wall = since(), cpu = zorva::testkit::process_cpu_seconds() - c0;
    if (!out) {
      std::fprintf(stderr, "%s\n", out.error().text().c_str());
      return 1;
    }
    for (std::size_t i = 0; i < out->levels.size(); ++i)
      std::printf("  level %zu: modularity %.6f, hash %016llx\n", i, leiden::quality(graph, out->levels[i], 1.0).modularity,
                  static_cast<unsigned long long>(fnv(out->levels[i])));
    const auto q = pool.run([&] { return leiden::quality(graph, out->membership, 1.0); });
    std::printf("run %d%s: %.2f s wall, %.2f s CPU (load %.1f), %u passes, %zu communities, modularity %.6f, hash %016llx\n",
                round + 1, round ? " (warm start)" : "", wall, cpu, zorva::testkit::load_average(), out->passes, out->sizes.size(), q.modularity,
                static_cast<unsigned long long>(fnv(out->membership)));
    std::fflush(stdout);
    warm = out->membership;
  }
  return 0;
}
