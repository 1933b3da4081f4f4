// Whole-dataset layouts of graphs whose right drawing is known.
#include "zorva/layout/driver/driver.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <oneapi/tbb/global_control.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

#include <fmt/format.h>

#include "zorva/core/progress.h"
#include "zorva/store/builder.h"
#include "zorva/store/dataset.h"
#include "zorva/testkit/graph_fixture.h"
#include "zorva/testkit/tree.h"

namespace zorva::layout {
namespace {

using testkit::TempDir;
using testkit::TestGraph;
using meta::AlgorithmId;

// Counting with i + 1 < n keeps the unsigned arithmetic from wrapping: n = 0 and n = 1 both give a
// graph without edges, while n = 300 gives 299.
TestGraph path_graph(std::uint32_t n) {
  TestGraph g;
  g.n = n;
  for (std::uint32_t i = 0; i + 1 < n; ++i) g.edges.push_back({i, i + 1});
  return g;
}

// Nodes are numbered row by row, so row r and column c become r * w + c. An edge is added from its
// left or upper end, which stores it once: w = 20 gives 400 nodes and 2 * 20 * 19 = 760 edges.
TestGraph grid_graph(std::uint32_t w) {
  TestGraph g;
  g.n = w * w;
  for (std::uint32_t r = 0; r < w; ++r) {
    for (std::uint32_t c = 0; c < w; ++c) {
      if (c + 1 < w) g.edges.push_back({r * w + c, r * w + c + 1});
      if (r + 1 < w) g.edges.push_back({r * w + c, (r + 1) * w + c});
    }
  }
  return g;
}

float dist(const slot::Position& a, const slot::Position& b) { return std::hypot(a[0] - b[0], a[1] - b[1]); }

// Fixture for tests that need a dataset on disk: build() turns an in-memory graph into a bundle
// under tmp_, and layout() runs the whole driver on it with a default context.
class LayoutRun : public ::testing::Test {
 protected:
  store::dataset::DatasetHandle build(const TestGraph& g) {
    return testkit::build_graph(tmp_ / ("g" + std::to_string(count_++) + ".zorva"), g);
  }
  // A gtest ASSERT cannot be used in a function that returns a value, so a failed run is recorded
  // by EXPECT and an empty result is returned. Tests that expect a refusal call run() directly
  // instead, since coming through here would mark them as failed.
  LayoutResult layout(const store::dataset::Dataset& ds, const LayoutParams& p) {
    LayoutRunContext ctx;
    auto r = run(ds, p, ctx);
    EXPECT_TRUE(r) << r.error().text();
    return r ? std::move(*r) : LayoutResult{};
  }
  // The argument becomes small_component, the size that decides whether a component takes the
  // multilevel path or the small-graph layout. The default of 64 lies below the 300-node path and
  // the 400-node grid but above the tiny components used further down.
  static LayoutParams multilevel(std::uint64_t small = 64) {
    LayoutParams p = LayoutParams::for_algorithm(AlgorithmId::Multilevel);
    p.small_component = small;
    return p;
  }
  TempDir tmp_;
  // Numbers the bundles g0.zorva, g1.zorva and so on, so that a test can build several without one
  // landing on another's path.
  int count_ = 0;
};

TEST_F(LayoutRun, PathAndGridKeepTheirShape) {
  // Path: a curve that never comes back on itself: each node's path neighbours are among
  // its four nearest nodes, and nodes three or more steps apart never come closer than
  // half an edge.
  auto path = build(path_graph(300));
  const LayoutResult p = layout(*path, multilevel());
  ASSERT_EQ(p.positions.size(), 300u);
  std::vector<float> edge;
  for (std::size_t i = 0; i + 1 < 300; ++i) edge.push_back(dist(p.positions[i], p.positions[i + 1]));
  // nth_element puts the value of sorted index 150 in its place and only partitions the other 298
  // lengths around it, which is enough for a single read from the middle.
  std::nth_element(edge.begin(), edge.begin() + 150, edge.end());
  const float median = edge[150];
  for (std::size_t i = 0; i < 300; ++i) {
    std::vector<std::size_t> order(300);
    std::iota(order.begin(), order.end(), 0);
    // Five entries are sorted because the node itself, at distance 0, takes the first; entries 1
    // to 4 are then its four nearest nodes.
    std::partial_sort(order.begin(), order.begin() + 5, order.end(), [&](std::size_t a, std::size_t b) {
      return dist(p.positions[i], p.positions[a]) < dist(p.positions[i], p.positions[b]);
    });
    // For i = 0, i - 1 wraps to the largest size_t, so the one test j >= 300 skips the missing
    // neighbour at both ends of the path.
    for (const std::size_t j : {i - 1, i + 1}) {
      if (j >= 300) continue;
      EXPECT_NE(std::find(order.begin() + 1, order.begin() + 5, j), order.begin() + 5) << i << " " << j;
    }
    for (std::size_t j = i + 3; j < 300; ++j) EXPECT_GT(dist(p.positions[i], p.positions[j]), 0.5f * median);
  }
  EXPECT_EQ(p.meta.components, 1u);
  EXPECT_EQ(p.meta.largest_component, 300u);
  EXPECT_EQ(p.meta.status, "refined at every level");

  // Grid: neighbours much closer than the average pair; corners farther apart than the
  // grid's side.
  constexpr std::uint32_t w = 20;
  auto grid = build(grid_graph(w));
  const LayoutResult g = layout(*grid, multilevel());
  double edges = 0.0;
  std::size_t count = 0;
  for (std::uint32_t r = 0; r < w; ++r) {
    // Horizontal edges stand for all grid edges here: 20 rows of 19 make a count of 380.
    for (std::uint32_t c = 0; c + 1 < w; ++c, ++count) edges += dist(g.positions[r * w + c], g.positions[r * w + c + 1]);
  }
  edges /= static_cast<double>(count);
  double pairs = 0.0;
  // Samples 58 pairs, i = 0, 7, ..., 399, which is what (400 + 6) / 7 yields below. The partner
  // index never equals i: their difference 30 * i + 17 is odd and so no multiple of 400. No zero
  // distance can therefore pull the average down.
  for (std::uint32_t i = 0; i < w * w; i += 7) pairs += dist(g.positions[i], g.positions[(i * 31 + 17) % (w * w)]);
  pairs /= static_cast<double>((w * w + 6) / 7);
  EXPECT_LT(edges, 0.2 * pairs);
  // In an ideal drawing opposite corners are 19 * sqrt(2), about 26.9 edge lengths apart; 17.1 are
  // demanded, which leaves room for bending. Both diagonals are checked because a grid folded
  // along one of them still keeps that one long.
  EXPECT_GT(dist(g.positions[0], g.positions[w * w - 1]), 0.9 * (w - 1) * edges);
  EXPECT_GT(dist(g.positions[w - 1], g.positions[w * (w - 1)]), 0.9 * (w - 1) * edges);
  for (const std::uint8_t s : g.status) EXPECT_EQ(s, 0);
}

TEST_F(LayoutRun, TwoCliquesJoinedByOneEdgeStayApart) {
  TestGraph t;
  t.n = 40;
  for (std::uint32_t k = 0; k < 2; ++k) {
    for (std::uint32_t i = 0; i < 20; ++i) {
      for (std::uint32_t j = i + 1; j < 20; ++j) t.edges.push_back({k * 20 + i, k * 20 + j});
    }
  }
  // The single bridge joins the first node of either clique, so the graph is one component of 40
  // nodes. That size lies between the two thresholds below, 10 and 64, which sends the same
  // dataset down both paths.
  t.edges.push_back({0, 20});
  auto ds = build(t);
  for (const std::uint64_t small : {std::uint64_t{10}, std::uint64_t{64}}) {  // multilevel, then small-graph layout
    const LayoutResult r = layout(*ds, multilevel(small));
    std::array<slot::Position, 2> centre{};
    for (std::uint32_t v = 0; v < 40; ++v) {
      // v / 20 is the clique of node v, and dividing by 20 while adding makes the sum a mean.
      centre[v / 20][0] += r.positions[v][0] / 20;
      centre[v / 20][1] += r.positions[v][1] / 20;
    }
    std::array<float, 2> radius{};
    // Needs a loop of its own, because the centres are complete only after all 40 nodes have been
    // added.
    for (std::uint32_t v = 0; v < 40; ++v) radius[v / 20] = std::max(radius[v / 20], dist(r.positions[v], centre[v / 20]));
    // Stronger than separate centres: the circles around the centres that enclose the two cliques
    // must not meet.
    EXPECT_GT(dist(centre[0], centre[1]), radius[0] + radius[1]) << "small_component " << small;
  }
}

TEST_F(LayoutRun, SmallComponentsAndIsolatedNodesArePackedWithoutOverlap) {
  TestGraph t;
  // 30 triangles use 90 nodes and 20 pairs use 40, which leaves 20 isolated nodes and 70
  // components in total. The counter v runs on through all three loops, so the components occupy
  // consecutive id ranges.
  t.n = 150;
  std::vector<std::vector<std::uint32_t>> comps;
  std::uint32_t v = 0;
  for (std::uint32_t k = 0; k < 30; ++k, v += 3) {  // triangles
    t.edges.push_back({v, v + 1});
    t.edges.push_back({v + 1, v + 2});
    t.edges.push_back({v + 2, v});
    comps.push_back({v, v + 1, v + 2});
  }
  for (std::uint32_t k = 0; k < 20; ++k, v += 2) {  // pairs
    t.edges.push_back({v, v + 1});
    comps.push_back({v, v + 1});
  }
  for (; v < 150; ++v) comps.push_back({v});  // isolated nodes
  auto ds = build(t);
  const LayoutResult r = layout(*ds, multilevel());
  EXPECT_EQ(r.meta.components, comps.size());
  EXPECT_EQ(r.meta.largest_component, 3u);
  std::vector<std::pair<slot::Position, float>> discs;
  for (const auto& c : comps) {
    slot::Position m{0, 0};
    for (const auto x : c) {
      m[0] += r.positions[x][0] / static_cast<float>(c.size());
      m[1] += r.positions[x][1] / static_cast<float>(c.size());
    }
    float rad = 0;
    for (const auto x : c) rad = std::max(rad, dist(r.positions[x], m));
    discs.emplace_back(m, rad);
    // A component of one node has nothing to lay out and is reported as packed; triangles and
    // pairs do get a drawing of their own.
    for (const auto x : c) EXPECT_EQ(r.status[x], c.size() == 1 ? kStatusPacked : kStatusFine);
  }
  for (std::size_t a = 0; a < discs.size(); ++a) {
    for (std::size_t b = a + 1; b < discs.size(); ++b) {
      // The comparison is strict, so it also covers isolated nodes, whose discs have radius 0: two
      // of them on the same point would fail.
      EXPECT_GT(dist(discs[a].first, discs[b].first), discs[a].second + discs[b].second) << a << " " << b;
    }
  }
}

TEST_F(LayoutRun, StarWithStrippedLeaves) {
  TestGraph t;
  t.n = 9;
  for (std::uint32_t i = 1; i < 9; ++i) t.edges.push_back({0, i});
  auto ds = build(t);
  LayoutParams p = multilevel();
  // All eight outer nodes have degree one, so stripping them leaves the hub as the whole core.
  // That is why the hub is expected with the packed status of a single-node component.
  p.fringe.strip_leaves = true;
  const LayoutResult r = layout(*ds, p);
  EXPECT_EQ(r.meta.slot, "multilevel+leaves");
  EXPECT_EQ(r.status[0], kStatusPacked);
  ASSERT_TRUE(r.hub);
  // hub names the node a leaf was put back around. The centre is not a leaf and holds the marker
  // kNoHub, while the leaves hold 0, the id of the centre.
  EXPECT_EQ((*r.hub)[0], slot::kNoHub);
  // The hub alone is the core (unit s = 1): leaf i sits at radius sqrt(i + 1.5) * 0.25.
  for (std::uint32_t i = 1; i < 9; ++i) {
    EXPECT_EQ(r.status[i], kStatusReinserted);
    EXPECT_EQ((*r.hub)[i], 0u);
    // i - 1 is the leaf's zero-based place. Leaf 1 sits at sqrt(1.5) * 0.25, about 0.306, and leaf
    // 8 at sqrt(8.5) * 0.25, about 0.729, so the distances grow with the index.
    EXPECT_NEAR(dist(r.positions[i], r.positions[0]), std::sqrt(static_cast<float>(i - 1) + 1.5f) * 0.25f, 1e-5);
  }
  // The share is core nodes over all nodes, 1 / 9. Comparing the compact text also pins the key
  // order and the number format of the report.
  EXPECT_EQ(json::to_compact(r.meta.fringe),
            "{\"connector_groups\":0,\"connector_nodes\":0,\"core_nodes\":1,\"force_problem_share\":0.1111111111111111,"
            "\"leaf_order\":null,\"leaves\":8}");
}

TEST_F(LayoutRun, InvalidWeightsAreLeftOutAndWeightsOnlyForMultilevel) {
  TestGraph t = path_graph(80);
  t.weights = true;
  const double nan = std::nan("");
  for (std::size_t i = 0; i < t.edges.size(); ++i) {
    const double bad[] = {nan, -1.0, 0.0, HUGE_VAL};
    // Among the 79 edges, indices 4, 9, ..., 74 get a bad weight, 15 in all. i / 5 steps through
    // the four kinds in turn: edge 4 is NaN, edge 9 negative, edge 14 zero and edge 19 infinite.
    t.edges[i].w = i % 5 == 4 ? bad[(i / 5) % 4] : 2.0;
  }
  auto ds = build(t);
  LayoutParams p = multilevel();
  p.weight_field = "w";
  const LayoutResult r = layout(*ds, p);
  ASSERT_EQ(r.positions.size(), 80u);
  // One NaN or infinite weight entering the force sums would spread to the positions, so finite
  // coordinates throughout show that the bad values had no such effect.
  for (const auto& q : r.positions) EXPECT_TRUE(std::isfinite(q[0]) && std::isfinite(q[1]));
  EXPECT_EQ(json::to_compact(*r.meta.projection.find("weights")), "\"w\"");

  struct Case {
    AlgorithmId id;
    std::string field;
    std::string error;
  };
  // The first two cases name a property that exists, so the refusal comes from the algorithm; the
  // last uses an algorithm that takes weights, so the refusal comes from the missing property.
  const std::vector<Case> cases{
      {AlgorithmId::GraphNe, "w", "validation error: Graph neighbour embedding does not support edge weights"},
      {AlgorithmId::SnapTfdp, "w", "validation error: SNAP-tFDP does not support edge weights"},
      {AlgorithmId::Multilevel, "nope", "validation error: no edge property `nope`"},
  };
  for (const Case& c : cases) {
    LayoutParams q = LayoutParams::for_algorithm(c.id);
    q.weight_field = c.field;
    auto e = run(*ds, q, LayoutRunContext{});
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().text(), c.error);
  }
}

// The slot is written at the end: a name it cannot take is refused before any work.
TEST_F(LayoutRun, SlotNamesAreCheckedBeforeTheWork) {
  auto ds = build(path_graph(50));
  // Three ways to be refused: a particular word, a path separator and sheer length.
  for (const std::string& name : {std::string("none"), std::string("a/b"), std::string(300, 's')}) {
    LayoutParams p = multilevel();
    p.slot_name = name;
    const auto record = zorva::progress::ProgressState::make("layout");
    LayoutRunContext ctx;
    ctx.progress = record.get();
    auto e = run(*ds, p, ctx);
    ASSERT_FALSE(e) << name;
    EXPECT_EQ(e.error().text(), slot::check_name(name).error().text());
    // The stage is still empty after the refusal, which shows that the run had not reported any
    // step of its work to the progress record.
    EXPECT_EQ(record->snapshot().stage, "") << name;
  }
}

// Flattens the positions, two 4-byte floats per node, followed by the status bytes. Comparing
// bytes is stricter than comparing floats, where 0.0 equals -0.0, and a NaN would not equal itself
// even in two identical runs.
std::vector<std::uint8_t> bytes_of(const LayoutResult& r) {
  std::vector<std::uint8_t> out(r.positions.size() * 8);
  std::memcpy(out.data(), r.positions.data(), out.size());
  out.insert(out.end(), r.status.begin(), r.status.end());
  return out;
}

TEST_F(LayoutRun, SameBytesAtOneAndEightThreads) {
  TestGraph t = testkit::random_multigraph(false, 3000, 9000, 7);
  // Adds 40 edges on top of the random ones, joining nodes 2999 down to 2960 to the node 40 ids
  // lower: 2999 to 2959, and last 2960 to 2920.
  for (std::uint32_t i = 0; i < 40; ++i) t.edges.push_back({3000 - 1 - i, 3000 - 41 - i});
  auto ds = build(t);
  std::vector<LayoutParams> requests{multilevel(), LayoutParams::for_algorithm(AlgorithmId::GraphNe),
                                     LayoutParams::for_algorithm(AlgorithmId::SnapTfdp)};
  requests[0].fringe.strip_leaves = true;
  for (std::size_t k = 1; k < requests.size(); ++k) {
    // The two SNAP-style requests are asked for determinism explicitly, since the comparison below
    // demands equal bytes; the multilevel request in slot 0 is compared without such a switch.
    requests[k].snap()->deterministic = true;
    requests[k].snap()->epochs = 30;
  }
  for (const LayoutParams& p : requests) {
    std::vector<std::vector<std::uint8_t>> runs;
    for (const int threads : {1, 8}) {
      // The limit holds for the lifetime of this object, so it has to be a named local that
      // outlives the layout call; it ends with the loop pass, before the next thread count is set.
      tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
      runs.push_back(bytes_of(layout(*ds, p)));
    }
    EXPECT_EQ(runs[0], runs[1]) << default_slot_name(p);
  }
}

// Several components large enough for a PivotMDS start of their own (which runs parallel
// steps inside its component's task) beside many small ones: the components are scheduled
// in any order on any number of workers, yet each drawing depends on its index alone.
TEST_F(LayoutRun, ManyMidSizeComponentsGiveTheSameBytesOnAnyThreadCount) {
  TestGraph t;
  std::uint64_t state = 12345;
  auto below = [&](std::uint32_t m) {
    // A small generator with a fixed start value, relying on unsigned wrap-around modulo 2^64. The
    // result is taken from the high bits because the low bits of such a generator repeat after
    // short periods.
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<std::uint32_t>((state >> 33) % m);
  };
  // Rings with random chords: 1500 nodes (the main one, below the parallel epoch size),
  // then 1200, 1100, 1000, 1000 and 999 (the last one starts from a Gaussian cloud).
  for (const std::uint32_t size : {1500u, 1200u, 1100u, 1000u, 1000u, 999u}) {
    // Remembers the first id of this ring, as t.n grows only after the ring's edges are added.
    const std::uint32_t base = t.n;
    for (std::uint32_t i = 0; i < size; ++i) {
      t.edges.push_back({base + i, base + (i + 1) % size});
      // The chord may end at node i itself or repeat a ring edge, so the input also contains loops
      // and parallel edges. The ring alone already keeps the component connected.
      t.edges.push_back({base + i, base + below(size)});
    }
    t.n += size;
  }
  for (std::uint32_t p = 0; p < 30; ++p) {  // paths of 2 to 31 nodes
    for (std::uint32_t i = 0; i + 1 < p + 2; ++i) t.edges.push_back({t.n + i, t.n + i + 1});
    t.n += p + 2;
  }
  t.n += 20;  // isolated nodes
  auto ds = build(t);
  LayoutParams p = LayoutParams::for_algorithm(AlgorithmId::GraphNe);
  p.snap()->epochs = 15;
  std::vector<std::vector<std::uint8_t>> runs;
  for (const int threads : {1, 3, 8}) {
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
    const LayoutResult r = layout(*ds, p);
    // 6 rings, 30 paths and 20 isolated nodes make 56. A chord that left its ring's id range would
    // merge components and show up here.
    EXPECT_EQ(r.meta.components, 56u);
    runs.push_back(bytes_of(r));
  }
  EXPECT_EQ(runs[0], runs[1]);
  EXPECT_EQ(runs[0], runs[2]);
}

// Pins exact 64-bit results, because a seed that changes between builds would change the drawings
// that start from it.
TEST(ComponentSeed, MatchesTheVectors) {
  EXPECT_EQ(component_seed(0, 0), 0xe220a8397b1dcdafull);
  EXPECT_EQ(component_seed(1, 1), 0x96b2c0722ea312dfull);
}

TEST(CenterComponent, MeanAtOriginAndRadius) {
  // The mean is (1, 0), which moves the points to -1 and 1. The expected radius 1.5 is the
  // farthest distance, 1, plus a margin of 0.5; an empty drawing gets the margin alone.
  const Centred c = center_component({Position{0, 0}, Position{2, 0}});
  EXPECT_EQ(c.positions, (std::vector<Position>{Position{-1, 0}, Position{1, 0}}));
  EXPECT_EQ(c.radius, 1.5f);
  EXPECT_EQ(center_component({}).radius, 0.5f);
}

TEST_F(LayoutRun, EmptyDatasetStoresFiniteBounds) {
  TestGraph t;
  auto ds = build(t);
  const LayoutResult r = layout(*ds, multilevel());
  EXPECT_TRUE(r.positions.empty());
  // A minimum and maximum taken over no points would keep their start values, often infinities,
  // which JSON cannot hold. The empty drawing has to report a zero rectangle instead, so that the
  // save and load below work.
  EXPECT_EQ(r.meta.bounds, (geometry::Rect{0, 0, 0, 0}));
  EXPECT_TRUE(r.meta.giant.is_null());
  ASSERT_TRUE(slot::save(*ds, r));
  ASSERT_EQ(slot::list(*ds).size(), 1u);
  EXPECT_TRUE(slot::load_positions(*ds, "multilevel"));
}

TEST(AlignToAnchor, RecoversATurnedScaledAndMirroredDrawing) {
  std::vector<Position> drawing;
  for (int i = 0; i < 12; ++i) drawing.push_back(Position{static_cast<float>(i % 4), static_cast<float>(i * i % 7)});
  LayoutParams p = LayoutParams::for_algorithm(AlgorithmId::Multilevel);
  // No bundle is given, only the slot name "old" and the weight 0.5; both reappear in the report
  // compared at the end of this test.
  p.anchor = AnchorParams{std::nullopt, "old", 0.5};
  for (const bool mirror : {false, true}) {
    std::vector<Position> anchor;
    for (const Position& q : drawing) {
      const float x = mirror ? -q[0] : q[0];
      // The point (1, 1) goes to (3, -1) without the mirror and to (3, -5) with it. A fit limited
      // to rotation, scale and shift could not undo the mirrored case.
      anchor.push_back(Position{-2.0f * q[1] + 5.0f, 2.0f * x - 3.0f});  // turned by 90 degrees, doubled
    }
    std::vector<Position> moved = drawing;
    const json::Value report = align_to_anchor(&anchor, p, moved);
    // The drawing has to land on the anchor itself: the weight of 0.5 does not leave it halfway.
    for (std::size_t i = 0; i < moved.size(); ++i) {
      EXPECT_NEAR(moved[i][0], anchor[i][0], 1e-4);
      EXPECT_NEAR(moved[i][1], anchor[i][1], 1e-4);
    }
    EXPECT_LT(report.find("residual")->number_as_f64(), 1e-5);
  }
  // No spread in the fit set: the drawing is kept and the report says why.
  std::vector<Position> one_point(5, Position{1, 1});
  // The anchor is spread out but the five points of the drawing coincide, so no scale or angle can
  // be derived from them.
  std::vector<Position> anchor{Position{0, 0}, Position{1, 0}, Position{0, 1}, Position{1, 1}, Position{2, 2}};
  const json::Value report = align_to_anchor(&anchor, p, one_point);
  EXPECT_EQ(one_point, std::vector<Position>(5, Position{1, 1}));
  EXPECT_EQ(json::to_compact(report),
            "{\"bundle\":null,\"note\":\"fit skipped: the fit set has no spread\",\"residual\":null,\"slot\":\"old\","
            "\"weight\":0.5}");
  // Without an anchor there is nothing to fit, and the report is a JSON null rather than an object
  // with a note.
  EXPECT_TRUE(align_to_anchor(nullptr, p, one_point).is_null());
}

}  // namespace
}  // namespace zorva::layout

namespace zorva::layout {
namespace {

namespace b = store::builder;

// Nine nodes with a categorical "kind" (three of each), a text "note" and an integer
// "rank"; no edges.
store::dataset::DatasetHandle categorised(const std::filesystem::path& dest) {
  using K = store::schema::PropType::Kind;
  b::EntityDecl nodes{{{"kind", store::schema::PropType::of(K::Categorical), true},
                       {"note", store::schema::PropType::of(K::Utf8), true}},
                      std::nullopt,
                      store::schema::IdType::I64};
  auto bld = b::create(dest, "test", false, nodes, b::EntityDecl{{}, std::nullopt, store::schema::IdType::I64}, true);
  EXPECT_TRUE(bld);
  if (!bld) return nullptr;
  const char* kinds[] = {"red", "green", "blue"};
  for (std::int64_t i = 0; i < 9; ++i) {
    // i % 3 deals the categories out in turn, so nodes 0, 3 and 6 are red, 1, 4 and 7 green, 2, 5
    // and 8 blue. The region test relies on this stride of three.
    const std::vector<store::props::PropValue> cells{store::props::PropValue::str(kinds[i % 3]),
                                                     store::props::PropValue::str("n")};
    EXPECT_TRUE(b::push_node(*bld, store::ids::IdRef::i64(i), cells));
  }
  // The bundle has to be finished before it can be opened from dest below; finish takes the
  // builder over, so it is not used again.
  auto done = b::finish(std::move(*bld), {}, {}, store::manifest::Provenance{});
  EXPECT_TRUE(done) << done.error().text();
  auto ds = store::dataset::open(dest);
  EXPECT_TRUE(ds) << ds.error().text();
  return ds ? std::make_shared<const store::dataset::Dataset>(std::move(*ds)) : nullptr;
}

// The bundle anchored to, changed while its positions are matched to this one's nodes (no
// lease keeps its bytes: the file was held open for writing first). The laid-out bundle's
// own end check never looks there, so the match names the file; unchanged, every node has
// its counterpart's position.
TEST_F(LayoutRun, AnAnchorBundleChangedWhileItIsReadIsNamed) {
  namespace fs = std::filesystem;
  TestGraph g = path_graph(3000);
  // Positions are matched between bundles by node id, so both are built from the same text ids.
  // This also gives the id files real content to be changed.
  for (std::uint32_t v = 0; v < g.n; ++v) g.text_ids.push_back("node-" + std::to_string(v));
  const auto ds = build(g);
  fs::path pristine;
  {
    const auto other = build(g);
    ASSERT_TRUE(slot::save(*other, layout(*other, multilevel())));
    // Only the path leaves this block. The dataset handle is released at its end, and the bundle
    // stays on disk in tmp_ as the source of the copies below.
    pristine = other->path;
  }
  {
    // The control case: with nothing changed, all 3000 nodes must find a counterpart. Without it,
    // the failures below could come from a match that does not work at all.
    auto other = store::dataset::open(pristine);
    ASSERT_TRUE(other) << other.error().text();
    auto p = positions_by_id(*ds, *other, "multilevel");
    ASSERT_TRUE(p) << p.error().text();
    ASSERT_EQ(p->size(), g.n);
    EXPECT_TRUE(std::all_of(p->begin(), p->end(), [](const slot::Position& q) { return std::isfinite(q[0]); }));
  }
  int n = 0;
  for (const char* file : {"ids/node.dat.u8", "ids/node.off.u64", "ids/node_sorted.u32"}) {
    // Halving changes the file's length, whereas zeroing keeps it, so a comparison of sizes alone
    // would miss the second kind.
    for (const auto change : {testkit::FileChange::Halved, testkit::FileChange::Zeroed}) {
      SCOPED_TRACE(std::string(file) + (change == testkit::FileChange::Halved ? " halved" : " zeroed at its size"));
      const fs::path bundle = tmp_ / ("anchor" + std::to_string(n++) + ".zorva");
      // Each of the six combinations works on a fresh copy, so one change cannot cause the error
      // expected from the next.
      fs::copy(pristine, bundle, fs::copy_options::recursive);
      const fs::path path = bundle / file;
      const int writer = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
      ASSERT_GE(writer, 0);
      auto other = store::dataset::open(bundle);
      ASSERT_TRUE(other) << other.error().text();
      // The change has to come after the open: made earlier, the bundle would be opened with the
      // altered file and nothing would have changed since.
      ASSERT_TRUE(testkit::change_open_file(writer, change));
      ::close(writer);
      auto p = positions_by_id(*ds, *other, "multilevel");
      ASSERT_FALSE(p);
      EXPECT_NE(p.error().text().find(path.string() + ": changed on disk since the bundle was opened ("),
                std::string::npos)
          << p.error().text();
    }
  }
}

// The anchor's slot copy, and the category names another bundle holds while it is open,
// count in the run's budget.
TEST_F(LayoutRun, AnAnchorIsReadInTheRunsBudget) {
  namespace fs = std::filesystem;
  TestGraph g = path_graph(3000);
  for (std::uint32_t v = 0; v < g.n; ++v) g.text_ids.push_back("node-" + std::to_string(v));
  const auto ds = build(g);
  const std::size_t name_bytes = 2000;
  std::vector<std::optional<std::string>> names;
  // Pads the node number with zeros to 2000 characters. The names are all different, so storing
  // equal names once saves nothing, and the 3000 of them take 6,000,000 bytes.
  for (std::uint32_t v = 0; v < g.n; ++v) names.push_back(fmt::format("{:0>{}}", v, name_bytes));
  std::vector<fs::path> anchors;
  for (const bool named : {false, true}) {
    TestGraph a = g;
    if (named) a.node_props.push_back(testkit::label_prop(names));
    const auto other = build(a);
    ASSERT_TRUE(slot::save(*other, layout(*other, multilevel())));
    anchors.push_back(other->path);
  }
  {
    auto other = store::dataset::open(anchors[0]);
    ASSERT_TRUE(other) << other.error().text();
    const std::uint64_t copy = slot::loaded_bytes(g.n);
    for (const bool fits : {true, false}) {
      // The limit is tried at exactly the size of the slot copy and at one byte less, so an
      // estimate that is off by a single byte in either direction fails one of the two passes.
      const auto budget = budget::MemoryBudget::make(fits ? copy : copy - 1, [] { return std::uint64_t{0}; });
      auto p = positions_by_id(*ds, *other, "multilevel", budget);
      // Checked before the outcome is looked at: a successful and a refused call must both have
      // given back what they reserved.
      EXPECT_EQ(budget->reserved(), 0u);
      if (fits) {
        ASSERT_TRUE(p) << p.error().text();
        EXPECT_EQ(budget->peak(), copy);
        continue;
      }
      ASSERT_FALSE(p);
      EXPECT_TRUE(p.error().text().starts_with("admission refused: the layout to anchor to needs ")) << p.error().text();
    }
  }
  std::uint64_t peaks[2] = {};
  for (const bool named : {false, true}) {
    LayoutParams p = multilevel();
    p.anchor = AnchorParams{anchors[named].string(), "multilevel", 0.5};
    LayoutRunContext ctx;
    // 2^40 bytes is far more than this run needs, so nothing is refused and the peak shows what
    // was reserved.
    ctx.budget = budget::MemoryBudget::make(std::uint64_t{1} << 40, [] { return std::uint64_t{0}; });
    auto r = run(*ds, p, ctx);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(ctx.budget->reserved(), 0u);
    peaks[named] = ctx.budget->peak();
  }
  // The two runs differ in the anchor's label property alone, so the named one must peak higher by
  // at least the 6,000,000 bytes of names.
  EXPECT_GE(peaks[1], peaks[0] + g.n * name_bytes);
}

TEST(CategoryRegions, CategoriesMoveToTheirSlots) {
  TempDir tmp;
  auto ds = categorised(tmp / "c.zorva");
  ASSERT_TRUE(ds);
  std::vector<Position> start;
  for (int i = 0; i < 9; ++i) start.push_back(Position{static_cast<float>(i), static_cast<float>(i * i % 5)});

  std::vector<Position> same = start;
  // Strength 0 still resolves the property and returns the number of categories, 3, but must leave
  // the coordinates exactly as they were, hence the comparison without a tolerance.
  auto zero = category_regions(*ds, same, CategoryAnchor{"kind", 0.0f}, nullptr);
  ASSERT_TRUE(zero) << zero.error().text();
  EXPECT_EQ(*zero, 3u);
  EXPECT_EQ(same, start);

  std::vector<Position> moved = start;
  // The property is accepted with the prefix "prop:" as well as by its bare name, as in the call
  // above.
  ASSERT_TRUE(category_regions(*ds, moved, CategoryAnchor{"prop:kind", 1.0f}, nullptr));
  // Every category's centroid lands on a ring around the overall centroid, the slots
  // 120 degrees apart; each category keeps 0.3 of its spread.
  double cx = 0, cy = 0;
  for (const Position& p : start) {
    cx += p[0] / 9.0;
    cy += p[1] / 9.0;
  }
  std::vector<double> radius;
  for (int k = 0; k < 3; ++k) {
    double mx = 0, my = 0;
    for (int i = k; i < 9; i += 3) {
      mx += moved[i][0] / 3.0;
      my += moved[i][1] / 3.0;
    }
    radius.push_back(std::hypot(mx - cx, my - cy));
    // Nodes k and k + 3 share a category and start 3 apart in x, so they must end 0.9 apart. A
    // difference within the category is not affected by where its centroid was moved.
    EXPECT_NEAR(moved[k + 3][0] - moved[k][0], 0.3 * (start[k + 3][0] - start[k][0]), 1e-4);
  }
  // The start points span 0 to 8 in x and 0 to 4 in y, so the larger side is 8 and the ring radius
  // 4.
  EXPECT_NEAR(radius[0], 4.0, 1e-4);  // half of the larger side of the bounding box
  EXPECT_NEAR(radius[1], 4.0, 1e-4);
  EXPECT_NEAR(radius[2], 4.0, 1e-4);

  struct Case {
    std::string property;
    std::string error;
  };
  const std::vector<Case> cases{
      {"note", "validation error: `note` is not categorical; group by a categorical property or a partition"},
      {"prop:nope", "validation error: no node property `nope`"},
  };
  for (const Case& c : cases) {
    std::vector<Position> p = start;
    auto e = category_regions(*ds, p, CategoryAnchor{c.property, 0.5f}, nullptr);
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().text(), c.error);
    // A refused call must not leave a half-moved drawing behind.
    EXPECT_EQ(p, start);
  }
}

}  // namespace
}  // namespace zorva::layout
