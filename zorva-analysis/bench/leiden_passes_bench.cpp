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
// Planted partitions (100 blocks of 1,000 nodes; the 1M graphs: 1000000 1000):
//   /usr/bin/python3 zorva-analysis/bench/infomap_sbm.py 100000 100 0.4 /tmp/sbm100k-0.4
//   zorva-graph import --undirected /tmp/sbm100k-0.4.txt --out /tmp/sbm100k-0.4.zorva
//   bench-leiden_passes_bench /tmp/sbm100k-0.4.zorva 8 1
// Hashes at seed 1 (1, 2 and 8 threads): sbm100k mu 0.1 ea3f8273ac4c522f, mu 0.4
// 7fae3cb273d66674; sbm 1M mu 0.1 7d20882a9dbdc816, mu 0.4 ee2e1821ae76fe1e; BA 1M d5c8ba28379f856a.
// Aggregation, 8 threads, shared machine (load 4-5), seconds summed over the passes, before
// -> after the per-chunk aggregation: BA 1M 1.00 -> 0.51, sbm 1M mu 0.4 1.20 -> 0.49, sbm
// 100k mu 0.4 0.129 -> 0.047; the huge-page collapse before each pass 0.30 -> 0.002 (BA).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "zorva/testkit/bench_common.h"

#include "zorva/analysis/adjacency.h"
#include "community/leiden_engine.h"
#include "zorva/base/determinism.h"
#include "zorva/testkit/bench.h"
#include "zorva/testkit/hash.h"

namespace {

using namespace zorva::analysis;
using Clock = std::chrono::steady_clock;

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <bundle> [threads] [seed] [again 0|1]\n", argv[0]);
    return 2;
  }
  const int threads = argc > 2 ? std::atoi(argv[2]) : 8;
  const std::uint64_t seed = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 1;
  const bool again = argc > 4 && std::atoi(argv[4]) != 0;
  auto ds = zorva::testkit::open_bundle(argv[1]);
  if (!ds) return 1;
  zorva::determinism::ThreadPool pool(threads);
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
                  static_cast<unsigned long long>(zorva::testkit::code_digest(out->levels[i])));
    const auto q = pool.run([&] { return leiden::quality(graph, out->membership, 1.0); });
    std::printf("run %d%s: %.2f s wall, %.2f s CPU (load %.1f), %u passes, %zu communities, modularity %.6f, hash %016llx\n",
                round + 1, round ? " (warm start)" : "", wall, cpu, zorva::testkit::load_average(), out->passes, out->sizes.size(), q.modularity,
                static_cast<unsigned long long>(zorva::testkit::code_digest(out->membership)));
    std::fflush(stdout);
    warm = out->membership;
  }
  return 0;
}
