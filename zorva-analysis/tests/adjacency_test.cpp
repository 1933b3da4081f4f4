// Symmetric adjacency of a view against a rebuild from the edge list, at 1 and 8 threads.
#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <cmath>
#include <cstring>
#include <map>
#include <random>

#include "zorva/store/dataset.h"
#include "zorva/testkit/graph_fixture.h"
#include "zorva/analysis/adjacency.h"

namespace zorva::analysis::view {
namespace {

using namespace testkit;  // NOLINT

// The same seed gives the same graph. About one draw in five adds a twin, so m = 150,000 gives
// roughly 180,000 edges, loops among them.
TestGraph weighted_multigraph(std::uint32_t n, std::uint32_t m, unsigned seed, store::semantics::WeightKind kind) {
  std::mt19937 rng(seed);
  TestGraph g;
  g.n = n;
  g.weights = true;
  g.kind = kind;
  for (std::uint32_t i = 0; i < m; ++i) {
    TestEdge e{static_cast<std::uint32_t>(rng() % n), static_cast<std::uint32_t>(rng() % n)};
    // About one edge in six stays without a weight. The rest are multiples of 0.25 from 0 to 4,
    // which float holds exactly, so the sums in this test do not round.
    if (rng() % 6 != 0) e.w = static_cast<double>(rng() % 17) * 0.25;
    g.edges.push_back(e);
    if (rng() % 5 == 0) g.edges.push_back({e.t, e.s, {}, 1.5});  // a reverse or parallel twin
  }
  return g;
}

// Copies the lists out, so a borrowed and an owned adjacency can be compared member by member.
struct Flat {
  std::vector<std::uint64_t> offsets;
  std::vector<std::uint32_t> neighbours, mult;
  std::vector<std::uint32_t> weight_bits;  // compared bit for bit (NaN included)
  bool has_weights = false;
  friend bool operator==(const Flat&, const Flat&) = default;
};

Flat flatten(const SymmetricAdjacency& a) {
  Flat f{{a.offsets.begin(), a.offsets.end()}, {a.neighbours.begin(), a.neighbours.end()},
         {a.multiplicities.begin(), a.multiplicities.end()}, {}, a.weights.has_value()};
  if (a.weights)
    for (float x : *a.weights) {
      std::uint32_t b;
      // NaN is unequal to itself as a float, so the raw bits are compared; a pair without any
      // weight can then match.
      std::memcpy(&b, &x, 4);
      f.weight_bits.push_back(b);
    }
  return f;
}

// The adjacency written from its definition: per unordered pair of distinct nodes, the
// count of the view's edges and their weights aggregated in edge order.
Flat direct(const GraphView& v, const TestGraph& g, bool min_rule) {
  // The ordered map gives each row ascending neighbours.
  std::vector<std::map<std::uint32_t, std::pair<std::uint32_t, float>>> rows(g.n);
  for (std::uint32_t e = 0; e < g.edges.size(); ++e) {
    const TestEdge& x = g.edges[e];
    // Loops are dropped here and so never reach a row or a multiplicity.
    if (x.s == x.t || !contains_edge(v, e)) continue;
    const float w = x.w ? static_cast<float>(*x.w) : NAN;
    // Each edge is entered in the rows of both its ends, which makes the result symmetric.
    for (auto [a, b] : {std::pair{x.s, x.t}, std::pair{x.t, x.s}}) {
      auto [it, fresh] = rows[a].try_emplace(b, 0u, NAN);
      auto& [mult, agg] = it->second;
      // Counted before the NaN check, so an edge without a weight still adds to the multiplicity.
      ++mult;
      if (std::isnan(w)) continue;
      // NaN in agg means no weight so far, so the first real weight replaces it instead of being
      // added to it. Weights 1.5 and 2.5 give 4 under the sum rule and 1.5 under the minimum rule.
      agg = std::isnan(agg) ? w : (min_rule ? std::min(agg, w) : agg + w);
    }
  }
  SymmetricAdjacency::Owned o;
  // The leading 0 makes n + 1 offsets: row i runs from offsets[i] to offsets[i + 1], and an empty
  // row repeats the offset.
  o.offsets.push_back(0);
  o.has_weights = true;
  for (const auto& row : rows) {
    for (const auto& [b, mw] : row) {
      o.neighbours.push_back(b);
      o.multiplicities.push_back(mw.first);
      o.weights.push_back(mw.second);
    }
    o.offsets.push_back(o.neighbours.size());
  }
  return flatten(SymmetricAdjacency::own(std::move(o)));
}

// The build runs inside the arena, which limits its parallel loops to this many threads.
SymmetricAdjacency on_threads(int threads, const GraphView& v) {
  tbb::task_arena arena(threads);
  return arena.execute([&] { return symmetric_adjacency(v); });
}

class AdjacencyRules : public ::testing::TestWithParam<store::semantics::WeightKind> {};

TEST_P(AdjacencyRules, RebuildMatchesTheEdgeListAtOneAndEightThreads) {
  const bool min_rule = GetParam() == store::semantics::WeightKind::Distance;
  TempDir dir;
  // Large enough that the node passes split into several tasks.
  TestGraph g = weighted_multigraph(3000, 150'000, 9, GetParam());
  auto ds = build_graph(dir / "g.zorva", g);
  ASSERT_TRUE(ds);
  std::mt19937 rng(1);
  BitSet half(ds->edge_count()), all = BitSet::full(ds->edge_count());
  for (std::uint32_t e = 0; e < ds->edge_count(); ++e)
    if (rng() % 2) half.set(e);
  BitSet scope(g.n);
  for (std::uint32_t u = 0; u < g.n; ++u)
    if (rng() % 4) scope.set(u);

  GraphView bare = whole(ds);
  // The full mask must stay first: views[0] is compared with the stored projection below.
  std::vector<std::pair<const char*, GraphView>> views = {
      {"full mask", with_edge_mask(bare, all)},
      {"half the edges", with_edge_mask(bare, half)},
      {"node scope", with_node_scope(bare, scope, "s")},
      {"both", with_node_scope(with_edge_mask(bare, half), scope, "s")},
  };
  for (const auto& [name, v] : views) {
    Flat one = flatten(on_threads(1, v));
    Flat eight = flatten(on_threads(8, v));
    EXPECT_EQ(one, eight) << name;
    EXPECT_TRUE(one == direct(v, g, min_rule)) << name;
    // A masked view owns its lists, even when the mask keeps every edge.
    EXPECT_FALSE(on_threads(1, v).borrowed());
  }
  // The unfiltered view borrows the stored projection, and a mask keeping every edge
  // rebuilds the same lists.
  SymmetricAdjacency stored = symmetric_adjacency(bare);
  EXPECT_TRUE(stored.borrowed());
  Flat s = flatten(stored), rebuilt = flatten(symmetric_adjacency(views[0].second));
  // Only the structure is compared with the stored projection; weights are left out here.
  EXPECT_EQ(s.offsets, rebuilt.offsets);
  EXPECT_EQ(s.neighbours, rebuilt.neighbours);
  EXPECT_EQ(s.mult, rebuilt.mult);
  // The sum of multiplicities is twice the view's non-loop edges.
  std::uint64_t sum = 0, loops_free = 0;
  for (auto m : s.mult) sum += m;
  for (const auto& e : g.edges) loops_free += e.s != e.t;
  // Each non-loop edge is counted once in the row of either end, hence the factor of two.
  EXPECT_EQ(sum, 2 * loops_free);
}

// The suffix follows the position in Values: index 0 is Count and sums, index 1 is Distance and
// takes the minimum.
INSTANTIATE_TEST_SUITE_P(Kinds, AdjacencyRules,
                         ::testing::Values(store::semantics::WeightKind::Count, store::semantics::WeightKind::Distance),
                         [](const auto& info) { return info.index == 0 ? "sum" : "min"; });

TEST(AdjacencySmall, TwinsLoopsNaNAndPairs) {
  TempDir dir;
  // 0->1 (1.5), 1->0 (2.5), 2->2 loop, 3->4 without weight, a triangle 5-6-7.
  TestGraph g = plain(8, true, {{0, 1}, {1, 0}, {2, 2}, {3, 4}, {5, 6}, {6, 7}, {5, 7}});
  g.weights = true;
  g.edges[0].w = 1.5;
  g.edges[1].w = 2.5;
  g.edges[2].w = 1.0;
  // Edges 4 to 6 are the triangle; edge 3 keeps no weight, so that its pair comes out as NaN.
  for (std::size_t i = 4; i < 7; ++i) g.edges[i].w = 1.0;
  auto sum = build_graph(dir / "sum.zorva", g);
  // The kind changes between the two builds, so both datasets hold the same edges and differ only
  // in how twins are aggregated.
  g.kind = store::semantics::WeightKind::Cost;
  auto min = build_graph(dir / "min.zorva", g);
  ASSERT_TRUE(sum && min);
  BitSet all = BitSet::full(g.edges.size());
  SymmetricAdjacency s = symmetric_adjacency(with_edge_mask(whole(sum), all));
  SymmetricAdjacency m = symmetric_adjacency(with_edge_mask(whole(min), all));
  ASSERT_EQ(s.row(0).size(), 1u);
  // 0->1 and 1->0 fall on one unordered pair: multiplicity 2, sum 1.5 + 2.5 = 4, minimum 1.5, read
  // from either end.
  EXPECT_EQ(s.row_multiplicities(0)[0], 2u);
  EXPECT_EQ(s.row_weights(0)[0], 4.0f);
  EXPECT_EQ(m.row_weights(1)[0], 1.5f);
  // Node 2 has only its loop, so its row is empty.
  EXPECT_EQ(s.degree(2), 0u);
  EXPECT_TRUE(std::isnan(s.row_weights(3)[0]));
  EXPECT_EQ(s.row_multiplicities(4)[0], 1u);
  EXPECT_EQ(symmetric_degrees(s, 0, 3), (std::vector<std::uint32_t>{1, 1, 0}));
  using P = std::pair<std::uint32_t, std::uint32_t>;
  // Each pair is listed once with the smaller node first, in ascending order.
  EXPECT_EQ(undirected_pairs(s), (std::vector<P>{{0, 1}, {3, 4}, {5, 6}, {5, 7}, {6, 7}}));
  // Out of the node scope: no entries, and none pointing to it.
  BitSet scope = BitSet::full(8);
  scope.reset(6);
  SymmetricAdjacency sc = symmetric_adjacency(with_node_scope(whole(sum), scope, "no 6"));
  EXPECT_EQ(sc.degree(6), 0u);
  // Node 5 loses neighbour 6 and keeps 7.
  EXPECT_EQ(std::vector<std::uint32_t>(sc.row(5).begin(), sc.row(5).end()), std::vector<std::uint32_t>{7});
}

}  // namespace
}  // namespace zorva::analysis::view
