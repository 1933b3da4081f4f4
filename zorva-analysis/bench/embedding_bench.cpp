// FastRP (dim 64, 3 hops) through the framework at 1 and 8 threads, the HNSW index over its
// embedding, and nearest-node queries through the index against the exact scan: build
// time, query medians and recall@10 on random query nodes. There is no peer in the
// machine's packages for FastRP; the exact scan is the bar for the index.
// Usage: bench-embedding_bench <bundle> [queries] [threads] [indexed nodes: the first N, default all]
//   /usr/bin/python3 -c "import igraph; g=igraph.Graph.Barabasi(1000000,8); g.write_edgelist('/tmp/ba.txt')"
//   zorva-graph import --undirected --out /tmp/ba.zorva /tmp/ba.txt
//   bench-embedding_bench /tmp/ba.zorva 1000
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench_common.h"

#include "zorva/analysis/determinism.h"
#include "zorva/analysis/embedding/index.h"
#include "zorva/analysis/embedding/nearest.h"
#include "zorva/analysis/run.h"
#include "zorva/store/dataset.h"

namespace {

using Clock = std::chrono::steady_clock;
double since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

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
  auto ds = bench::open_bundle(argv[1]);
  if (!ds) return 1;
  std::printf("graph: %llu nodes, %llu edges\n", static_cast<unsigned long long>(ds->node_count()),
              static_cast<unsigned long long>(ds->edge_count()));

  std::uint64_t fingerprint = 0;
  for (int t : {1, threads}) {
    determinism::ThreadPool pool(t);
    auto req = registry::RunRequest::make("fastrp");
    req.params = {{"dim", "64"}, {"hops", "3"}};
    const auto t0 = Clock::now();
    auto r = pool.run([&] { return registry::prepare_run(ds, req, analysis::progress::JobHandle::make("b"), registry::default_budget()); });
    const double secs = since(t0);
    if (!r) {
      std::fprintf(stderr, "%s\n", r.error().text().c_str());
      return 1;
    }
    auto ix = embedding::read_index(*ds, "fastrp");
    if (!ix) return 1;
    std::printf("fastrp dim 64, 3 hops, %d threads: %.2f s (run and store)  embedding xxh3 %016llx%s\n", t, secs,
                static_cast<unsigned long long>(ix->fingerprint()),
                fingerprint && fingerprint != ix->fingerprint() ? "  DIFFERS" : "");
    fingerprint = ix->fingerprint();
  }

  determinism::ThreadPool pool(threads);
  auto index = embedding::read_index(*ds, "fastrp");
  if (!index) return 1;
  auto t0 = Clock::now();
  std::vector<std::uint8_t> first(index->nodes(), indexed == 0 ? 1 : 0);
  for (std::uint64_t v = 0; v < std::min<std::uint64_t>(indexed, first.size()); ++v) first[v] = 1;
  auto points = pool.run([&] {
    return similar::build_hnsw_index(*ds, *index, std::span<const std::uint8_t>(first), 16, 200);
  });
  if (!points) {
    std::fprintf(stderr, "%s\n", points.error().text().c_str());
    return 1;
  }
  std::printf("index m 16, ef 200, %d threads: %llu points in %.1f s (build and dump)\n", threads,
              static_cast<unsigned long long>(*points), since(t0));
  t0 = Clock::now();
  auto hnsw = similar::open_hnsw(*ds, "fastrp");
  if (!hnsw || !hnsw->has_value()) {
    std::fprintf(stderr, "index did not load\n");
    return 1;
  }
  std::printf("index load: %.1f s\n", since(t0));

  std::mt19937_64 rng(7);
  std::vector<double> fast, exact;
  double recall = 0.0, tie_recall = 0.0;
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
    tie_recall += std::min<double>(close, want) / want;
  }
  std::printf("similar k 10, %d queries: HNSW median %.3f ms, exact scan median %.3f ms (%d threads)\n", asked,
              1e3 * median(fast), 1e3 * median(exact), threads);
  std::printf("recall@10 against the exact scan: %.4f by node, %.4f counting ties within 0.001\n", recall / asked,
              tie_recall / asked);
  return 0;
}
