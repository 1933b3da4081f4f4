// Layout stages that read per-node values from a stored analysis result as well as from a
// node property: the order of the leaves around their hub, and category regions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <optional>

#include "zorva/testkit/graph_fixture.h"
#include "zorva/analysis/community/groups.h"
#include "zorva/analysis/progress.h"
#include "zorva/analysis/run.h"
#include "zorva/layout/driver/driver.h"

namespace zorva::layout {
namespace {

using testkit::TempDir;
using testkit::TestGraph;
using testkit::TestNodeProp;
using meta::AlgorithmId;

float dist(const slot::Position& a, const slot::Position& b) { return std::hypot(a[0] - b[0], a[1] - b[1]); }

void store_analysis(const store::dataset::DatasetHandle& ds, const char* name) {
  auto job = analysis::progress::JobHandle::make("t");
  auto res = analysis::registry::prepare_run(ds, analysis::registry::RunRequest::make(name), job,
                                             analysis::registry::default_budget());
  ASSERT_TRUE(res) << res.error().text();
  auto written = analysis::result::write(*ds, *res);
  ASSERT_TRUE(written) << written.error().text();
}

TestNodeProp numeric_prop(const char* name, const std::vector<std::optional<double>>& values) {
  TestNodeProp p{name, store::schema::PropType::of(store::schema::PropType::Kind::F64), {}};
  for (const auto& v : values) p.cells.push_back(v ? store::props::PropValue::f64(*v) : store::props::PropValue::null());
  return p;
}

TEST(LeafOrder, LeavesRunFromTheLowestValueOutwards) {
  // A star: hub 0 and leaves 1..6 on weighted edges. The hub alone is the core, so leaf
  // number i of the order sits at radius sqrt(i + 1.5) * leaf_spacing around it.
  TestGraph g;
  g.n = 7;
  g.directed = false;
  g.weights = true;
  const double weight[] = {0, 5, 2, 9, 2, 7, 1};
  for (std::uint32_t i = 1; i < 7; ++i) g.edges.push_back({0, i, std::nullopt, weight[i]});
  // Ties (2.0 twice) keep node order; nodes without a value come last, in node order.
  g.node_props.push_back(numeric_prop("rank", {std::nullopt, 2.0, std::nullopt, -1.0, 2.0, std::nullopt, 0.5}));
  TempDir tmp;
  auto ds = testkit::build_graph(tmp / "star.zorva", g);
  ASSERT_TRUE(ds);
  store_analysis(ds, "degree");

  struct Case {
    std::optional<std::string> order;
    std::vector<std::uint32_t> leaves;  // from the centre outwards
  };
  const std::vector<Case> cases{
      {std::nullopt, {1, 2, 3, 4, 5, 6}},
      {"rank", {3, 6, 1, 4, 2, 5}},
      {"analysis:degree/strength", {6, 2, 4, 1, 5, 3}},  // by edge weight
      {"analysis:degree", {1, 2, 3, 4, 5, 6}},           // the first column: all degree 1
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.order.value_or("none"));
    LayoutParams p = LayoutParams::for_algorithm(AlgorithmId::Multilevel);
    p.fringe.strip_leaves = true;
    p.fringe.leaf_order = c.order;
    auto r = run(*ds, p, LayoutRunContext{});
    ASSERT_TRUE(r) << r.error().text();
    for (std::size_t i = 0; i < c.leaves.size(); ++i) {
      const float radius = std::sqrt(static_cast<float>(i) + 1.5f) * p.fringe.leaf_spacing;
      EXPECT_NEAR(dist(r->positions[c.leaves[i]], r->positions[0]), radius, 1e-5f) << "leaf " << c.leaves[i];
    }
  }

  struct Refusal {
    std::string order, error;
  };
  const std::vector<Refusal> refusals{
      {"missing", "validation error: no node property `missing`"},
      {"Rank", "validation error: no node property `Rank`"},  // names are case-sensitive
  };
  for (const Refusal& c : refusals) {
    LayoutParams p = LayoutParams::for_algorithm(AlgorithmId::Multilevel);
    p.fringe.strip_leaves = true;
    p.fringe.leaf_order = c.order;
    auto r = run(*ds, p, LayoutRunContext{});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), c.error);
  }
  // A result or column that is not stored (the store's own errors pass through).
  for (const char* order : {"analysis:nope", "analysis:degree/nope"}) {
    LayoutParams p = LayoutParams::for_algorithm(AlgorithmId::Multilevel);
    p.fringe.strip_leaves = true;
    p.fringe.leaf_order = order;
    EXPECT_FALSE(run(*ds, p, LayoutRunContext{})) << order;
  }
}

TEST(CategoryRegions, StoredPartitionActsAsTheSameCategories) {
  // Three components of 4, 3 and 2 nodes; weak components number them by decreasing size,
  // and the categorical property "label" names the same groups.
  TestGraph g = testkit::plain(9, false, {{0, 1}, {1, 2}, {2, 3}, {4, 5}, {5, 6}, {7, 8}});
  g.node_props.push_back(testkit::label_prop({"a", "a", "a", "a", "b", "b", "b", "c", "c"}));
  TempDir tmp;
  auto ds = testkit::build_graph(tmp / "parts.zorva", g);
  ASSERT_TRUE(ds);
  store_analysis(ds, "wcc");
  store_analysis(ds, "degree");

  std::vector<Position> start;
  for (int i = 0; i < 9; ++i) start.push_back(Position{static_cast<float>(i % 4), static_cast<float>(i / 4 * 2 + i % 3)});
  std::vector<Position> by_label = start;
  const auto roomy = budget::MemoryBudget::make(1ull << 30);
  auto placed = category_regions(*ds, by_label, CategoryAnchor{"prop:label", 0.8f}, roomy);
  ASSERT_TRUE(placed) << placed.error().text();
  EXPECT_EQ(*placed, 3u);
  EXPECT_NE(by_label, start);
  for (const char* ref : {"analysis:wcc/component", "analysis:wcc", "wcc/component", "wcc"}) {
    std::vector<Position> moved = start;
    auto r = category_regions(*ds, moved, CategoryAnchor{ref, 0.8f}, roomy);
    ASSERT_TRUE(r) << ref << ": " << r.error().text();
    EXPECT_EQ(*r, 3u) << ref;
    EXPECT_EQ(moved, by_label) << ref;
  }

  // A stored column that is not a partition, or none at all: refused, nothing moved.
  for (const char* ref : {"analysis:degree/degree", "analysis:wcc/nope", "analysis:nope"}) {
    std::vector<Position> p = start;
    auto r = category_regions(*ds, p, CategoryAnchor{ref, 0.8f}, roomy);
    EXPECT_FALSE(r) << ref;
    EXPECT_EQ(p, start) << ref;
  }

  // A budget that cannot hold the grouping, or its sums: refused, nothing moved or kept.
  const struct {
    std::uint64_t room;
    const char* refused;
  } tight_cases[] = {{0, "the category regions' grouping"},
                     {analysis::groups::resolve_bytes(*ds, "prop:label"), "the category regions' sums"}};
  for (const auto& c : tight_cases) {
    auto tight = budget::MemoryBudget::make(c.room);
    std::vector<Position> p = start;
    auto r = category_regions(*ds, p, CategoryAnchor{"prop:label", 0.8f}, tight);
    ASSERT_FALSE(r) << c.room;
    EXPECT_NE(r.error().text().find(c.refused), std::string::npos) << r.error().text();
    EXPECT_EQ(p, start) << c.room;
    EXPECT_EQ(tight->reserved(), 0u) << c.room;
  }

  // Through the whole run: the request's category anchor reads the stored partition.
  LayoutParams p = LayoutParams::for_algorithm(AlgorithmId::Multilevel);
  p.category_anchor = CategoryAnchor{"analysis:wcc/component", 1.0f};
  auto r = run(*ds, p, LayoutRunContext{});
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->meta.giant.find("category_regions")->as_u64(), 3u);
}

}  // namespace
}  // namespace zorva::layout
