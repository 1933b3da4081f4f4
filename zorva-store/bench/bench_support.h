#pragma once
// Shared pieces of the store benchmarks: a synthetic graph, and the scratch folder and
// resident-memory figures of the shared benchmark support.
#include <cstdint>
#include <random>
#include <vector>

#include "zorva/testkit/bench.h"

namespace zorva::store::bench {

using testkit::peak_rss_bytes;
using testkit::reset_peak_rss;
using testkit::rss_bytes;
using testkit::scratch_dir;

struct Graph {
  std::uint64_t n = 0;
  std::vector<std::uint32_t> src, dst;
  std::vector<float> weight;
};

// Skewed random graph: a quarter of the endpoints come from the first 1% of nodes.
inline Graph make_graph(std::uint64_t n, std::size_t m) {
  Graph g;
  g.n = n;
  g.src.resize(m);
  g.dst.resize(m);
  g.weight.resize(m);
  std::mt19937_64 rng(42);
  auto pick = [&] {
    std::uint64_t r = rng();
    return static_cast<std::uint32_t>((r & 3) == 0 ? (r >> 8) % (n / 100 + 1) : (r >> 8) % n);
  };
  for (std::size_t e = 0; e < m; ++e) {
    g.src[e] = pick();
    g.dst[e] = pick();
    g.weight[e] = static_cast<float>(e % 1000) * 0.01f;
  }
  return g;
}

}  // namespace zorva::store::bench
