// The distance analyses: the search adjacency, `closeness` (exact and pivot-sampled) and
// `hyperball` (exact and HyperBall counters), on hand-checked graphs, against networkx's
// closeness_centrality(wf_improved=True) and harmonic_centrality, and across thread counts.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>

#include "zorva/store/dataset.h"
#include "zorva/testkit/graph_fixture.h"
#include "centrality/closeness.h"
#include "centrality/hyperball.h"
#include "centrality/search.h"
#include "zorva/base/determinism.h"
#include "zorva/analysis/params.h"
#include "zorva/analysis/run.h"
#include "zorva/core/budget.h"
#include "zorva/base/rng.h"
#include "zorva/testkit/peer.h"

namespace zorva::analysis {
namespace {

using namespace testkit;  // NOLINT
namespace fs = std::filesystem;
using Given = std::vector<std::pair<std::string, std::string>>;

// Goes through the registry the way a caller would: the text pairs are checked first, then the
// typed parameters reach the analysis in a `RunContext`. It returns the raw result, error
// included, so refusal and cancel tests can read the message. A refusal seen here therefore comes
// from `run`, since the parameter check is expected to pass.
DatasetResult<result::AnalysisResult> run_named(const char* name, const view::GraphView& v, const Given& given,
                                                const progress::JobHandle& job,
                                                budget::SharedBudget budget = registry::default_budget()) {
  const auto* a = registry::find_analysis(name);
  EXPECT_NE(a, nullptr);
  auto params = registry::check_params(*a, given);
  EXPECT_TRUE(params) << params.error().text();
  return a->run(registry::RunContext{v, *params, job, budget});
}

// For runs that must succeed. A failure is recorded with its error text and a default result is
// returned, so the test goes on to its own checks without dereferencing an error.
result::AnalysisResult run_ok(const char* name, const view::GraphView& v, const Given& given = {}) {
  auto job = progress::JobHandle::make(name);
  auto r = run_named(name, v, given, job);
  EXPECT_TRUE(r) << r.error().text();
  return r ? *r : result::AnalysisResult{};
}

// The reference points into `r`, so the result must be held in a named variable while the column
// is in use. A column of another type makes `std::get` throw.
const std::vector<double>& col(const result::AnalysisResult& r, std::size_t i) {
  return std::get<std::vector<double>>(r.data.at(i));
}
double stat(const result::AnalysisResult& r, const char* name) { return r.meta.stats.at(name).value; }
std::string summary_text(const result::AnalysisResult& r, const char* key) {
  return r.meta.summary.find(key)->as_string();
}

// Masks the nodes in `out` without renumbering the rest: node ids and column lengths stay those of
// the dataset, which is why the tests can still index a result by a masked node.
view::GraphView without(const store::dataset::DatasetHandle& ds, std::vector<std::uint32_t> out) {
  view::BitSet mask = view::BitSet::full(ds->node_count());
  for (auto v : out) mask.reset(v);
  return view::with_node_scope(view::whole(ds), mask, "some");
}

// Copies one vector per node, empty rows included, so a comparison also pins the order of
// neighbours within a row and the presence of rows for nodes with no neighbours.
std::vector<std::vector<std::uint32_t>> rows(const ViewCsr& adj) {
  std::vector<std::vector<std::uint32_t>> out;
  for (std::uint32_t v = 0; v < adj.node_count(); ++v) out.emplace_back(adj.row(v).begin(), adj.row(v).end());
  return out;
}

TEST(SearchAdjacency, DirectionsMasksAndUndirectedDatasets) {
  TempDir dir;
  auto d = build_graph(dir / "d", plain(3, true, {{0, 1}, {0, 1}, {1, 2}, {2, 2}}));
  auto u = build_graph(dir / "u", plain(3, false, {{0, 1}, {1, 2}}));
  ASSERT_TRUE(d && u);
  using R = std::vector<std::vector<std::uint32_t>>;
  using view::NeighbourDirection;
  // The doubled link 0→1 shows up once and the self-loop at 2 not at all: neither can shorten a
  // path, so a search needs neither.
  EXPECT_EQ(rows(centrality::search_adjacency(view::whole(d), NeighbourDirection::Out)), (R{{1}, {2}, {}}));
  EXPECT_EQ(rows(centrality::search_adjacency(view::whole(d), NeighbourDirection::In)), (R{{}, {0}, {1}}));
  EXPECT_EQ(rows(centrality::search_adjacency(view::whole(d), NeighbourDirection::Both)), (R{{1}, {0, 2}, {1}}));
  for (const NeighbourDirection direction : {NeighbourDirection::Out, NeighbourDirection::In, NeighbourDirection::Both})
    EXPECT_EQ(rows(centrality::search_adjacency(view::whole(u), direction)), (R{{1}, {0, 2}, {1}}));
  // Node 1 is an endpoint of both remaining links, so every row is empty, yet the masked node
  // keeps its row and the ids do not shift.
  EXPECT_EQ(rows(centrality::search_adjacency(without(d, {1}), NeighbourDirection::Out)), (R{{}, {}, {}}));
  EXPECT_EQ(rows(centrality::search_adjacency(without(u, {0}), NeighbourDirection::Both)), (R{{}, {2}, {1}}));
}

// ---- closeness --------------------------------------------------------------------------

TEST(Closeness, HandCheckedScores) {
  TempDir dir;
  struct Case {
    const char* name;
    TestGraph g;
    const char* direction;
    std::vector<double> want;
  };
  const double nan = std::nan("");
  // Worked from (r−1)/Σd × (r−1)/(N−1). Star: the centre has 3/3 × 3/3 = 1, a leaf has distances
  // 1, 2, 2 and so 3/5 × 3/3 = 0.6. Two edges: each node reaches one other out of three, 1/1 ×
  // 1/3. For the single link, `in` scores the node that is reached, `out` the node that starts. A
  // lone node gets 0, not 0/0.
  const std::vector<Case> cases = {
      {"star", plain(4, false, {{0, 1}, {0, 2}, {0, 3}}), "in", {1, 0.6, 0.6, 0.6}},
      {"two edges", plain(4, false, {{0, 1}, {2, 3}}), "in", {1 / 3.0, 1 / 3.0, 1 / 3.0, 1 / 3.0}},
      {"a to b, in", plain(2, true, {{0, 1}}), "in", {0, 1}},
      {"a to b, out", plain(2, true, {{0, 1}}), "out", {1, 0}},
      {"a to b, both", plain(2, true, {{0, 1}}), "both", {1, 1}},
      {"one node", plain(1, false, {}), "in", {0}},
      {"no nodes", plain(0, false, {}), "in", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto ds = build_graph(dir / c.name, c.g);
    ASSERT_TRUE(ds);
    // Both methods must give the same doubles on these graphs of at most four nodes; the
    // comparison below has no tolerance.
    for (const char* method : {"exact", "sampled"}) {
      // The sampled method refuses a view without nodes, so this pair would fail in `run_ok`. The
      // exact method must return an empty column instead.
      if (c.want.empty() && std::string(method) == "sampled") continue;
      const auto r = run_ok("closeness", view::whole(ds), {{"direction", c.direction}, {"method", method}});
      EXPECT_EQ(col(r, 0), c.want) << method;
    }
  }
  // A node outside the view holds NaN and is counted nowhere.
  auto ds = build_graph(dir / "masked", plain(4, false, {{0, 1}, {0, 2}, {0, 3}}));
  // N is the number of nodes in the view, here 3. The centre has 2/2 × 2/2 = 1; leaf 1 has
  // distances 1 and 2, so 2/3 × 2/2. Counting the masked node in N would pull both scores down by
  // a factor of 2/3.
  const auto r = run_ok("closeness", without(ds, {3}));
  EXPECT_EQ(col(r, 0)[0], 1.0);
  EXPECT_EQ(col(r, 0)[1], 2 / 3.0);
  // NaN differs from itself, so the masked entry needs `isnan` and the column cannot be compared
  // as a whole vector.
  EXPECT_TRUE(std::isnan(col(r, 0)[3]));
  (void)nan;
}

TEST(Closeness, MethodChoicePivotsAndSummary) {
  TempDir dir;
  const TestGraph g = random_multigraph(true, 60, 120, 3);
  auto ds = build_graph(dir / "g", g);
  ASSERT_TRUE(ds);
  const auto v = view::whole(ds);
  const auto exact = run_ok("closeness", v);
  EXPECT_EQ(stat(exact, "exact"), 1);
  EXPECT_EQ(summary_text(exact, "method"), "exact");
  EXPECT_TRUE(summary_text(exact, "why").starts_with("auto: nodes × links = ")) << summary_text(exact, "why");
  // Accepts either power of ten, so the test does not fix how links are counted: 60 × 120 is
  // 7.2e3, while counting each link from both ends would give 1.44e4. Both lie far below the limit
  // at which `auto` leaves the exact method.
  EXPECT_TRUE(summary_text(exact, "why").ends_with("e3 ≤ 1e10") || summary_text(exact, "why").ends_with("e4 ≤ 1e10"))
      << summary_text(exact, "why");
  EXPECT_EQ(summary_text(exact, "correction"), "Wasserman–Faust: (r−1)/Σd × (r−1)/(N−1), r = nodes reached");
  EXPECT_EQ(exact.meta.algorithm, "exact breadth-first search from every node");
  EXPECT_EQ(exact.meta.direction, "directed: distances from other nodes to this one (incoming)");

  // Every node a pivot: the sampled scores are the exact ones.
  for (const char* direction : {"in", "out", "both"}) {
    const auto e = run_ok("closeness", v, {{"direction", direction}, {"method", "exact"}});
    // Asks for more pivots than there are nodes; the count is cut to the 60 in the view, as the
    // `pivots` statistic below confirms.
    const auto s = run_ok("closeness", v, {{"direction", direction}, {"method", "sampled"}, {"pivots", "1000"}});
    EXPECT_EQ(summary_text(e, "why"), "chosen with method=exact");
    EXPECT_EQ(stat(s, "pivots"), 60);
    EXPECT_EQ(stat(s, "exact"), 0);
    ASSERT_EQ(col(s, 0).size(), 60u);
    // The two methods may add and scale in a different order, so the scores are compared up to
    // rounding rather than bit for bit.
    for (std::size_t i = 0; i < 60; ++i) EXPECT_NEAR(col(s, 0)[i], col(e, 0)[i], 1e-12) << direction << " " << i;
  }
  // Same seed, same scores; another seed, other pivots; 0 pivots takes one.
  const auto a = run_ok("closeness", v, {{"method", "sampled"}, {"pivots", "10"}, {"seed", "7"}});
  const auto b = run_ok("closeness", v, {{"method", "sampled"}, {"pivots", "10"}, {"seed", "7"}});
  const auto c = run_ok("closeness", v, {{"method", "sampled"}, {"pivots", "10"}, {"seed", "8"}});
  EXPECT_EQ(a.data, b.data);
  EXPECT_NE(a.data, c.data);
  EXPECT_EQ(stat(run_ok("closeness", v, {{"method", "sampled"}, {"pivots", "0"}}), "pivots"), 1);

  auto empty = build_graph(dir / "empty", plain(3, false, {}));
  auto job = progress::JobHandle::make("c");
  // With no node in view there is no pivot to draw, so the sampled method returns a validation
  // error. The default method accepts the same view and fills the column with NaN.
  auto refused = run_named("closeness", without(empty, {0, 1, 2}), {{"method", "sampled"}}, job);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "validation error: no nodes in view");
  const auto all_nan = run_ok("closeness", without(empty, {0, 1, 2}));
  for (double x : col(all_nan, 0)) EXPECT_TRUE(std::isnan(x));
}

// Repeats the draw step by step next to `draw_pivots`, so a change in the generator, the range
// reduction or the swap order fails here. Such a change would alter every sampled result for a
// given seed.
TEST(Closeness, PivotsAreAPartialFisherYatesShuffle) {
  // The first outputs of xoshiro256** seeded by SplitMix64 from 1, drawn by hand.
  rng::Xoshiro256 stream(1);
  std::vector<std::uint32_t> nodes = {10, 11, 12, 13, 14, 15};
  std::vector<std::uint32_t> want = nodes;
  // Step i picks from the nodes not yet placed, positions i to 5. At i = 2 the draw is below 4 and
  // the swap partner lies in 2 to 5, so the two pivots already chosen stay where they are.
  for (std::uint64_t i = 0; i < 3; ++i) std::swap(want[i], want[i + rng::range_draw(stream.next(), 6 - i)]);
  want.resize(3);
  std::sort(want.begin(), want.end());
  // The pivots come back in ascending node order, not in the order drawn, hence the sort above.
  EXPECT_EQ(closeness::draw_pivots(nodes, 3, 1), want);
  // A request for 9 of 6 nodes yields all of them, once each.
  EXPECT_EQ(closeness::draw_pivots(nodes, 9, 1), nodes);
}

// Writes the edges to a text file and runs the Python script on it, with "1" or "0" for directed.
// The JSON that comes back is read by measure, then direction, then node id. Python must be able
// to import networkx for these tests to pass.
json::Value networkx(const fs::path& dir, const TestGraph& g) {
  const fs::path edges = write_peer_edges(dir / "edges.txt", g);
  return testkit::run_python_json(std::string(ZORVA_TEST_DATA) + "/paths_peer.py",
                                  {edges.string(), g.directed ? "1" : "0"});
}

class DistancePeer : public ::testing::TestWithParam<std::tuple<bool, std::uint32_t>> {};

// Sparse enough to leave isolated nodes and several components.
TEST_P(DistancePeer, ClosenessAndHarmonicMatchNetworkx) {
  const auto [directed, n] = GetParam();
  TempDir dir;
  // Integer arithmetic gives 28 edges for 40 nodes and 1050 for 1500. A graph with n nodes and m
  // edges has at least n − m components, so at least 12 and 450 here, which exercises the
  // correction for unreached nodes. The seed differs between the directed and undirected cases.
  const TestGraph g = random_multigraph(directed, n, n * 7 / 10, n + (directed ? 1 : 0));
  auto ds = build_graph(dir / "g", g);
  ASSERT_TRUE(ds);
  const json::Value want = networkx(dir.path(), g);
  ASSERT_TRUE(want.is_object());
  for (const char* direction : {"in", "out"}) {
    SCOPED_TRACE(direction);
    const auto c = run_ok("closeness", view::whole(ds), {{"direction", direction}});
    const auto h = run_ok("hyperball", view::whole(ds), {{"direction", direction}});
    // No method is given, so this guards the comparison: estimated balls could not meet the
    // tolerance below, and a changed `auto` limit would show up here first.
    EXPECT_EQ(stat(h, "exact"), 1);
    const auto& wc = want.find("closeness")->find(direction)->as_array();
    const auto& wh = want.find("harmonic")->find(direction)->as_array();
    for (std::uint32_t v = 0; v < n; ++v) {
      EXPECT_NEAR(col(c, 0)[v], wc[v].number_as_f64(), 1e-12) << v;
      // The harmonic score is a plain sum that can grow to n − 1, while closeness is at most 1, so
      // it is allowed a larger absolute error.
      EXPECT_NEAR(col(h, 0)[v], wh[v].number_as_f64(), 1e-9) << v;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(SmallAndMedium, DistancePeer,
                         ::testing::Combine(::testing::Bool(), ::testing::Values(40u, 1500u)));

// ---- hyperball --------------------------------------------------------------------------

TEST(Hyperball, RegistersMustBeAPowerOfTwoFrom16To256) {
  TempDir dir;
  auto ds = build_graph(dir / "g", plain(2, false, {{0, 1}}));
  ASSERT_TRUE(ds);
  // 100 is in range but no power of two, 8 and 512 are powers out of range, and 0 would slip
  // through a bare x & (x − 1) test. The refusal comes even with `method` set to exact, which
  // shows the check does not depend on the method chosen.
  for (const char* bad : {"100", "8", "512", "0", "-64"}) {
    auto job = progress::JobHandle::make("h");
    auto r = run_named("hyperball", view::whole(ds), {{"registers", bad}, {"method", "exact"}}, job);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().text(), "validation error: `registers` must be a power of two from 16 to 256");
  }
  for (const char* good : {"16", "256"}) EXPECT_EQ(stat(run_ok("hyperball", view::whole(ds), {{"registers", good}}), "exact"), 1);
}

TEST(Hyperball, ExactOnADirectedPathAndAnEmptyView) {
  TempDir dir;
  auto ds = build_graph(dir / "p", plain(3, true, {{0, 1}, {1, 2}}));
  ASSERT_TRUE(ds);
  const auto out = run_ok("hyperball", view::whole(ds), {{"direction", "out"}});
  // Node 0 has its nodes at distances 1 and 2: 1 + 1/2 = 1.5. The reach columns count the node
  // itself, so the last node has reach 1 and harmonic score 0.
  EXPECT_EQ(col(out, 0), (std::vector<double>{1.5, 1, 0}));
  EXPECT_EQ(col(out, 1), (std::vector<double>{3, 2, 1}));
  EXPECT_EQ(col(out, 2), (std::vector<double>{3, 2, 1}));
  EXPECT_EQ(out.meta.columns.at(2).name, "reach_2");
  EXPECT_EQ(stat(out, "connected_pairs"), 3);
  // The ordered pairs are 0→1, 1→2 and 0→2 with distances 1, 1 and 2, which gives 4/3. A node
  // paired with itself does not count.
  EXPECT_DOUBLE_EQ(stat(out, "mean_distance"), 4 / 3.0);
  EXPECT_EQ(stat(out, "diameter"), 2);
  // Linear interpolation to 90% of the 3 pairs, 2.7. Two pairs lie within distance 1 and three
  // within 2, so the value is 1 + 0.7/1 = 1.7.
  EXPECT_DOUBLE_EQ(stat(out, "effective_diameter"), 1 + (0.9 * 3 - 2) / (3 - 2));
  // Each row holds the distance, the pairs within it and the pairs new at it. The count starts
  // with the 3 nodes paired with themselves, then adds 2 and 1.
  EXPECT_EQ(json::to_compact(out.tables.at(0).rows), "[[0,3,3],[1,5,2],[2,6,1]]");
  EXPECT_EQ(out.meta.direction, "balls through outgoing edges");
  EXPECT_EQ(summary_text(out, "method"), "exact");
  // Without a direction the balls follow incoming links, so the scores are mirrored. Zero hops is
  // a legal radius: each ball holds just its own node.
  const auto in = run_ok("hyperball", view::whole(ds), {{"hops", "0"}});
  EXPECT_EQ(col(in, 0), (std::vector<double>{0, 1, 1.5}));
  EXPECT_EQ(in.meta.columns.at(2).name, "reach_0");
  EXPECT_EQ(col(in, 2), (std::vector<double>{1, 1, 1}));
  // A node outside the view: zeros, not a source.
  const auto masked = run_ok("hyperball", without(ds, {1}), {{"direction", "out"}});
  EXPECT_EQ(col(masked, 1), (std::vector<double>{1, 0, 1}));

  // With no sources the table still has its row for distance 0, and the averages come out as 0
  // rather than the NaN of 0/0.
  const auto empty = run_ok("hyperball", without(ds, {0, 1, 2}));
  EXPECT_EQ(json::to_compact(empty.tables.at(0).rows), "[[0,0,0]]");
  for (const char* s : {"effective_diameter", "mean_distance", "connected_pairs", "diameter"}) EXPECT_EQ(stat(empty, s), 0) << s;
}

TEST(Hyperball, UndirectedIgnoresTheDirectionParameter) {
  TempDir dir;
  auto ds = build_graph(dir / "u", random_multigraph(false, 50, 70, 9));
  ASSERT_TRUE(ds);
  std::vector<result::AnalysisResult> runs;
  for (const char* d : {"in", "out", "both"})
    for (const char* m : {"exact", "hyperball"}) runs.push_back(run_ok("hyperball", view::whole(ds), {{"direction", d}, {"method", m}}));
  // The runs were stored with the method alternating, exact at even and hyperball at odd
  // positions, so `i % 2` finds the first run with the same method and a different direction
  // setting.
  for (std::size_t i = 0; i < runs.size(); ++i) {
    EXPECT_EQ(runs[i].meta.direction, "balls through edges either way");
    EXPECT_EQ(runs[i].data, runs[i % 2].data);
    EXPECT_EQ(runs[i].tables, runs[i % 2].tables);
  }
}

TEST(HyperballCounters, IsolatedNodesPathsAndRoundLimits) {
  TempDir dir;
  auto ds = build_graph(dir / "p", plain(3, true, {{0, 1}}));
  ASSERT_TRUE(ds);
  const auto v = view::whole(ds);
  std::vector<std::pair<std::uint64_t, std::uint64_t>> reported;
  auto grown = hyperball::grow_balls(v, view::NeighbourDirection::Out, 64, 5, 1, 1000, nullptr,
                                     [&](std::uint64_t t, std::uint64_t g) { reported.emplace_back(t, g); });
  ASSERT_TRUE(grown);
  EXPECT_EQ(grown->levels, 2u);
  // In round 1 the ball of node 0 takes in node 1, so one ball grew. Round 2 changes nothing and
  // ends the loop, but it is still reported and counted as a level.
  EXPECT_EQ(reported, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{1, 1}, {2, 0}}));
  // `nf` has one entry for the start plus one per round, and the last round repeats the sum before
  // it because nothing grew.
  ASSERT_EQ(grown->nf.size(), 3u);
  EXPECT_EQ(grown->nf[2], grown->nf[1]);
  // One node sets one register of 64, leaving 63 at zero. Linear counting then gives m·ln(m/zeros)
  // = 64·ln(64/63) ≈ 1.008, not exactly 1.
  const double single = 64 * std::log(64.0 / 63.0);
  EXPECT_DOUBLE_EQ(grown->reach[2], single);  // isolated
  EXPECT_DOUBLE_EQ(grown->reach_h[2], single);
  EXPECT_EQ(grown->harmonic[2], 0);
  // Two nodes in different registers leave 62 zeros, 64·ln(64/62) ≈ 2.03. If both fell into one
  // register the estimate would stay near 1 and fail.
  EXPECT_NEAR(grown->reach[0], 2, 0.05);
  // Node 0 gains in round 1 alone, at weight 1/1, so its score is the final estimate minus the
  // starting one. All three counters start with the same estimate, which makes `nf[0] / 3` that
  // starting value.
  EXPECT_DOUBLE_EQ(grown->harmonic[0], grown->reach[0] - grown->nf[0] / 3);

  // A limit of zero rounds leaves the counters as they start: one `nf` entry, both reach columns
  // equal and no harmonic gain. The progress callback may be null.
  auto none = hyperball::grow_balls(v, view::NeighbourDirection::Out, 64, 2, 1, 0, nullptr, nullptr);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->levels, 0u);
  EXPECT_EQ(none->nf.size(), 1u);
  EXPECT_EQ(none->reach_h, none->reach);
  for (double h : none->harmonic) EXPECT_EQ(h, 0);

  // Outside the view: a zero counter.
  auto masked = hyperball::grow_balls(without(ds, {2}), view::NeighbourDirection::Out, 16, 0, 1, 10, nullptr, nullptr);
  ASSERT_TRUE(masked);
  EXPECT_EQ(masked->reach[2], 0);
  EXPECT_EQ(masked->reach_h[2], 0);

  // The result's table ends with the round in which nothing grew.
  const auto r = run_ok("hyperball", v, {{"method", "hyperball"}, {"direction", "out"}});
  EXPECT_EQ(stat(r, "rounds"), 2);
  EXPECT_EQ(r.tables.at(0).rows.back().at(2), json::Value(0));
  EXPECT_EQ(summary_text(r, "why"), "chosen with method=hyperball");
  EXPECT_EQ(r.meta.columns.at(0).description, "harmonic centrality Σ 1/d over the nodes in the balls (estimate)");
  // One round would be followed by another that finds no growth; the limit stops before it, so the
  // table has just the rows for distances 0 and 1.
  EXPECT_EQ(stat(run_ok("hyperball", v, {{"method", "hyperball"}, {"max-rounds", "1"}}), "rounds"), 1);
  EXPECT_EQ(run_ok("hyperball", v, {{"method", "hyperball"}, {"max-rounds", "1"}}).tables.at(0).rows.size(), 2u);
}

TEST(HyperballCounters, EstimatorAgainstKnownCounters) {
  // Empty counter: linear counting gives 0; every register at rank 1: α m² / (m / 2).
  std::vector<std::uint8_t> c(64, 0);
  EXPECT_EQ(hyperball::estimate(c), 0);
  std::fill(c.begin(), c.end(), 1);
  // No register is zero, so linear counting does not apply and the raw estimate stands. The sum of
  // 2^−1 over 64 registers is 32, giving 0.709 × 4096 / 32 ≈ 90.75.
  EXPECT_DOUBLE_EQ(hyperball::estimate(c), 0.709 * 64 * 64 / 32.0);
  // With 128 registers α comes from the formula instead of the constant used for 64; the result is
  // about 183.1.
  std::vector<std::uint8_t> big(128, 1);
  EXPECT_DOUBLE_EQ(hyperball::estimate(big), 0.7213 / (1 + 1.079 / 128) * 128 * 128 / 64.0);
}

TEST(HyperballCounters, CloseToExactAndTheSameOnAnyThreadCount) {
  TempDir dir;
  auto ds = build_graph(dir / "g", random_multigraph(true, 3000, 9000, 4));
  ASSERT_TRUE(ds);
  const auto v = view::whole(ds);
  const auto exact = run_ok("hyperball", v, {{"method", "exact"}});
  std::vector<result::AnalysisResult> runs;
  for (int threads : {1, 8}) {
    determinism::ThreadPool pool(threads);
    runs.push_back(pool.run([&] { return run_ok("hyperball", v, {{"method", "hyperball"}, {"registers", "256"}}); }));
  }
  // Compared with ==, floating-point sums included, so no sum may depend on how the nodes were
  // split among the threads.
  EXPECT_EQ(runs[0].data, runs[1].data);
  EXPECT_EQ(runs[0].meta.stats, runs[1].meta.stats);
  EXPECT_EQ(runs[0].tables, runs[1].tables);
  // 1.04/√256 = 6.5% per counter; whole-graph sums average it out.
  EXPECT_NEAR(stat(runs[0], "connected_pairs") / stat(exact, "connected_pairs"), 1, 0.05);
  EXPECT_NEAR(stat(runs[0], "mean_distance"), stat(exact, "mean_distance"), 0.3);
  double he = 0, hb = 0;
  for (std::size_t i = 0; i < 3000; ++i) {
    he += col(exact, 0)[i];
    hb += col(runs[0], 0)[i];
  }
  EXPECT_NEAR(hb / he, 1, 0.05);
  // The seed must reach the hashing of nodes into registers; if it were ignored, the two runs
  // would be identical.
  const auto other_seed = run_ok("hyperball", v, {{"method", "hyperball"}, {"registers", "256"}, {"seed", "2"}});
  EXPECT_NE(other_seed.data, runs[0].data);
}

TEST(Hyperball, BudgetRefusalAndCancel) {
  TempDir dir;
  auto ds = build_graph(dir / "g", plain(1000, false, {{0, 1}}));
  ASSERT_TRUE(ds);
  auto job = progress::JobHandle::make("h");
  // Far too small for 1000 nodes: even the smallest permitted counter, 16 registers of one byte,
  // comes to 16,000 bytes in total.
  auto small = std::make_shared<budget::MemoryBudget>(1000);
  auto refused = run_named("hyperball", view::whole(ds), {{"method", "hyperball"}}, job, small);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().text().find("HyperBall counters needs") != std::string::npos) << refused.error().text();
  // The reservation is given back once the run ends.
  auto roomy = std::make_shared<budget::MemoryBudget>(1'000'000);
  EXPECT_TRUE(run_named("hyperball", view::whole(ds), {{"method", "hyperball"}}, job, roomy));
  EXPECT_TRUE(run_named("hyperball", view::whole(ds), {{"method", "hyperball"}}, job, roomy));
  // The flag stays set on this job, so the runs that must succeed come before this line and the
  // ones below all start already cancelled.
  job.cancel->store(true);
  for (const char* method : {"exact", "hyperball"}) {
    auto r = run_named("hyperball", view::whole(ds), {{"method", method}}, job);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "cancelled");
  }
  auto c = run_named("closeness", view::whole(ds), {}, job);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().text(), "cancelled");
}

TEST(Hyperball, DistanceRowsRoundAndClamp) {
  const double inf = std::numeric_limits<double>::infinity();
  // The input is the running pair count. 2.5 rounds up to 3, and 5.49 − 2.5 = 2.99 gives 3 new
  // pairs beside a rounded total of 5, since each column is rounded separately. Estimates can dip:
  // 4.0 − 5.49 is negative and becomes 0. Infinity has no JSON number and turns into null.
  EXPECT_EQ(json::to_compact(hyperball::distance_rows(std::vector<double>{2.5, 5.49, 4.0, inf})),
            "[[0,3,3],[1,5,3],[2,4,0],[3,null,null]]");
  // The sum never grows past distance 0, so there are no connected pairs and the 90% point must be
  // 0 rather than a division by zero.
  const auto s = hyperball::nf_stats(std::vector<double>{4, 4});
  EXPECT_EQ(s.connected_pairs, 0);
  EXPECT_EQ(s.effective_diameter, 0);
}

}  // namespace
}  // namespace zorva::analysis
