// `betweenness`: the random shortest-path sampler (uniform over the shortest paths, parallel
// edges counted), the vertex-diameter bound, the sample cap and stop rule, the (ε, δ)
// guarantee against exact Brandes counts over 20 seeds, and thread-count independence.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>

#include "exact_betweenness.h"
#include "zorva/store/dataset.h"
#include "zorva/testkit/graph_fixture.h"
#include "centrality/betweenness.h"
#include "zorva/base/determinism.h"
#include "zorva/analysis/params.h"
#include "zorva/analysis/run.h"
#include "zorva/base/rng.h"

namespace zorva::analysis::betweenness {
namespace {

using namespace testkit;  // NOLINT
using Given = std::vector<std::pair<std::string, std::string>>;

// Names in given override the defaults; the rest are filled in by check_params. Errors are
// returned, not asserted, so that the cancellation test can read them.
DatasetResult<result::AnalysisResult> run_with(const view::GraphView& v, const Given& given,
                                               const progress::JobHandle& job) {
  const auto* a = registry::find_analysis("betweenness");
  auto params = registry::check_params(*a, given);
  EXPECT_TRUE(params) << params.error().text();
  return a->run(registry::RunContext{v, *params, job, registry::default_budget()});
}

// After a failure the empty result makes the at() calls in stat and scores throw instead of
// reading past the end.
result::AnalysisResult run_ok(const view::GraphView& v, const Given& given = {}) {
  auto job = progress::JobHandle::make("b");
  auto r = run_with(v, given, job);
  EXPECT_TRUE(r) << r.error().text();
  return r ? *r : result::AnalysisResult{};
}

double stat(const result::AnalysisResult& r, const char* name) { return r.meta.stats.at(name).value; }
// The reference points into r, so the result must outlive its use.
const std::vector<double>& scores(const result::AnalysisResult& r) { return std::get<std::vector<double>>(r.data.at(0)); }

// Starts from a full mask and clears the listed nodes; the ids must be below the node count, and
// repeats do no harm.
view::GraphView without(const store::dataset::DatasetHandle& ds, std::vector<std::uint32_t> out) {
  view::BitSet mask = view::BitSet::full(ds->node_count());
  for (auto v : out) mask.reset(v);
  return view::with_node_scope(view::whole(ds), mask, "some");
}

// How often each node is inside the path drawn between s and t, over `draws` generators.
std::map<std::uint32_t, double> inner_shares(const view::GraphView& v, std::uint32_t s, std::uint32_t t, int draws) {
  const PathGraph g = path_graph(v);
  // One scratch serves all draws, so each sample depends on the one before having cleaned up.
  PathScratch scratch(v.node_count());
  std::map<std::uint32_t, double> share;
  for (int i = 0; i < draws; ++i) {
    // Seeds run from 0 to draws - 1, so the shares are the same on every run and the tolerances
    // cannot fail by chance.
    rng::Xoshiro256 gen(static_cast<std::uint64_t>(i));
    auto path = sample_path(g, s, t, gen, scratch);
    EXPECT_TRUE(path);
    if (!path) continue;
    // A node that lies on no drawn path gets no entry, so look it up with count before at.
    for (auto x : *path) share[x] += 1.0 / draws;
  }
  return share;
}

TEST(SamplePath, AdjacentUnreachableAndReversedPairs) {
  TempDir dir;
  auto d = build_graph(dir / "d", plain(3, true, {{0, 1}, {2, 0}}));
  ASSERT_TRUE(d);
  const PathGraph g = path_graph(view::whole(d));
  PathScratch scratch(3);
  rng::Xoshiro256 gen(1);
  auto adjacent = sample_path(g, 0, 1, gen, scratch);
  ASSERT_TRUE(adjacent);
  // Paths leave out their endpoints: adjacent nodes give a path that exists but is empty, unlike
  // an unreachable pair, which gives none.
  EXPECT_TRUE(adjacent->empty());
  EXPECT_FALSE(sample_path(g, 1, 0, gen, scratch));  // only 0 → 1
  EXPECT_FALSE(sample_path(g, 0, 2, gen, scratch));  // only 2 → 0
  auto two = sample_path(g, 2, 1, gen, scratch);
  ASSERT_TRUE(two);
  // Also covers the two searches that found nothing; an entry left marked would leak into the next
  // sample.
  EXPECT_EQ(*two, (std::vector<std::uint32_t>{0}));
  // The scratch is clean after every sample.
  for (const auto& e : scratch.entry) EXPECT_EQ(e.side, PathScratch::Side::None);
}

TEST(SamplePath, UniformOverShortestPathsWithParallelEdgesCounted) {
  TempDir dir;
  // Diamond 0 → {1, 2} → 3: each middle node half the time.
  auto diamond = build_graph(dir / "diamond", plain(4, true, {{0, 1}, {0, 2}, {1, 3}, {2, 3}}));
  const auto d = inner_shares(view::whole(diamond), 0, 3, 4000);
  // With 4000 draws the standard deviation of a share is about 0.008, so 0.03 leaves nearly four
  // of them.
  EXPECT_NEAR(d.at(1), 0.5, 0.03);
  EXPECT_NEAR(d.at(2), 0.5, 0.03);
  // Each path crosses exactly one middle node, so the shares add up to 1 apart from rounding.
  EXPECT_NEAR(d.at(1) + d.at(2), 1.0, 1e-9);
  // Two parallel edges 0 → 1: two of the three shortest paths pass through 1.
  auto parallel = build_graph(dir / "parallel", plain(4, true, {{0, 1}, {0, 1}, {1, 3}, {0, 2}, {2, 3}}));
  // Choosing evenly between the nodes 1 and 2 would give 1/2 here; 2/3 appears only if each
  // parallel edge counts as a path of its own.
  EXPECT_NEAR(inner_shares(view::whole(parallel), 0, 3, 6000).at(1), 2 / 3.0, 0.03);
  // 4 × 4 grid, corner to corner: node (i, j) lies on C(i+j, i) · C(6−i−j, 3−i) of the 20 paths.
  TestGraph grid;
  grid.n = 16;
  grid.directed = false;
  for (std::uint32_t i = 0; i < 4; ++i)
    for (std::uint32_t j = 0; j < 4; ++j) {
      // Vertical edges are written downwards and horizontal ones from right to left; the graph is
      // undirected, so this must not affect the paths.
      if (i + 1 < 4) grid.edges.push_back({4 * i + j, 4 * (i + 1) + j});
      if (j + 1 < 4) grid.edges.push_back({4 * i + j + 1, 4 * i + j});
    }
  auto gds = build_graph(dir / "grid", grid);
  const auto got = inner_shares(view::whole(gds), 0, 15, 8000);
  auto binom = [](int a, int b) {
    double r = 1;
    // Each step's product divides evenly: binom(4, 2) goes 1 * 3 / 1 = 3, then 3 * 4 / 2 = 6.
    for (int k = 1; k <= b; ++k) r = r * (a - b + k) / k;
    return r;
  };
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      const std::uint32_t v = static_cast<std::uint32_t>(4 * i + j);
      // The two corners are the ends of the path and so never inside it.
      if (v == 0 || v == 15) continue;
      // Node (1, 1) has 2 ways in and 6 ways out, so its share is 12 / 20 = 0.6.
      const double want = binom(i + j, i) * binom(6 - i - j, 3 - i) / 20.0;
      EXPECT_NEAR(got.count(v) ? got.at(v) : 0.0, want, 0.025) << i << "," << j;
    }
}

TEST(Kernels, PredecessorsEndpointsAndPositiveScores) {
  std::vector<std::uint32_t> path = {5, 1, 2, 5, 9};
  // Every occurrence of an endpoint goes, including the 5 in the middle.
  drop_endpoints(path, 5, 9);
  EXPECT_EQ(path, (std::vector<std::uint32_t>{1, 2}));
  const std::vector<double> s = {0.5, 0.0, -1.0, std::nan(""), 0.7};
  // Only scores above zero stay, paired with their original index; NaN fails the comparison and is
  // dropped too.
  EXPECT_EQ(positive_scores(s), (std::vector<std::pair<std::uint32_t, double>>{{0, 0.5}, {4, 0.7}}));
  PathScratch scratch(4);
  using Side = PathScratch::Side;
  scratch.entry = {{1, 0, Side::Forward}, {2, 1, Side::Forward}, {3, 1, Side::Forward}, {1, 0, Side::Backward}};
  const std::vector<std::uint32_t> nbrs = {3, 1, 0, 2, 0};
  // Node 1 is one step from the start, so its predecessors are forward nodes at step 0. Node 0 is
  // listed twice in nbrs and comes back twice, as parallel edges must; node 3 is at step 0 but on
  // the backward side, and node 2 is at step 1 itself.
  EXPECT_EQ(predecessors(1, nbrs, SideMap{&scratch, Side::Forward}),
            (std::vector<std::pair<std::uint32_t, double>>{{0, 1.0}, {0, 1.0}}));
  EXPECT_TRUE(predecessors(0, nbrs, SideMap{&scratch, Side::Forward}).empty());
}

TEST(Kadabra, SmallViewsCapsAndStopRules) {
  TempDir dir;
  auto one = build_graph(dir / "one", plain(3, false, {{0, 1}}));
  // One view keeps a single node and the other none. Neither has a pair to sample, so nothing is
  // drawn and the bound counts as met.
  for (const auto& v : {without(one, {1, 2}), without(one, {0, 1, 2})}) {
    const auto r = run_ok(v);
    EXPECT_EQ(scores(r), (std::vector<double>{0, 0, 0}));
    EXPECT_EQ(stat(r, "samples"), 0);
    EXPECT_EQ(stat(r, "omega"), 0);
    EXPECT_EQ(stat(r, "vertex_diameter_bound"), 0);
    EXPECT_EQ(stat(r, "bound_met"), 1);
    EXPECT_TRUE(r.tables.at(0).rows.empty());
  }
  // The expected omega for a diameter bound of 3 with epsilon 0.005 and delta 0.1: 0.5 / 0.000025
  // = 20,000 times 1 + ln(2 / 0.1), about 79,915.
  const double base = (1 + std::log(20.0)) * 0.5 / (0.005 * 0.005);
  auto star = build_graph(dir / "star", plain(5, false, {{0, 1}, {0, 2}, {0, 3}, {0, 4}}));
  auto path4 = build_graph(dir / "path4", plain(4, false, {{0, 1}, {1, 2}, {2, 3}}));
  struct Case {
    const char* name;
    view::GraphView view;
    Given given;
    double omega, vd, samples, met;
  };
  const double nan = std::nan("");
  // A diameter bound of 5 adds one more 0.5 / epsilon² to omega. Epsilon 0 makes omega infinite,
  // so only max-samples ends the run and the bound stays unmet. Epsilon 0.4 with delta 0.5 gives
  // an omega of about 7.46, small enough to be met at once.
  const std::vector<Case> cases = {
      {"no samples", view::whole(star), {{"max-samples", "0"}}, base, 3, 0, 0},
      {"bound 5", view::whole(path4), {{"max-samples", "0"}}, base + 0.5 / (0.005 * 0.005), 5, 0, 0},
      {"epsilon 0", view::whole(star), {{"epsilon", "0"}, {"max-samples", "3000"}}, INFINITY, 3, 3000, 0},
      {"epsilon NaN", view::whole(star), {{"epsilon", "nan"}}, nan, 3, 0, 0},
      {"cap reached", view::whole(star), {{"epsilon", "0.4"}, {"delta", "0.5"}}, (1 + std::log(4.0)) * 0.5 / 0.16, 3, nan, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto* a = registry::find_analysis("betweenness");
    auto params = registry::check_params(*a, c.given);
    if (!params) {  // a NaN number is not a value the framework lets through; call the kernel
      auto out = kadabra(c.view, nan, 0.1, 1, 2000000, nullptr, nullptr);
      ASSERT_TRUE(out);
      EXPECT_EQ(out->samples, 0u);
      EXPECT_FALSE(out->bound_met);
      continue;
    }
    const auto r = run_ok(c.view, c.given);
    EXPECT_DOUBLE_EQ(stat(r, "omega"), c.omega);
    EXPECT_EQ(stat(r, "vertex_diameter_bound"), c.vd);
    // NaN in the case means that the number of samples is not fixed by the test.
    if (!std::isnan(c.samples)) {
      EXPECT_EQ(stat(r, "samples"), c.samples);
    }
    EXPECT_EQ(stat(r, "bound_met"), c.met);
  }
  // The cap of the defaults on a bound of 3 is ⌈ω⌉ exactly.
  auto capped = kadabra(view::whole(star), 0.005, 0.1, 1, std::uint64_t{1} << 40, nullptr, nullptr);
  ASSERT_TRUE(capped);
  EXPECT_LE(capped->samples, static_cast<std::uint64_t>(std::ceil(base)));
}

TEST(Kadabra, VertexDiameterBoundIsSafeOnDirectedAndDisconnectedViews) {
  TempDir dir;
  struct Case {
    const char* name;
    TestGraph g;
    // Counted in nodes, not edges, and an upper bound: the undirected path has 4 nodes but gives
    // 5, from 2 * 2 + 1 at an inner node whose farthest node is 2 steps away.
    std::uint32_t want;
  };
  const std::vector<Case> cases = {
      {"undirected path", plain(4, false, {{0, 1}, {1, 2}, {2, 3}}), 5},
      // A directed path of 6: 2e + 1 from the hub would be 5, but a path holds all 6.
      {"directed path", plain(6, true, {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}}), 6},
      // The star's hub sees e = 1; the other component is a path of 10 nodes.
      {"star and a long path",
       plain(15, false, {{0, 1}, {0, 2}, {0, 3}, {0, 4}, {5, 6}, {6, 7}, {7, 8}, {8, 9}, {9, 10}, {10, 11}, {11, 12}, {12, 13}, {13, 14}}),
       10},
      {"two nodes", plain(2, true, {{0, 1}}), 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto ds = build_graph(dir / c.name, c.g);
    ASSERT_TRUE(ds);
    const auto v = view::whole(ds);
    EXPECT_EQ(vertex_diameter_bound(v, view::nodes_in_view(v, 0, c.g.n)), c.want);
  }
}

// Every node within ε of its exact value in at least (1 − δ) of 20 seeded runs.
class Guarantee : public ::testing::TestWithParam<bool> {};

TEST_P(Guarantee, EveryNodeWithinEpsilonInMostSeededRuns) {
  const bool directed = GetParam();
  TempDir dir;
  auto ds = build_graph(dir / "g", random_multigraph(directed, 70, directed ? 180 : 110, directed ? 21 : 22));
  ASSERT_TRUE(ds);
  // Node 3 is taken out of scope, so its score must be exactly 0 in each run below. The exact
  // values are computed on this same view.
  const auto v = without(ds, {3});
  const std::vector<double> exact = exact_betweenness(v);
  const double eps = 0.02, delta = 0.1;
  int good = 0;
  double worst_seen = 0;
  for (int seed = 1; seed <= 20; ++seed) {
    const auto r = run_ok(v, {{"epsilon", "0.02"}, {"delta", "0.1"}, {"seed", std::to_string(seed)}});
    EXPECT_EQ(stat(r, "bound_met"), 1);
    double worst = 0;
    for (std::size_t i = 0; i < exact.size(); ++i) worst = std::max(worst, std::abs(scores(r)[i] - exact[i]));
    worst_seen = std::max(worst_seen, worst);
    // A run is good only if its worst node is within epsilon; one node outside spoils it.
    good += worst < eps;
    EXPECT_EQ(scores(r)[3], 0);
  }
  // ceil(0.9 * 20) asks for 18 good runs out of 20.
  EXPECT_GE(good, static_cast<int>(std::ceil((1 - delta) * 20))) << "largest deviation " << worst_seen;
  // With a largest exact value above 0.06, an estimate of zero everywhere would miss by more than
  // epsilon and fail.
  EXPECT_GT(*std::max_element(exact.begin(), exact.end()), 3 * eps);  // the graph is not trivial
}

INSTANTIATE_TEST_SUITE_P(UndirectedAndDirected, Guarantee, ::testing::Bool());

TEST(Kadabra, SameResultOnAnyThreadCountAndATopTableInOrder) {
  TempDir dir;
  auto ds = build_graph(dir / "g", random_multigraph(false, 600, 900, 5));
  ASSERT_TRUE(ds);
  const auto v = view::whole(ds);
  std::vector<result::AnalysisResult> runs;
  for (int threads : {1, 8}) {
    determinism::ThreadPool pool(threads);
    runs.push_back(pool.run([&] { return run_ok(v, {{"epsilon", "0.01"}}); }));
  }
  // Scores are compared for exact equality, so even the rounding must not depend on the number of
  // threads.
  EXPECT_EQ(runs[0].data, runs[1].data);
  EXPECT_EQ(runs[0].meta.stats, runs[1].meta.stats);
  EXPECT_EQ(runs[0].tables, runs[1].tables);
  const auto& top = runs[0].tables.at(0);
  EXPECT_EQ(top.columns, (std::vector<std::string>{"node", "betweenness"}));
  ASSERT_EQ(top.rows.size(), 100u);
  for (std::size_t i = 1; i < top.rows.size(); ++i) {
    const double a = top.rows[i - 1][1].number_as_f64(), b = top.rows[i][1].number_as_f64();
    EXPECT_GE(a, b);
    if (a == b) {
      // Ties are ordered by ascending node id. The ids are stored as text and must be compared as
      // numbers, since "10" sorts before "9".
      EXPECT_LT(std::stoul(top.rows[i - 1][0].as_string()), std::stoul(top.rows[i][0].as_string()));
    }
  }
  // Leaves never lie inside a path.
  for (std::uint32_t x = 0; x < 600; ++x)
    if (view::out_degree(v, x) + view::in_degree(v, x) == 1) {
      // A node with a single edge can only be the end of a path, so its score is exactly 0 and not
      // merely small.
      EXPECT_EQ(scores(runs[0])[x], 0) << x;
    }
  EXPECT_EQ(runs[0].meta.direction, "undirected shortest paths");
}

TEST(Kadabra, CancelIsReadBeforeEachBatch) {
  TempDir dir;
  auto ds = build_graph(dir / "g", plain(3, true, {{0, 1}, {1, 2}}));
  auto job = progress::JobHandle::make("b");
  // The flag is set before the run starts, so the first check stops it and the caller gets an
  // error instead of a partial result.
  job.cancel->store(true);
  auto r = run_with(view::whole(ds), {}, job);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "cancelled");
}

}  // namespace
}  // namespace zorva::analysis::betweenness
