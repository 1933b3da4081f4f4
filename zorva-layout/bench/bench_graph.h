#pragma once
// Synthetic inputs shared by the layout benchmarks.
#include <cstdint>
#include <vector>

#include "zorva/base/rng.h"
#include "zorva/layout/solvers/graph.h"
#include "zorva/layout/solvers/snap.h"

namespace zorva::layout::bench {

// n nodes and the undirected edges src[e]-dst[e] (both directions stored), unit weights
// and masses, built straight into CSR.
inline LayoutGraph edge_graph(std::size_t n, const std::vector<std::uint32_t>& src,
                              const std::vector<std::uint32_t>& dst) {
  const std::size_t m = src.size();
  LayoutGraph g;
  g.offsets.assign(n + 1, 0);
  for (std::size_t e = 0; e < m; ++e) {
    ++g.offsets[src[e] + 1];
    ++g.offsets[dst[e] + 1];
  }
  for (std::size_t i = 0; i < n; ++i) g.offsets[i + 1] += g.offsets[i];
  std::vector<std::uint64_t> fill(g.offsets.begin(), g.offsets.end() - 1);
  g.targets.resize(2 * m);
  for (std::size_t e = 0; e < m; ++e) {
    g.targets[fill[src[e]]++] = dst[e];
    g.targets[fill[dst[e]]++] = src[e];
  }
  g.weights.assign(2 * m, 1.0f);
  g.mass.assign(n, 1.0f);
  return g;
}

// n nodes and m random undirected edges.
inline LayoutGraph random_graph(std::size_t n, std::size_t m, std::uint64_t seed) {
  rng::Xoshiro256 stream(seed);
  std::vector<std::uint32_t> src(m), dst(m);
  for (std::size_t e = 0; e < m; ++e) {
    std::uint32_t a = static_cast<std::uint32_t>(stream.below(n));
    std::uint32_t b = static_cast<std::uint32_t>(stream.below(n - 1));
    if (b >= a) ++b;
    src[e] = a;
    dst[e] = b;
  }
  return edge_graph(n, src, dst);
}

// A random tree: node i > 0 hangs on a node drawn below it.
inline LayoutGraph random_tree(std::size_t n, std::uint64_t seed) {
  rng::Xoshiro256 stream(seed);
  std::vector<std::uint32_t> src, dst;
  for (std::size_t i = 1; i < n; ++i) {
    src.push_back(static_cast<std::uint32_t>(stream.below(i)));
    dst.push_back(static_cast<std::uint32_t>(i));
  }
  return edge_graph(n, src, dst);
}

// A star: node 0 joined to each of the other n - 1 nodes.
inline LayoutGraph star_graph(std::size_t n) {
  std::vector<std::uint32_t> src(n - 1, 0), dst(n - 1);
  for (std::size_t i = 1; i < n; ++i) dst[i - 1] = static_cast<std::uint32_t>(i);
  return edge_graph(n, src, dst);
}

}  // namespace zorva::layout::bench
