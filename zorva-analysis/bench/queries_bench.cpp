// Views and graph queries on a large bundle. Goal: the symmetric adjacency of a view masked
// to half the edges in at most 1 s on 8 threads. Also reports shortest-path and hop-distance
// times between random pairs (median and worst) and the link candidates of the largest hub
// under the default budget.
//
// The graph used for the figures (Barabási–Albert, 1,000,000 nodes, about 8,000,000 edges):
//   python3 -c "import igraph; g=igraph.Graph.Barabasi(1000000,8); g.write_edgelist('/tmp/ba.txt')"
//   zorva-graph import /tmp/ba.txt --out /tmp/ba.zorva
//   bench-queries_bench /tmp/ba.zorva [pairs]
#include <tbb/task_arena.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "zorva/testkit/bench_common.h"

#include "zorva/analysis/adjacency.h"
#include "zorva/analysis/query/links.h"
#include "zorva/analysis/query/paths.h"
#include "zorva/analysis/view.h"
#include "zorva/store/dataset.h"

namespace {

using namespace zorva::analysis;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

struct Spread {
  double median = 0, worst = 0;
};
Spread spread(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v.back()};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s BUNDLE [pairs]\n", argv[0]);
    return 2;
  }
  const int pairs = argc > 2 ? std::atoi(argv[2]) : 200;
  auto ds = zorva::testkit::open_bundle(argv[1]);
  if (!ds) return 1;
  const std::uint64_t n = ds->node_count(), m = ds->edge_count();
  std::printf("graph: %llu nodes, %llu edges, %s\n", static_cast<unsigned long long>(n),
              static_cast<unsigned long long>(m), ds->directed() ? "directed" : "undirected");

  // Symmetric adjacency of a view masked to half the edges.
  std::mt19937_64 rng(42);
  view::BitSet half(m);
  for (auto& w : half.words) w = rng() ;
  half.trim();
  view::GraphView masked = view::with_edge_mask(view::whole(ds), half);
  for (int threads : {1, 8}) {
    tbb::task_arena arena(threads);
    std::vector<double> times;
    std::uint64_t arcs = 0;
    for (int rep = 0; rep < (threads == 1 ? 2 : 5); ++rep) {
      auto t = Clock::now();
      auto adj = arena.execute([&] { return view::symmetric_adjacency(masked); });
      times.push_back(seconds_since(t));
      arcs = adj.neighbours.size();
    }
    Spread s = spread(times);
    std::printf("symmetric adjacency, half the edges (%llu arcs), %d threads: median %.3f s, worst %.3f s\n",
                static_cast<unsigned long long>(arcs), threads, s.median, s.worst);
  }

  // Shortest paths and hop distances between random pairs.
  std::uniform_int_distribution<std::uint32_t> pick(0, static_cast<std::uint32_t>(n - 1));
  std::vector<double> path_t, hop_t;
  std::uint64_t found = 0, hop_nodes = 0, hop_trunc = 0;
  for (int i = 0; i < pairs; ++i) {
    const std::uint32_t s = pick(rng), t = pick(rng);
    auto t0 = Clock::now();
    auto p = query::shortest_path(*ds, s, t, 5'000'000);
    path_t.push_back(seconds_since(t0));
    if (p && std::holds_alternative<query::PathFound>(*p)) ++found;
    std::vector<std::uint32_t> seeds{s};
    t0 = Clock::now();
    auto h = query::hop_distances(*ds, seeds, view::NeighbourDirection::Both, 2, 20'000, 2'000'000);
    hop_t.push_back(seconds_since(t0));
    if (h) {
      hop_nodes += h->pairs.size();
      hop_trunc += h->truncated;
    }
  }
  Spread ps = spread(path_t), hs = spread(hop_t);
  std::printf("shortest path (budget 5,000,000), %d random pairs, %llu found: median %.3f ms, worst %.3f ms\n", pairs,
              static_cast<unsigned long long>(found), ps.median * 1e3, ps.worst * 1e3);
  std::printf("hop distances (2 hops, cap 20,000, budget 2,000,000), %d seeds, mean %llu nodes, %llu truncated: "
              "median %.3f ms, worst %.3f ms\n",
              pairs, static_cast<unsigned long long>(hop_nodes / std::max(pairs, 1)),
              static_cast<unsigned long long>(hop_trunc), hs.median * 1e3, hs.worst * 1e3);

  // Link candidates of the largest hub under the workbench's budget.
  std::uint32_t hub = 0;
  for (std::uint32_t v = 0; v < n; ++v)
    if (ds->sym_projection.degree(v) > ds->sym_projection.degree(hub)) hub = v;
  std::vector<double> link_t;
  query::CandidateSet cands;
  for (int rep = 0; rep < 3; ++rep) {
    auto t0 = Clock::now();
    auto c = query::two_hop_candidates(*ds, hub, 20, 50'000'000);
    link_t.push_back(seconds_since(t0));
    if (c) cands = std::move(*c);
  }
  Spread ls = spread(link_t);
  std::printf("link candidates of the hub %u (degree %llu), k 20, budget 50,000,000: %zu candidates, %s; "
              "median %.3f s, worst %.3f s\n",
              hub, static_cast<unsigned long long>(ds->sym_projection.degree(hub)), cands.candidates.size(),
              cands.truncated ? "budget reached" : "complete", ls.median, ls.worst);
  return 0;
}
