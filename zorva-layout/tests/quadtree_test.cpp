/*
 * Tests a quadtree that approximates the pairwise push between charged points, from its sort keys
 * to the summed forces. Building sorts the points by key into parallel arrays indexed by rank; the
 * order array maps a rank back to its node, leaves cover ranges of ranks and inner cells cover
 * ranges of child cells. Force tests walk a finished tree for one rank or a run of ranks and
 * compare with slow direct sums. Group walks and stacks of equal points must match the plain
 * arithmetic bit for bit, and parallel builds must match serial ones.
 */
#include "zorva/layout/solvers/quadtree.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <algorithm>
#include <cstring>
#include <random>

#include <tbb/task_arena.h>

namespace zorva::layout {
namespace {

// A given seed repeats the same points on one standard library, but the distribution's exact
// output differs between libraries, so tests should rely on properties and not on particular
// coordinates. The braced list draws x before y.
std::vector<Position> random_points(std::size_t n, unsigned seed, float spread = 100.0f) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(-spread, spread);
  std::vector<Position> p(n);
  for (auto& q : p) q = {u(rng), u(rng)};
  return p;
}

TEST(MortonKey, InterleavesSaturatedQuantisedCoordinates) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float x, y;
    std::uint32_t key;
  };
  // Bit i of x lands on key bit 2i and bit i of y on bit 2i+1. So x = 2.9 is cut to 2, binary 10,
  // and sets key bit 2, while x = 65535 with y = 0 fills all sixteen even bits, giving 0x55555555.
  const std::vector<Case> cases{
      {0.0f, 0.0f, 0u},
      {1.0f, 0.0f, 1u},            // x on bit 0
      {0.0f, 1.0f, 2u},            // y on bit 1
      {3.0f, 0.0f, 0b101u},
      {0.0f, 3.0f, 0b1010u},
      {2.9f, 0.0f, 0b100u},        // truncation toward zero
      {65535.0f, 65535.0f, 0xFFFFFFFFu},
      {1e12f, 0.0f, 0x55555555u},  // saturates at 65535
      {inf, 0.0f, 0x55555555u},
      {-5.0f, 0.0f, 0u},           // negative gives 0
      {nan, nan, 0u},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(quadtree::morton_key(c.x, c.y, 0.0f, 0.0f, 1.0f), c.key) << c.x << "," << c.y;
  }
  // The origin is subtracted before scaling: (12 - 10) * 0.5 = 1 for x and 0 for y, hence key 1.
  EXPECT_EQ(quadtree::morton_key(12.0f, 10.0f, 10.0f, 10.0f, 0.5f), 1u);
}

// Walks the tree and checks the structural invariants; returns the leaves' point count.
std::size_t check_cell(const Quadtree& t, std::uint32_t idx, std::uint32_t depth,
                       std::uint32_t s, std::uint32_t e, float root_side) {
  const QuadNode& c = t.nodes[idx];
  // Each level halves the side: a root of side 200 has cells of side 25 at depth 3.
  EXPECT_FLOAT_EQ(c.size, root_side / float(1u << depth));
  if (c.leaf) {
    EXPECT_EQ(c.first, s);
    EXPECT_EQ(c.first + c.count, e);
    // At the maximum depth all 32 key bits are used up, so points with equal keys cannot be
    // separated and the leaf may hold any number of them.
    if (depth < quadtree::kMaxDepth) {
      EXPECT_LE(c.count, quadtree::kLeafPoints);
    }
    float m = 0;
    for (std::uint32_t k = s; k < e; ++k) {
      m += t.masses[k];
      // Quantisation may put a point a hair beyond the geometric square.
      const float tol = root_side / 65535.0f * 2.0f;
      EXPECT_GE(t.xs[k], c.x0 - tol);
      EXPECT_LE(t.xs[k], c.x0 + c.size + tol);
      EXPECT_GE(t.ys[k], c.y0 - tol);
      EXPECT_LE(t.ys[k], c.y0 + c.size + tol);
    }
    EXPECT_FLOAT_EQ(c.mass, m);
    return c.count;
  }
  EXPECT_GE(c.count, 1u);
  EXPECT_LE(c.count, 4u);
  // A cell is split only when it holds more points than a leaf may, so an inner cell with fewer
  // would mean a needless split.
  EXPECT_GT(e - s, quadtree::kLeafPoints);
  std::size_t total = 0;
  std::uint32_t at = s;
  std::uint32_t last_quadrant = 0;
  float m = 0;
  for (std::uint32_t ch = 0; ch < c.count; ++ch) {
    const QuadNode& child = t.nodes[c.first + ch];
    // Children in increasing quadrant order, each a contiguous run after the previous one.
    const std::uint32_t qx = child.x0 > c.x0 ? 1 : 0;
    const std::uint32_t qy = child.y0 > c.y0 ? 2 : 0;
    // The first child is exempt because it may be quadrant 0, which is also the starting value.
    // The strict comparison for later ones rules out two children in the same quadrant.
    if (ch > 0) {
      EXPECT_GT(qx | qy, last_quadrant);
    }
    last_quadrant = qx | qy;
    std::uint32_t n_child = 0;
    // The child's run: all following points whose quadrant bits match.
    while (at + n_child < e &&
           ((t.keys[at + n_child] >> (30 - 2 * depth)) & 3u) == (qx | qy)) {
      ++n_child;
    }
    // Empty quadrants get no cell, which is why an inner cell may have fewer than four children.
    EXPECT_GT(n_child, 0u);
    total += check_cell(t, c.first + ch, depth + 1, at, at + n_child, root_side);
    at += n_child;
    m += child.mass;
  }
  // Points left over here would belong to a quadrant that has no child or whose child is out of
  // order.
  EXPECT_EQ(at, e);
  EXPECT_FLOAT_EQ(c.mass, m);
  return total;
}

TEST(QuadtreeBuild, InvariantsHoldOnRandomAndClusteredPoints) {
  auto pts = random_points(20000, 1);
  // A tight cluster forces deep cells.
  for (int i = 0; i < 500; ++i) pts.push_back({1.0f + i * 1e-4f, 1.0f - i * 1e-4f});
  std::vector<float> charges(pts.size());
  // Charges of 1, 2 and 3 have sums far below 2^24, which a float holds exactly, so the cell
  // masses do not depend on the order of addition.
  for (std::size_t i = 0; i < pts.size(); ++i) charges[i] = 1.0f + float(i % 3);
  const Quadtree t = quadtree::build(pts, charges);
  ASSERT_EQ(t.order.size(), pts.size());
  // Equal keys must be in ascending node order. This makes the order unique, so a build cannot
  // give different results from one run to the next.
  for (std::size_t k = 1; k < t.keys.size(); ++k) {
    ASSERT_TRUE(t.keys[k - 1] < t.keys[k] || (t.keys[k - 1] == t.keys[k] && t.order[k - 1] < t.order[k]));
  }
  // Equal sizes together with no repeated node prove that the order is a permutation. It is
  // checked before the tree walk, which reads the arrays through ranks.
  std::vector<bool> seen(pts.size());
  for (std::size_t k = 0; k < t.order.size(); ++k) {
    const auto i = t.order[k];
    ASSERT_FALSE(seen[i]);
    seen[i] = true;
    ASSERT_EQ(t.xs[k], pts[i][0]);
    ASSERT_EQ(t.ys[k], pts[i][1]);
    ASSERT_EQ(t.masses[k], charges[i]);
  }
  EXPECT_EQ(check_cell(t, 0, 0, 0, std::uint32_t(pts.size()), t.nodes[0].size), pts.size());
}

TEST(QuadtreeBuild, EmptyAndSingleInputs) {
  // Even without points there is a root to start a walk from: an empty leaf at the origin with a
  // small positive side.
  const Quadtree empty = quadtree::build({}, {});
  ASSERT_EQ(empty.nodes.size(), 1u);
  EXPECT_TRUE(empty.nodes[0].leaf);
  EXPECT_EQ(empty.nodes[0].count, 0u);
  EXPECT_EQ(empty.nodes[0].x0, 0.0f);
  EXPECT_EQ(empty.nodes[0].y0, 0.0f);
  EXPECT_EQ(empty.nodes[0].size, 1.0001f);

  const std::vector<Position> one{{3.0f, 4.0f}};
  const std::vector<float> q{1.0f};
  const Quadtree t = quadtree::build(one, q);
  // The only point is also the receiver and must be left out. Otherwise, with zero softening, its
  // own zero distance would give NaN instead of zero.
  const PointForce f = quadtree::accumulate(t, 0, 1.0f, 0.8f, 0.0f);
  EXPECT_EQ(f.node, 0u);
  EXPECT_EQ(f.fx, 0.0f);
  EXPECT_EQ(f.fy, 0.0f);
}

TEST(QuadtreeBuild, SplitsAboveEightPointsAndStacksCoincidentPointsAtDepth16) {
  const std::vector<float> q(100, 1.0f);
  // Eight points still fit in the root leaf and nine force a split, which pins the leaf limit from
  // both sides.
  for (std::size_t n : {8u, 9u}) {
    auto pts = random_points(n, 3);
    const Quadtree t = quadtree::build(pts, std::span(q).first(n));
    EXPECT_EQ(t.nodes[0].leaf, n == 8) << n;
  }
  const std::vector<Position> same(100, Position{2.5f, -1.0f});
  const Quadtree t = quadtree::build(same, q);
  // One chain of single children down to one leaf holding all 100 points.
  std::uint32_t idx = 0;
  std::uint32_t depth = 0;
  while (!t.nodes[idx].leaf) {
    ASSERT_EQ(t.nodes[idx].count, 1u);
    idx = t.nodes[idx].first;
    ++depth;
  }
  EXPECT_EQ(depth, 16u);
  EXPECT_EQ(t.nodes[idx].count, 100u);
  // The chain is the root plus one cell for each of the 16 levels.
  EXPECT_EQ(t.nodes.size(), 17u);
  // Coincident points push each other with zero force when softened...
  const PointForce soft = quadtree::accumulate(t, 5, 1.0f, 0.8f, 1e-4f);
  EXPECT_EQ(soft.fx, 0.0f);
  EXPECT_EQ(soft.fy, 0.0f);
  // ...and give NaN without softening (0 * infinity).
  const PointForce hard = quadtree::accumulate(t, 5, 1.0f, 0.8f, 0.0f);
  EXPECT_TRUE(std::isnan(hard.fx));
}

// Returns the root of the summed squared error divided by the summed squared exact force, so a few
// weakly pushed points cannot dominate as they would in a per-point ratio. The reference is summed
// in double to keep its own rounding well below the tolerances. At least one exact force must be
// nonzero, or the division gives NaN.
double direct_error(const std::vector<Position>& p, const std::vector<float>& q, float theta,
                    float eps2, const Quadtree& t) {
  double err2 = 0, norm2 = 0;
  for (std::size_t k = 0; k < p.size(); ++k) {
    // The index k is a rank in the tree, not a node index, so the receiver's charge is looked up
    // through the order array and the result names the node it belongs to.
    const PointForce f = quadtree::accumulate(t, k, q[t.order[k]], theta, eps2);
    const std::size_t i = f.node;
    double ex = 0, ey = 0;
    for (std::size_t j = 0; j < p.size(); ++j) {
      if (j == i) continue;
      const double dx = double(p[i][0]) - p[j][0];
      const double dy = double(p[i][1]) - p[j][1];
      const double w = double(q[j]) * q[i] / (dx * dx + dy * dy + eps2);
      ex += dx * w;
      ey += dy * w;
    }
    err2 += (f.fx - ex) * (f.fx - ex) + (f.fy - ey) * (f.fy - ey);
    norm2 += ex * ex + ey * ey;
  }
  return std::sqrt(err2 / norm2);
}

TEST(QuadtreeAccumulate, MatchesDirectSumWithinOpeningAngleTolerance) {
  // Relative error of the whole force field against the O(n^2) sum.
  struct Case {
    float theta;
    double tolerance;
  };
  // Larger angles accept nearer cells as single bodies and so allow more error. At theta 0 the
  // tolerance leaves room for little more than float rounding.
  const std::vector<Case> cases{{0.0f, 1e-5}, {0.5f, 0.01}, {0.8f, 0.03}, {1.2f, 0.08}};
  for (unsigned seed : {1u, 2u}) {
    auto p = random_points(1500, seed);
    for (int i = 0; i < 100; ++i) p.push_back({50.0f + i * 0.01f, 50.0f});  // a dense clump
    std::vector<float> q(p.size());
    for (std::size_t i = 0; i < q.size(); ++i) q[i] = 0.5f + float(i % 5);
    const Quadtree t = quadtree::build(p, q);
    double previous = 0;
    for (const Case& c : cases) {
      const double err = direct_error(p, q, c.theta, 1e-4f, t);
      EXPECT_LT(err, c.tolerance) << "theta " << c.theta;
      // The error should grow with theta, but not strictly for every point set, so a drop to half
      // is accepted. A larger drop would suggest that theta is not having its effect.
      EXPECT_GE(err, previous * 0.5) << "theta " << c.theta;
      previous = err;
    }
  }
}

// The tree is assembled by hand so that the receiver sits exactly on the right edge of the unit
// square. The centre of charge is 0.625 away, and side over distance is 1 / 0.625 = 1.6, below
// theta 2. The angle alone would therefore accept the cell, and only the rule that a border point
// counts as inside makes the walk open it.
TEST(QuadtreeAccumulate, PointOnTheBorderOpensTheCell) {
  // Root (inner) and one leaf with two points; the receiver is point 0.
  Quadtree t;
  t.xs = {1.0f, 0.25f, 0.5f};
  t.ys = {0.5f, 0.5f, 0.5f};
  // The receiver has zero mass and is not part of the cell's mass of 2, so the centre at 0.375 is
  // simply the midpoint of the other two points.
  t.masses = {0.0f, 1.0f, 1.0f};
  t.order = {0, 1, 2};
  t.keys = {0, 0, 0};
  QuadNode root{0.375f, 0.5f, 2.0f, 0.0f, 0.0f, 1.0f, 1, 1, false};
  QuadNode leaf{0.375f, 0.5f, 2.0f, 0.0f, 0.0f, 1.0f, 0, 3, true};
  t.nodes = {root, leaf};
  // Opening the cell gives 1.333 + 2 = 3.333, while the single-body value below is 2 / 0.6251,
  // about 3.2. The gap is far wider than rounding, so the two paths cannot be confused.
  const float exact = 1.0f / 0.75f + 1.0f / 0.5f;  // sum of 1/d over the two points
  const PointForce on = quadtree::accumulate(t, 0, 1.0f, 2.0f, 0.0f);
  EXPECT_FLOAT_EQ(on.fx, exact);
  // Just beyond the border the far cell counts as one body at its centre of charge.
  t.xs[0] = 1.0001f;
  const PointForce off = quadtree::accumulate(t, 0, 1.0f, 2.0f, 0.0f);
  EXPECT_FLOAT_EQ(off.fx, 2.0f / (1.0001f - 0.375f));
  EXPECT_NE(off.fx, on.fx);
}

TEST(QuadtreeAccumulate, ZeroChargeCellsAreSkipped) {
  auto p = random_points(200, 5);
  std::vector<float> q(p.size(), 0.0f);
  q[7] = 1.0f;  // only node 7 carries charge
  const Quadtree t = quadtree::build(p, q);
  for (std::size_t k = 0; k < p.size(); ++k) {
    // The receiver's charge is passed as 1 whatever its stored charge, so each node feels node 7
    // alone. Theta 0 and no softening make the expected force exactly dx / d^2 up to rounding.
    const PointForce f = quadtree::accumulate(t, k, 1.0f, 0.0f, 0.0f);
    if (f.node == 7) {
      EXPECT_EQ(f.fx, 0.0f);
      continue;
    }
    const double dx = p[f.node][0] - p[7][0];
    const double dy = p[f.node][1] - p[7][1];
    EXPECT_NEAR(f.fx, dx / (dx * dx + dy * dy), 1e-5);
  }
}

TEST(QuadtreeBuild, NonFiniteCoordinatesDoNotBreakTheBuild) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  std::vector<Position> p = random_points(300, 9);
  p[3] = {nan, 1.0f};
  p[4] = {inf, -inf};
  const std::vector<float> q(p.size(), 1.0f);
  const Quadtree t = quadtree::build(p, q);
  EXPECT_EQ(t.order.size(), p.size());
  std::size_t leaves = 0;
  // The leaf counts must add up to all points, including the two non-finite ones, so none may be
  // dropped for lack of a usable position.
  for (const auto& c : t.nodes) leaves += c.leaf ? c.count : 0;
  EXPECT_EQ(leaves, p.size());
  // The forces may well be NaN here and are discarded; what matters is that each walk ends.
  for (std::size_t k = 0; k < p.size(); ++k) (void)quadtree::accumulate(t, k, 1.0f, 0.8f, 1e-4f);

  std::vector<Position> all_nan(50, Position{nan, nan});
  const Quadtree tn = quadtree::build(all_nan, std::span(q).first(50));
  EXPECT_EQ(tn.order.size(), 50u);
}

}  // namespace
}  // namespace zorva::layout

namespace zorva::layout {
namespace {

TEST(QuadtreeAccumulate, GroupWalkIsBitIdenticalToSinglePointWalk) {
  auto p = random_points(3000, 11);
  for (int i = 0; i < 40; ++i) p.push_back({7.0f, 7.0f});  // a deep leaf bigger than a group
  for (int i = 0; i < 30; ++i) p.push_back({-3.0f + i * 1e-3f, 2.0f});
  std::vector<float> q(p.size());
  // Every seventh node has no charge, so the group walk also meets zero-charge sources and
  // receivers.
  for (std::size_t i = 0; i < q.size(); ++i) q[i] = (i % 7 == 0) ? 0.0f : 0.25f * float(1 + i % 4);
  const Quadtree t = quadtree::build(p, q);
  for (float theta : {0.0f, 0.5f, 1.0f}) {
    // With zero softening the stacked points produce NaN, so both walks must agree on those
    // results as well.
    for (float eps2 : {0.0f, 1e-4f}) {
      PointForce out[quadtree::kGroupPoints];
      for (std::size_t k0 = 0; k0 < p.size(); k0 += quadtree::kGroupPoints) {
        const auto count = std::uint32_t(std::min<std::size_t>(quadtree::kGroupPoints, p.size() - k0));
        // The group call takes the whole charge array indexed by node, while the single call below
        // takes just the receiver's charge. Results come back in rank order, and the last group
        // may be shorter than the rest.
        quadtree::accumulate_group(t, k0, count, q, theta, eps2, out);
        for (std::uint32_t j = 0; j < count; ++j) {
          const PointForce one = quadtree::accumulate(t, k0 + j, q[t.order[k0 + j]], theta, eps2);
          ASSERT_EQ(out[j].node, one.node);
          // Bit patterns, so that NaN and signed zeros compare too.
          ASSERT_EQ(std::bit_cast<std::uint32_t>(out[j].fx), std::bit_cast<std::uint32_t>(one.fx));
          ASSERT_EQ(std::bit_cast<std::uint32_t>(out[j].fy), std::bit_cast<std::uint32_t>(one.fy));
        }
      }
    }
  }
}

}  // namespace
}  // namespace zorva::layout

namespace zorva::layout {
namespace {

// The pairwise sum over a leaf, as the plain walk does it.
PointForce leaf_reference(const Quadtree& t, std::size_t k, float q, float eps2) {
  PointForce r{t.order[k], 0.0f, 0.0f};
  for (std::size_t j = 0; j < t.order.size(); ++j) {
    // The receiver is recognised by its node and not by its position, because the other points of
    // a stack must still contribute.
    if (t.order[j] == r.node) continue;
    const float ex = t.xs[k] - t.xs[j];
    const float ey = t.ys[k] - t.ys[j];
    const float f = t.masses[j] * q / (ex * ex + ey * ey + eps2);
    r.fx += ex * f;
    r.fy += ey * f;
  }
  return r;
}

TEST(QuadtreeCoincident, FoldMatchesPairwiseSumBitForBit) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    std::vector<float> charges;
    std::vector<float> receivers;
    float eps2;
  };
  // Each case has more points than a leaf normally holds. In the overflow case 3e38 * 3e38 becomes
  // infinity, and zero distance times infinity is NaN. With one infinite charge every receiver
  // gets NaN except the node that carries it, which skips itself and gets zero, so one result
  // cannot be shared by the whole stack.
  const std::vector<Case> cases{
      {"unit", std::vector<float>(40, 1.0f), {1.0f}, 1e-4f},
      {"negative zero charges", std::vector<float>(40, -0.0f), {1.0f, -1.0f, -0.0f}, 1e-4f},
      {"mixed signs", {1, -1, -0.0f, 0, 2, 2, 2, 2, 2, 2, 2, 2, 2, -3, 0, 0}, {1.0f, -2.0f, 0.0f}, 1e-4f},
      {"unsoftened", std::vector<float>(20, 1.0f), {1.0f}, 0.0f},
      {"overflow", std::vector<float>(20, 3e38f), {3e38f}, 1e-4f},
      {"infinite charge", {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, inf}, {1.0f}, 1e-4f},
      {"NaN charge", {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, nan}, {1.0f}, 1e-4f},
      {"NaN receiver", std::vector<float>(12, 1.0f), {nan}, 1e-4f},
  };
  for (const Case& c : cases) {
    const std::vector<Position> same(c.charges.size(), Position{-2.5f, 0.75f});
    const Quadtree t = quadtree::build(same, c.charges);
    ASSERT_EQ(t.coincident.size(), 1u) << c.name;
    for (const float r : c.receivers) {
      // The receivers' charges are set apart from the masses stored in the tree, so signs can be
      // combined freely.
      std::vector<float> recv(c.charges.size(), r);
      PointForce group[quadtree::kGroupPoints];
      for (std::size_t k0 = 0; k0 < same.size(); k0 += quadtree::kGroupPoints) {
        const auto n = std::uint32_t(std::min<std::size_t>(quadtree::kGroupPoints, same.size() - k0));
        quadtree::accumulate_group(t, k0, n, recv, 0.8f, c.eps2, group);
        for (std::uint32_t p = 0; p < n; ++p) {
          const std::size_t k = k0 + p;
          const PointForce ref = leaf_reference(t, k, r, c.eps2);
          const PointForce one = quadtree::accumulate(t, k, r, 0.8f, c.eps2);
          for (const PointForce& got : {one, group[p]}) {
            ASSERT_EQ(got.node, ref.node);
            ASSERT_EQ(std::bit_cast<std::uint32_t>(got.fx), std::bit_cast<std::uint32_t>(ref.fx))
                << c.name << " k " << k << " " << got.fx << " vs " << ref.fx;
            ASSERT_EQ(std::bit_cast<std::uint32_t>(got.fy), std::bit_cast<std::uint32_t>(ref.fy)) << c.name;
          }
        }
      }
    }
  }
}

TEST(QuadtreeCoincident, OnlyBitIdenticalFinitePositionsCount) {
  std::vector<Position> p(20, Position{1.0f, 1.0f});
  const std::vector<float> q(20, 1.0f);
  p[0] = {1000.0f, 1000.0f};                  // sets a coarse quantum
  // With a side near 999 a key step is about 0.015, and the next float after 1 is only 1.2e-7
  // away. The points therefore share a leaf at full depth, yet their differences are not zero and
  // the stack must not be folded.
  p[7] = {std::nextafter(1.0f, 2.0f), 1.0f};  // same key, different position
  EXPECT_TRUE(quadtree::build(p, q).coincident.empty());
  p[7] = {1.0f, 1.0f};
  // Adding 1 to negative zero gives exactly 1, so this point has the same bits as the others and
  // the stack counts again.
  p[8] = {1.0f, -0.0f + 1.0f};
  EXPECT_EQ(quadtree::build(p, q).coincident.size(), 1u);
  const std::vector<Position> zeros{{0.0f, 0.0f}, {-0.0f, 0.0f}, {0.0f, 0.0f}, {0.0f, 0.0f}, {0.0f, 0.0f},
                                    {0.0f, 0.0f}, {0.0f, 0.0f}, {0.0f, 0.0f}, {0.0f, 0.0f}, {0.0f, 0.0f}};
  EXPECT_TRUE(quadtree::build(zeros, std::span(q).first(10)).coincident.empty());  // -0 differs
  // These positions are bit-identical, but infinity minus infinity is NaN and not zero, so they do
  // not count.
  const std::vector<Position> inf(10, Position{std::numeric_limits<float>::infinity(), 0.0f});
  EXPECT_TRUE(quadtree::build(inf, std::span(q).first(10)).coincident.empty());
}

}  // namespace
}  // namespace zorva::layout

namespace zorva::layout {
namespace {

TEST(QuadtreeBuild, KeyOrderOfLargeInputsIsTheFullSortOnAnyThreadCount) {
  // Above the size where the build switches to its parallel radix sort; clusters give
  // many equal keys whose ties must stay in node order.
  auto p = random_points(150000, 21, 1000.0f);
  // The replaced points take only 17 * 5 = 85 positions, about 590 points on each.
  for (std::size_t i = 0; i < p.size(); i += 3) p[i] = {float(i % 17), float(i % 5)};
  const std::vector<float> q(p.size(), 1.0f);
  std::vector<Quadtree> trees;
  for (int threads : {1, 8}) {
    // The arena limits how many threads the build may use. The call returns only when the build is
    // done, so the two results are appended one after the other.
    tbb::task_arena(threads).execute([&] { trees.push_back(quadtree::build(p, q)); });
  }
  // The reference is taken after both trees are stored, because growing the vector could have
  // moved the first one.
  const Quadtree& t = trees[0];
  std::vector<std::uint64_t> expected(p.size());
  const float side = t.nodes[0].size;
  for (std::size_t i = 0; i < p.size(); ++i) {
    // The key goes in the upper half and the node index in the lower, so one integer sort orders
    // by key and then by node. The scale maps the root's side onto the 65535 key steps and must
    // equal the one the build used.
    expected[i] = (std::uint64_t(quadtree::morton_key(p[i][0], p[i][1], t.nodes[0].x0, t.nodes[0].y0,
                                                      65535.0f / side))
                   << 32) | i;
  }
  std::sort(expected.begin(), expected.end());
  for (std::size_t k = 0; k < p.size(); ++k) {
    ASSERT_EQ(t.order[k], std::uint32_t(expected[k]));
    ASSERT_EQ(t.keys[k], std::uint32_t(expected[k] >> 32));
  }
  EXPECT_EQ(trees[1].order, t.order);
  ASSERT_EQ(trees[1].nodes.size(), t.nodes.size());
  for (std::size_t c = 0; c < t.nodes.size(); ++c) {
    const QuadNode& a = t.nodes[c];
    const QuadNode& b = trees[1].nodes[c];
    ASSERT_TRUE(a.com_x == b.com_x && a.com_y == b.com_y && a.mass == b.mass && a.x0 == b.x0 &&
                a.y0 == b.y0 && a.size == b.size && a.first == b.first && a.count == b.count &&
                a.leaf == b.leaf && a.coincident == b.coincident)
        << c;
  }
}

}  // namespace
}  // namespace zorva::layout

namespace zorva::layout {
namespace {

// Cell by cell, children in order; inner cells' child indices may differ between trees.
void expect_same_cells(const Quadtree& a, std::uint32_t ia, const Quadtree& b, std::uint32_t ib) {
  const QuadNode& x = a.nodes[ia];
  const QuadNode& y = b.nodes[ib];
  ASSERT_TRUE(std::bit_cast<std::uint32_t>(x.com_x) == std::bit_cast<std::uint32_t>(y.com_x) &&
              std::bit_cast<std::uint32_t>(x.com_y) == std::bit_cast<std::uint32_t>(y.com_y) &&
              std::bit_cast<std::uint32_t>(x.mass) == std::bit_cast<std::uint32_t>(y.mass) && x.x0 == y.x0 &&
              x.y0 == y.y0 && x.size == y.size && x.count == y.count && x.leaf == y.leaf &&
              x.coincident == y.coincident)
      << ia << " / " << ib;
  if (x.leaf) {
    // In a leaf this is a rank into the sorted points and not a cell index, so it has to agree
    // even where the cells are laid out differently.
    ASSERT_EQ(x.first, y.first);
    return;
  }
  for (std::uint32_t c = 0; c < x.count; ++c) expect_same_cells(a, x.first + c, b, y.first + c);
}

TEST(QuadtreeBuild, SubtreesBuiltInParallelMatchTheSerialBuild) {
  // Big enough for many parallel subtrees; stacked points give coincident leaves in
  // several of them, and a tight cluster a deep top part.
  auto p = random_points(40000, 5, 500.0f);
  // Six stacks of 20 points stand 150 apart, from x = -400 to 350. Each exceeds the leaf limit and
  // so ends in a leaf at full depth.
  for (int c = 0; c < 6; ++c) {
    for (int i = 0; i < 20; ++i) p.push_back({-400.0f + 150.0f * float(c), 3.0f});
  }
  for (int i = 0; i < 5000; ++i) p.push_back({1.0f + i * 1e-5f, 1.0f - i * 1e-5f});
  std::vector<float> q(p.size());
  for (std::size_t i = 0; i < q.size(); ++i) q[i] = 0.5f + float(i % 5);
  Quadtree par;
  tbb::task_arena(8).execute([&] { par = quadtree::build(p, q); });
  Quadtree ser;
  // Keys and order are copied from the parallel tree, so any difference found later comes from
  // building the cells and not from sorting.
  ser.keys = par.keys;
  ser.order = par.order;
  quadtree::gather(ser, p, q);
  // The root is returned by value, so its slot is reserved first; otherwise storing it at index 0
  // would overwrite a child.
  ser.nodes.emplace_back();
  const QuadNode root = quadtree::build_cell(ser, ser.keys, 0, std::uint32_t(p.size()), 0, par.nodes[0].x0,
                                             par.nodes[0].y0, par.nodes[0].size);
  ser.nodes[0] = root;
  ASSERT_EQ(par.nodes.size(), ser.nodes.size());
  expect_same_cells(par, 0, ser, 0);
  ASSERT_EQ(par.coincident.size(), ser.coincident.size());
  // The lower bound keeps the comparison below from passing on two empty lists. Entries are
  // compared by index, so joining the subtrees must also keep the serial order.
  EXPECT_GE(par.coincident.size(), 6u);
  for (std::size_t i = 0; i < par.coincident.size(); ++i) {
    EXPECT_EQ(par.coincident[i].first, ser.coincident[i].first);
    EXPECT_EQ(par.coincident[i].negative, ser.coincident[i].negative);
    EXPECT_EQ(par.coincident[i].max_abs_charge, ser.coincident[i].max_abs_charge);
  }
}

}  // namespace
}  // namespace zorva::layout
