/*
 * Tests the compressed-row graph the solvers work on and the helpers around it. Graphs are built
 * either from flat arrays, which are validated and can be refused, or from per-node rows, whose
 * offsets are computed. Derived values such as entry pairs and strengths are then read back from
 * the result. The remaining tests cover seeded random start positions and the node visiting order,
 * both of which must be reproducible, the latter on different thread counts.
 */
#include "zorva/layout/solvers/graph.h"

#include <gtest/gtest.h>
#include <tbb/global_control.h>
#include <tbb/task_arena.h>

#include <cmath>
#include <set>

#include "zorva/base/rng.h"
#include "zorva/layout/solvers/snap.h"

namespace zorva::layout {
namespace {

TEST(LayoutGraphFromCsr, CopiesRowsAsGivenWithUnitMasses) {
  const std::vector<std::uint64_t> off{0, 2, 2, 5};
  const std::vector<std::uint32_t> tg{1, 1, 0, 2, 2};  // repeated neighbour and self-loop kept
  const std::vector<float> w{1, 2, 3, 4, 5};
  auto g = from_csr({off, tg, w});
  ASSERT_TRUE(g.has_value()) << g.error().text();
  EXPECT_EQ(g->offsets, off);
  EXPECT_EQ(g->targets, tg);
  EXPECT_EQ(g->weights, w);
  // No masses were passed, so each node gets 1. The strength vector stays empty; graph::strengths
  // computes the values when none are stored.
  EXPECT_EQ(g->mass, (std::vector<float>{1, 1, 1}));
  EXPECT_TRUE(g->strength.empty());
}

TEST(LayoutGraphFromCsr, EmptyGraph) {
  // Offsets hold one value more than there are nodes, so a graph without nodes still needs the
  // single 0. A wholly empty array is an error, not an empty graph.
  const std::vector<std::uint64_t> off{0};
  auto g = from_csr({off, {}, {}});
  ASSERT_TRUE(g.has_value());
  EXPECT_EQ(g->node_count(), 0u);
  EXPECT_EQ(g->entry_count(), 0u);
  EXPECT_TRUE(graph::entry_pairs(*g).empty());
}

TEST(LayoutGraphFromCsr, RefusesMalformedArrays) {
  struct Case {
    const char* name;
    std::vector<std::uint64_t> off;
    std::vector<std::uint32_t> tg;
    std::vector<float> w;
    std::vector<float> mass;
    const char* message;
  };
  // The messages also pin which check comes first: the decreasing row ends at 1 with 2 targets
  // given, yet the decrease is what gets reported. Empty weights or masses count as absent, not as
  // a wrong length, which is how the target range row gets as far as its own error.
  const std::vector<Case> cases{
      {"no offsets", {}, {}, {}, {}, "validation error: layout graph offsets are empty; expected node count + 1 values"},
      {"offset start", {1, 2}, {0, 0}, {}, {}, "validation error: layout graph offsets start at 1; expected 0"},
      {"decreasing", {0, 2, 1}, {0, 1}, {}, {}, "validation error: layout graph offsets decrease at node 1"},
      {"overrun", {0, 1, 3}, {0, 1}, {}, {}, "validation error: layout graph offsets end at 3 but 2 targets are given"},
      {"target range", {0, 1, 2}, {1, 2}, {}, {}, "validation error: layout graph entry 1 targets node 2 of 2 nodes"},
      {"weights", {0, 1, 2}, {1, 0}, {1.0f}, {}, "validation error: 1 layout graph weights for 2 entries"},
      {"masses", {0, 1, 2}, {1, 0}, {}, {1, 1, 1}, "validation error: 3 layout graph masses for 2 nodes"},
      {"no nodes", {0}, {}, {}, {}, nullptr},
  };
  for (const Case& c : cases) {
    auto g = from_csr({c.off, c.tg, c.w}, c.mass);
    // A null message marks input that must be accepted.
    if (c.message == nullptr) {
      EXPECT_TRUE(g.has_value()) << c.name;
    } else {
      ASSERT_FALSE(g.has_value()) << c.name;
      EXPECT_EQ(g.error().text(), c.message) << c.name;
    }
  }
}

TEST(LayoutGraphFromRows, OffsetsAreRunningSumsAndRowsStayAsGiven) {
  std::vector<graph::Row> rows{{{1, 0.5f}, {1, 0.25f}}, {}, {{2, 1.0f}, {0, 2.0f}}};
  const LayoutGraph g = graph::from_rows(rows, {1.0f, 2.0f, 3.0f});
  // Row lengths 2, 0 and 2 sum to 0, 2, 2, 4; the empty row shows as two equal neighbouring
  // offsets.
  EXPECT_EQ(g.offsets, (std::vector<std::uint64_t>{0, 2, 2, 4}));
  EXPECT_EQ(g.targets, (std::vector<std::uint32_t>{1, 1, 2, 0}));
  EXPECT_EQ(g.weights, (std::vector<float>{0.5f, 0.25f, 1.0f, 2.0f}));
  EXPECT_EQ(g.mass, (std::vector<float>{1, 2, 3}));
  // Self-loop pair and row order; the empty row gives nothing.
  EXPECT_EQ(graph::entry_pairs(g), (std::vector<std::uint64_t>{1, 1, (2ull << 32) | 2, 2ull << 32}));
  EXPECT_FLOAT_EQ(graph::strength(g, 0), 0.75f);
  EXPECT_FLOAT_EQ(graph::strength(g, 1), 0.0f);
}

TEST(LayoutGraphFromRows, LargeGraphMatchesSequentialLayout) {
  // Enough rows for several parallel tasks.
  const std::size_t n = 10000;
  std::vector<graph::Row> rows(n);
  for (std::size_t i = 0; i < n; ++i) {
    // Row lengths cycle through 0 to 6, which gives empty rows throughout and 29994 entries in
    // all. The weight k is the position in the row, so a reordering inside a row is noticed.
    for (std::size_t k = 0; k < i % 7; ++k) rows[i].emplace_back((i * 31 + k) % n, float(k));
  }
  // The rows are moved into the call below, so the expected values need their own copy.
  const auto copy = rows;
  const LayoutGraph g = graph::from_rows(std::move(rows), std::vector<float>(n, 1.0f));
  std::uint64_t e = 0;
  for (std::size_t i = 0; i < n; ++i) {
    ASSERT_EQ(g.offsets[i], e);
    for (const auto& [t, w] : copy[i]) {
      ASSERT_EQ(g.targets[e], t);
      ASSERT_EQ(g.weights[e], w);
      ++e;
    }
  }
  const auto pairs = graph::entry_pairs(g);
  ASSERT_EQ(pairs.size(), e);
  for (std::size_t i = 0, k = 0; i < n; ++i) {
    for (const auto& [t, w] : copy[i]) ASSERT_EQ(pairs[k++], (std::uint64_t(i) << 32) | t);
  }
}

TEST(LayoutGraphHelpers, SplitPairsAndCopyRows) {
  const std::vector<graph::Row> rows{{{3, 1.5f}}, {{4, 2.5f}, {5, 3.5f}}};
  // The outputs are sized beforehand to the total number of pairs over all rows, 1 + 2 here.
  std::vector<std::uint32_t> a(3);
  std::vector<float> b(3);
  graph::split_pairs(rows, a, b);
  EXPECT_EQ(a, (std::vector<std::uint32_t>{3, 4, 5}));
  EXPECT_EQ(b, (std::vector<float>{1.5f, 2.5f, 3.5f}));

  const std::vector<std::vector<std::uint32_t>> lists{{7}, {}, {8, 9}};
  std::vector<std::uint32_t> out(3, 0);
  EXPECT_TRUE(graph::copy_rows(lists, out));
  EXPECT_EQ(out, (std::vector<std::uint32_t>{7, 8, 9}));
  // Three values do not fit two slots: the call returns false and leaves the output untouched
  // instead of filling it partly.
  std::vector<std::uint32_t> short_out(2, 0);
  EXPECT_FALSE(graph::copy_rows(lists, short_out));
  EXPECT_EQ(short_out, (std::vector<std::uint32_t>{0, 0}));
}

TEST(LayoutGraphHelpers, StrengthsPreferStoredVectorOfRightLength) {
  LayoutGraph g = graph::from_rows({{{1, 2.0f}}, {{0, 2.0f}}}, {1.0f, 1.0f});
  EXPECT_EQ(graph::strengths(g), (std::vector<float>{2.0f, 2.0f}));
  // Values unlike the computed 2.0 show that the stored vector is the one returned.
  g.strength = {5.0f, 6.0f};
  EXPECT_EQ(graph::strengths(g), (std::vector<float>{5.0f, 6.0f}));
  g.strength = {5.0f};  // wrong length: computed instead
  EXPECT_EQ(graph::strengths(g), (std::vector<float>{2.0f, 2.0f}));
  g.weights.clear();  // unweighted: row lengths
  g.strength.clear();
  EXPECT_EQ(graph::strengths(g), (std::vector<float>{1.0f, 1.0f}));
}

TEST(RandomDisc, PointsAreReproducibleAndInsideTheDisc) {
  const auto all = graph::random_disc(9, 3.0f, 0, 5000);
  ASSERT_EQ(all.size(), 5000u);
  // The last two arguments are a half-open index range. A point depends on the seed, the radius
  // and its own index, not on where the range starts, so separately generated ranges fit together.
  const auto part = graph::random_disc(9, 3.0f, 100, 110);
  for (std::size_t v = 0; v < part.size(); ++v) EXPECT_EQ(part[v], all[100 + v]);
  double cx = 0, cy = 0;
  for (const auto& p : all) {
    // The factor leaves room for float rounding at the rim.
    ASSERT_LE(std::hypot(p[0], p[1]), 3.0f * 1.0001f);
    cx += p[0];
    cy += p[1];
  }
  // Points uniform in a disc of radius 3 deviate by 1.5 on each axis, so the mean of 5000 deviates
  // by about 0.02, well inside 0.1.
  EXPECT_NEAR(cx / 5000, 0.0, 0.1);
  EXPECT_NEAR(cy / 5000, 0.0, 0.1);
  EXPECT_NE(graph::random_disc(10, 3.0f, 0, 1)[0], all[0]);

  for (const auto& p : graph::random_disc(9, 0.0f, 0, 10)) EXPECT_EQ(p, (Position{0.0f, 0.0f}));
  EXPECT_TRUE(graph::random_disc(9, 1.0f, 5, 5).empty());
  EXPECT_EQ(graph::random_disc_spread(9, 2.0f, 3, 0, 10), graph::random_disc(9, 3.0f, 0, 10));
}

TEST(VisitOrder, LowDegreeFirstThenHashAndCappedAt64) {
  // Degrees: 0, 3, 64, 1000, 3.
  std::vector<std::uint64_t> off{0, 0, 3, 67, 1067, 1070};
  std::vector<std::uint32_t> nodes{0, 1, 2, 3, 4};
  const std::uint64_t seed = 77;
  // Sorts the nodes in place by degree, taken from neighbouring offsets and capped at 64, then by
  // the seeded hash of the node.
  graph::visit_order(nodes, off, seed);
  EXPECT_EQ(nodes[0], 0u);  // empty row first
  const auto h = [&](std::uint32_t v) { return rng::mix_seed(seed, v); };
  EXPECT_EQ((std::set<std::uint32_t>{nodes[1], nodes[2]}), (std::set<std::uint32_t>{1, 4}));
  EXPECT_LT(h(nodes[1]), h(nodes[2]));
  // Without the cap node 2 would have to precede node 3; with it both count as 64 and may come in
  // either order.
  EXPECT_EQ((std::set<std::uint32_t>{nodes[3], nodes[4]}), (std::set<std::uint32_t>{2, 3}));
  EXPECT_LT(h(nodes[3]), h(nodes[4]));  // degrees 64 and 1000 compare by hash only
}

TEST(VisitOrder, SameOrderOnAnyThreadCount) {
  const std::size_t n = 50000;
  std::vector<std::uint64_t> off(n + 1, 0);
  // Degrees run from 0 to 89, on both sides of the cap. With 50000 nodes and at most 65 distinct
  // capped degrees, ties are plentiful and the hash has to settle them.
  for (std::size_t i = 0; i < n; ++i) off[i + 1] = off[i] + (i * 7919) % 90;
  std::vector<std::uint32_t> base(n);
  for (std::size_t i = 0; i < n; ++i) base[i] = static_cast<std::uint32_t>(i);
  std::vector<std::vector<std::uint32_t>> results;
  for (int threads : {1, 3, 8}) {
    // The arena limits how many threads work on the sort. The single-threaded result comes first
    // and serves as the reference for the other two.
    tbb::task_arena arena(threads);
    auto nodes = base;
    arena.execute([&] { graph::visit_order(nodes, off, 5); });
    results.push_back(nodes);
  }
  EXPECT_EQ(results[0], results[1]);
  EXPECT_EQ(results[0], results[2]);
}

}  // namespace
}  // namespace zorva::layout
