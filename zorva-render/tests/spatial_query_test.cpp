/*
 * Tests rectangle, sampling and polygon queries on the spatial index against plain loops over all
 * nodes and edges. brute_segment_hits supplies an edge test that doesn't use the library's own,
 * and rects_for supplies rectangles that include degenerate, inverted and far-off ones. Results
 * are sorted before they meet a brute list, as a query returns items in the order of its walk.
 * Where the order itself is promised, such as grids against positions or a limit cutting a list
 * short, the raw lists are compared instead.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <set>

#include "spatial_fixture.h"
#include "zorva/render/spatial/query.h"

namespace zorva::render::spatial {
namespace {

using testing::Cloud;
using testing::make_cloud;
using testing::Shape;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
// A limit no list can reach, so a query that gets it must return true.
constexpr std::uint64_t kNoLimit = std::numeric_limits<std::uint64_t>::max();

// Independent segment test: an endpoint inside, or a proper or touching crossing of one
// of the four sides (orientation tests in double).
bool brute_segment_hits(const Position& a, const Position& b, const Rect& r) {
  if (r.contains(a) || r.contains(b)) return true;
  // An inverted rectangle contains nothing, but its four sides would still be lines that a segment
  // could cross, so it has to leave here.
  if (r.min_x > r.max_x || r.min_y > r.max_y) return false;
  // Returns the side of the line a to b on which c lies, as -1, 0 or 1. The inputs are floats
  // widened to double, which keeps the differences and products accurate.
  auto orient = [](double ax, double ay, double bx, double by, double cx, double cy) {
    const double v = (bx - ax) * (cy - ay) - (by - ay) * (cx - ax);
    return (v > 0) - (v < 0);
  };
  // Tests only the bounding box of the segment, so it is meaningful just for a point already known
  // to be collinear with it.
  auto on = [](double ax, double ay, double bx, double by, double cx, double cy) {
    return std::min(ax, bx) <= cx && cx <= std::max(ax, bx) && std::min(ay, by) <= cy && cy <= std::max(ay, by);
  };
  auto cross = [&](double px, double py, double qx, double qy) {
    const int o1 = orient(a[0], a[1], b[0], b[1], px, py), o2 = orient(a[0], a[1], b[0], b[1], qx, qy);
    const int o3 = orient(px, py, qx, qy, a[0], a[1]), o4 = orient(px, py, qx, qy, b[0], b[1]);
    // Each segment's ends must be on different sides of the other. An end lying exactly on the
    // line gives 0 against 1 or -1 and so passes here as well.
    if (o1 != o2 && o3 != o4) return true;
    // This is for collinear overlap. The segment (-5, 10) to (15, 10) against the top side of a 0
    // to 10 square gives four zeros, and the corner (0, 10) between its ends makes it a hit.
    return (o1 == 0 && on(a[0], a[1], b[0], b[1], px, py)) || (o2 == 0 && on(a[0], a[1], b[0], b[1], qx, qy)) ||
           (o3 == 0 && on(px, py, qx, qy, a[0], a[1])) || (o4 == 0 && on(px, py, qx, qy, b[0], b[1]));
  };
  return cross(r.min_x, r.min_y, r.max_x, r.min_y) || cross(r.max_x, r.min_y, r.max_x, r.max_y) ||
         cross(r.max_x, r.max_y, r.min_x, r.max_y) || cross(r.min_x, r.max_y, r.min_x, r.min_y);
}

// Returns a fixed list of edge cases followed by 40 random rectangles. The random range goes 10
// beyond the cloud's nominal 0 to 100 on both ends, so some rectangles reach over the border. The
// seed makes the list repeatable.
std::vector<Rect> rects_for(unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(-10.0f, 110.0f);
  std::vector<Rect> out{
      {-1000, -1000, 1000, 1000},  // the whole root
      {0, 0, 100, 100},            {10, 10, 20, 20},  {25, 25, 25, 25},  // a degenerate point on grid nodes
      {40, 0, 40, 100},  // a line along grid nodes
      {60, 60, 50, 50},  // min above max: empty
      {200, 200, 300, 300},
  };
  for (int i = 0; i < 40; ++i) {
    // Each draw is its own initialiser, so the order of the random numbers is fixed. min and max
    // below then turn any two corners into a proper rectangle.
    float a = u(rng), b = u(rng), c = u(rng), d = u(rng);
    out.push_back({std::min(a, b), std::min(c, d), std::max(a, b), std::max(c, d)});
  }
  return out;
}

// Takes the list by value, so the caller's copy keeps its walk order for later comparisons.
std::vector<std::uint32_t> sorted(std::vector<std::uint32_t> v) {
  std::sort(v.begin(), v.end());
  return v;
}

TEST(SpatialQueries, RectanglesAgainstBruteForce) {
  for (Shape shape : {Shape::Uniform, Shape::Clustered, Shape::Grid}) {
    const Cloud c = make_cloud(shape, 2500, 6000, 21);
    const SpatialIndex ix = testing::index_of(c);
    for (const Rect& r : rects_for(5)) {
      SCOPED_TRACE(::testing::Message() << int(shape) << " rect " << r.min_x << "," << r.min_y << " "
                                        << r.max_x << "," << r.max_y);
      std::vector<std::uint32_t> want_nodes, want_edges;
      // The loops run upwards, so the wanted lists are already ascending and only the query
      // results need sorting.
      for (std::uint32_t i = 0; i < c.pos.size(); ++i)
        if (r.contains(c.pos[i])) want_nodes.push_back(i);
      for (std::uint32_t e = 0; e < c.src.size(); ++e)
        if (brute_segment_hits(c.pos[c.src[e]], c.pos[c.dst[e]], r)) want_edges.push_back(e);

      EXPECT_EQ(count_in_rect(ix, r, c.pos), want_nodes.size());
      std::vector<std::uint32_t> nodes;
      EXPECT_TRUE(nodes_in_rect(ix, r, c.pos, nodes, kNoLimit));
      EXPECT_EQ(sorted(nodes), want_nodes);
      std::vector<std::uint32_t> edges;
      EXPECT_TRUE(edges_in_rect(ix, r, c.pos, c.src, c.dst, kNoLimit, edges));
      EXPECT_EQ(sorted(edges), want_edges);
      // The settled edges are appended untested: never more than the edges listed.
      std::uint64_t settled = kNoLimit;
      // The estimate may count too many edges but never too few. settled starts at the largest
      // value, so the next check would also fail if the call left it unwritten.
      EXPECT_GE(estimate_in_rect(ix, r, &settled), want_edges.size());
      EXPECT_LE(settled, edges.size());

      // Stride 1 samples everything; stride k keeps exactly the order positions i % k == 0.
      std::vector<std::uint32_t> all, every3;
      // Stride 0 is passed on purpose: it has to behave like 1.
      sample_nodes_in_rect(ix, r, c.pos, 0, all);
      EXPECT_EQ(sorted(all), want_nodes);
      sample_nodes_in_rect(ix, r, c.pos, 3, every3);
      std::vector<std::uint32_t> want3;
      // The stride runs over positions in the index's own order, not over node numbers or hits.
      // For stride 3 a hit at position 4 is left out even if it is the first one inside the
      // rectangle.
      for (std::uint32_t i = 0; i < ix.order.size(); i += 3)
        if (r.contains(c.pos[ix.order[i]])) want3.push_back(ix.order[i]);
      EXPECT_EQ(sorted(every3), sorted(want3));
      std::vector<std::uint32_t> edges1, edges4, want4;
      sample_edges_in_rect(ix, r, c.pos, c.src, c.dst, 1, edges1);
      EXPECT_EQ(sorted(edges1), want_edges);
      sample_edges_in_rect(ix, r, c.pos, c.src, c.dst, 4, edges4);
      for (std::uint32_t i = 0; i < ix.edge_order.size(); i += 4) {
        const std::uint32_t e = ix.edge_order[i];
        if (brute_segment_hits(c.pos[c.src[e]], c.pos[c.dst[e]], r)) want4.push_back(e);
      }
      EXPECT_EQ(sorted(edges4), sorted(want4));
    }
  }
}

TEST(SpatialQueries, WholeRootAndEmptyRectangles) {
  const Cloud c = make_cloud(Shape::Clustered, 1200, 3000, 4);
  const SpatialIndex ix = testing::index_of(c);
  // The root square is slightly larger than the extent of the nodes, so no cell is cut by the
  // border and counts can be given for whole cells.
  const Rect whole{ix.min_x, ix.min_y, ix.min_x + ix.side, ix.min_y + ix.side};
  EXPECT_EQ(count_in_rect(ix, whole, c.pos), c.pos.size());
  std::uint64_t settled = 0;
  EXPECT_EQ(estimate_in_rect(ix, whole, &settled), c.src.size());
  // With everything inside, estimate and settled count both equal the full edge list, including
  // the self-loop at its end.
  EXPECT_EQ(settled, c.src.size());
  const Rect inverted{60, 60, 40, 40};
  EXPECT_EQ(count_in_rect(ix, inverted, c.pos), 0u);
  EXPECT_EQ(estimate_in_rect(ix, inverted, &settled), 0u);
  // settled still held the full count from the call above, so 0 proves that it is written for an
  // empty rectangle too.
  EXPECT_EQ(settled, 0u);
  std::vector<std::uint32_t> out;
  EXPECT_TRUE(nodes_in_rect(ix, inverted, c.pos, out, kNoLimit));
  EXPECT_TRUE(edges_in_rect(ix, inverted, c.pos, c.src, c.dst, kNoLimit, out));
  EXPECT_TRUE(out.empty());
}

// Cells with many own edges answer from their edge grids: the same edges in the same
// order (and cut at the same place) as testing every edge's endpoint positions, for
// rectangles at random, along the grid's lines and corners, and with ends at NaN (the
// root of a uniform cloud with random edges holds most of them).
TEST(SpatialQueries, EdgeGridsGiveTheSameEdgesInTheSameOrder) {
  // The smaller cloud carries the NaN nodes, and the larger one has none, so it can also be
  // compared with the brute test.
  for (std::uint32_t edges : {52000u, 120000u}) {
    Cloud c = make_cloud(Shape::Uniform, 3000, edges, 17);
    const bool with_nan = edges == 52000u;
    // Node 5 loses its x and node 9 its y, which covers an end that is missing on either axis.
    if (with_nan) c.pos[5][0] = c.pos[9][1] = kNaN;
    const SpatialIndex ix = testing::index_of(c);
    const EdgeGrid* root = edge_grid_of(ix, 0);
    ASSERT_NE(root, nullptr);
    const SpatialCell& rc = ix.cells[0];
    ASSERT_EQ(root->segments.size(), rc.edge_count());
    // Requires enough edges for the grid to keep its own table of segments, which the byte
    // comparisons below read.
    ASSERT_GE(root->segments.size(), kSegmentTableEdges);
    // Every own edge once, in the bucket of its ends' squares, ascending within a bucket.
    std::vector<std::uint32_t> seen(rc.edge_count(), 0);
    // bucket_start has one entry more than there are buckets: bucket b covers the places from
    // bucket_start[b] up to, but not including, bucket_start[b + 1].
    for (std::size_t b = 0; b + 1 < root->bucket_start.size(); ++b) {
      for (std::uint32_t j = root->bucket_start[b]; j < root->bucket_start[b + 1]; ++j) {
        // A position is an offset within the cell's own edge run. It becomes an edge number only
        // after edge_start is added and edge_order is read.
        const std::uint32_t at = root->positions[j], e = ix.edge_order[rc.edge_start + at];
        ++seen[at];
        const Position &a = c.pos[c.src[e]], &z = c.pos[c.dst[e]];
        ASSERT_EQ(std::memcmp(root->segments[j].data(), Segment{a[0], a[1], z[0], z[1]}.data(), sizeof(Segment)), 0);
        const std::uint32_t from = edge_grid_square(rc, a[0], a[1]), to = edge_grid_square(rc, z[0], z[1]);
        // The cell is divided 16 by 16, giving 256 squares, and a bucket is named by both ends:
        // from square 3 to square 17 is 3 * 256 + 17 = 785. An edge with an end in no square goes
        // to the open bucket.
        ASSERT_EQ(root->bucket_ids[b], from == kNoCell || to == kNoCell ? kOpenBucket : from * 256 + to);
        if (j > root->bucket_start[b]) {
          ASSERT_LT(root->positions[j - 1], at);
        }
      }
    }
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 1u), static_cast<std::ptrdiff_t>(seen.size()));
    // The open bucket is present only when some end has no square, and it comes last.
    EXPECT_EQ(root->bucket_ids.back() == kOpenBucket, with_nan);
    // The copy without grids has to test edges by their positions, which makes it the reference
    // for contents and order.
    SpatialIndex plain = ix;
    plain.edge_grids.clear();
    ASSERT_EQ(edge_grid_of(plain, 0), nullptr);
    std::vector<Rect> rects = rects_for(edges);
    // This is the width of one grid square. Rectangles placed on its multiples hit the borders
    // where an end could be put in either neighbouring square.
    const float sub = rc.side / 16.0f;
    for (int k = 1; k < 16; k += 3) {
      const float gx = rc.x + float(k) * sub, gy = rc.y + float(k) * sub;
      rects.push_back({gx, rc.y, gx, rc.y + rc.side});      // a grid line
      rects.push_back({gx, gy, gx, gy});                    // a grid corner
      rects.push_back({gx, gy, gx + sub, gy + 0.5f * sub});  // one square's corner to its middle
    }
    for (const Rect& r : rects) {
      SCOPED_TRACE(::testing::Message() << "rect " << r.min_x << "," << r.min_y << " " << r.max_x << "," << r.max_y);
      std::vector<std::uint32_t> want, got;
      const bool want_all = edges_in_rect(plain, r, c.pos, c.src, c.dst, kNoLimit, want);
      EXPECT_EQ(edges_in_rect(ix, r, c.pos, c.src, c.dst, kNoLimit, got), want_all);
      // The lists are compared unsorted, because a limit cuts by order: a different order would
      // keep different edges.
      EXPECT_EQ(got, want);
      // The segments come with the edges, the same whether from a grid or positions.
      std::vector<std::uint32_t> with;
      std::vector<Segment> segs;
      EXPECT_EQ(edges_in_rect(ix, r, c.pos, c.src, c.dst, kNoLimit, with, &segs), want_all);
      EXPECT_EQ(with, want);
      ASSERT_EQ(segs.size(), with.size());
      for (std::size_t i = 0; i < with.size(); ++i) {
        const Position &a = c.pos[c.src[with[i]]], &b = c.pos[c.dst[with[i]]];
        ASSERT_EQ(std::memcmp(segs[i].data(), Segment{a[0], a[1], b[0], b[1]}.data(), sizeof(Segment)), 0) << i;
      }
      // An orientation computed with a NaN coordinate comes out 0, the same as collinear, so the
      // brute test has no useful answer for such ends.
      if (!with_nan) {
        std::vector<std::uint32_t> brute;
        for (std::uint32_t e = 0; e < c.src.size(); ++e)
          if (brute_segment_hits(c.pos[c.src[e]], c.pos[c.dst[e]], r)) brute.push_back(e);
        EXPECT_EQ(sorted(got), brute);
      }
      // Half of at least two hits is at least 1 and still below the total, so the limited query is
      // sure to be cut with something in the list.
      if (want.size() < 2) continue;
      const std::uint64_t limit = want.size() / 2;
      got.clear();
      // Three entries are put in beforehand, so the segment of hit i sits at place i + 3 and the
      // list must end with limit + 3 entries.
      segs.assign(3, Segment{});  // appended to, like the edges
      EXPECT_FALSE(edges_in_rect(ix, r, c.pos, c.src, c.dst, limit, got, &segs));
      EXPECT_TRUE(std::equal(got.begin(), got.end(), want.begin()));
      EXPECT_EQ(got.size(), limit);
      ASSERT_EQ(segs.size(), limit + 3);
      const Position &a = c.pos[c.src[got.back()]], &b = c.pos[c.dst[got.back()]];
      // The last segment has to belong to the last edge kept, which shows that both lists were cut
      // at the same place.
      EXPECT_EQ(std::memcmp(segs[3 + limit - 1].data(), Segment{a[0], a[1], b[0], b[1]}.data(), sizeof(Segment)), 0);
    }
  }
}

TEST(SpatialQueries, LimitsCutAtExactlyTheLimit) {
  const Cloud c = make_cloud(Shape::Uniform, 2000, 5000, 8);
  const SpatialIndex ix = testing::index_of(c);
  const Rect r{20, 20, 70, 70};
  std::vector<std::uint32_t> all_edges, all_nodes;
  ASSERT_TRUE(edges_in_rect(ix, r, c.pos, c.src, c.dst, kNoLimit, all_edges));
  ASSERT_TRUE(nodes_in_rect(ix, r, c.pos, all_nodes, kNoLimit));
  const std::uint64_t hits = all_edges.size();
  ASSERT_GT(hits, 10u);

  std::vector<std::uint32_t> out;
  // A limit equal to the number of hits isn't a cut: the query returns true. One less returns
  // false and leaves exactly hits - 1 edges.
  EXPECT_TRUE(edges_in_rect(ix, r, c.pos, c.src, c.dst, hits, out));
  EXPECT_EQ(out.size(), hits);
  out.clear();
  EXPECT_FALSE(edges_in_rect(ix, r, c.pos, c.src, c.dst, hits - 1, out));
  EXPECT_EQ(out.size(), hits - 1);
  // The cut list is a prefix of the uncut one: same visit order.
  EXPECT_TRUE(std::equal(out.begin(), out.end(), all_edges.begin()));

  for (std::uint64_t limit : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{all_nodes.size() / 2},
                              std::uint64_t{all_nodes.size() - 1}}) {
    out.clear();
    EXPECT_FALSE(nodes_in_rect(ix, r, c.pos, out, limit)) << limit;
    // Nodes promise only at most the limit, because a cell wholly inside is added as a whole or
    // not at all. The kept part is still a prefix.
    EXPECT_LE(out.size(), limit);
    EXPECT_TRUE(std::equal(out.begin(), out.end(), all_nodes.begin()));
  }
  out.clear();
  EXPECT_TRUE(nodes_in_rect(ix, r, c.pos, out, all_nodes.size()));
  out.clear();
  // Limit 0 is passed only when there is something to leave out, so an empty answer still returns
  // true.
  EXPECT_TRUE(nodes_in_rect(ix, Rect{500, 500, 600, 600}, c.pos, out, 0));  // nothing inside
}

// Many cut cells of many edges (no grids): the cells are tested a wave at a time and the
// walk stops testing once the limit is passed; every cut gives a prefix of the full list.
TEST(SpatialQueries, EdgeLimitCutsAcrossWaves) {
  const Cloud c = make_cloud(Shape::Clustered, 4000, 200000, 3);
  SpatialIndex ix = testing::index_of(c);
  // Dropping the grids makes the query take edge ends from the positions in each cell it has to
  // test.
  ix.edge_grids.clear();
  const Rect r{ix.min_x + ix.side * 0.3f, ix.min_y + ix.side * 0.2f, ix.min_x + ix.side * 0.7f, ix.min_y + ix.side * 0.9f};
  std::vector<std::uint32_t> all;
  ASSERT_TRUE(edges_in_rect(ix, r, c.pos, c.src, c.dst, kNoLimit, all));
  // Makes sure the limit of 70000 used below falls inside the list.
  ASSERT_GT(all.size(), 70000u);
  for (std::uint64_t limit : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{70000}, std::uint64_t{all.size() - 1},
                              std::uint64_t{all.size()}, std::uint64_t{all.size() + 1}}) {
    SCOPED_TRACE(limit);
    std::vector<std::uint32_t> out{7, 8};  // appended to
    // The limit counts entries already in the list, so two are added for the 7 and 8. With limit 1
    // the call gets 3, keeps both old entries, appends one edge and returns false.
    EXPECT_EQ(edges_in_rect(ix, r, c.pos, c.src, c.dst, limit + 2, out), limit >= all.size());
    ASSERT_EQ(out.size(), 2 + std::min<std::uint64_t>(limit, all.size()));
    EXPECT_TRUE(std::equal(out.begin() + 2, out.end(), all.begin()));
  }
}

TEST(SpatialQueries, WhollyInsideCellIsNotAppendedInPart) {
  // Ten nodes: the root is one leaf lying wholly inside the query.
  std::vector<Position> pos;
  for (int i = 0; i < 10; ++i) pos.push_back({float(i), float(i % 3)});
  const SpatialIndex ix = build(pos, {}, {});
  ASSERT_EQ(ix.cells.size(), 1u);
  std::vector<std::uint32_t> out{77};
  // The ten nodes fit one leaf, which is taken without testing its members. It is refused whole,
  // so the list stays at its single old entry and doesn't grow by the nine that would fit.
  EXPECT_FALSE(nodes_in_rect(ix, Rect{-1, -1, 20, 20}, pos, out, 10));  // 1 held + 10 > 10
  EXPECT_EQ(out, std::vector<std::uint32_t>{77});
  EXPECT_TRUE(nodes_in_rect(ix, Rect{-1, -1, 20, 20}, pos, out, 11));
  EXPECT_EQ(out.size(), 11u);
  // A leaf cut by the border is filled one node at a time up to the limit.
  out.clear();
  // Four nodes lie inside (0, 1, 3 and 4, as 2 and 5 have y = 2), so a limit of 2 stops halfway
  // through the leaf.
  EXPECT_FALSE(nodes_in_rect(ix, Rect{0, 0, 5.5f, 1.5f}, pos, out, 2));
  EXPECT_EQ(out.size(), 2u);
}

TEST(SpatialQueries, SamplingStrides) {
  const Cloud c = make_cloud(Shape::Uniform, 300, 0, 2);
  const SpatialIndex ix = testing::index_of(c);
  const Rect all{-1, -1, 101, 101};
  std::vector<std::uint32_t> zero, one, big;
  sample_nodes_in_rect(ix, all, c.pos, 0, zero);
  sample_nodes_in_rect(ix, all, c.pos, 1, one);
  // Compared unsorted, so stride 0 must match stride 1 in order as well as contents.
  EXPECT_EQ(zero, one);
  EXPECT_EQ(one.size(), 300u);
  sample_nodes_in_rect(ix, all, c.pos, 1000, big);
  // With a stride beyond the 300 nodes only position 0 is a multiple, which leaves the first node
  // of the index order.
  EXPECT_EQ(big, std::vector<std::uint32_t>{ix.order[0]});
}

TEST(SpatialQueries, SegmentCases) {
  const Rect r{0, 0, 10, 10};
  struct Case {
    const char* name;
    Position a, b;
    bool hit;
  };
  // The two corner cases differ by half a unit. The line from (-5, 5) to (5, 15) passes through
  // (0, 10), the corner itself, while the one from (-5, 5.5) to (4.5, 15) reaches x = 0 at y =
  // 10.5 and misses. Borders count as inside.
  const Case cases[] = {
      {"both inside", {1, 1}, {2, 2}, true},
      {"one inside", {5, 5}, {50, 50}, true},
      {"crosses, both outside", {-5, 5}, {15, 5}, true},
      {"diagonal through", {-1, -1}, {11, 11}, true},
      {"along the top border", {-5, 10}, {15, 10}, true},
      {"touches a corner", {-5, 5}, {5, 15}, true},
      {"misses the corner", {-5, 5.5f}, {4.5f, 15}, false},
      {"point segment outside", {20, 20}, {20, 20}, false},
      {"point segment on border", {10, 3}, {10, 3}, true},
      {"vertical left of it", {-1, -5}, {-1, 15}, false},
      {"horizontal above it", {-5, 11}, {15, 11}, false},
      {"stops short", {-5, 5}, {-0.5f, 5}, false},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(segment_hits_rect(k.a, k.b, r), k.hit) << k.name;
    // A clipping test that works along the segment could treat its two ends differently, so each
    // case is also run backwards.
    EXPECT_EQ(segment_hits_rect(k.b, k.a, r), k.hit) << k.name << " reversed";
  }
  // Random segments against the independent test.
  std::mt19937 rng(9);
  std::uniform_real_distribution<float> u(-20.0f, 30.0f);
  for (int i = 0; i < 20000; ++i) {
    // Braced lists are evaluated from left to right, so the same seed gives the same segments
    // everywhere that u yields the same values.
    const Position a{u(rng), u(rng)}, b{u(rng), u(rng)};
    ASSERT_EQ(segment_hits_rect(a, b, r), brute_segment_hits(a, b, r)) << a[0] << "," << a[1] << " " << b[0] << "," << b[1];
  }
}

TEST(SpatialQueries, PointInPolygonShapes) {
  const std::vector<Position> square{{0, 0}, {10, 0}, {10, 10}, {0, 10}};
  const std::vector<Position> l_shape{{0, 0}, {10, 0}, {10, 4}, {4, 4}, {4, 10}, {0, 10}};  // concave
  const std::vector<Position> bowtie{{0, 0}, {10, 10}, {10, 0}, {0, 10}};                   // self-crossing
  // Two squares touching at the vertex (5, 5), walked as one closed path.
  const std::vector<Position> touching{{0, 0}, {5, 0}, {5, 5}, {10, 5}, {10, 10}, {5, 10}, {5, 5}, {0, 5}};
  // Pentagram: the centre is covered twice, so even-odd leaves it outside.
  std::vector<Position> star;
  for (int i = 0; i < 5; ++i) {
    // Each step turns by 144 degrees, which joins every second corner of a pentagon and makes the
    // path cross itself.
    const double a = M_PI / 2 + i * 4 * M_PI / 5;
    star.push_back({float(10 * std::cos(a)), float(10 * std::sin(a))});
  }
  struct Case {
    const char* name;
    const std::vector<Position>* poly;
    float x, y;
    bool inside;
  };
  const Case cases[] = {
      {"square centre", &square, 5, 5, true},     {"square outside", &square, 11, 5, false},
      {"L arm", &l_shape, 2, 8, true},            {"L notch", &l_shape, 7, 7, false},
      {"L foot", &l_shape, 8, 2, true},           {"bowtie left lobe", &bowtie, 2, 5, true},
      {"bowtie top gap", &bowtie, 5, 8, false},   {"touching lower square", &touching, 2, 2, true},
      {"touching upper square", &touching, 8, 8, true}, {"touching empty quadrant", &touching, 8, 2, false},
      {"touching other empty", &touching, 2, 8, false}, {"star centre", &star, 0, 0, false},
      {"star point", &star, 0, 8, true},
  };
  // A point is inside when the outline surrounds it an odd number of times. The star's tip at (0,
  // 8) is covered once and its centre twice, so only the tip counts.
  for (const Case& k : cases) EXPECT_EQ(point_in_polygon(*k.poly, k.x, k.y), k.inside) << k.name;
}

TEST(SpatialQueries, LassoAgainstBruteForce) {
  const Cloud c = make_cloud(Shape::Clustered, 4000, 0, 13);
  const SpatialIndex ix = testing::index_of(c);
  std::vector<std::vector<Position>> lassos{
      {{10, 10}, {90, 10}, {90, 40}, {40, 40}, {40, 90}, {10, 90}},              // concave
      {{0, 0}, {100, 100}, {100, 0}, {0, 100}},                                  // self-crossing
      {{0, 0}, {50, 0}, {50, 50}, {100, 50}, {100, 100}, {50, 100}, {50, 50}, {0, 50}},  // self-touching
      {{20, 20}, {80, 20}, {80, 80}},                                            // triangle
  };
  std::mt19937 rng(17);
  // Twelve corners at 30 degree steps with radii from 10 to 49 around (50, 50) keep each polygon
  // within 1 to 99, while neighbouring radii differ enough to make dents.
  for (int k = 0; k < 6; ++k) {  // random star-shaped, hence concave, polygons
    std::vector<Position> p;
    const float cx = 50, cy = 50;
    for (int i = 0; i < 12; ++i) {
      const double a = 2 * M_PI * i / 12;
      const float rad = 10.0f + float(rng() % 40);
      p.push_back({cx + rad * float(std::cos(a)), cy + rad * float(std::sin(a))});
    }
    lassos.push_back(p);
  }
  for (const auto& poly : lassos) {
    std::vector<std::uint32_t> want;
    // The expected list uses the library's own point test, checked on known shapes above, so a
    // difference here points to the walk over the cells.
    for (std::uint32_t i = 0; i < c.pos.size(); ++i)
      if (point_in_polygon(poly, c.pos[i][0], c.pos[i][1])) want.push_back(i);
    const auto got = nodes_in_polygon(ix, poly, c.pos);
    EXPECT_EQ(got, want);  // ascending, whatever the walk order
  }
  // Two corners or one enclose no area, so the answer is empty even for nodes lying on the line or
  // the point.
  EXPECT_TRUE(nodes_in_polygon(ix, std::vector<Position>{{0, 0}, {100, 100}}, c.pos).empty());
  EXPECT_TRUE(nodes_in_polygon(ix, std::vector<Position>{{50, 50}}, c.pos).empty());
}

TEST(SpatialQueries, BorderNodeCountedAndNaNNever) {
  std::vector<Position> pos{{0, 0}, {10, 10}, {5, 10}, {kNaN, 5}, {5, kNaN}};
  const SpatialIndex ix = build(pos, {}, {});
  // The corners (0, 0) and (10, 10) and the border point (5, 10) count. Comparisons with NaN are
  // false, so a node lacking either coordinate is in no rectangle.
  EXPECT_EQ(count_in_rect(ix, Rect{0, 0, 10, 10}, pos), 3u);
  // A rectangle of zero size still contains the point it lies on, because both limits are
  // inclusive.
  EXPECT_EQ(count_in_rect(ix, Rect{5, 10, 5, 10}, pos), 1u);
}

}  // namespace
}  // namespace zorva::render::spatial
