/*
 * Checks edge counts between the cells of a depth cut against slow counts taken straight from the
 * keys. brute_cut_cell finds the cell for one node, brute_counts turns that into a count per
 * directed cell pair, and expect_matches divides those counts into cross pairs and internal edges
 * before comparing them with an AggregatedEdges. Cell numbers mean something only within one
 * index, so expected and actual values have to come from the same SpatialIndex. Other checks set
 * one library path against another: coarsened against direct, split against plain, one thread
 * against the default limit.
 */
#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <algorithm>
#include <map>

#include "spatial_fixture.h"
#include "zorva/render/spatial/aggregate.h"

namespace zorva::render::spatial {
namespace {

using testing::Cloud;
using testing::make_cloud;
using testing::Shape;

// The cell of the cut at depth d holding a node: the deepest cell on its key's path
// whose depth is at most d, found by scanning every cell.
std::uint32_t brute_cut_cell(const SpatialIndex& ix, std::uint32_t node, int d) {
  // Starting at cell 0, the root, gives each node an answer, because the root has depth 0 and
  // holds every key.
  std::uint32_t best = 0;
  for (std::uint32_t ci = 0; ci < ix.cells.size(); ++ci) {
    const SpatialCell& c = ix.cells[ci];
    // Skipping cells shallower than the current best makes the result the deepest match. The scan
    // therefore doesn't depend on the order in which cells are stored.
    if (c.depth > d || c.depth < ix.cells[best].depth) continue;
    // A key spends two bits per level from the top, so at depth 3 the shift is 26 and the
    // remaining 6 bits are compared with the code. Depth 0 must be tested first: it would shift a
    // 32-bit value by 32, which is undefined.
    if (c.depth == 0 || (ix.keys[node] >> (32 - 2 * c.depth)) == c.code) best = ci;
  }
  return best;
}

struct Brute {
  std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint64_t> pairs, baseline, current;
  std::map<std::uint32_t, std::uint64_t> internal;
};

// Counts the edges that pred accepts by the cut cells of their two ends. The key keeps direction,
// so a to b and b to a are separate entries, and an edge inside one cell lands on a key whose
// halves are equal. It scans all cells twice per edge, which limits the cloud sizes it suits.
template <class Pred>
std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint64_t> brute_counts(const SpatialIndex& ix, const Cloud& c,
                                                                               int d, Pred pred) {
  std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint64_t> out;
  for (std::uint32_t e = 0; e < c.src.size(); ++e)
    if (pred(e)) ++out[{brute_cut_cell(ix, c.src[e], d), brute_cut_cell(ix, c.dst[e], d)}];
  return out;
}

// Takes raw counts as brute_counts returns them, with internal edges still stored as (cell, cell),
// and checks both the contents and the order of agg. The totals are summed from want, not from
// agg, so a wrong total can't hide behind a matching wrong list.
void expect_matches(const AggregatedEdges& agg, const std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint64_t>& want) {
  std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint64_t> cross;
  std::map<std::uint32_t, std::uint64_t> internal;
  std::uint64_t cross_total = 0, internal_total = 0;
  for (const auto& [k, n] : want) {
    if (k.first == k.second) {
      internal[k.first] += n;
      internal_total += n;
    } else {
      cross[k] = n;
      cross_total += n;
    }
  }
  std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint64_t> got;
  for (const CellPair& p : agg.pairs) {
    EXPECT_NE(p.from, p.to);
    // emplace reports false when the key is already present. Without this check a pair listed
    // twice would keep its first count and the second entry would go unnoticed.
    EXPECT_TRUE(got.emplace(std::make_pair(p.from, p.to), p.count).second) << "pair listed twice";
  }
  EXPECT_EQ(got, cross);
  // Copying into a std::map puts the entries in key order, so the comparison depends only on
  // contents.
  const std::map<std::uint32_t, std::uint64_t> got_internal(agg.internal.begin(), agg.internal.end());
  EXPECT_EQ(got_internal, internal);
  EXPECT_EQ(agg.cross_total, cross_total);
  EXPECT_EQ(agg.internal_total, internal_total);
  for (std::size_t i = 1; i < agg.pairs.size(); ++i) {
    const CellPair &a = agg.pairs[i - 1], &b = agg.pairs[i];
    // The order is count descending, then tie hash ascending. Counts 5, 2, 2 pass only if the hash
    // of the second pair is strictly below that of the third, so neighbours with equal count and
    // equal hash would fail too.
    ASSERT_TRUE(a.count > b.count || (a.count == b.count && pair_tie_hash(a.from, a.to) < pair_tie_hash(b.from, b.to)));
  }
}

TEST(AggregatedEdges, CountsAgainstBruteForceAtEveryDepth) {
  for (Shape shape : {Shape::Uniform, Shape::Clustered}) {
    const Cloud c = make_cloud(shape, 1500, 5000, 3);
    const SpatialIndex ix = testing::index_of(c);
    // Depth 0 puts every edge inside the root, and 16 is the deepest level an index can have. The
    // depths between them mix cells of the cut depth with leaves that ended earlier.
    for (int d : {0, 1, 2, 3, 5, 8, 16}) {
      SCOPED_TRACE(::testing::Message() << int(shape) << " depth " << d);
      const auto agg = aggregate_edges(ix, static_cast<std::uint8_t>(d), c.src, c.dst);
      EXPECT_EQ(agg.depth, d);
      EXPECT_FALSE(agg.split.has_value());
      expect_matches(agg, brute_counts(ix, c, d, [](std::uint32_t) { return true; }));
      // Coarsened from the deepest level equals counting at this depth directly.
      const auto deep = aggregate_edges(ix, 16, c.src, c.dst);
      const auto coarse = coarsen_aggregate(deep, ix, static_cast<std::uint8_t>(d));
      // The vectors are compared element by element, so coarsening has to restore the count and
      // tie hash order as well as the sums.
      EXPECT_EQ(coarse.pairs, agg.pairs);
      EXPECT_EQ(coarse.internal, agg.internal);
      EXPECT_EQ(coarse.internal_total, agg.internal_total);
      EXPECT_EQ(coarse.cross_total, agg.cross_total);
    }
  }
}

TEST(AggregatedEdges, SmallCases) {
  // 17 nodes: 16 near the origin, one at the far corner, so the root has two children.
  std::vector<Position> pos;
  // i % 4 and i / 4 lay the 16 nodes on a 4 by 4 lattice from 0 to 0.3. The far node at (100, 100)
  // stretches the root so much that the lattice stays within one quadrant.
  for (int i = 0; i < 16; ++i) pos.push_back({float(i % 4) * 0.1f, float(i / 4) * 0.1f});
  pos.push_back({100.0f, 100.0f});
  const SpatialIndex ix = build(pos, std::vector<std::uint32_t>{0, 16, 16, 3, 2},
                                std::vector<std::uint32_t>{16, 0, 1, 3, 5});
  const std::vector<std::uint32_t> src{0, 16, 16, 3, 2}, dst{16, 0, 1, 3, 5};
  // Quadrant bit 0 means the right half and bit 1 the upper half in y, so the lattice is child 0
  // and the far node child 3.
  const std::uint32_t a = ix.cells[0].children[0], b = ix.cells[0].children[3];

  const auto root = aggregate_edges(ix, 0, src, dst);
  EXPECT_TRUE(root.pairs.empty());
  EXPECT_EQ(root.internal.size(), 1u);
  // At depth 0 both ends of all five edges map to cell 0, including the three that join the far
  // corner to the lattice.
  EXPECT_EQ(root.internal.at(0), 5u);

  const auto one = aggregate_edges(ix, 1, src, dst);
  // A->B once, B->A twice; the self-loop and the A-internal edge are internal.
  ASSERT_EQ(one.pairs.size(), 2u);
  // Edges 1 and 2 run from the far node to the lattice and edge 0 runs back, so the pair with
  // count 2 comes before the pair with count 1.
  EXPECT_EQ(one.pairs[0], (CellPair{b, a, 2}));
  EXPECT_EQ(one.pairs[1], (CellPair{a, b, 1}));
  // These two are the self-loop 3 to 3 and the edge 2 to 5.
  EXPECT_EQ(one.internal.at(a), 2u);
  EXPECT_EQ(one.internal_total, 2u);
  EXPECT_EQ(one.cross_total, 3u);
  // A leaf shallower than the depth stands for itself.
  const auto deep = aggregate_edges(ix, 9, src, dst);
  EXPECT_EQ(deep.pairs, one.pairs);

  // Only edges the predicate accepts.
  const auto only_first = aggregate_edges(ix, 1, src, dst, [](std::uint32_t e) { return e == 0; });
  EXPECT_EQ(only_first.pairs, (std::vector<CellPair>{{a, b, 1}}));
  EXPECT_TRUE(only_first.internal.empty());

  const auto none = aggregate_edges(ix, 3, {}, {});
  EXPECT_TRUE(none.pairs.empty());
  EXPECT_TRUE(none.internal.empty());
  EXPECT_EQ(none.internal_total + none.cross_total, 0u);
}

TEST(AggregatedEdges, EqualCountsOrderedByTieHash) {
  const Cloud c = make_cloud(Shape::Uniform, 2000, 0, 1);
  const SpatialIndex ix = testing::index_of(c);
  // One edge between many distinct node pairs: every pair has count 1.
  std::vector<std::uint32_t> src, dst;
  // The step of 37 gives i = 0, 37, up to 999, which is 28 edges. No node is used twice, since
  // sources stay below 1000 and targets start there.
  for (std::uint32_t i = 0; i + 1000 < 2000; i += 37) {
    src.push_back(i);
    dst.push_back(i + 1000);
  }
  const SpatialIndex ix2 = build(c.pos, src, dst);
  const auto agg = aggregate_edges(ix2, 4, src, dst);
  ASSERT_GT(agg.pairs.size(), 5u);
  bool cell_order_differs = false;
  for (std::size_t i = 1; i < agg.pairs.size(); ++i) {
    // Looking at the hash alone is enough only while all counts are equal; a pair with a larger
    // count would come first whatever its hash.
    ASSERT_LE(pair_tie_hash(agg.pairs[i - 1].from, agg.pairs[i - 1].to), pair_tie_hash(agg.pairs[i].from, agg.pairs[i].to));
    // One drop in the from cell between neighbours is enough to show that the list isn't sorted by
    // cell number.
    if (agg.pairs[i - 1].from > agg.pairs[i].from) cell_order_differs = true;
  }
  EXPECT_TRUE(cell_order_differs);
}

TEST(AggregatedEdges, HeavyPairsAndCrowdedCellsMatchBruteForce) {
  // Four corner clusters of 20 nodes. Pair counts on both sides of 4096 and a source
  // cell with more than 65,536 edges, alongside many pairs of count 1 and 2.
  Cloud c;
  // Bit 0 of k moves a cluster by 100 in x and bit 1 in y, so each has its own root quadrant.
  // Cluster k owns nodes 20k to 20k + 19, which the add helper relies on. Twenty nodes exceed the
  // leaf capacity, so the clusters split again below depth 1.
  for (int k = 0; k < 4; ++k)
    for (int i = 0; i < 20; ++i)
      c.pos.push_back({(k & 1) * 100.0f + float(i % 5), (k >> 1) * 100.0f + float(i / 5)});
  // Appends n edges between two clusters. Since 7 and 20 share no factor, the targets pass through
  // all 20 nodes as the sources do, which spreads the edges over finer cells at deeper cuts while
  // depth 1 sees them as one pair.
  auto add = [&c](std::uint32_t from_cluster, std::uint32_t to_cluster, std::uint32_t n) {
    for (std::uint32_t i = 0; i < n; ++i) {
      c.src.push_back(from_cluster * 20 + i % 20);
      c.dst.push_back(to_cluster * 20 + (i * 7) % 20);
    }
  };
  add(0, 1, 70000);
  add(0, 2, 5000);
  add(1, 2, 4095);
  add(2, 1, 4096);
  add(3, 0, 1);
  add(0, 0, 10);
  for (std::uint32_t i = 0; i < 3000; ++i) {
    c.src.push_back((i * 13) % 80);
    c.dst.push_back((i * 29 + 3) % 80);
  }
  const SpatialIndex ix = build(c.pos, c.src, c.dst);
  for (int d : {1, 2, 6}) {
    SCOPED_TRACE(d);
    const auto agg = aggregate_edges(ix, static_cast<std::uint8_t>(d), c.src, c.dst);
    expect_matches(agg, brute_counts(ix, c, d, [](std::uint32_t) { return true; }));
    // The baseline accepts every edge and the current side a subset, so the larger of the two
    // counts is the full count and the pairs must equal those of the plain aggregate.
    const auto split = aggregate_edges_split(ix, static_cast<std::uint8_t>(d), c.src, c.dst,
                                             [](std::uint32_t) { return true; }, [](std::uint32_t e) { return e % 2 == 0; });
    EXPECT_EQ(split.pairs, agg.pairs);
  }
}

TEST(AggregatedEdges, SplitBaselineAndCurrent) {
  const Cloud c = make_cloud(Shape::Clustered, 1500, 6000, 9);
  const SpatialIndex ix = testing::index_of(c);
  // The two predicates overlap without either containing the other: edge 3 is only in the current
  // set, edge 5 only in the baseline, edge 1 in both and edge 15 in neither.
  auto in_base = [](std::uint32_t e) { return e % 3 != 0; };
  auto in_cur = [](std::uint32_t e) { return e % 5 != 0; };
  for (int d : {0, 2, 4, 7}) {
    SCOPED_TRACE(d);
    const auto agg = aggregate_edges_split(ix, static_cast<std::uint8_t>(d), c.src, c.dst, in_base, in_cur);
    const auto b = brute_counts(ix, c, d, in_base), w = brute_counts(ix, c, d, in_cur);
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint64_t> mx = b;
    // mx[k] creates a zero for a pair found only on the current side, so max then yields that
    // side's count.
    for (const auto& [k, n] : w) mx[k] = std::max(mx[k], n);
    expect_matches(agg, mx);
    // At depth 0 every edge is internal, and without pairs there is no split list to hold.
    if (agg.pairs.empty()) {
      EXPECT_FALSE(agg.split.has_value());
      continue;
    }
    ASSERT_TRUE(agg.split.has_value());
    ASSERT_EQ(agg.split->size(), agg.pairs.size());
    for (std::size_t i = 0; i < agg.pairs.size(); ++i) {
      const auto k = std::make_pair(agg.pairs[i].from, agg.pairs[i].to);
      // A pair may be missing from one side, so at() is guarded by count() and the absent side
      // counts as 0.
      const std::uint64_t bb = b.count(k) ? b.at(k) : 0, ww = w.count(k) ? w.at(k) : 0;
      EXPECT_EQ((*agg.split)[i], (SplitCount{std::uint32_t(bb), std::uint32_t(ww)}));
    }
    // Coarsening a split keeps the split, summing each side.
    if (d == 7) {
      for (int to : {0, 2, 4}) {
        const auto coarse = coarsen_aggregate(agg, ix, static_cast<std::uint8_t>(to));
        const auto direct = aggregate_edges_split(ix, static_cast<std::uint8_t>(to), c.src, c.dst, in_base, in_cur);
        // Target depth 0 leaves no pairs, so this compares presence before either optional is
        // dereferenced.
        EXPECT_EQ(coarse.split.has_value(), direct.split.has_value());
        if (coarse.split && direct.split) {
          EXPECT_EQ(*coarse.split, *direct.split);
        }
      }
    }
  }
  // Only in the baseline: count equals the baseline count, split (b, 0).
  std::vector<Position> pos;
  for (int i = 0; i < 16; ++i) pos.push_back({float(i % 4) * 0.1f, float(i / 4) * 0.1f});
  pos.push_back({100.0f, 100.0f});
  const std::vector<std::uint32_t> src{0, 0, 0, 16, 16, 16, 16, 16}, dst{16, 16, 16, 0, 0, 0, 0, 0};
  const SpatialIndex small = build(pos, src, dst);
  const auto agg = aggregate_edges_split(small, 1, src, dst, [](std::uint32_t e) { return e < 6; },
                                         [](std::uint32_t e) { return e >= 3; });
  // (A, B): edges 0-2 baseline only. (B, A): edges 3-7; 3-5 baseline, 3-7 current.
  ASSERT_EQ(agg.pairs.size(), 2u);
  // The count is the larger side, max(3, 5) = 5, and not the sum 8. That also puts this pair ahead
  // of the baseline-only pair with count 3.
  EXPECT_EQ(agg.pairs[0].count, 5u);
  EXPECT_EQ((*agg.split)[0], (SplitCount{3, 5}));
  EXPECT_EQ(agg.pairs[1].count, 3u);
  EXPECT_EQ((*agg.split)[1], (SplitCount{3, 0}));
}

TEST(AggregatedEdges, EdgeCellPairNamesTheCutCellsOfBothEnds) {
  const Cloud c = make_cloud(Shape::Clustered, 1200, 3000, 14);
  const SpatialIndex ix = testing::index_of(c);
  for (int d : {0, 1, 3, 6, 16}) {
    for (std::uint32_t e = 0; e < c.src.size(); ++e) {
      const auto got = edge_cell_pair(ix, static_cast<std::uint8_t>(d), c.src, c.dst, e);
      // The last edge of the cloud is a self-loop, so the case where both ends name the same cell
      // is covered at each depth.
      ASSERT_EQ(got, std::make_pair(brute_cut_cell(ix, c.src[e], d), brute_cut_cell(ix, c.dst[e], d)))
          << "depth " << d << " edge " << e;
    }
  }
}

TEST(AggregatedEdges, CellAncestor) {
  const Cloud c = make_cloud(Shape::Clustered, 3000, 0, 2);
  const SpatialIndex ix = testing::index_of(c);
  for (std::uint32_t ci = 0; ci < ix.cells.size(); ci += 7) {
    for (int d = 0; d <= 16; ++d) {
      const std::uint32_t got = cell_ancestor(ix, ci, static_cast<std::uint8_t>(d));
      // A cell at or above the requested depth is its own answer, which matches how a shallow leaf
      // stands for itself in a cut.
      if (d >= ix.cells[ci].depth) {
        ASSERT_EQ(got, ci);
        continue;
      }
      ASSERT_EQ(ix.cells[got].depth, d);
      // The ancestor's subtree (a run of cells) holds ci.
      ASSERT_LE(got, ci);
      // Each level adds two low bits to a code, so going from depth 5 to depth 3 drops four bits:
      // code 1011011110 becomes 101101.
      ASSERT_EQ(ix.cells[ci].code >> (2 * (ix.cells[ci].depth - d)), ix.cells[got].code);
    }
  }
}

TEST(AggregatedEdges, SameResultWhateverTheThreadCount) {
  const Cloud c = make_cloud(Shape::Clustered, 20000, 80000, 6);
  const SpatialIndex ix = testing::index_of(c);
  AggregatedEdges one;
  {
    // The limit lasts as long as this object. The inner block ends it before the second run, and
    // the result is declared outside so that it survives.
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, 1);
    one = aggregate_edges(ix, 6, c.src, c.dst);
  }
  const AggregatedEdges many = aggregate_edges(ix, 6, c.src, c.dst);
  EXPECT_EQ(one.pairs, many.pairs);
  EXPECT_EQ(one.internal, many.internal);
}

}  // namespace
}  // namespace zorva::render::spatial
