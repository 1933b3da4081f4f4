// The rank module: top-node tables, per-group normalisation, the arcs of a push, and the
// `hits`, `ppr` and `katz` analyses on graphs whose answers are known.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <numeric>

#include "centrality_fixture.h"
#include "centrality/hits.h"
#include "centrality/rank.h"

#include "zorva/store/dataset.h"

namespace zorva::analysis::rank {
namespace {

using namespace testkit;  // NOLINT

constexpr double kInf = std::numeric_limits<double>::infinity();
// NaN is unequal even to itself, so it serves here as an input score and never inside an expected
// vector.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Compact JSON lets one string pin the row order, the number format and the null that stands for
// an infinite score.
std::string rows_of(const result::Table& t) { return json::to_compact(t.rows); }

// The graph has six nodes and no edges: the table takes its scores from the vector passed in, and
// the dataset supplies the node IDs, which are plain node numbers as text.
TEST(TopTable, KeepsThePositiveScoresHighestFirst) {
  TempDir dir;
  auto ds = build_graph(dir / "g", plain(6, true, {}));
  ASSERT_TRUE(ds);
  struct Case {
    std::vector<double> scores;
    std::size_t k;
    std::string rows;
  };
  // The first case has no score above 0 (negative zero and NaN included), so even k = 10 gives no
  // row. The second has three positive scores but k = 0. In the fourth, infinity ranks first and
  // the finite score 1 of node 0 falls to k = 2.
  for (const Case& c : {
           Case{{0, -1, -0.0, kNaN, 0, 0}, 10, "[]"},
           Case{{3, 2, 1, 0, 0, 0}, 0, "[]"},
           Case{{0, 0.5, kNaN, -2, 0.25, 0}, 10, "[[1,\"1\",0.5],[4,\"4\",0.25]]"},
           Case{{1, kInf, 2, 0, 0, 0}, 2, "[[1,\"1\",null],[2,\"2\",2.0]]"},
           // Equal scores by the smaller node index.
           Case{{0.5, 0.7, 0.5, 0.5, 0, 0.7}, 4, "[[1,\"1\",0.7],[5,\"5\",0.7],[0,\"0\",0.5],[2,\"2\",0.5]]"},
       }) {
    const result::Table t = top_table(*ds, "top", c.scores, c.k);
    EXPECT_EQ(t.name, "top");
    EXPECT_EQ(t.columns, (std::vector<std::string>{"node", "id", "score"}));
    EXPECT_EQ(rows_of(t), c.rows);
  }
}

// Codes index the groups and the divisor is each group's Euclidean length. Group 0 holds 3 and 4,
// length 5, giving 0.6 and 0.8. Group 1 is all zero and must stay 0 instead of becoming NaN
// through 0/0. The value 9 has no group and is set to 0. Group 2 holds -5 alone and gives -1, so
// the sign survives.
TEST(TopTable, NormalisesEachGroupOnItsOwn) {
  const std::uint32_t none = view::kNone;
  std::vector<std::uint32_t> codes{0, 0, 1, 1, none, 2, 3};
  std::vector<double> v{3, 4, 0, 0, 9, -5, 2};
  normalize_per_group(4, codes, v);
  EXPECT_EQ(v, (std::vector<double>{0.6, 0.8, 0, 0, 0, -1, 1}));
  // No group at all: everything becomes 0.
  std::vector<double> w{1, 2};
  normalize_per_group(0, std::vector<std::uint32_t>{none, none}, w);
  EXPECT_EQ(w, (std::vector<double>{0, 0}));
}

// Edges 0 and 3 both run from node 0 to node 1 and must come out as two arcs, in edge order, not
// merged into one.
TEST(TopTable, ArcsOfAPushSkipEdgesOutsideTheView) {
  TempDir dir;
  auto ds = build_graph(dir / "g", plain(4, true, {{0, 1}, {0, 2}, {0, 3}, {0, 1}}));
  ASSERT_TRUE(ds);
  view::BitSet scope = view::BitSet::full(4);
  // Dropping node 2 puts edge 1 (0→2) outside the view, which leaves edges 0, 2 and 3.
  scope.reset(2);
  const auto v = view::with_node_scope(view::whole(ds), scope, "s");
  std::vector<std::pair<std::uint32_t, double>> arcs;
  arcs_of(view::out_edges(v, 0), std::nullopt, arcs);
  EXPECT_EQ(arcs, (std::vector<std::pair<std::uint32_t, double>>{{1, 1.0}, {3, 1.0}, {1, 1.0}}));
  arcs.clear();
  // Weights are looked up by edge index, not by position among the arcs kept. Edge 1 is skipped
  // with its weight 2, so node 3 gets the weight of edge 2, which is 3. Counting kept arcs instead
  // would hand it 2.
  arcs_of(view::out_edges(v, 0), std::vector<double>{0.5, 2, 3, 4}, arcs);
  EXPECT_EQ(arcs, (std::vector<std::pair<std::uint32_t, double>>{{1, 0.5}, {3, 3.0}, {1, 4.0}}));
}

// ---- hits --------------------------------------------------------------------------------------


TEST(Hits, NoIterationAndAGraphWithoutEdges) {
  TempDir dir;
  auto ds = build_graph(dir / "g", plain(4, true, {}));
  ASSERT_TRUE(ds);
  // With no iteration the start values come back: authorities 0 and hubs 1/√4 = 0.5 each, a vector
  // of length 1. No change has been measured yet, so the residual is infinite. The authority table
  // is empty because it keeps positive scores only.
  const auto none = ok_run("hits", view::whole(ds), {{"max_iterations", json::Value(0)}});
  EXPECT_EQ(f64_column(none, 0), std::vector<double>(4, 0.0));
  EXPECT_EQ(f64_column(none, 1), std::vector<double>(4, 0.5));
  EXPECT_EQ(status_text(none), "{\"iterations\":0,\"residual\":\"inf\",\"state\":\"not-converged\"}");
  EXPECT_TRUE(table_named(none, "top_authorities").rows.empty());
  EXPECT_EQ(table_named(none, "top_hubs").rows.size(), 4u);
  EXPECT_EQ(none.meta.direction, "directed");

  // Iteration 1 changes the hubs by their sum (2), iteration 2 by nothing.
  const auto two = ok_run("hits", view::whole(ds), {{"max_iterations", json::Value(2)}});
  // Without edges the first iteration takes four hubs from 0.5 to 0, a change of 4 × 0.5 = 2. The
  // limit of 2 leaves room for the second iteration, whose change of 0 ends the run as completed.
  // A limit of 1 stops at the residual 2.
  EXPECT_EQ(status_text(two), "{\"state\":\"completed\"}");
  const auto one = ok_run("hits", view::whole(ds), {{"max_iterations", json::Value(1)}});
  EXPECT_EQ(status_text(one), "{\"iterations\":1,\"residual\":2.0,\"state\":\"not-converged\"}");
  // A residual of 0 does not satisfy a tolerance of 0, so the run uses up its iterations although
  // nothing moves any more. This pins the comparison as strictly below.
  const auto never = ok_run("hits", view::whole(ds), {{"max_iterations", json::Value(5)}, {"tolerance", json::Value(0)}});
  EXPECT_EQ(status_text(never), "{\"iterations\":5,\"residual\":0.0,\"state\":\"not-converged\"}");
}

// Four equal hubs scaled to length 1 give 1/√4 = 0.5, which a double holds exactly, so whole
// columns can be compared with EXPECT_EQ. The equal hubs are then listed by node index.
TEST(Hits, AStarOfHubsPointingAtOneAuthority) {
  TempDir dir;
  auto ds = build_graph(dir / "g", plain(5, true, {{1, 0}, {2, 0}, {3, 0}, {4, 0}}));
  ASSERT_TRUE(ds);
  const auto r = ok_run("hits", view::whole(ds));
  EXPECT_EQ(f64_column(r, 0), (std::vector<double>{1, 0, 0, 0, 0}));
  EXPECT_EQ(f64_column(r, 1), (std::vector<double>{0, 0.5, 0.5, 0.5, 0.5}));
  EXPECT_EQ(rows_of(table_named(r, "top_authorities")), "[[0,\"0\",1.0]]");
  EXPECT_EQ(rows_of(table_named(r, "top_hubs")), "[[1,\"1\",0.5],[2,\"2\",0.5],[3,\"3\",0.5],[4,\"4\",0.5]]");
}

// Stores a result "part" with node columns: a partition "p", 64-bit codes "big", a numeric
// column "x" and a partition held as floats "f".
void store_groups(const store::dataset::DatasetHandle& ds, std::vector<std::uint32_t> p, std::vector<std::uint64_t> big) {
  auto r = result::AnalysisResult::make("part", "test", "none");
  // The size is taken before p is moved into its column below; read afterwards, it would no longer
  // be reliable and the columns x and f could get the wrong length.
  const std::size_t n = p.size();
  r.add_column("p", result::EntityKind::Node, result::Partition{3, 0}, "", std::move(p));
  r.add_column("big", result::EntityKind::Node, result::Partition{3, 0}, "", std::move(big));
  r.add_column("x", result::EntityKind::Node, result::Numeric{}, "", std::vector<std::uint32_t>(n, 0));
  r.add_column("f", result::EntityKind::Node, result::Partition{1, 0}, "", std::vector<double>(n, 0.0));
  r.meta.dataset_id = ds->manifest.dataset_id;
  // ASSERT_TRUE returns from the function it stands in, which is why this helper returns void.
  auto written = result::write(*ds, r);
  ASSERT_TRUE(written) << written.error().text();
}

TEST(Hits, WithinGroupsIgnoresEdgesBetweenThem) {
  TempDir dir;
  // Group 0: 0→1, 2→1; group 1: 3→4; the edge 1→3 crosses; node 5 has no group.
  auto ds = build_graph(dir / "g", plain(6, true, {{0, 1}, {2, 1}, {3, 4}, {1, 3}, {5, 4}, {4, 5}}));
  ASSERT_TRUE(ds);
  const std::uint32_t none = view::kNone;
  // Node 5 has no group in p. In big it carries 4294967296, which is 2 to the power 32 and fits no
  // 32-bit code. Both columns must lead to the same scores, with node 5 at 0 on both sides.
  store_groups(ds, {0, 0, 0, 1, 1, none}, {0, 0, 0, 1, 1, 4294967296ull});
  for (const char* within : {"part", "part/p", "part/big"}) {
    const auto r = ok_run("hits", view::whole(ds), {{"within", json::Value(within)}});
    const auto& auth = f64_column(r, 0);
    const auto& hub = f64_column(r, 1);
    // Each group is scaled on its own, so nodes 1 and 4 both reach authority 1. One scale across
    // the whole graph would make them share a single length. In group 0 the hubs 0 and 2 split it
    // evenly, √0.5 each, while node 3 is the one hub of group 1.
    EXPECT_EQ(auth, (std::vector<double>{0, 1, 0, 0, 1, 0})) << within;
    EXPECT_NEAR(hub[0], std::sqrt(0.5), 1e-12);
    EXPECT_NEAR(hub[2], std::sqrt(0.5), 1e-12);
    EXPECT_EQ(hub[1], 0.0);  // its only out-edge leaves the group
    EXPECT_EQ(hub[3], 1.0);
    EXPECT_EQ(hub[5], 0.0);
    EXPECT_EQ(r.meta.direction, std::string("directed, within groups of `") + within + "`");
  }
  // Two separate checks: x is a numeric column and so no partition at all, while f is declared a
  // partition but holds doubles, which cannot serve as group codes.
  EXPECT_EQ(error_of("hits", view::whole(ds), {{"within", json::Value("part/x")}}),
            "validation error: `part/x` is not a node partition");
  EXPECT_EQ(error_of("hits", view::whole(ds), {{"within", json::Value("part/f")}}),
            "validation error: `part/f` has no integer codes");
  // An unknown result name must give an error; its wording is left open here.
  EXPECT_NE(error_of("hits", view::whole(ds), {{"within", json::Value("nothing")}}), "");

  // A stray code is refused before anything is sized by it.
  store_groups(ds, {0, 0, 0, 1, 1, 4000000000u}, {0, 0, 0, 1, 1, 6});
  // The bare name part resolves to column p, as the message shows: 4000000000 occurs in that
  // column alone.
  EXPECT_EQ(error_of("hits", view::whole(ds), {{"within", json::Value("part")}}),
            "validation error: `part` has the group code 4000000000, not below the node count 6");
  EXPECT_EQ(error_of("hits", view::whole(ds), {{"within", json::Value("part/big")}}),
            "validation error: `part/big` has the group code 6, not below the node count 6");
}

// ---- ppr ---------------------------------------------------------------------------------------

double sum_of(const std::vector<double>& x) { return std::accumulate(x.begin(), x.end(), 0.0); }

// Nodes 0, 1 and 2 form a cycle, node 3 has nothing but a loop, and node 4 has no edges.
TEST(Ppr, SeedsAndTheirRefusals) {
  TempDir dir;
  auto ds = build_graph(dir / "g", plain(5, true, {{0, 1}, {1, 2}, {2, 0}, {3, 3}}));
  ASSERT_TRUE(ds);
  const auto v = view::whole(ds);
  struct Refusal {
    json::Value seeds;
    std::string error;
  };
  // A string is split at commas, its pieces trimmed and empty ones dropped, so one made of
  // separators alone counts as no seed. Array entries are taken literally: " 1" keeps its blank
  // and matches no node. The number 1 is refused even though a node "1" exists.
  for (const Refusal& c : {
           Refusal{json::Value(), "validation error: ppr needs at least one seed"},
           Refusal{json::Value(" , ,"), "validation error: ppr needs at least one seed"},
           Refusal{json::Value::array(), "validation error: ppr needs at least one seed"},
           Refusal{json::Value::array({json::Value(" 1")}), "validation error: unknown node ID ` 1`"},
           Refusal{json::Value::array({json::Value(1)}), "validation error: `seeds` takes node ID strings"},
           Refusal{json::Value("1,9"), "validation error: unknown node ID `9`"},
       })
    EXPECT_EQ(error_of("ppr", v, {{"seeds", c.seeds}}), c.error);
  // Both ranges are open, so the end points 1.0 and 0 are refused themselves.
  EXPECT_EQ(error_of("ppr", v, {{"seeds", json::Value("0")}, {"damping", json::Value(1.0)}}),
            "validation error: `damping` must lie in (0, 1), got 1.0");
  EXPECT_EQ(error_of("ppr", v, {{"seeds", json::Value("0")}, {"epsilon", json::Value(0)}}),
            "validation error: `epsilon` must lie in (0, ∞), got 0.0");

  // The summary keeps the seeds in the order they were given, 2 before 0, not in node order.
  const auto r = ok_run("ppr", v, {{"seeds", json::Value(" 2 ,, 0 ")}});
  EXPECT_EQ(json::to_compact(r.meta.summary), "{\"seeds\":[\"2\",\"0\"]}");
  // The scores share one unit of mass. A push method may leave a little of it undistributed, so
  // the sum can fall just short of 1 but must not exceed it.
  EXPECT_NEAR(sum_of(f64_column(r, 0)), 1.0, 1e-6);
  EXPECT_LE(sum_of(f64_column(r, 0)), 1.0);
  EXPECT_EQ(r.meta.direction, "forward (along edges)");

  // A seed without links keeps its whole residual.
  const auto lone = ok_run("ppr", v, {{"seeds", json::Value("4")}});
  EXPECT_EQ(f64_column(lone, 0), (std::vector<double>{0, 0, 0, 0, 1}));
  EXPECT_EQ(stat_of(lone, "pushes"), 0);
  EXPECT_EQ(stat_of(lone, "touched"), 1);
  EXPECT_EQ(stat_of(lone, "absorbed_by_hubs"), 0);
  EXPECT_EQ(rows_of(table_named(lone, "top")), "[[4,\"4\",1.0]]");
}

TEST(Ppr, HubCapAndDirection) {
  TempDir dir;
  // A directed path 0→1→2→3 and a branch 1→4.
  auto ds = build_graph(dir / "g", plain(5, true, {{0, 1}, {1, 2}, {2, 3}, {1, 4}}));
  ASSERT_TRUE(ds);
  const auto v = view::whole(ds);
  // hub_cap 0: only seeds push, so only the seed and its direct neighbours hold mass.
  const auto capped = ok_run("ppr", v, {{"seeds", json::Value("0")}, {"hub_cap", json::Value(0)}});
  // Seed 0 pushes once: it keeps 0.15 and sends 0.85 along its single out-edge to node 1. Node 1
  // has two out-edges, above the cap of 0, so it holds that mass without passing it on, and the
  // 0.85 is counted as absorbed.
  const auto& p = f64_column(capped, 0);
  EXPECT_GT(p[0], 0);
  EXPECT_GT(p[1], 0);
  EXPECT_EQ(p[2] + p[3] + p[4], 0);
  EXPECT_NEAR(stat_of(capped, "absorbed_by_hubs"), 0.85, 1e-12);
  EXPECT_EQ(stat_of(capped, "pushes"), 1);

  // Reverse from the end of the path: mass flows to what feeds it, never to the branch.
  const auto back = ok_run("ppr", v, {{"seeds", json::Value("3")}, {"direction", json::Value("reverse")}});
  // Reversed, the walk goes 3→2→1→0. Nothing leads back to node 3, which therefore keeps exactly
  // the 0.15 of its own push. Node 4 could only send mass to node 1, and as no mass reaches it, it
  // stays at 0.
  const auto& q = f64_column(back, 0);
  EXPECT_GT(q[0], 0);
  EXPECT_EQ(q[4], 0);
  EXPECT_NEAR(q[3], 0.15, 1e-12);
  EXPECT_EQ(back.meta.direction, "reverse (against edges)");
  EXPECT_EQ(back.meta.columns[0].description,
            "personalised PageRank walking edges backwards from the seeds: how strongly this node feeds them");
}

// ---- katz --------------------------------------------------------------------------------------

TEST(Katz, KnownAnswers) {
  TempDir dir;
  auto bare = build_graph(dir / "bare", plain(3, false, {}));
  ASSERT_TRUE(bare);
  // Without edges λmax is 0 and α cannot be a share of 1/λmax. The share 0.85 itself is reported
  // as α, and each node keeps the constant term 1.
  const auto flat = ok_run("katz", view::whole(bare));
  EXPECT_EQ(f64_column(flat, 0), std::vector<double>(3, 1.0));
  EXPECT_EQ(stat_of(flat, "lambda_max"), 0.0);
  EXPECT_EQ(stat_of(flat, "alpha"), 0.85);
  EXPECT_EQ(status_text(flat), "{\"state\":\"completed\"}");
  EXPECT_EQ(flat.meta.direction, "undirected");

  auto cycle = build_graph(dir / "cycle", plain(3, true, {{0, 1}, {1, 2}, {2, 0}}));
  ASSERT_TRUE(cycle);
  const auto c = ok_run("katz", view::whole(cycle));
  EXPECT_EQ(stat_of(c, "lambda_max"), 1.0);
  // Each node has one in-edge and λmax = 1, so α = 0.85 and x = 0.85·x + 1, which gives 1/0.15 ≈
  // 6.67.
  for (double x : f64_column(c, 0)) EXPECT_NEAR(x, 1.0 / 0.15, 1e-6);
  EXPECT_EQ(status_text(c), "{\"state\":\"completed\"}");
  EXPECT_EQ(c.meta.direction, "directed (walks arriving at the node)");
  EXPECT_EQ(table_named(c, "top").rows.size(), 3u);

  // The iteration starts from 1 everywhere, and that start vector is what comes back when no step
  // is allowed.
  const auto zero = ok_run("katz", view::whole(cycle), {{"max_iterations", json::Value(0)}});
  EXPECT_EQ(f64_column(zero, 0), std::vector<double>(3, 1.0));
  EXPECT_EQ(status_text(zero), "{\"iterations\":0,\"residual\":\"inf\",\"state\":\"not-converged\"}");

  // A tolerance of 0 is never met, so the run ends at the default limit, 200. std::get throws if
  // the status holds another alternative, which would fail the test too.
  const auto endless = ok_run("katz", view::whole(cycle), {{"tolerance", json::Value(0)}});
  EXPECT_EQ(std::get<result::NotConverged>(endless.meta.status.base()).iterations, 200u);

  // An undirected loop is one entry A_vv = 1: x' = α·x + 1 on the looped node, with λmax = 1.
  auto loop = build_graph(dir / "loop", plain(2, false, {{0, 0}}));
  ASSERT_TRUE(loop);
  const auto l = ok_run("katz", view::whole(loop), {{"alpha_share", json::Value(0.5)}});
  EXPECT_EQ(stat_of(l, "lambda_max"), 1.0);
  EXPECT_NEAR(f64_column(l, 0)[0], 2.0, 1e-8);  // 1 / (1 − 0.5)
  EXPECT_EQ(f64_column(l, 0)[1], 1.0);

  // Nodes outside the view score 0 and stay out of the table.
  view::BitSet scope = view::BitSet::full(3);
  // Without node 2 the cycle shrinks to the edge 0→1. Node 2 must score 0, not the constant 1 that
  // a node inside the view gets even without edges.
  scope.reset(2);
  const auto scoped = ok_run("katz", view::with_node_scope(view::whole(cycle), scope, "s"));
  EXPECT_EQ(f64_column(scoped, 0)[2], 0.0);
  EXPECT_EQ(table_named(scoped, "top").rows.size(), 2u);
}


// On a bipartite graph −λmax is an eigenvalue too: a plain power iteration swings between two
// estimates for ever (3.2 and 5 on K(2,8)) and α misses its share of 1/λmax.
TEST(Katz, EstimatesTheSpectralRadiusOfBipartiteGraphs) {
  struct Case {
    const char* name;
    std::uint32_t n;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> edges;
    double lambda;
  };
  // Numbers the first side 0 to a−1 and the second a to a+b−1, so the node count of a case must be
  // a + b. Its largest eigenvalue is √(a·b): K(2,8) has 10 nodes and √16 = 4.
  auto complete_bipartite = [](std::uint32_t a, std::uint32_t b) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> e;
    for (std::uint32_t i = 0; i < a; ++i)
      for (std::uint32_t j = 0; j < b; ++j) e.emplace_back(i, a + j);
    return e;
  };
  std::vector<std::pair<std::uint32_t, std::uint32_t>> path;
  for (std::uint32_t i = 0; i + 1 < 10; ++i) path.emplace_back(i, i + 1);
  // The tail closes no odd cycle, so this graph is bipartite as well, but less regular than the
  // complete ones. Its expected value is √((5 + 4.123)/2) ≈ 2.136.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> square_with_tail{{0, 1}, {1, 2}, {2, 3}, {3, 0}, {3, 4}};
  const std::vector<Case> cases{
      {"K(2,8)", 10, complete_bipartite(2, 8), 4.0},
      {"K(3,12)", 15, complete_bipartite(3, 12), 6.0},
      {"star of 16", 17, complete_bipartite(1, 16), 4.0},
      {"path of 10", 10, path, 2.0 * std::cos(std::numbers::pi / 11.0)},
      // A 4-cycle with a pendant: λmax² is the largest root of x² − 5x + 2.
      {"square with a tail", 5, square_with_tail, std::sqrt((5.0 + std::sqrt(17.0)) / 2.0)},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The case name is also the dataset's file name, so names must differ between cases.
    auto ds = build_graph(dir / c.name, plain(c.n, false, c.edges));
    ASSERT_TRUE(ds);
    const auto k = ok_run("katz", view::whole(ds));
    // Dividing by the known value makes the tolerance relative, equally strict for 1.92 and for 6.
    // The next check ties α to the true λmax instead of the estimate: on K(2,8) it must be 0.85/4
    // = 0.2125.
    EXPECT_NEAR(stat_of(k, "lambda_max") / c.lambda, 1.0, 1e-5);
    EXPECT_NEAR(stat_of(k, "alpha") * c.lambda, 0.85, 1e-5);
    EXPECT_EQ(status_text(k), "{\"state\":\"completed\"}");
  }
}

}  // namespace
}  // namespace zorva::analysis::rank
