// The small per-element kernels the analyses use while iterating and building tables.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "zorva/testkit/graph_fixture.h"
#include "centrality/betweenness.h"
#include "centrality/hits.h"
#include "centrality/rank.h"
#include "community/infomap.h"
#include "zorva/base/determinism.h"
#include "embedding/cands.h"
#include "structure/densest.h"
#include "zorva/base/rng.h"

namespace zorva::analysis {
namespace {

// Calls small functions of the rank, hits, infomap, densest, cands and betweenness code directly
// and compares their results with figures worked out by hand. Sums are compared down to the bit
// pattern or the sign of zero where that matters, and most table rows as compact JSON text. The
// cases share no state, and those that need a graph build it in a temporary directory of their
// own.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

std::string rows_json(const std::vector<std::vector<json::Value>>& rows) { return json::to_compact(rows); }

TEST(Kernels, L1ChangeIsTheSameOnAnyNumberOfThreads) {
  std::vector<double> a(300'001), b(300'001);
  rng::Xoshiro256 g(9);
  for (std::size_t i = 0; i < a.size(); ++i) {
    a[i] = g.uniform() * std::pow(10.0, static_cast<double>(g.below(12)));
    b[i] = g.uniform();
  }
  EXPECT_EQ(rank::l1_change(a, a), 0.0);
  std::vector<std::uint64_t> bits;
  for (int t : {1, 2, 8}) {
    determinism::ThreadPool pool(t);
    bits.push_back(std::bit_cast<std::uint64_t>(pool.run([&] { return rank::l1_change(a, b); })));
  }
  EXPECT_EQ(bits[0], bits[1]);
  EXPECT_EQ(bits[0], bits[2]);
  // Only the common prefix counts: |1 - 0| + |2 - 4| = 3, and the unmatched third element adds
  // nothing.
  EXPECT_EQ(rank::l1_change(std::vector<double>{1, 2, 3}, std::vector<double>{0, 4}), 3.0);
}

TEST(Kernels, GroupSumsFollowTheGroups) {
  testkit::TempDir dir;
  // 0 -> 1, 2 -> 1, 1 -> 1 (loop), 3 -> 1; groups: 0, 1, 2 in group 5, 3 in none.
  auto ds = build_graph(dir / "g", testkit::plain(4, true, {{0, 1}, {2, 1}, {1, 1}, {3, 1}}));
  ASSERT_TRUE(ds);
  const view::GraphView v = view::whole(ds);
  const std::vector<std::uint32_t> group = {5, 5, 5, view::kNone};
  const std::vector<double> s = {1, 10, 100, 1000};
  EXPECT_EQ(hits::group_in_sum(1, v, group, s, std::nullopt), 111.0);  // the loop counts once
  EXPECT_EQ(hits::group_out_sum(1, v, group, s, std::nullopt), 10.0);
  const std::vector<double> w = {2, 3, 4, 5};
  // Weights go by edge position, so the loop takes 4, and the 5 of the edge from ungrouped node 3
  // stays out.
  EXPECT_EQ(hits::group_in_sum(1, v, group, s, std::span<const double>(w)), 1 * 2 + 100 * 3 + 10 * 4);
  // An empty sum is -0.0, which compares equal to 0.0, so only the sign bit tells them apart.
  const double none = hits::group_in_sum(3, v, group, s, std::nullopt);
  EXPECT_TRUE(none == 0.0 && std::signbit(none));
  view::BitSet scope(4);
  scope.set(0);
  const double outside = hits::group_out_sum(1, view::with_node_scope(v, scope, "s"), group, s, std::nullopt);
  EXPECT_TRUE(outside == 0.0 && std::signbit(outside));
}

TEST(Kernels, TableRows) {
  // Rows are module, size, flow. The three flows set the row count, so the fourth size, 9, is
  // ignored; non-finite flows print as null.
  EXPECT_EQ(rows_json(infomap::module_rows(50, std::vector<double>{0.5, kNaN, kInf}, std::vector<std::uint32_t>{0, 2, 0, 9})),
            "[[0,2,0.5],[1,0,null],[2,1,null]]");
  EXPECT_EQ(rows_json(infomap::module_rows(1, std::vector<double>{0.5, 0.25}, std::vector<std::uint32_t>{1})), "[[0,0,0.5]]");
  EXPECT_EQ(rows_json(densest::pass_rows(std::vector<double>{1.5, 2.0, kNaN})), "[[1,1.5],[2,2.0],[3,null]]");
  const std::vector<std::pair<std::uint32_t, std::uint64_t>> classes = {{1, 9}, {7, 4}, {0, 1}};
  const std::vector<std::string> dict = {"a", "b"};
  // The limit of 2 drops class 0; class 7 lies past the dictionary's end and is named by its
  // number.
  EXPECT_EQ(cands::class_names(classes, 2, dict), (std::vector<std::string>{"b", "#7"}));
  testkit::TempDir dir;
  auto ds = build_graph(dir / "g", testkit::plain(3, true, {{0, 1}}));
  ASSERT_TRUE(ds);
  const std::vector<std::pair<std::uint32_t, double>> top = {{2, 0.75}, {0, kInf}, {1, 0.1}};
  EXPECT_EQ(rows_json(betweenness::top_rows(top, 2, *ds)), R"([["2",0.75],["0",null]])");
}

}  // namespace
}  // namespace zorva::analysis
