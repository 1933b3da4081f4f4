/*
 * Checks a uniform grid that answers nearest-neighbour and within-radius questions about drawn
 * points. Grids are built from small or awkward point sets, and their answers are compared with a
 * brute-force search or with values worked out by hand. Neighbours are judged by squared distance
 * first, because tied nodes can differ while their distances may not. The remaining tests cover
 * grid size limits, degenerate input and the float to integer conversion.
 */
#include "zorva/layout/quality/grid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "zorva/base/rng.h"

namespace zorva::layout::quality {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Both the grid's answers and the brute-force list are measured with this function and the same
// argument order, which makes comparing bits meaningful. A NaN coordinate makes the result NaN.
float sq(const Position& a, const Position& b) {
  const float dy = b[1] - a[1], dx = b[0] - a[0];
  return dy * dy + dx * dx;
}

// Brute force: the k smallest squared distances from i, NaN last.
std::vector<float> nearest_distances(std::span<const Position> p, std::uint32_t i, std::size_t k) {
  std::vector<float> d;
  for (std::uint32_t j = 0; j < p.size(); ++j)
    if (j != i) d.push_back(sq(p[i], p[j]));
  // A plain less-than is not a valid ordering once NaN is present, and std::sort requires one.
  // Here NaN ranks after every number and equal to other NaNs.
  std::sort(d.begin(), d.end(), [](float a, float b) {
    if (std::isnan(a) || std::isnan(b)) return !std::isnan(a) && std::isnan(b);
    return a < b;
  });
  d.resize(std::min(k, d.size()));
  return d;
}

std::vector<Position> scatter(std::uint32_t n, std::uint64_t seed, float w, float h) {
  rng::Xoshiro256 r(seed);
  std::vector<Position> p(n);
  for (auto& q : p) q = {static_cast<float>(r.uniform()) * w, static_cast<float>(r.uniform()) * h};
  return p;
}

TEST(QualityGrid, NearestMatchesBruteForce) {
  std::vector<Position> clustered = scatter(300, 3, 10, 10);
  // Copying in place chains the duplicates: node 4 takes the position of 2, then 8 takes that of
  // 4, and so on up to 256, so eight nodes share one position.
  for (std::size_t i = 0; i < clustered.size(); i += 4) clustered[i] = clustered[i / 2];  // duplicates
  std::vector<Position> with_nan = scatter(200, 4, 50, 1);
  // The queried indices are multiples of 7, so nodes 5 and 9 appear only as neighbours. Their
  // distances are NaN, and they must come last when k = 1000 asks for everything.
  with_nan[5] = {kNaN, 1.0f};
  with_nan[9] = {2.0f, kNaN};
  std::vector<Position> line;
  for (int i = 0; i < 200; ++i) line.push_back({static_cast<float>(i) * 0.5f, 0.0f});
  struct Case {
    const char* name;
    std::vector<Position> points;
  };
  const std::vector<Case> cases{{"uniform", scatter(500, 1, 100, 100)},
                                {"flat", scatter(500, 2, 10000, 1)},
                                {"clustered with duplicates", clustered},
                                {"with NaN", with_nan},
                                {"line", line},
                                {"one point", std::vector<Position>(40, Position{3, 3})}};
  for (const Case& c : cases) {
    const PointGrid g = PointGrid::build(c.points);
    for (std::uint32_t i = 0; i < c.points.size(); i += 7) {
      // Zero must give an empty answer, and 1000 exceeds every point count here, so it must give
      // all the other nodes.
      for (std::uint64_t k : {0u, 1u, 5u, 30u, 1000u}) {
        const std::vector<std::uint32_t> got = g.nearest_sorted(i, k);
        std::vector<float> d;
        for (std::uint32_t j : got) {
          EXPECT_NE(j, i);
          d.push_back(sq(c.points[i], c.points[j]));
        }
        const std::vector<float> want = nearest_distances(c.points, i, k);
        ASSERT_EQ(d.size(), want.size()) << c.name << " i=" << i << " k=" << k;
        for (std::size_t a = 0; a < d.size(); ++a)
          EXPECT_EQ(std::bit_cast<std::uint32_t>(d[a]), std::bit_cast<std::uint32_t>(want[a]))
              << c.name << " i=" << i << " k=" << k << " rank " << a;
        // The unsorted query may return any order but must choose the same nodes, even when
        // several tie for the last place.
        std::vector<std::uint32_t> unsorted = g.nearest(i, k);
        std::sort(unsorted.begin(), unsorted.end());
        std::vector<std::uint32_t> sorted_ids = got;
        std::sort(sorted_ids.begin(), sorted_ids.end());
        EXPECT_EQ(unsorted, sorted_ids) << c.name;
      }
    }
  }
}

TEST(QualityGrid, DegenerateDrawings) {
  // All on one point: every node in cell (0, 0), the first k other nodes in ascending
  // index.
  const std::vector<Position> same(6, Position{1, 1});
  const PointGrid g = PointGrid::build(same);
  EXPECT_EQ(g.cell_nodes(0).size(), 6u);
  EXPECT_EQ(g.nearest_sorted(3, 3), (std::vector<std::uint32_t>{0, 1, 2}));
  EXPECT_EQ(g.nearest(5, 2).size(), 2u);
  // Nodes on the same spot are at distance 0, which is below any positive radius but not below a
  // radius of 0.
  EXPECT_TRUE(g.any_within(3, 1e-3f));
  EXPECT_FALSE(g.any_within(3, 0.0f));
  // One node: nothing near it.
  const std::vector<Position> one{{5, 5}};
  const PointGrid g1 = PointGrid::build(one);
  EXPECT_TRUE(g1.nearest(0, 4).empty());
  // The node's distance to itself is 0, so this fails if the search does not leave out the node it
  // starts from.
  EXPECT_FALSE(g1.any_within(0, 100.0f));
  // Every coordinate NaN: nothing crashes, every node is still found.
  const std::vector<Position> lost(5, Position{kNaN, kNaN});
  EXPECT_EQ(PointGrid::build(lost).nearest(0, 10).size(), 4u);
  // No points at all.
  const PointGrid empty = PointGrid::build(std::span<const Position>());
  // An empty drawing may still have a few cells, but their number must stay small.
  EXPECT_LE(empty.cols() * empty.rows(), 4u);
}

TEST(QualityGrid, LongThinLayoutKeepsTheCellLimit) {
  const std::vector<Position> p = scatter(100000, 5, 10000, 1);
  const PointGrid g = PointGrid::build(p);
  EXPECT_LE(g.cols(), PointGrid::kMaxSide);
  EXPECT_EQ(g.rows(), 1u);
  // The side limit sets the cell size: 10000 / 4096 is about 2.44. That is more than the drawing's
  // height of 1, so a single row is enough. The tolerance allows for random points that do not
  // quite span the full width.
  EXPECT_NEAR(g.cell(), 10000.0f / 4096.0f, 1e-2f);
  std::uint64_t held = 0;
  for (std::uint64_t c = 0; c < g.cols() * g.rows(); ++c) {
    const auto nodes = g.cell_nodes(c);
    EXPECT_TRUE(std::is_sorted(nodes.begin(), nodes.end()));
    held += nodes.size();
  }
  // The cells together must hold as many entries as there are points, including those on the far
  // edge.
  EXPECT_EQ(held, p.size());
}

TEST(QualityGrid, WithinIsStrict) {
  // The distances are exact in float: 3, 4, 5 for the first pair and 0.5 for the last. A
  // comparison at exactly that radius therefore tests strictness and not rounding.
  const std::vector<Position> p{{0, 0}, {3, 4}, {10, 10}, {10, 10.5f}};
  const PointGrid g = PointGrid::build(p);
  struct Case {
    std::uint32_t i;
    float r;
    bool want;
  };
  for (const Case& c : std::vector<Case>{{0, 5.0f, false},     // exactly at 5: not within
                                         {0, 5.0001f, true},
                                         {1, 5.0f, false},
                                         {2, 0.5f, false},     // exactly at 0.5
                                         {2, 0.51f, true},
                                         {3, 1e9f, true},
                                         {0, kNaN, false}}) {
    EXPECT_EQ(g.any_within(c.i, c.r), c.want) << c.i << " r=" << c.r;
  }
}

TEST(QualityGrid, SaturatingConversion) {
  struct Case {
    float v;
    std::uint64_t want;
  };
  // Casting NaN, -3.5, infinity or 1e30 straight to an unsigned 64-bit integer is undefined in
  // C++, so each needs a fixed result. The limit is 2^64, about 1.8e19.
  for (const Case& c : std::vector<Case>{{kNaN, 0},
                                         {-3.5f, 0},
                                         {2.9f, 2},
                                         {std::numeric_limits<float>::infinity(), UINT64_MAX},
                                         {1e30f, UINT64_MAX}}) {
    EXPECT_EQ(saturating_u64(c.v), c.want) << c.v;
  }
}

}  // namespace
}  // namespace zorva::layout::quality
