// FastRP (dim 64, 3 hops) through the framework at 1 and 8 threads, the HNSW index over its
// embedding, and nearest-node queries through the index against the exact scan: build
// time, query medians and recall@10 on random query nodes. There is no peer in the
// machine's packages for FastRP; the exact scan is the bar for the index.
// Usage: bench-embedding_bench <bundle> [queries] [threads] [indexed nodes: the first N, default all] [keep]
//   /usr/bin/python3 -c "import igraph; g=igraph.Graph.Barabasi(1000000,8); g.write_edgelist('/tmp/ba.txt')"
//   zorva-graph import --undirected --out /tmp/ba.zorva /tmp/ba.txt
//   bench-embedding_bench /tmp/ba.zorva 1000
// The graph of the goal, the generator's default topology:
//   zorva-graph generate --nodes 1000000 --edges 8000000 --out /tmp/g1m.zorva
//   uptime; /usr/bin/time -v bench-embedding_bench /tmp/g1m.zorva 1000 8
//   bench-embedding_bench /tmp/g1m.zorva 10 8 100000        (FastRP figures, a small index)
// Figures on that graph (8 cores shared by 8 builds, load 20-40): FastRP 8.8 CPU s per run,
// identical bytes at 1 and 8 threads; index of the 949,999 embedded nodes (m 16, ef 200)
// 1540 s wall / 1260 CPU s; query median 0.6 ms; recall@10 0.934 by node, 0.943 counting
// ties within 0.001; the index alone at breadth 64 / 128 / 256 / 512: 0.935 / 0.943 /
// 0.956 / 0.976 (the nearest-node search fixes breadth max(4k + 4, 64) = 64 for k = 10).
// Without igraph, a preferential-attachment graph of the same size:
//   zorva-graph generate --topology hubs --nodes 1000000 --edges 8000000 --seed 1 --no-properties --out /tmp/hubs.zorva
//   /usr/bin/time -v bench-embedding_bench /tmp/hubs.zorva 1000 8 100000   (first 100,000 nodes indexed)
//   /usr/bin/time -v bench-embedding_bench /tmp/hubs.zorva 1000 8           (all nodes)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "zorva/testkit/bench_common.h"

#include "zorva/base/determinism.h"
#include "zorva/analysis/embedding/hnsw.h"
#include "zorva/testkit/bench.h"
#include "zorva/analysis/embedding/index.h"
#include "zorva/analysis/embedding/nearest.h"
#include "zorva/analysis/run.h"
#include "zorva/store/dataset.h"

namespace {

using Clock = std::chrono::steady_clock;
using zorva::testkit::since;

using zorva::testkit::median;

}  // namespace

int main(int argc, char** argv) {
  using namespace zorva;
  using namespace zorva::analysis;
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <bundle> [queries] [threads]\n", argv[0]);
    return 2;
  }
  const int queries = argc > 2 ? std::atoi(argv[2]) : 1000;
  const int threads = argc > 3 ? std::atoi(argv[3]) : 8;
  const std::uint64_t indexed = argc > 4 ? std::strtoull(argv[4], nullptr, 10) : 0;
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  auto ds = testkit::open_bundle(argv[1]);
  if (!ds) return 1;
  std::printf("graph: %llu nodes, %llu edges\n", static_cast<unsigned long long>(ds->node_count()),
              static_cast<unsigned long long>(ds->edge_count()));

  // "keep" as the fifth argument reuses the stored embedding when the index is what changed.
  const bool keep = argc > 5 && std::string(argv[5]) == "keep";
  std::uint64_t fingerprint = 0;
  for (int t : {1, threads}) {
    if (keep) break;
    zorva::determinism::ThreadPool pool(t);
    auto req = registry::RunRequest::make("fastrp");
    req.params = {{"dim", "64"}, {"hops", "3"}};
    const auto t0 = Clock::now();
    const double c0 = testkit::process_cpu_seconds();
    auto r = pool.run([&] { return registry::prepare_run(ds, req, analysis::progress::JobHandle::make("b"), registry::default_budget()); });
    const double secs = since(t0);
    if (!r) {
      std::fprintf(stderr, "%s\n", r.error().text().c_str());
      return 1;
    }
    auto ix = embedding::read_index(*ds, "fastrp");
    if (!ix) return 1;
    std::printf("fastrp dim 64, 3 hops, %d threads: %.2f s, %.1f CPU s (run and store)  embedding xxh3 %016llx%s\n", t,
                secs, testkit::process_cpu_seconds() - c0, static_cast<unsigned long long>(ix->fingerprint()),
                fingerprint && fingerprint != ix->fingerprint() ? "  DIFFERS" : "");
    fingerprint = ix->fingerprint();
  }

  zorva::determinism::ThreadPool pool(threads);
  auto index = embedding::read_index(*ds, "fastrp");
  if (!index) return 1;
  auto t0 = Clock::now();
  const double cpu0 = testkit::process_cpu_seconds();
  std::vector<std::uint8_t> first(index->nodes(), indexed == 0 ? 1 : 0);
  for (std::uint64_t v = 0; v < std::min<std::uint64_t>(indexed, first.size()); ++v) first[v] = 1;
  auto points = pool.run([&] {
    return similar::build_hnsw_index(*ds, *index, std::span<const std::uint8_t>(first), 16, 200);
  });
  if (!points) {
    std::fprintf(stderr, "%s\n", points.error().text().c_str());
    return 1;
  }
  std::printf("index m 16, ef 200, %d threads: %llu points in %.1f s, %.1f CPU s (build and dump)\n", threads,
              static_cast<unsigned long long>(*points), since(t0), testkit::process_cpu_seconds() - cpu0);
  t0 = Clock::now();
  auto hnsw = similar::open_hnsw(*ds, *index);
  if (!hnsw || !hnsw->has_value()) {
    std::fprintf(stderr, "index did not load\n");
    return 1;
  }
  std::printf("index load: %.1f s\n", since(t0));

  std::mt19937_64 rng(7);
  std::vector<double> fast, exact;
  double recall = 0.0, tie_recall = 0.0, own_recall = 0.0;
  // The index alone at wider search breadths, against its own distance.
  const std::size_t breadths[] = {64, 128, 256, 512};
  double breadth_recall[4] = {};
  const hnsw::Index& own = **hnsw;
  std::vector<std::pair<float, std::uint64_t>> scan(own.points());
  int asked = 0;
  while (asked < queries) {
    const auto node = static_cast<std::uint32_t>(rng() % (indexed ? std::min(indexed, index->nodes()) : index->nodes()));
    if (similar::exact_nearest(*index, node, 1).empty()) continue;  // not embedded
    ++asked;
    auto t1 = Clock::now();
    const auto a = pool.run([&] { return similar::nearest(*ds, *index, &**hnsw, node, 10, std::nullopt); });
    fast.push_back(since(t1));
    t1 = Clock::now();
    auto e = pool.run([&] { return similar::nearest(*ds, *index, nullptr, node, 10, std::nullopt); });
    if (indexed) {
      // The scan over the indexed nodes only.
      auto pairs = similar::exact_nearest(*index, node, index->nodes());
      std::erase_if(pairs, [&](const auto& p) { return p.first >= indexed; });
      pairs.resize(std::min<std::size_t>(pairs.size(), 10));
      e.rows = similar::hit_details(pairs, node, *ds, std::nullopt);
    }
    exact.push_back(since(t1));
    int same = 0, close = 0;
    for (const auto& r : a.rows) {
      for (const auto& x : e.rows) same += x.node == r.node;
      // Ties at the tenth place: any node as similar as the exact tenth counts.
      close += !e.rows.empty() && r.similarity >= e.rows.back().similarity - 1e-3f;
    }
    const double want = static_cast<double>(std::max<std::size_t>(e.rows.size(), 1));
    recall += same / want;
    // The index against an exact scan by its own distance over its own vectors: what the
    // graph search alone loses, apart from the exact scan's other similarity.
    const auto qv = embedding::row(*index, node);
    pool.run([&] {
      tbb::parallel_for(tbb::blocked_range<std::size_t>(0, own.points(), 4096), [&](const tbb::blocked_range<std::size_t>& r) {
        for (std::size_t i = r.begin(); i != r.end(); ++i)
          scan[i] = {own.ids()[i] == node ? 2.0f : hnsw::cosine_distance(qv, own.vector_at(i)), own.ids()[i]};
      });
    });
    const std::size_t top = std::min<std::size_t>(a.rows.size(), scan.size());
    std::partial_sort(scan.begin(), scan.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(10, scan.size())), scan.end());
    int own_same = 0;
    for (const auto& r : a.rows)
      for (std::size_t i = 0; i < top; ++i) own_same += scan[i].second == r.node;
    own_recall += top ? static_cast<double>(own_same) / static_cast<double>(top) : 1.0;
    for (std::size_t b = 0; b < 4; ++b) {
      int hit = 0;
      for (const hnsw::Hit& h : own.search(qv, 11, breadths[b]))
        for (std::size_t i = 0; i < std::min<std::size_t>(10, scan.size()); ++i) hit += h.id != node && scan[i].second == h.id;
      breadth_recall[b] += std::min(hit, 10) / 10.0;
    }
    tie_recall += std::min<double>(close, want) / want;
  }
  std::printf("similar k 10, %d queries: HNSW median %.3f ms, exact scan median %.3f ms (%d threads)\n", asked,
              1e3 * median(fast), 1e3 * median(exact), threads);
  std::printf("recall@10 against the exact scan: %.4f by node, %.4f counting ties within 0.001\n", recall / asked,
              tie_recall / asked);
  std::printf("recall@10 against a scan by the index's own cosine distance: %.4f\n", own_recall / asked);
  for (std::size_t b = 0; b < 4; ++b)
    std::printf("  the index alone at breadth %zu: %.4f\n", breadths[b], breadth_recall[b] / asked);
  return 0;
}
