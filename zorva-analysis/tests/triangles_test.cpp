// Degree-ordered orientation and supports, clustering and k-truss: small graphs with known
// answers, igraph and networkx as oracles on random multigraphs, and thread independence.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>

#include "zorva/core/budget.h"
#include "zorva/testkit/graph_fixture.h"
#include "centrality/clustering.h"
#include "zorva/base/determinism.h"
#include "zorva/analysis/params.h"
#include "zorva/analysis/run.h"
#include "structure/oddball.h"
#include "structure/truss.h"
#include "zorva/testkit/peer.h"

namespace zorva::analysis {
namespace {

using namespace testkit;  // NOLINT
namespace fs = std::filesystem;
using registry::RunContext;

// Throws when column i is missing or holds another element type, so a wrong column layout fails
// the test instead of being read as something else. The reference points into `r`: a caller
// passing a temporary has to copy the vector, or finish with it in the same expression.
template <class T>
const std::vector<T>& col(const result::AnalysisResult& r, std::size_t i) {
  return std::get<std::vector<T>>(r.data.at(i));
}
// Throws on an unknown name, so a renamed statistic cannot pass as 0.
double stat(const result::AnalysisResult& r, const char* name) { return r.meta.stats.at(name).value; }

// A failed run is reported with EXPECT because ASSERT cannot be used in a function that returns a
// value. The caller then gets an empty result, on which `col` and `stat` throw.
result::AnalysisResult run_ok(registry::RunFn fn, const view::GraphView& v, registry::ParamMap params = {}) {
  auto job = progress::JobHandle::make("t");
  auto r = fn(RunContext{v, params, job, registry::default_budget()});
  EXPECT_TRUE(r) << r.error().text();
  return r ? *r : result::AnalysisResult{};
}

result::AnalysisResult clustering_of(const view::GraphView& v, bool weighted = false) {
  return run_ok(&centrality::clustering, v, {{"weighted", json::Value(weighted)}});
}

// Degrees are 3, 3, 3, 4, 1 and 0. The six pairs of K4 and the pendant pair make 7; the loop and
// the second 0-1 edge add nothing.
TEST(Orientation, PairsOnceAtTheEarlierRankedEndAndSupports) {
  TempDir dir;
  // K4 on 0..3 plus a pendant 4 on 3, a loop and a parallel edge.
  auto ds = build_graph(dir / "g", plain(6, false, {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}, {3, 4}, {4, 4}, {1, 0}}));
  ASSERT_TRUE(ds);
  const auto adj = view::symmetric_adjacency(view::whole(ds));
  std::vector<std::uint8_t> all(6, 1);
  const auto oa = truss::orient_by_degree(adj, all);
  EXPECT_EQ(oa.size(), 7u);
  for (std::uint64_t p = 0; p < oa.size(); ++p) EXPECT_TRUE(truss::ranks_before(adj.offsets, oa.sources[p], oa.targets[p]));
  // Node 4 (degree 1) owns the pendant pair; equal degrees 0, 1, 2 are ordered by index.
  EXPECT_EQ(oa.row(4).size(), 1u);
  // Node 0 wins its ties with 1 and 2 by index and precedes 3 by degree, so it owns all three of
  // its pairs.
  EXPECT_EQ(oa.row(0).size(), 3u);
  // Each K4 pair is closed by the two remaining nodes, giving support 2. The pendant pair, the
  // only one with source 4, closes no triangle.
  const auto support = truss::edge_supports(oa);
  for (std::uint64_t p = 0; p < oa.size(); ++p)
    EXPECT_EQ(support[p], oa.sources[p] == 4 ? 0u : 2u) << p;
  // Lookup takes the ends in either order and has to reach the same stored position, since a pair
  // is kept at one end only. A loop or an absent pair gives false.
  for (auto [a, b] : {std::pair{0u, 3u}, std::pair{3u, 0u}, std::pair{4u, 3u}}) EXPECT_TRUE(truss::find_edge(oa, adj.offsets, a, b).first);
  EXPECT_EQ(truss::find_edge(oa, adj.offsets, 0, 3).second, truss::find_edge(oa, adj.offsets, 3, 0).second);
  EXPECT_FALSE(truss::find_edge(oa, adj.offsets, 2, 2).first);
  EXPECT_FALSE(truss::find_edge(oa, adj.offsets, 0, 4).first);
  // A node failing the predicate owns nothing and is nobody's target.
  std::vector<std::uint8_t> no3 = all;
  // Without node 3, K4 shrinks to the triangle 0-1-2 with its 3 pairs, and node 4 loses its only
  // pair.
  no3[3] = 0;
  const auto cut = truss::orient_by_degree(adj, no3);
  EXPECT_EQ(cut.size(), 3u);
  for (std::uint32_t t : cut.targets) EXPECT_NE(t, 3u);
  EXPECT_FALSE(truss::find_edge(cut, adj.offsets, 3, 4).first);
  // No nodes; no edges.
  auto empty = build_graph(dir / "e", plain(0, false, {}));
  // Offsets hold one entry more than there are nodes, so even the empty graph has a single 0.
  ASSERT_TRUE(empty);
  EXPECT_EQ(truss::orient_by_degree(view::symmetric_adjacency(view::whole(empty)), {}).offsets,
            (std::vector<std::uint64_t>{0}));
}

// Node 0 has the distinct neighbours 1, 2 and 3, and one of their three pairs is joined, hence
// 1/3. Nodes 3 and 4 have fewer than two neighbours; they score 0 and still count in the average's
// divisor of 5.
TEST(Clustering, TriangleWithPendantScopesAndEmptyViews) {
  TempDir dir;
  // Triangle 0-1-2, pendant 3 on 0, parallel and reversed edges, a loop, isolated 4.
  auto ds = build_graph(dir / "g", plain(5, true, {{0, 1}, {1, 2}, {2, 0}, {0, 3}, {1, 0}, {1, 2}, {2, 2}}));
  ASSERT_TRUE(ds);
  const auto r = clustering_of(view::whole(ds));
  EXPECT_EQ(col<double>(r, 0), (std::vector<double>{1.0 / 3, 1, 1, 0, 0}));
  EXPECT_EQ(col<std::uint64_t>(r, 1), (std::vector<std::uint64_t>{1, 1, 1, 0, 0}));
  EXPECT_DOUBLE_EQ(stat(r, "average_clustering"), (1.0 / 3 + 2) / 5);
  // Three times the one triangle, over the connected triples 3 + 1 + 1 centred on nodes 0, 1 and
  // 2: 3 / 5.
  EXPECT_DOUBLE_EQ(stat(r, "transitivity"), 0.6);
  EXPECT_EQ(stat(r, "triangles"), 1);
  // Scoped to {0, 1, 3}: node 2 outside is NaN and leaves the average.
  view::BitSet mask(5);
  for (std::uint32_t x : {0u, 1u, 3u}) mask.set(x);
  // With node 2 gone, node 0 keeps neighbours 1 and 3, which are not joined, so its coefficient
  // falls to 0. The triangle column is an integer type with no NaN, so the outside node reads 0
  // there.
  const auto s = clustering_of(view::with_node_scope(view::whole(ds), mask, "s"));
  const auto& c = col<double>(s, 0);
  EXPECT_EQ(c[0], 0);
  EXPECT_TRUE(std::isnan(c[2]));
  EXPECT_EQ(col<std::uint64_t>(s, 1)[2], 0u);
  EXPECT_EQ(stat(s, "average_clustering"), 0);
  // A view without nodes.
  const auto none = clustering_of(view::with_node_scope(view::whole(ds), view::BitSet(5), "none"));
  EXPECT_TRUE(std::isnan(stat(none, "average_clustering")));
  EXPECT_EQ(stat(none, "transitivity"), 0);
}

TEST(Clustering, WeightedNeedsATieStrengthRole) {
  TempDir dir;
  auto bare = build_graph(dir / "bare", plain(3, false, {{0, 1}}));
  ASSERT_TRUE(bare);
  auto job = progress::JobHandle::make("t");
  registry::ParamMap params{{"weighted", json::Value(true)}};
  auto r = centrality::clustering(RunContext{view::whole(bare), params, job, registry::default_budget()});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "validation error: weighted=true needs a weight role; this dataset declares none");
  // Equal strengths: the weighted coefficient equals the plain one; a doubled edge counts 2.
  TestGraph g = plain(4, false, {{0, 1}, {1, 2}, {2, 0}, {0, 3}});
  g.weights = true;
  for (auto& e : g.edges) e.w = 2.0;
  auto ds = build_graph(dir / "w", g);
  ASSERT_TRUE(ds);
  // Equal strengths all normalise to 1, and the cube root of 1 is 1, so the two columns can be
  // compared exactly.
  EXPECT_EQ(col<double>(clustering_of(view::whole(ds), true), 0), col<double>(clustering_of(view::whole(ds)), 0));
  // The second 1-2 edge raises that pair's strength to 4, the new maximum. The other pairs
  // normalise to 2 / 4 = 0.5 and 1-2 to 1. Node 1 still has two distinct neighbours and one
  // triangle, so its coefficient is that triangle's cube root alone.
  g.edges.push_back({1, 2, {}, 2.0});
  auto doubled = build_graph(dir / "d", g);
  ASSERT_TRUE(doubled);
  const auto w = col<double>(clustering_of(view::whole(doubled), true), 0);
  EXPECT_NEAR(w[1], std::cbrt(0.5 * 0.5 * 1.0), 1e-15);
}

// Returned by value, because the result that owns the column is a temporary here.
std::vector<std::int64_t> edge_truss(const view::GraphView& v) { return col<std::int64_t>(run_ok(&truss::run, v), 0); }

// Values are worked out per node pair and copied to each input edge: the reversed 1-0 repeats the
// 3 of 0-1, and the loop gets -1. A node takes the largest value among its edges, so node 2 has 3
// despite its pendant edge.
TEST(Truss, KnownGraphsAndTheTable) {
  TempDir dir;
  // Triangle with a pendant pair, a loop and a reversed parallel edge.
  auto ds = build_graph(dir / "g", plain(4, true, {{0, 1}, {1, 2}, {2, 0}, {2, 3}, {3, 3}, {1, 0}}));
  ASSERT_TRUE(ds);
  const auto r = run_ok(&truss::run, view::whole(ds));
  EXPECT_EQ(col<std::int64_t>(r, 0), (std::vector<std::int64_t>{3, 3, 3, 2, -1, 3}));
  EXPECT_EQ(col<std::int64_t>(r, 1), (std::vector<std::int64_t>{3, 3, 3, 2}));
  EXPECT_EQ(stat(r, "max_truss"), 3);
  // Counts distinct pairs, so 3 although four input edges carry the value 3.
  EXPECT_EQ(stat(r, "max_truss_edges"), 3);
  EXPECT_EQ(stat(r, "max_truss_nodes"), 3);
  EXPECT_EQ(stat(r, "triangles"), 1);
  // Each row is k, the pairs whose value is exactly k, and the nodes whose value is at least k.
  // For k = 2 that is the one pendant pair but all 4 nodes.
  EXPECT_EQ(json::to_compact(r.tables.at(0).rows), "[[2,1,4],[3,3,3]]");
  // K6: every pair 6; a node scope drops the pairs it cuts.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> k6;
  for (std::uint32_t a = 0; a < 6; ++a)
    for (std::uint32_t b = a + 1; b < 6; ++b) k6.emplace_back(a, b);
  auto kd = build_graph(dir / "k6", plain(6, false, k6));
  ASSERT_TRUE(kd);
  // In K6 each pair lies in 4 triangles, and the truss number is that support plus 2.
  for (std::int64_t t : edge_truss(view::whole(kd))) EXPECT_EQ(t, 6);
  view::BitSet mask = view::BitSet::full(6);
  mask.reset(5);
  const auto scoped = edge_truss(view::with_node_scope(view::whole(kd), mask, "s"));
  // Dropping node 5 leaves K5, where pairs have support 3 and value 5. Edges that touched node 5
  // lie outside the view and get -1.
  for (std::size_t e = 0; e < k6.size(); ++e) EXPECT_EQ(scoped[e], k6[e].second == 5 ? -1 : 5);
  // No edges.
  auto bare = build_graph(dir / "bare", plain(3, false, {{1, 1}}));
  ASSERT_TRUE(bare);
  // A graph with only a loop has no pairs: nodes get -1, the maxima are 0 and the table is empty.
  const auto b = run_ok(&truss::run, view::whole(bare));
  EXPECT_EQ(col<std::int64_t>(b, 1), (std::vector<std::int64_t>{-1, -1, -1}));
  EXPECT_EQ(stat(b, "max_truss"), 0);
  EXPECT_EQ(stat(b, "max_truss_nodes"), 0);
  EXPECT_TRUE(b.tables.at(0).rows.empty());
}

TEST(Truss, BudgetAndCancel) {
  TempDir dir;
  auto ds = build_graph(dir / "g", plain(3, false, {{0, 1}, {1, 2}, {2, 0}}));
  ASSERT_TRUE(ds);
  auto job = progress::JobHandle::make("t");
  registry::ParamMap params;
  // Ten bytes cannot hold the supports, so the run is refused, and a refused run must leave
  // nothing reserved.
  auto small = budget::MemoryBudget::make(10);
  auto r = truss::run(RunContext{view::whole(ds), params, job, small});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text().find("k-truss supports"), std::string::npos) << r.error().text();
  EXPECT_EQ(small->reserved(), 0u);
  // The larger budget lets admission pass, so that cancellation is what ends the run. The flag
  // stays set on the shared `job`, so this case comes last.
  auto roomy = budget::MemoryBudget::make(1 << 20);
  job.cancel->store(true);
  auto c = truss::run(RunContext{view::whole(ds), params, job, roomy});
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().kind(), DatasetError::cancelled().kind());
  EXPECT_EQ(roomy->reserved(), 0u);
}

// An egonet is a node, its distinct neighbours and the pairs among them. Node 0 has five
// neighbours with no pair between them: 6 nodes, 5 edges. Node 7 has neighbours 0, 5 and 6, with
// 5-6 joined: 4 nodes, 4 edges.
TEST(Oddball, EgonetsFitAndScores) {
  TempDir dir;
  // A star of 4 leaves on 0, a triangle 5-6-7 with node 7 also on the star's centre, an
  // isolated node 8, a loop and a parallel edge.
  auto ds = build_graph(dir / "g", plain(9, false, {{0, 1}, {0, 2}, {0, 3}, {0, 4}, {5, 6}, {6, 7}, {7, 5}, {7, 0},
                                                     {5, 5}, {6, 5}}));
  ASSERT_TRUE(ds);
  const auto r = run_ok(&oddball::run, view::whole(ds));
  const auto& nodes = col<double>(r, 0);
  const auto& edges = col<double>(r, 1);
  const auto& score = col<double>(r, 2);
  EXPECT_EQ(nodes[0], 6);
  EXPECT_EQ(edges[0], 5);
  EXPECT_EQ(nodes[7], 4);
  EXPECT_EQ(edges[7], 4);
  EXPECT_EQ(nodes[1], 2);
  // A node with one neighbour has egonet sizes but takes no part in the fit, so its score is NaN.
  // An isolated node has NaN in all three columns.
  EXPECT_TRUE(std::isnan(score[1]));
  EXPECT_TRUE(std::isnan(nodes[8]) && std::isnan(edges[8]) && std::isnan(score[8]));
  // Fitted over 0, 5, 6, 7 in node order.
  std::vector<double> xs, ys;
  // The expected line is an ordinary least-squares fit of log edges on log nodes. Floating-point
  // sums depend on their order, so the nodes are added in index order.
  for (std::uint32_t v : {0u, 5u, 6u, 7u}) {
    xs.push_back(std::log(nodes[v]));
    ys.push_back(std::log(edges[v]));
  }
  const double mx = (xs[0] + xs[1] + xs[2] + xs[3]) / 4, my = (ys[0] + ys[1] + ys[2] + ys[3]) / 4;
  double sxx = 0, sxy = 0;
  for (int i = 0; i < 4; ++i) {
    sxx += (xs[i] - mx) * (xs[i] - mx);
    sxy += (xs[i] - mx) * (ys[i] - my);
  }
  EXPECT_DOUBLE_EQ(stat(r, "beta"), sxy / sxx);
  EXPECT_DOUBLE_EQ(stat(r, "log_c"), my - sxy / sxx * mx);
  EXPECT_EQ(stat(r, "fitted_nodes"), 4);
  const double fitted = std::exp(stat(r, "beta") * xs[0] + stat(r, "log_c"));
  // The score is the ratio of the larger to the smaller of actual and fitted edges, times the log
  // of their distance plus 1. A node exactly on the line scores 1 * log(1) = 0.
  EXPECT_DOUBLE_EQ(score[0], std::max(5.0, fitted) / std::min(5.0, fitted) * std::log(std::abs(5.0 - fitted) + 1));
  // A cycle: one egonet size, so beta 1; a single pair: nothing fitted.
  auto cycle = build_graph(dir / "c", plain(5, false, {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 0}}));
  ASSERT_TRUE(cycle);
  // All five egonets have 3 nodes and 2 edges, so the spread in x is zero and no slope can be
  // computed. Beta falls back to 1, and the line still passes through the common point.
  const auto c = run_ok(&oddball::run, view::whole(cycle));
  EXPECT_EQ(stat(c, "beta"), 1);
  EXPECT_DOUBLE_EQ(stat(c, "log_c"), std::log(2.0) - std::log(3.0));
  auto pair = build_graph(dir / "p", plain(3, false, {{0, 1}}));
  ASSERT_TRUE(pair);
  const auto p = run_ok(&oddball::run, view::whole(pair));
  EXPECT_EQ(stat(p, "beta"), 1);
  EXPECT_EQ(stat(p, "log_c"), 0);
  EXPECT_EQ(stat(p, "fitted_nodes"), 0);
}

// Hands the graph to the Python script as an edge file and a directedness flag, and returns the
// JSON it prints.
json::Value peer(const fs::path& dir, const TestGraph& g) {
  const fs::path edges = write_peer_edges(dir / "edges.txt", g, true);
  return testkit::run_python_json(std::string(ZORVA_TEST_DATA) + "/triangles_peer.py",
                                  {edges.string(), g.directed ? "1" : "0"});
}

TEST(TrianglesPeer, ClusteringAndTrussMatchIgraphAndNetworkx) {
  struct Shape {
    bool directed;
    std::uint32_t n, m;
  };
  for (Shape sh : {Shape{false, 30, 120}, Shape{true, 60, 400}, Shape{false, 400, 3000}}) {
    SCOPED_TRACE(sh.n);
    TempDir dir;
    // The seed comes from the shape, so a failing case can be reproduced.
    TestGraph g = random_multigraph(sh.directed, sh.n, sh.m, sh.n * 7 + sh.m);
    g.weights = true;
    std::uint32_t i = 0;
    // Strengths cycle through 0.5 to 6.5, so the weighted comparison does not collapse into the
    // plain one.
    for (auto& e : g.edges) e.w = 0.5 + (i++ % 7);
    auto ds = build_graph(dir / "g.zorva", g);
    ASSERT_TRUE(ds);
    const json::Value want = peer(dir.path(), g);
    ASSERT_TRUE(want.is_object());
    const auto r = clustering_of(view::whole(ds));
    const auto& c = col<double>(r, 0);
    const auto& ig = want.find("local_ig")->as_array();
    const auto& nxl = want.find("local_nx")->as_array();
    for (std::uint32_t v = 0; v < g.n; ++v) {
      EXPECT_NEAR(c[v], ig[v].number_as_f64(), 1e-12) << v;
      EXPECT_NEAR(c[v], nxl[v].number_as_f64(), 1e-12) << v;
    }
    EXPECT_NEAR(stat(r, "average_clustering"), want.find("average_nx")->number_as_f64(), 1e-12);
    EXPECT_NEAR(stat(r, "transitivity"), want.find("transitivity_ig")->number_as_f64(), 1e-12);
    EXPECT_NEAR(stat(r, "transitivity"), want.find("transitivity_nx")->number_as_f64(), 1e-12);
    const auto& on = want.find("onnela_nx")->as_array();
    const auto w = col<double>(clustering_of(view::whole(ds), true), 0);
    for (std::uint32_t v = 0; v < g.n; ++v) EXPECT_NEAR(w[v], on[v].number_as_f64(), 1e-12) << v;
    const auto t = edge_truss(view::whole(ds));
    const json::Value& tr = *want.find("truss");
    for (std::size_t e = 0; e < g.edges.size(); ++e) {
      // The script keys its pairs as "smaller larger", whatever the edge's direction. Parallel
      // edges look up the same key and must all agree with it.
      const auto [s, d] = std::minmax(g.edges[e].s, g.edges[e].t);
      if (s == d) {
        EXPECT_EQ(t[e], -1);
        continue;
      }
      const json::Value* k = tr.find(std::to_string(s) + " " + std::to_string(d));
      ASSERT_TRUE(k) << s << " " << d;
      EXPECT_EQ(t[e], static_cast<std::int64_t>(k->number_as_f64())) << s << " " << d;
    }
  }
}

TEST(TrianglesThreads, SameResultsOnOneAndEightThreads) {
  TempDir dir;
  TestGraph g = random_multigraph(false, 3000, 40000, 11);
  auto ds = build_graph(dir / "g", g);
  ASSERT_TRUE(ds);
  auto at = [&](int threads, registry::RunFn fn) {
    determinism::ThreadPool pool(threads);
    // One parameter map serves all three runs; `weighted` is meant for clustering.
    return pool.run([&] { return run_ok(fn, view::whole(ds), {{"weighted", json::Value(false)}}); });
  };
  for (registry::RunFn fn :
       {registry::RunFn{&centrality::clustering}, registry::RunFn{&truss::run}, registry::RunFn{&oddball::run}}) {
    const auto one = at(1, fn), eight = at(8, fn);
    // Equality is exact, with no tolerance, so even a changed summation order would show. NaN is
    // unequal to itself, so the comparison also needs a graph dense enough to leave none in the
    // columns.
    EXPECT_EQ(one.data, eight.data);
    EXPECT_EQ(one.meta.stats, eight.meta.stats);
    EXPECT_EQ(one.tables, eight.tables);
  }
}

}  // namespace
}  // namespace zorva::analysis
