// Condensation depth and height: longest (not shortest) chains, merged parallel links,
// masks, the stored result, the refusal of undirected graphs and the cancel check between
// the two layering passes.
#include <gtest/gtest.h>

#include "zorva/core/progress.h"
#include "zorva/testkit/graph_fixture.h"
#include "structure/condensation_passes.h"
#include "zorva/base/determinism.h"
#include "zorva/analysis/run.h"
#include "zorva/analysis/structure/components.h"
#include "structure/condensation.h"
#include "zorva/base/rng.h"

namespace zorva::analysis::condensation {
namespace {

using namespace testkit;  // NOLINT
using Pairs = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

// Runs the analysis over a whole dataset through the registry. Tests that need a masked view call
// run directly, because this path takes a dataset handle and has no place for a view.
DatasetResult<result::AnalysisResult> run_on(const store::dataset::DatasetHandle& ds) {
  auto job = progress::JobHandle::make("t");
  auto req = registry::RunRequest::make("condensation");
  return registry::prepare_run(ds, req, job, registry::default_budget());
}

TEST(Condensation, DepthsHeightsAndCounts) {
  struct Case {
    const char* name;
    std::uint32_t n;
    Pairs edges;
    // Indexed by node, not by component: members of one cycle repeat the same value. Signed,
    // because nodes outside the scope read -1.
    std::vector<std::int64_t> depth, height;
    double components, levels;
  };
  // In the diamond, 0->3 alone would put node 3 at depth 1, but the chain through 1 or 2 makes it
  // 2. Levels are the greatest depth plus one, 3 here, and 0 for the empty graph. In "parallel
  // links" {0, 1} counts as one component, so four nodes give three components, and both its
  // members have height 2.
  const std::vector<Case> cases{
      {"path", 3, {{0, 1}, {1, 2}}, {0, 1, 2}, {2, 1, 0}, 3, 3},
      {"one cycle", 3, {{0, 1}, {1, 2}, {2, 0}}, {0, 0, 0}, {0, 0, 0}, 1, 1},
      {"diamond with shortcut", 4, {{0, 1}, {0, 2}, {1, 3}, {2, 3}, {0, 3}}, {0, 1, 1, 2}, {2, 1, 1, 0}, 4, 3},
      // Cycle {0,1} feeds node 2 through three parallel edges and node 3 after it.
      {"parallel links", 4, {{0, 1}, {1, 0}, {1, 2}, {1, 2}, {0, 2}, {2, 3}}, {0, 0, 1, 2}, {2, 2, 1, 0}, 3, 3},
      {"empty", 0, {}, {}, {}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto ds = build_graph(dir / "g.zorva", plain(c.n, true, c.edges));
    ASSERT_TRUE(ds);
    auto r = run_on(ds);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->meta.algorithm, "scc condensation + Kahn longest-path layering");
    // Depth is the first column and height the second; with the wrong type in either, std::get
    // throws.
    EXPECT_EQ(std::get<std::vector<std::int64_t>>(r->data[0]), c.depth);
    EXPECT_EQ(std::get<std::vector<std::int64_t>>(r->data[1]), c.height);
    EXPECT_EQ(r->meta.stats.at("components").value, c.components);
    EXPECT_EQ(r->meta.stats.at("levels").value, c.levels);
  }
}

TEST(Condensation, NodesOutsideTheScopeAreMinusOne) {
  TempDir dir;
  auto ds = build_graph(dir / "g.zorva", plain(4, true, {{0, 1}, {1, 2}, {2, 3}}));
  ASSERT_TRUE(ds);
  // Node 1 is left out, which cuts the path 0->1->2->3 in two.
  view::BitSet mask(4);
  for (std::uint32_t v : {0u, 2u, 3u}) mask.set(v);
  const auto v = view::with_node_scope(view::whole(ds), mask, "t");
  auto job = progress::JobHandle::make("t");
  const registry::ParamMap params;
  const auto budget = registry::default_budget();
  auto r = run(registry::RunContext{v, params, job, budget});
  ASSERT_TRUE(r);
  // Node 2 has lost its only incoming link, so it is a source at depth 0 and node 3 drops from
  // depth 3 to 1. Node 0 stands alone and reads 0 in both columns.
  EXPECT_EQ(std::get<std::vector<std::int64_t>>(r->data[0]), (std::vector<std::int64_t>{0, -1, 0, 1}));
  EXPECT_EQ(std::get<std::vector<std::int64_t>>(r->data[1]), (std::vector<std::int64_t>{0, -1, 1, 0}));
}

TEST(Condensation, SameAtAnyThreadCountAndRefusesUndirected) {
  TempDir dir;
  // A layered random DAG with back edges inside layers, so there are cycles and long chains.
  TestGraph g;
  g.n = 20000;
  std::uint64_t x = 12345;
  for (std::uint32_t i = 0; i < 60000; ++i) {
    // Each draw is mixed from the one before and the step number, starting from a fixed value, so
    // the graph is the same on each run.
    x = rng::splitmix_finalise(x + i);
    const auto a = static_cast<std::uint32_t>(x % g.n), b = static_cast<std::uint32_t>((x >> 32) % g.n);
    // Links go from the smaller index to the larger, so apart from loops these edges alone could
    // not close a cycle.
    g.edges.push_back({std::min(a, b), std::max(a, b)});
    // One draw in seven, 8572 of the 60000, also adds the reverse link. When a and b differ, that
    // puts the two in one strong component, so the condensation has real merging to do.
    if (i % 7 == 0) g.edges.push_back({std::max(a, b), std::min(a, b)});
  }
  auto ds = build_graph(dir / "g.zorva", g);
  ASSERT_TRUE(ds);
  std::optional<result::AnalysisResult> first;
  for (int t : {1, 2, 8}) {
    determinism::ThreadPool pool(t);
    auto r = pool.run([&] { return run_on(ds); });
    ASSERT_TRUE(r);
    if (!first) {
      // The first run, on one thread, becomes the reference and is not compared with itself.
      first = std::move(*r);
      continue;
    }
    // Compares the stored columns whole, depth and height together.
    EXPECT_EQ(r->data, first->data) << t;
  }

  auto und = build_graph(dir / "u.zorva", plain(2, false, {{0, 1}}));
  ASSERT_TRUE(und);
  auto job = progress::JobHandle::make("t");
  const view::GraphView w = view::whole(und);
  const registry::ParamMap params;
  const auto budget = registry::default_budget();
  // Called directly, so the refusal is shown to come from the analysis itself and not from the
  // registry's preparation.
  auto refused = run(registry::RunContext{w, params, job, budget});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), DatasetError::unsupported("condensation depth needs a directed graph").text());
}

// The flag is read between the passes: set at the boundary, the second pass never starts;
// left clear, both passes run.
TEST(Condensation, CancelIsReadBetweenTheLayeringPasses) {
  TempDir dir;
  auto ds = build_graph(dir / "g.zorva", plain(3, true, {{0, 1}, {1, 2}}));
  ASSERT_TRUE(ds);
  const auto v = view::whole(ds);
  // On the path each node is a component of its own. The numbering is given ready-made, so only
  // the two passes are exercised, and the 3 passed below is the component count.
  const std::vector<std::uint32_t> component = {0, 1, 2};
  for (bool cancel : {false, true}) {
    SCOPED_TRACE(cancel);
    auto job = progress::JobHandle::make("t");
    std::string stage_at_boundary;
    // The callback runs once the first pass is over and before the second is announced, which lets
    // the test set the flag at that exact point without a second thread.
    auto r = depth_and_height(v, component, 3, job, [&] {
      stage_at_boundary = job.state->snapshot().stage;
      if (cancel) job.cancel->store(true);
    });
    // This also shows that the callback ran, as the string would otherwise still be empty.
    EXPECT_EQ(stage_at_boundary, "levels from sources");
    if (cancel) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().text(), DatasetError::cancelled().text());
      // The stage has not moved on, which shows that the second pass was not entered.
      EXPECT_EQ(job.state->snapshot().stage, "levels from sources");
    } else {
      ASSERT_TRUE(r);
      // These are still unsigned values per component; the signed columns per node belong to the
      // stored result.
      EXPECT_EQ(r->depth, (std::vector<std::uint32_t>{0, 1, 2}));
      EXPECT_EQ(r->height, (std::vector<std::uint32_t>{2, 1, 0}));
      EXPECT_EQ(job.state->snapshot().stage, "levels to sinks");
    }
  }
}

}  // namespace
}  // namespace zorva::analysis::condensation
