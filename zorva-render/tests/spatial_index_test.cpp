/*
 * Rebuilds the promises of a SpatialIndex from its inputs and checks them on random clouds and on
 * small layouts with known answers. check_invariants does most of the work: it goes from the node
 * order and keys to the cell tree, then to centroids, and last to the edge runs, each part relying
 * on what was checked before it. It needs the same Cloud that was given to build. The remaining
 * tests cover admission, progress calls, NaN coordinates, key quantisation and equal results for
 * different thread limits.
 */
#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>

#include "spatial_fixture.h"
#include "zorva/render/spatial/index.h"

namespace zorva::render::spatial {
namespace {

using testing::Cloud;
using testing::make_cloud;
using testing::Shape;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Compares the top 2 * depth bits of the key with the cell's code. Key 0xC0000000 at depth 1
// shifts by 30 and gives 3, the quadrant high in both x and y. The root is answered first because
// a shift by 32 is undefined.
bool cell_holds_key(const SpatialCell& c, std::uint32_t key) {
  return c.depth == 0 || (key >> (32 - 2 * c.depth)) == c.code;
}

// Every structural promise of the index, checked against the inputs directly.
void check_invariants(const SpatialIndex& ix, const Cloud& c) {
  const std::size_t n = c.pos.size(), m = c.src.size();
  ASSERT_EQ(ix.order.size(), n);
  ASSERT_EQ(ix.keys.size(), n);
  ASSERT_FALSE(ix.cells.empty());
  // The packed centroids are the cells' own, within their bounds.
  ASSERT_EQ(ix.centroids.size(), ix.cells.size());
  bool finite = true;
  for (std::size_t i = 0; i < ix.cells.size(); ++i) {
    const Position& p = ix.centroids[i];
    // The comparison is by bytes because a centroid can be NaN, and NaN never equals itself under
    // ==.
    ASSERT_EQ(std::memcmp(p.data(), ix.cells[i].centroid.data(), sizeof(Position)), 0) << i;
    finite = finite && std::isfinite(p[0]) && std::isfinite(p[1]);
    // Each axis is checked by itself, since a NaN on one says nothing about the other and would
    // fail any range comparison.
    if (std::isfinite(p[0])) {
      EXPECT_TRUE(ix.centroid_bounds.min_x <= p[0] && p[0] <= ix.centroid_bounds.max_x) << i;
    }
    if (std::isfinite(p[1])) {
      EXPECT_TRUE(ix.centroid_bounds.min_y <= p[1] && p[1] <= ix.centroid_bounds.max_y) << i;
    }
  }
  EXPECT_EQ(ix.centroids_finite, finite);
  // order: a permutation sorted by (key, node).
  std::vector<std::uint32_t> perm = ix.order;
  std::sort(perm.begin(), perm.end());
  // Once sorted, a permutation of n nodes reads 0 to n - 1, so a missing or repeated node shows up
  // at the first wrong place.
  for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(perm[i], i);
  for (std::size_t i = 1; i < n; ++i) {
    const auto a = ix.order[i - 1], b = ix.order[i];
    // Equal keys are ordered by node number, which leaves exactly one valid order and makes
    // results comparable between runs.
    ASSERT_TRUE(ix.keys[a] < ix.keys[b] || (ix.keys[a] == ix.keys[b] && a < b)) << i;
  }
  // Keys have 16 bits per axis, hence 65535. The root side is 1.0001 times the extent, so a point
  // at the far edge quantises to about 65528 and stays in range.
  const float scale = 65535.0f / ix.side;
  for (std::size_t i = 0; i < n; ++i)
    ASSERT_EQ(ix.keys[i], morton_key(c.pos[i][0], c.pos[i][1], ix.min_x, ix.min_y, scale));

  // Cells: pre-order, runs partitioned by children in quadrant order, leaf capacity.
  std::array<std::uint32_t, kMaxDepth + 1> depth_counts{}, leaves{};
  for (std::uint32_t ci = 0; ci < ix.cells.size(); ++ci) {
    const SpatialCell& cell = ix.cells[ci];
    ++depth_counts[cell.depth];
    for (std::uint32_t i = cell.node_start; i < cell.node_end; ++i)
      ASSERT_TRUE(cell_holds_key(cell, ix.keys[ix.order[i]])) << "cell " << ci;
    if (cell.is_leaf()) {
      ++leaves[cell.depth];
      // A leaf may exceed the capacity only at the deepest level, where no key bits are left to
      // divide its nodes by.
      ASSERT_TRUE(cell.node_count() <= kLeafCapacity || cell.depth == kMaxDepth) << ci;
      continue;
    }
    ASSERT_GT(cell.node_count(), kLeafCapacity);
    // at is the place in the node run where the next child must begin. Together with the final
    // check against node_end it proves that the children cover the parent's run with no gap or
    // overlap.
    std::uint32_t at = cell.node_start;
    for (std::uint32_t q = 0; q < 4; ++q) {
      const std::uint32_t ch = cell.children[q];
      // An empty quadrant has no cell and takes no room in the run, so at stays where it is.
      if (ch == kNoCell) continue;
      const SpatialCell& k = ix.cells[ch];
      // Cells are stored parent first, so a child has a higher number than its parent. The subtree
      // walk at the end depends on this order.
      ASSERT_GT(ch, ci);
      ASSERT_EQ(k.node_start, at);
      ASSERT_GT(k.node_end, k.node_start);
      // A child appends its quadrant as two low bits: quadrant 3 of the cell with code 2 gets 2 *
      // 4 + 3 = 11.
      ASSERT_EQ(k.code, cell.code * 4 + q);
      ASSERT_EQ(k.depth, cell.depth + 1);
      // Halving a float of this size is exact, so the sides can be compared with == at all levels.
      ASSERT_EQ(k.side, cell.side * 0.5f);
      ASSERT_EQ(k.x, (q & 1) ? cell.x + cell.side * 0.5f : cell.x);
      ASSERT_EQ(k.y, (q & 2) ? cell.y + cell.side * 0.5f : cell.y);
      at = k.node_end;
    }
    ASSERT_EQ(at, cell.node_end);
  }
  EXPECT_EQ(ix.depth_counts, depth_counts);
  std::uint32_t shallow = 0;
  for (int d = 0; d <= kMaxDepth; ++d) {
    // The frontier at depth d is the cells at d plus the leaves above it. For a root with two leaf
    // children, depth 0 gives 1, depth 1 gives 2, and depth 2 gives 0 + 2 = 2. The leaves of depth
    // d are added afterwards, because they already count as cells there.
    EXPECT_EQ(ix.frontier[d], depth_counts[d] + shallow);
    shallow += leaves[d];
  }
  // Centroid and spread against a direct sum.
  for (const SpatialCell& cell : ix.cells) {
    // The root of an index without nodes has no mean, and dividing by its count would give NaN.
    if (cell.node_count() == 0) continue;
    double sx = 0, sy = 0;
    for (std::uint32_t i = cell.node_start; i < cell.node_end; ++i) {
      sx += c.pos[ix.order[i]][0];
      sy += c.pos[ix.order[i]][1];
    }
    const double cx = sx / cell.node_count(), cy = sy / cell.node_count();
    if (std::isnan(cx) || std::isnan(cy)) continue;  // a member without a position
    double var = 0;
    for (std::uint32_t i = cell.node_start; i < cell.node_end; ++i) {
      const double dx = c.pos[ix.order[i]][0] - cx, dy = c.pos[ix.order[i]][1] - cy;
      var += dx * dx + dy * dy;
    }
    EXPECT_NEAR(cell.centroid[0], cx, 1e-3);
    EXPECT_NEAR(cell.centroid[1], cy, 1e-3);
    // Spread is the root mean square distance of the members from their centroid. The tolerances
    // allow for float results being compared with sums taken in double.
    EXPECT_NEAR(cell.spread, std::sqrt(var / cell.node_count()), 1e-2);
  }

  // Edges: each listed once, under the lowest cell holding both endpoints, runs by cell.
  ASSERT_EQ(ix.edge_order.size(), m);
  ASSERT_EQ(ix.edge_cell.size(), m);
  std::vector<int> seen(m, 0);
  for (std::uint32_t ci = 0; ci < ix.cells.size(); ++ci) {
    const SpatialCell& cell = ix.cells[ci];
    for (std::uint32_t i = cell.edge_start; i < cell.edge_end; ++i) {
      const std::uint32_t e = ix.edge_order[i];
      ++seen[e];
      ASSERT_EQ(ix.edge_cell[e], ci);
      if (i > cell.edge_start) {
        // Edge numbers rise strictly within one cell's run, so the order of edge_order is fully
        // determined.
        ASSERT_LT(ix.edge_order[i - 1], e);
      }
      const std::uint32_t ka = ix.keys[c.src[e]], kb = ix.keys[c.dst[e]];
      ASSERT_TRUE(cell_holds_key(cell, ka) && cell_holds_key(cell, kb));
      for (std::uint32_t ch : cell.children)
        if (ch != kNoCell) {
          // If a child held both ends, the edge would belong further down. This check is what
          // makes the cell the lowest common one and not just some common one.
          ASSERT_FALSE(cell_holds_key(ix.cells[ch], ka) && cell_holds_key(ix.cells[ch], kb));
        }
    }
    if (ci + 1 < ix.cells.size()) {
      // Edge runs follow the cell order and touch each other, so cells without own edges have an
      // empty run at the right place.
      ASSERT_EQ(cell.edge_end, ix.cells[ci + 1].edge_start);
    }
  }
  for (std::size_t e = 0; e < m; ++e) ASSERT_EQ(seen[e], 1) << e;
  // subtree_edges: the subtree is a run of cells, so its edges are a run of edge_order.
  for (std::uint32_t ci = 0; ci < ix.cells.size(); ++ci) {
    // With parents stored first, the subtree of ci ends just before the next cell that is no
    // deeper than ci. A leaf stops at itself.
    std::uint32_t last = ci;
    while (last + 1 < ix.cells.size() && ix.cells[last + 1].depth > ix.cells[ci].depth) ++last;
    EXPECT_EQ(ix.cells[ci].subtree_edges, ix.cells[last].edge_end - ix.cells[ci].edge_start) << ci;
  }
}

struct CloudCase {
  const char* name;
  Shape shape;
  std::uint32_t n, m;
};

// The one-node case has two edges, the random one and the appended self-loop, and both must run
// from node 0 to node 0.
TEST(SpatialIndexBuild, InvariantsHoldOnRandomClouds) {
  const CloudCase cases[] = {
      {"uniform small", Shape::Uniform, 40, 60},    {"uniform", Shape::Uniform, 3000, 9000},
      {"clustered", Shape::Clustered, 3000, 9000},  {"grid borders", Shape::Grid, 2000, 5000},
      {"one node", Shape::Uniform, 1, 1},
  };
  for (const CloudCase& k : cases) {
    SCOPED_TRACE(k.name);
    const Cloud c = make_cloud(k.shape, k.n, k.m, 7);
    check_invariants(build(c.pos, c.src, c.dst), c);
  }
}

TEST(SpatialIndexBuild, SmallShapes) {
  struct Case {
    const char* name;
    std::vector<Position> pos;
    std::size_t cells;  // expected cell count
    float side;         // expected root side
  };
  std::vector<Position> sixteen, seventeen, same(20, Position{3.0f, 4.0f}), hline, vline;
  // x runs from 0 to 15 and y only from 0 to 3, so the larger extent sets the expected side of 15
  // * 1.0001.
  for (int i = 0; i < 16; ++i) sixteen.push_back({float(i), float(i % 4)});
  seventeen = sixteen;
  seventeen.push_back({100.0f, 100.0f});
  for (int i = 0; i < 5; ++i) hline.push_back({float(i) * 10.0f, 2.0f});
  for (int i = 0; i < 5; ++i) vline.push_back({1.0f, float(i) * 3.0f});
  const Case cases[] = {
      {"sixteen nodes: root is a leaf", sixteen, 1, 15.0f * 1.0001f},
      {"seventeen nodes: root splits", seventeen, 0, 100.0f * 1.0001f},
      {"one position: a chain to depth 16", same, 17, 0.001f * 1.0001f},
      {"horizontal line: side follows dx", hline, 1, 40.0f * 1.0001f},
      {"vertical line: side follows dy", vline, 1, 12.0f * 1.0001f},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const SpatialIndex ix = build(k.pos, {}, {});
    EXPECT_FLOAT_EQ(ix.side, k.side);
    // A cell count of 0 in the table means only that the root has to split; the exact number isn't
    // fixed for that case.
    if (k.cells) {
      EXPECT_EQ(ix.cells.size(), k.cells);
    } else {
      EXPECT_GT(ix.cells.size(), 1u);
    }
    Cloud c;
    c.pos = k.pos;
    check_invariants(ix, c);
  }
  // Twenty equal points can't be separated, so each level has a single child until depth 16 ends
  // the chain. That gives 17 cells, with all 20 nodes in the last one. The extent is zero, yet the
  // side stays at 0.001 * 1.0001, so the scale is finite.
  const SpatialIndex chain = build(same, {}, {});
  for (int d = 0; d <= kMaxDepth; ++d) EXPECT_EQ(chain.depth_counts[d], 1u) << d;
  for (std::uint32_t k : chain.keys) EXPECT_EQ(k, 0u);
  EXPECT_EQ(chain.cells.back().node_count(), 20u);
}

// A build admits the cells it goes on to make: the count it makes before holding them is
// the one the tree ends with, whatever the layout's shape (a chain of single children, tight
// clusters of just over a leaf, a cloud), and a refusal ends the build with it.
TEST(SpatialIndexBuild, AdmitsTheCellsItMakes) {
  // The clusters span 59000 in x, so one quantised step is about 0.9, while the 17 nodes of a
  // cluster lie within 0.0016. They share a key and, being one over the leaf capacity, can only
  // stop at the deepest level.
  std::vector<Position> chain(40, Position{3.0f, 4.0f}), clusters;
  for (int c = 0; c < 60; ++c)
    for (int i = 0; i < 17; ++i) clusters.push_back({float(c) * 1000.0f, float(c % 7) + 1e-4f * float(i)});
  const Cloud cloud = make_cloud(Shape::Clustered, 3000, 9000, 5);
  struct Case {
    const char* name;
    std::vector<Position> pos;
    std::vector<std::uint32_t> src, dst;
  };
  const Case cases[] = {{"a chain to the deepest level", chain, {}, {}},
                        {"clusters of seventeen", clusters, {}, {}},
                        {"a clustered cloud with edges", cloud.pos, cloud.src, cloud.dst}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::vector<std::uint64_t> asked;
    // This callback grants whatever is asked and records it. Returning an empty result means
    // success.
    auto ix = build(k.pos, k.src, k.dst, Admit{[&](std::uint64_t bytes) -> DatasetResult<void> {
                      asked.push_back(bytes);
                      return {};
                    }});
    ASSERT_TRUE(ix);
    ASSERT_EQ(asked.size(), 1u);
    // The number of bytes asked for has to match the finished tree, so the cell count must be
    // exact at the time of asking and not an upper estimate.
    EXPECT_EQ(asked[0], build_bytes(k.pos.size(), k.src.size(), ix->cells.size()));
  }
  auto refused = build(cloud.pos, cloud.src, cloud.dst, Admit{[](std::uint64_t) -> DatasetResult<void> {
                         return fail(DatasetError::admission("no room"));
                       }});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), DatasetError::Kind::Admission);
}

TEST(SpatialIndexBuild, NoPositions) {
  std::vector<float> calls;
  const SpatialIndex ix = build({}, {}, {}, [&](float f) { calls.push_back(f); });
  ASSERT_EQ(ix.cells.size(), 1u);
  const SpatialCell& root = ix.cells[0];
  EXPECT_EQ(root.x, 0.0f);
  EXPECT_EQ(root.y, 0.0f);
  // A root without nodes gets side 1, which keeps a scale derived from it finite.
  EXPECT_EQ(root.side, 1.0f);
  EXPECT_EQ(root.node_count(), 0u);
  EXPECT_EQ(root.edge_count(), 0u);
  EXPECT_EQ(root.centroid, (std::array<float, 2>{0.0f, 0.0f}));
  EXPECT_EQ(root.spread, 0.0f);
  EXPECT_EQ(ix.depth_counts[0], 1u);
  for (int d = 1; d <= kMaxDepth; ++d) EXPECT_EQ(ix.depth_counts[d], 0u);
  // The empty root is a leaf, so it stands for itself at each deeper cut, although depth_counts is
  // 0 below the root.
  for (int d = 0; d <= kMaxDepth; ++d) EXPECT_EQ(ix.frontier[d], 1u);
  EXPECT_EQ(calls, (std::vector<float>{0.06f, 0.65f, 1.0f}));
}

TEST(SpatialIndexBuild, ProgressRisesWithinItsPhases) {
  const Cloud c = make_cloud(Shape::Uniform, 5000, 100, 3);
  std::vector<float> calls;
  build(c.pos, c.src, c.dst, [&](float f) { calls.push_back(f); });
  ASSERT_GE(calls.size(), 4u);
  EXPECT_EQ(calls.front(), 0.06f);
  EXPECT_EQ(calls.back(), 1.0f);
  // Three fixed marks (0.06, 0.65 and 1.0) and at most 256 steps between them bound the number of
  // callbacks, however many nodes there are.
  EXPECT_LE(calls.size(), 256u + 3u);
  EXPECT_TRUE(std::is_sorted(calls.begin(), calls.end()));
  EXPECT_NE(std::find(calls.begin(), calls.end(), 0.65f), calls.end());
}

TEST(SpatialIndexBuild, NaNCoordinatesNeitherMoveBoundsNorBreakKeys) {
  std::vector<Position> pos;
  for (int i = 0; i < 30; ++i) pos.push_back({float(i), float(i) * 2.0f});
  // Node 30 lacks only x, so its y still counts towards the bounds. Node 31 lacks both.
  pos.push_back({kNaN, 500.0f});
  pos.push_back({kNaN, kNaN});
  const SpatialIndex ix = build(pos, {}, {});
  EXPECT_EQ(ix.min_x, 0.0f);
  EXPECT_EQ(ix.min_y, 0.0f);
  EXPECT_FLOAT_EQ(ix.side, 500.0f * 1.0001f);  // y reaches 500 through the NaN-x node
  EXPECT_EQ(ix.keys[31], 0u);
  // The mask 0x55555555 picks the even bits, which carry x. The odd bits carry y and may be set,
  // since y = 500 is the largest in the set.
  EXPECT_EQ(ix.keys[30] & 0x55555555u, 0u);  // NaN x quantises to 0 on x only
  Cloud c;
  c.pos = pos;
  check_invariants(ix, c);
}

TEST(SpatialIndexBuild, EdgesFiledUnderTheLowestCommonCell) {
  // 17 nodes: 16 packed near the origin, one far corner, so the root splits.
  std::vector<Position> pos;
  for (int i = 0; i < 16; ++i) pos.push_back({float(i % 4) * 0.1f, float(i / 4) * 0.1f});
  pos.push_back({100.0f, 100.0f});
  // The edges are a self-loop in the lattice, an edge within the lattice, one from the lattice to
  // the far node, and a self-loop on the far node.
  const std::vector<std::uint32_t> src{3, 0, 0, 16};
  const std::vector<std::uint32_t> dst{3, 5, 16, 16};
  const SpatialIndex ix = build(pos, src, dst);
  const std::uint32_t leaf = ix.cells[0].children[0];
  ASSERT_NE(leaf, kNoCell);
  EXPECT_EQ(ix.edge_cell[0], edge_cell_of(ix, ix.keys[3], ix.keys[3]));  // self-loop: its leaf
  EXPECT_TRUE(ix.cells[ix.edge_cell[0]].is_leaf());
  EXPECT_TRUE(ix.cells[ix.edge_cell[1]].is_leaf());  // both in one leaf
  EXPECT_EQ(ix.edge_cell[2], 0u);                    // different root quadrants
  EXPECT_EQ(ix.edge_cell[3], ix.cells[0].children[3]);
  // The root's total includes its descendants: 1 own edge, 2 in quadrant 0 and 1 in quadrant 3.
  EXPECT_EQ(ix.cells[0].subtree_edges, 4u);
}

TEST(SpatialIndexBuild, QuadrantFollowsKeysNotCoordinates) {
  // Root side 1000 * 1.0001, so x = side/2 + 0.003 is right of the half line but
  // quantises to 32767 (scale 65535, not 65536): the key puts it in quadrant 0.
  std::vector<Position> pos(20, Position{0.0f, 0.0f});
  // This node fixes the root side, and the 20 nodes together exceed the leaf capacity, so the root
  // has quadrants to choose from.
  pos[0] = {1000.0f, 1000.0f};
  const float half = 1000.0f * 1.0001f * 0.5f;
  pos[1] = {half + 0.003f, 0.0f};
  const SpatialIndex ix = build(pos, {}, {});
  // Confirms the premise in float arithmetic: the point really lies right of the half line. Its
  // quantised x is about 32767.7, cut to 32767, whose top bit is clear.
  ASSERT_GT(pos[1][0], ix.cells[0].x + ix.cells[0].side * 0.5f);
  EXPECT_EQ(quadrant_digit(ix.keys[1], 0), 0u);
  const SpatialCell& q0 = ix.cells[ix.cells[0].children[0]];
  EXPECT_NE(std::find(ix.order.begin() + q0.node_start, ix.order.begin() + q0.node_end, 1u),
            ix.order.begin() + q0.node_end);
}

TEST(SpatialIndexBuild, SameResultWhateverTheThreadCount) {
  const Cloud c = make_cloud(Shape::Clustered, 20000, 60000, 11);
  SpatialIndex one;
  {
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, 1);
    one = build(c.pos, c.src, c.dst);
  }
  const SpatialIndex many = build(c.pos, c.src, c.dst);
  EXPECT_EQ(one.order, many.order);
  EXPECT_EQ(one.edge_order, many.edge_order);
  EXPECT_EQ(one.edge_cell, many.edge_cell);
  ASSERT_EQ(one.cells.size(), many.cells.size());
  for (std::size_t i = 0; i < one.cells.size(); ++i) {
    // Spread is compared by its bits, which also tells apart values that differ only in rounding.
    // A sum whose grouping changed with the number of threads could fail here.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(one.cells[i].spread), std::bit_cast<std::uint32_t>(many.cells[i].spread));
    EXPECT_EQ(one.cells[i].centroid, many.cells[i].centroid);
    EXPECT_EQ(one.cells[i].subtree_edges, many.cells[i].subtree_edges);
  }
}

// Coordinates are cut, not rounded (2.9 becomes 2), and clamped to 0 to 65535; NaN becomes 0. Bits
// of x go to even places and bits of y to odd ones: (-5, 2) gives x = 0 and y = binary 10, whose
// set bit lands at place 3, so the key is 8.
TEST(SpatialIndexBuild, MortonKeyQuantisation) {
  struct Case {
    float px, py;
    std::uint32_t key;
  };
  // Root at (0, 0), scale 1: coordinates are the quantised values.
  const Case cases[] = {
      {0.0f, 0.0f, 0u},       {1.0f, 0.0f, 1u},         {0.0f, 1.0f, 2u},
      {3.0f, 3.0f, 15u},      {-5.0f, 2.0f, 8u},        {kNaN, 1.0f, 2u},
      {1e9f, 0.0f, 0x55555555u}, {65535.0f, 65535.0f, 0xFFFFFFFFu}, {2.9f, 0.0f, 4u},
  };
  for (const Case& k : cases) EXPECT_EQ(morton_key(k.px, k.py, 0.0f, 0.0f, 1.0f), k.key) << k.px << "," << k.py;
}

}  // namespace
}  // namespace zorva::render::spatial
