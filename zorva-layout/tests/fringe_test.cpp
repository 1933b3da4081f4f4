/*
 * Checks how groups with mixed anchor labels are dropped, how leaves are ordered by key, and how
 * much heap a plan holds. The first two use small hand-made vectors and compare whole results. The
 * last writes an analysis result into a temporary dataset, strips the graph with that column as
 * the leaf order, and measures the heap around the call.
 */
#include "zorva/layout/driver/fringe.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "zorva/analysis/result.h"
#include "zorva/store/dataset.h"
#include "zorva/testkit/graph_fixture.h"
#include "zorva/testkit/heap_peak.h"
#include "zorva/testkit/temp_dir.h"

namespace zorva::layout {
namespace {

TEST(FringeDropSplitGroups, KeepsGroupsWithOneAnchorLabelInOrder) {
  // Labels of nodes 0..7.
  const std::vector<std::uint32_t> labels{0, 0, 1, 1, 2, 0, 1, 2};
  std::vector<fringe::FringeGroup> groups{
      {{5}, {0, 1}},     // kept: both anchors in 0
      {{6, 7}, {0, 2}},  // split: 0 and 1
      {{3, 4}, {2}},     // kept, although its members span labels
      {{1}, {4, 7, 3}},  // split: 2, 2, 1
      {{0}, {6, 2}},     // kept
  };
  // One byte a node: the call sets it to 1 for members of the groups it drops, here {6, 7} and
  // {1}, and leaves the members of kept groups at 0.
  std::vector<std::uint8_t> mask(8, 0);
  fringe::drop_split_groups(groups, labels, mask);
  ASSERT_EQ(groups.size(), 3u);
  EXPECT_EQ(groups[0].members, (std::vector<std::uint32_t>{5}));
  EXPECT_EQ(groups[1].members, (std::vector<std::uint32_t>{3, 4}));
  EXPECT_EQ(groups[2].members, (std::vector<std::uint32_t>{0}));
  EXPECT_EQ(mask, (std::vector<std::uint8_t>{0, 1, 0, 0, 0, 0, 1, 1}));
  // A second pass removes nothing.
  fringe::drop_split_groups(groups, labels, mask);
  EXPECT_EQ(groups.size(), 3u);
}

TEST(FringeLeafOrder, KeysAscendingNanLastTiesByIndex) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    std::vector<double> keys;
    std::vector<std::uint32_t> leaves, expected;
  };
  // NaN of either sign goes behind infinity, and equal keys fall back to the node index, so the
  // input order has no influence: {2, 1, 0} with equal keys becomes {0, 1, 2}.
  const std::vector<Case> cases{
      {{2.0, nan, 1.0, 2.0}, {0, 1, 2, 3}, {2, 0, 3, 1}},
      {{nan, nan, nan}, {2, 0, 1}, {0, 1, 2}},
      {{0.0, -0.0, -1.0}, {0, 1, 2}, {2, 1, 0}},  // -0 before +0
      {{5.0, 5.0, 5.0}, {2, 1, 0}, {0, 1, 2}},
      {{std::numeric_limits<double>::infinity(), -nan, 3.0}, {0, 1, 2}, {2, 0, 1}},
  };
  for (const Case& c : cases) {
    auto leaves = c.leaves;
    fringe::sort_leaves(leaves, c.keys);
    EXPECT_EQ(leaves, c.expected);
  }
  const std::vector<double> keys{1.0, nan};
  // Sorting needs a strict weak ordering. Plain < would make NaN equivalent to every number, so
  // NaN must come after numbers and never before itself.
  const fringe::LeafOrder before{keys};
  EXPECT_TRUE(before(0, 1));
  EXPECT_FALSE(before(1, 0));
  EXPECT_FALSE(before(1, 1));
}

// Leaves ordered by a stored column read it in place: the plan's own arrays (a byte, an
// anchor and a value a node) are all it holds, never the column copied out besides them.
TEST(FringeLeafOrder, AStoredColumnIsReadInPlace) {
  if (!testkit::HeapPeak::available()) GTEST_SKIP() << "needs the address sanitizer's allocation hooks";
  namespace result = analysis::result;
  constexpr std::uint32_t n = 50000;
  testkit::TempDir dir;
  auto ds = testkit::build_graph(dir / "g.zorva", testkit::plain(n, false, {{0, 1}}));
  ASSERT_TRUE(ds);
  std::vector<double> score(n);
  // Falling, distinct values make a shifted or reordered read show up in the comparison.
  for (std::uint32_t i = 0; i < n; ++i) score[i] = n - i;
  auto r = result::AnalysisResult::make("s", "alg", "any");
  r.meta.name = "s";
  r.meta.dataset_id = ds->manifest.dataset_id;
  r.add_column("score", result::EntityKind::Node, result::Numeric{}, "", score);
  ASSERT_TRUE(result::write(*ds, r));
  FringeParams params;
  params.leaf_order = "analysis:s/score";
  std::uint64_t held = 0;
  {
    const testkit::HeapPeak peak;
    auto plan = fringe::strip(*ds, params);
    ASSERT_TRUE(plan) << plan.error().text();
    held = peak.bytes();
    EXPECT_EQ(plan->leaf_values, score);
  }
  const std::uint64_t plan_bytes = n * (sizeof(std::uint8_t) + sizeof(std::uint32_t) + sizeof(double));
  // The plan's 13 bytes a node make 650000, and one spare byte a node raises the limit to 700000.
  // A copied column would add 400000 and exceed it.
  EXPECT_LT(held, plan_bytes + n);
}

}  // namespace
}  // namespace zorva::layout
