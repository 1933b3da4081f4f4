// Reciprocity: distinct links only, per-node shares, the density correction, scopes and the
// refusal of undirected graphs.
#include <gtest/gtest.h>

#include <cmath>

#include "zorva/testkit/graph_fixture.h"
#include "zorva/base/determinism.h"
#include "zorva/analysis/run.h"
#include "structure/reciprocity.h"
#include "zorva/base/rng.h"

namespace zorva::analysis::reciprocity {
namespace {

using namespace testkit;  // NOLINT
using Pairs = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
// Stands for "no share" in the expected tables. NaN compares unequal to itself, so the checks test
// it with isnan and not with EXPECT_EQ.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Calls the analysis on a hand-built context, without prepare_run, so the refusal tested further
// down comes from the analysis itself. The parameter map stays empty.
DatasetResult<result::AnalysisResult> run_view(const view::GraphView& v) {
  auto job = progress::JobHandle::make("t");
  const registry::ParamMap params;
  const auto budget = registry::default_budget();
  return run(registry::RunContext{v, params, job, budget});
}

TEST(Reciprocity, SharesAndGlobalValues) {
  struct Case {
    const char* name;
    std::uint32_t n;
    Pairs edges;
    std::vector<double> share;
    std::vector<std::uint32_t> mutual;
    double links, r, density, rho;
  };
  // First case: 3 distinct links of which 2 are returned, so r = 2/3; density = 3 / (3 * 2) = 0.5;
  // rho = (2/3 - 0.5) / (1 - 0.5) = 1/3. Node 2 has an incoming link but no outgoing one, hence
  // NaN and not 0. In the second case four edges shrink to 2 links, density is 1 and the divisor 1
  // - density is 0; rho is then expected as 0.
  const std::vector<Case> cases{
      {"one returned pair", 3, {{0, 1}, {1, 0}, {1, 2}}, {1, 0.5, kNaN}, {1, 1, 0}, 3, 2.0 / 3, 0.5, 1.0 / 3},
      {"loops and parallels", 2, {{0, 1}, {0, 1}, {1, 0}, {0, 0}}, {1, 1}, {1, 1}, 2, 1, 1, 0},
      {"complete", 3, {{0, 1}, {1, 0}, {0, 2}, {2, 0}, {1, 2}, {2, 1}}, {1, 1, 1}, {2, 2, 2}, 6, 1, 1, 0},
      {"no links", 2, {{1, 1}}, {kNaN, kNaN}, {0, 0}, 0, 0, 0, 0},
      {"one node", 1, {}, {kNaN}, {0}, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto ds = build_graph(dir / "g.zorva", plain(c.n, true, c.edges));
    ASSERT_TRUE(ds);
    auto r = run_view(view::whole(ds));
    ASSERT_TRUE(r) << r.error().text();
    const auto& share = std::get<std::vector<double>>(r->data[0]);
    ASSERT_EQ(share.size(), c.share.size());
    for (std::size_t i = 0; i < share.size(); ++i) {
      if (std::isnan(c.share[i])) {
        EXPECT_TRUE(std::isnan(share[i])) << i;
      } else {
        EXPECT_EQ(share[i], c.share[i]) << i;
      }
    }
    EXPECT_EQ(std::get<std::vector<std::uint32_t>>(r->data[1]), c.mutual);
    EXPECT_EQ(r->meta.stats.at("links").value, c.links);
    EXPECT_DOUBLE_EQ(r->meta.stats.at("r").value, c.r);
    EXPECT_DOUBLE_EQ(r->meta.stats.at("density").value, c.density);
    EXPECT_DOUBLE_EQ(r->meta.stats.at("rho").value, c.rho);
  }
}

TEST(Reciprocity, ScopeShrinksTheNodeCountAndUndirectedIsRefused) {
  TempDir dir;
  auto ds = build_graph(dir / "g.zorva", plain(4, true, {{0, 1}, {1, 0}, {1, 2}, {2, 1}, {2, 3}}));
  ASSERT_TRUE(ds);
  // Leaving out node 2 removes three of the five edges. The pair 0 and 1 stays, and node 3 stays
  // without links. The columns keep four entries, indexed by the graph's own node numbers, so node
  // 2 reads as 0 mutual links and a NaN share.
  view::BitSet mask(4);
  for (std::uint32_t v : {0u, 1u, 3u}) mask.set(v);
  auto r = run_view(view::with_node_scope(view::whole(ds), mask, "t"));
  ASSERT_TRUE(r);
  EXPECT_EQ(std::get<std::vector<std::uint32_t>>(r->data[1]), (std::vector<std::uint32_t>{1, 1, 0, 0}));
  EXPECT_TRUE(std::isnan(std::get<std::vector<double>>(r->data[0])[2]));
  EXPECT_EQ(r->meta.stats.at("links").value, 2);
  EXPECT_DOUBLE_EQ(r->meta.stats.at("density").value, 2.0 / 6);  // N = 3, not 4

  auto und = build_graph(dir / "u.zorva", plain(2, false, {{0, 1}}));
  ASSERT_TRUE(und);
  auto refused = run_view(view::whole(und));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "unsupported: reciprocity needs a directed graph");
}

TEST(Reciprocity, SameAtAnyThreadCount) {
  TempDir dir;
  TestGraph g;
  g.n = 50000;
  std::uint64_t x = 99;
  // Sources come from the first 2000 nodes and targets from all 50000, so the links are unevenly
  // spread. Every third draw also adds the reverse edge, which gives returned links to count. The
  // fixed start value makes the graph the same on each run.
  for (std::uint32_t i = 0; i < 200000; ++i) {
    x = rng::splitmix_finalise(x + i);
    const auto a = static_cast<std::uint32_t>(x % 2000), b = static_cast<std::uint32_t>((x >> 32) % g.n);
    g.edges.push_back({a, b});
    if (i % 3 == 0) g.edges.push_back({b, a});
  }
  auto ds = build_graph(dir / "g.zorva", g);
  ASSERT_TRUE(ds);
  std::optional<result::AnalysisResult> first;
  for (int t : {1, 2, 8}) {
    determinism::ThreadPool pool(t);
    auto r = pool.run([&] { return run_view(view::whole(ds)); });
    ASSERT_TRUE(r);
    if (!first) {
      first = std::move(*r);
      continue;
    }
    // Column 0 is left out here: nodes without outgoing links hold NaN there, and a plain vector
    // comparison would fail even for identical runs.
    EXPECT_EQ(std::get<std::vector<std::uint32_t>>(r->data[1]), std::get<std::vector<std::uint32_t>>(first->data[1]));
    EXPECT_EQ(r->meta.stats, first->meta.stats) << t;
  }
}

}  // namespace
}  // namespace zorva::analysis::reciprocity
