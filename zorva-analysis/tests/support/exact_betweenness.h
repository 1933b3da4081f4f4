#pragma once
// Exact normalised betweenness by Brandes' accumulation over the sampler's own neighbour
// lists (so parallel edges count as separate paths), divided by k(k − 1): the reference the
// sampled estimates are checked against, in the tests and in the benchmark. Sources run in
// parallel with per-thread scratch; only the final additions depend on the thread count.
#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>

#include <cstdint>
#include <vector>

#include "centrality/betweenness.h"
#include "zorva/analysis/view.h"

// This component's fixtures beside the shared ones, under the one name tests use.
namespace zorva::testkit {}

namespace zorva::analysis::testkit {

using namespace zorva::testkit;

inline std::vector<double> exact_betweenness(const view::GraphView& v) {
  const betweenness::PathGraph g = betweenness::path_graph(v);
  const auto n = static_cast<std::uint32_t>(v.node_count());
  const auto nodes = view::nodes_in_view(v, 0, n);
  struct Scratch {
    std::vector<std::uint32_t> dist, order;
    std::vector<double> sigma, delta, bc;
  };
  tbb::enumerable_thread_specific<Scratch> local([n] {
    return Scratch{std::vector<std::uint32_t>(n, view::kNone), {}, std::vector<double>(n, 0.0),
                   std::vector<double>(n, 0.0), std::vector<double>(n, 0.0)};
  });
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, nodes.size(), 16), [&](const tbb::blocked_range<std::size_t>& r) {
    Scratch& sc = local.local();
    auto& dist = sc.dist;
    auto& order = sc.order;
    for (std::size_t i = r.begin(); i != r.end(); ++i) {
      const std::uint32_t s = nodes[i];
      order.assign(1, s);
      dist[s] = 0;
      sc.sigma[s] = 1;
      for (std::size_t h = 0; h < order.size(); ++h) {
        const std::uint32_t u = order[h];
        for (std::uint32_t w : g.row(u, true)) {
          if (dist[w] == view::kNone) {
            dist[w] = dist[u] + 1;
            order.push_back(w);
          }
          if (dist[w] == dist[u] + 1) sc.sigma[w] += sc.sigma[u];
        }
      }
      for (std::size_t h = order.size(); h-- > 1;) {
        const std::uint32_t w = order[h];
        for (std::uint32_t p : g.row(w, false))
          if (dist[p] != view::kNone && dist[p] + 1 == dist[w]) sc.delta[p] += sc.sigma[p] / sc.sigma[w] * (1 + sc.delta[w]);
        sc.bc[w] += sc.delta[w];
      }
      for (std::uint32_t x : order) {  // clean for the next source
        dist[x] = view::kNone;
        sc.sigma[x] = 0;
        sc.delta[x] = 0;
      }
    }
  });
  std::vector<double> bc(n, 0.0);
  for (const Scratch& sc : local)
    if (!sc.bc.empty())
      for (std::uint32_t x = 0; x < n; ++x) bc[x] += sc.bc[x];
  const double k = static_cast<double>(nodes.size());
  for (double& x : bc) x /= k * (k - 1);
  return bc;
}

}  // namespace zorva::analysis::testkit
