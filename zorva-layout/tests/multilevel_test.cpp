/*
 * Tests the multilevel solver from its parts up to a whole run: one matching and contraction, the
 * full hierarchy with its stop reasons, the iteration budget of a level, and a run with skipped
 * levels or cancellation. The direct layout of small graphs and the packing of components follow.
 * Stars and paths serve as input because their node and arc counts are easy to work out by hand.
 */
#include "zorva/layout/solvers/multilevel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>

#include "zorva/base/json/writer.h"
#include "solvers/coarsen.h"
#include "solvers/pack.h"

namespace zorva::layout {
namespace {

TEST(CoarseningLevelJson, FieldsAndNonFiniteRatio) {
  CoarseningLevel level{1000, 5000, 0.5, true, false};
  EXPECT_EQ(json::to_text(multilevel::level_json(level)),
            R"({"aggressive":true,"entries":5000,"nodes":1000,"ratio":0.5,"retained":false})");
  // An infinite ratio has no JSON number, so it comes out as null.
  level.ratio = std::numeric_limits<double>::infinity();
  EXPECT_TRUE(multilevel::level_json(level).find("ratio")->is_null());
}

// Node 0 is the hub. Every edge is stored as two arcs, so star(40) has 41 nodes and 80 arcs, all
// of weight 1.
LayoutGraph star(std::uint32_t leaves) {
  std::vector<graph::Row> rows(leaves + 1);
  for (std::uint32_t i = 1; i <= leaves; ++i) {
    rows[0].emplace_back(i, 1.0f);
    rows[i].emplace_back(0u, 1.0f);
  }
  return graph::from_rows(std::move(rows), std::vector<float>(leaves + 1, 1.0f));
}

LayoutGraph path(std::uint32_t n) {
  std::vector<graph::Row> rows(n);
  // Written as i + 1 < n because n - 1 would wrap around for n = 0.
  for (std::uint32_t i = 0; i + 1 < n; ++i) {
    rows[i].emplace_back(i + 1, 1.0f);
    rows[i + 1].emplace_back(i, 1.0f);
  }
  for (auto& r : rows) graph::sort_row(r);
  return graph::from_rows(std::move(rows), std::vector<float>(n, 1.0f));
}

TEST(Coarsening, StarLeavesGatherInAggregatesOfMassEight) {
  const LayoutGraph g = star(40);
  const coarsen::Matching m = coarsen::match_level(g, 5, false);
  std::vector<float> mass(m.coarse, 0.0f);
  // map gives the coarse node of each fine node. With unit masses the sums are the aggregate
  // sizes, and 41 nodes at 8 per aggregate need at least 6 aggregates.
  for (std::uint32_t v = 0; v < g.node_count(); ++v) mass[m.map[v]] += 1.0f;
  // 41 nodes in aggregates of at most 8: the hub's and the leaves' own.
  EXPECT_EQ(m.coarse, 6u);
  for (const float x : mass) EXPECT_LE(x, 8.0f);
  const LayoutGraph c = coarsen::contract(g, m.map, m.coarse);
  float total = 0.0f;
  for (const float x : c.mass) total += x;
  // Contraction must neither lose nor invent mass: the 41 unit masses are only regrouped. Sums of
  // such small whole numbers are exact in float.
  EXPECT_EQ(total, 41.0f);
  ASSERT_EQ(c.strength.size(), c.node_count());
  float strength = 0.0f;
  for (const float x : c.strength) strength += x;
  EXPECT_EQ(strength, 80.0f);  // arcs inside an aggregate still count
  // The same level and seed give the same map.
  EXPECT_EQ(coarsen::match_level(g, 5, false).map, m.map);
}

TEST(Coarsening, StopsAndStorageBudget) {
  struct Case {
    std::uint32_t n;
    CoarsenParams params;
    std::size_t levels;
    std::string stop;
  };
  const std::vector<Case> cases{
      {50, CoarsenParams{}, 1, "reached coarsest size"},
      {1000, CoarsenParams{64, 1, 0.2, 4.0}, 1, "maximum level count"},
      {1000, CoarsenParams{64, 3, 0.2, 4.0}, 3, "maximum level count"},
      {1000, CoarsenParams{}, 5, "reached coarsest size"},
  };
  // 50 nodes are already below the default coarsest size of 64, so the input stays the only level.
  // Steps and maps link neighbouring levels, hence one fewer than levels.
  for (const Case& c : cases) {
    const coarsen::Hierarchy h = coarsen::build_hierarchy(path(c.n), c.params, 9);
    EXPECT_EQ(h.levels.size(), c.levels) << c.n;
    EXPECT_EQ(h.stop, c.stop) << c.n;
    EXPECT_EQ(h.steps.size(), c.levels - 1);
    EXPECT_EQ(h.maps.size(), c.levels - 1);
  }
  // A star cannot shrink below its hub's cap: it stalls with the kept share in percent.
  const coarsen::Hierarchy s = coarsen::build_hierarchy(star(400), CoarsenParams{2, 40, 0.99, 4.0}, 3);
  // min_shrink 0.99 asks a level to lose nearly all its nodes, which the star cannot do. Only the
  // prefix is compared, as the percentage follows it.
  EXPECT_EQ(s.stop.rfind("stalled: level would shrink only to ", 0), 0u) << s.stop;
  // With storage factor 1 every intermediate level gives up its arcs.
  const coarsen::Hierarchy h = coarsen::build_hierarchy(path(2000), CoarsenParams{64, 40, 0.2, 1.0}, 9);
  ASSERT_GE(h.levels.size(), 4u);
  EXPECT_EQ(h.skip.front(), 0);
  EXPECT_EQ(h.skip.back(), 0);
  // The input graph and the coarsest level keep their arcs, so the loop leaves out both ends.
  // steps[j - 1] describes the step that made level j. Masses stay even where arcs are dropped, so
  // the node count is still known.
  for (std::size_t j = 1; j + 1 < h.levels.size(); ++j) {
    EXPECT_EQ(h.skip[j], 1) << j;
    EXPECT_FALSE(h.steps[j - 1].retained);
    EXPECT_EQ(h.levels[j].mass.size(), h.steps[j - 1].nodes);
  }
}

TEST(Multilevel, SkippedLevelsAndBudgets) {
  Schedule s;
  // The budget is level_work divided by the node count, held between min_iterations and
  // max_iterations. With the defaults 3e7, 20 and 250: 3e7 / 120000 = 250, 3e7 / 300000 = 100, and
  // 3e7 / 2000000 = 15 is raised to 20. Negative work also ends at the minimum.
  EXPECT_EQ(multilevel::level_budget(s, 120000), 250u);
  EXPECT_EQ(multilevel::level_budget(s, 300000), 100u);
  EXPECT_EQ(multilevel::level_budget(s, 2000000), 20u);
  s.level_work = -1.0;
  EXPECT_EQ(multilevel::level_budget(s, 10), 20u);

  Schedule skip;
  skip.skip_finest = 2;
  auto r = multilevel::run_quiet(path(2000), ForceParams{}, CoarsenParams{}, 1, skip, 2, nullptr);
  ASSERT_TRUE(r);
  ASSERT_GE(r->levels.size(), 3u);
  // Reports run from coarsest to finest, while refined_level counts from the finest as 0. Skipping
  // two levels therefore leaves the last two reports without a solve and makes level 2 the finest
  // one refined.
  EXPECT_EQ(r->refined_level, 2);
  EXPECT_FALSE(r->levels[r->levels.size() - 1].solve);
  EXPECT_FALSE(r->levels[r->levels.size() - 2].solve);
  EXPECT_TRUE(r->levels[r->levels.size() - 3].solve);
  EXPECT_TRUE(r->levels.back().to_json().find("solve")->is_null());

  // One level: a single report, solved from the random disc.
  auto one = multilevel::run_quiet(path(40), ForceParams{}, CoarsenParams{}, 1, Schedule{}, 2, nullptr);
  ASSERT_TRUE(one);
  ASSERT_EQ(one->levels.size(), 1u);
  EXPECT_EQ(one->refined_level, 0);

  // The flag is already set when the run starts, so it must end in a Cancelled error, not in a
  // partial layout.
  std::atomic<bool> cancel{true};
  auto c = multilevel::run_quiet(path(200), ForceParams{}, CoarsenParams{}, 1, Schedule{}, 2, &cancel);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().kind(), DatasetError::Kind::Cancelled);
}

TEST(LayoutSmall, SameInputSamePositions) {
  const LayoutGraph g = path(12);
  const auto a = multilevel::layout_small(g, ForceParams{}, 4, 200);
  // Exact equality, not closeness: a repeat must give identical positions, while 5 in place of 4
  // must change them.
  EXPECT_EQ(a, multilevel::layout_small(g, ForceParams{}, 4, 200));
  EXPECT_NE(a, multilevel::layout_small(g, ForceParams{}, 5, 200));
  EXPECT_EQ(multilevel::layout_small(path(1), ForceParams{}, 4, 200), (std::vector<Position>{Position{0, 0}}));
}

TEST(PackComponents, RingsAndRows) {
  using C = std::vector<std::array<float, 2>>;
  EXPECT_TRUE(pack::pack_components({}, 1.0f, 2.5f).empty());
  EXPECT_EQ(pack::pack_components(std::vector<float>{10.0f}, 1.0f, 2.5f), (C{{0, 0}}));
  // One small component: 4 gap + r + gap / 2 along x.
  EXPECT_EQ(pack::pack_components(std::vector<float>{1.0f}, 1.0f, 2.5f), (C{{5.5f, 0.0f}}));
  // Four small components of radius 0.5: rows of two, centred vertically.
  EXPECT_EQ(pack::pack_components(std::vector<float>{0.5f, 0.5f, 0.5f, 0.5f}, 1.0f, 2.5f),
            (C{{5, 1}, {7, 1}, {5, -1}, {7, -1}}));
  // A NaN radius stays at the origin; a large component goes on a ring around the first.
  const C c = pack::pack_components(std::vector<float>{10.0f, std::nanf(""), 3.0f}, 1.0f, 2.5f);
  EXPECT_EQ(c[1], (std::array<float, 2>{0, 0}));
  // Distance 10 + 3 + 1: both radii plus the gap. Only the length is checked, so the angle on the
  // ring is free.
  EXPECT_NEAR(std::hypot(c[2][0], c[2][1]), 14.0f, 1e-4);
}

}  // namespace
}  // namespace zorva::layout
