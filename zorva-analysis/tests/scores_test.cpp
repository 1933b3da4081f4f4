// `pagerank` and `eigenvector` on graphs whose answers are known, their refusals and
// caveats; every score analysis at 1 and 8 threads; and not-converged results stored and
// read back with their infinite residual.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>

#include "centrality_fixture.h"
#include "centrality/eigenvector.h"
#include "jacobi.h"
#include "zorva/base/determinism.h"
#include "zorva/core/budget.h"
#include "zorva/store/dataset.h"

namespace zorva::analysis {
namespace {

using namespace testkit;  // NOLINT

std::string summary_text(const result::AnalysisResult& r) { return json::to_compact(r.meta.summary); }
// The 0.0 makes the running sum a double; an integer 0 would cut off the fraction at each step.
double total(const std::vector<double>& x) { return std::accumulate(x.begin(), x.end(), 0.0); }

TEST(Pagerank, EdgeCases) {
  TempDir dir;
  auto bare = build_graph(dir / "bare", plain(4, true, {}));
  ASSERT_TRUE(bare);
  // With no iterations allowed, the result is the starting vector, 1 / 4 for each of the four
  // nodes. No residual has been measured yet, so the status carries infinity, written as the text
  // "inf".
  const auto start = ok_run("pagerank", view::whole(bare), {{"max_iterations", json::Value(0)}});
  EXPECT_EQ(f64_column(start, 0), std::vector<double>(4, 0.25));
  EXPECT_EQ(status_text(start), "{\"iterations\":0,\"residual\":\"inf\",\"state\":\"not-converged\"}");
  EXPECT_EQ(summary_text(start), "{\"residuals\":[],\"weights\":\"unit\"}");

  // Without edges every node is dangling and its rank is spread evenly, so the uniform start is
  // already the answer. One iteration is enough to confirm that, which is why one residual is
  // listed.
  const auto dangling = ok_run("pagerank", view::whole(bare));
  for (double x : f64_column(dangling, 0)) EXPECT_NEAR(x, 0.25, 1e-15);
  EXPECT_EQ(status_text(dangling), "{\"state\":\"completed\"}");
  EXPECT_EQ(summary_text(dangling).substr(0, 14), "{\"residuals\":[");
  EXPECT_EQ(dangling.meta.summary.find("residuals")->as_array().size(), 1u);

  // A view with no nodes completes with zeros for the whole dataset; there is no division by the
  // node count of 0.
  const auto empty = ok_run("pagerank", view::with_node_scope(view::whole(bare), view::BitSet(4), "none"));
  EXPECT_EQ(f64_column(empty, 0), std::vector<double>(4, 0.0));
  EXPECT_EQ(status_text(empty), "{\"state\":\"completed\"}");

  // One iteration was enough at the default tolerance, but a tolerance of 0 is not met even on
  // this graph, so the run uses up all 7 iterations and reports that it did not converge.
  const auto never = ok_run("pagerank", view::whole(bare), {{"tolerance", json::Value(0)}, {"max_iterations", json::Value(7)}});
  EXPECT_EQ(std::get<result::NotConverged>(never.meta.status.base()).iterations, 7u);

  // An undirected star: equal leaves, the centre largest; a node outside the view scores 0.
  auto star = build_graph(dir / "star", plain(6, false, {{0, 1}, {0, 2}, {0, 3}, {4, 0}, {5, 0}}));
  ASSERT_TRUE(star);
  view::BitSet scope = view::BitSet::full(6);
  scope.reset(5);
  const auto s = ok_run("pagerank", view::with_node_scope(view::whole(star), scope, "s"));
  const auto& p = f64_column(s, 0);
  EXPECT_EQ(p[5], 0.0);
  // Exact equality is meant here: the leaves are symmetric and should go through the same
  // arithmetic.
  for (int leaf : {2, 3, 4}) EXPECT_EQ(p[leaf], p[1]);
  EXPECT_GT(p[0], p[1]);
  // The scores add up to 1 over the nodes in view alone, since node 5 holds 0.
  EXPECT_NEAR(total(p), 1.0, 1e-12);
  EXPECT_EQ(s.meta.direction, "undirected (both directions)");
}

TEST(Pagerank, Weights) {
  TempDir dir;
  TestGraph g = plain(4, true, {{0, 1}, {0, 2}, {1, 2}, {2, 0}, {3, 3}});
  g.weights = true;
  const std::vector<double> w{1, 3, 0, 2, 1};
  // Weights go to edges by position: 0→1 has 1, 0→2 has 3, 1→2 has 0, 2→0 has 2 and the loop on 3
  // has 1.
  for (std::size_t i = 0; i < w.size(); ++i) g.edges[i].w = w[i];
  auto ds = build_graph(dir / "g", g);
  ASSERT_TRUE(ds);
  const auto r = ok_run("pagerank", view::whole(ds), {{"weighted", json::Value(true)}});
  // The summary starts with the list of residuals, whose values are of no interest here, so the
  // comparison begins at the `weights` key.
  EXPECT_EQ(summary_text(r).substr(summary_text(r).find("\"weights\"")), "\"weights\":\"weight role (tie strength)\"}");
  EXPECT_NEAR(total(f64_column(r, 0)), 1.0, 1e-12);
  // Node 1's only out-edge weighs 0: it is dangling, and node 0 sends three quarters to 2.
  const auto& p = f64_column(r, 0);
  EXPECT_GT(p[2], p[1]);

  // A null or negative weight anywhere is refused, even on an edge outside the view.
  g.edges[4].w.reset();
  auto holes = build_graph(dir / "holes", g);
  ASSERT_TRUE(holes);
  view::BitSet scope = view::BitSet::full(4);
  scope.reset(3);
  // The row in the message counts from 0: row 4 is the fifth edge, the loop on node 3, which the
  // scope has just removed from the view.
  EXPECT_EQ(error_of("pagerank", view::with_node_scope(view::whole(holes), scope, "s"), {{"weighted", json::Value(true)}}),
            "validation error: edge row 4: PageRank weights must be finite and non-negative");
  g.edges[4].w = -1.0;
  auto negative = build_graph(dir / "negative", g);
  EXPECT_EQ(error_of("pagerank", view::whole(negative), {{"weighted", json::Value(true)}}),
            "validation error: edge row 4: PageRank weights must be finite and non-negative");
  auto unweighted = build_graph(dir / "unweighted", plain(2, true, {{0, 1}}));
  // Asking for weights on a dataset without a weight role is an error, not a silent return to unit
  // weights.
  EXPECT_EQ(error_of("pagerank", view::whole(unweighted), {{"weighted", json::Value(true)}}),
            "validation error: weighted=true needs a weight role; this dataset declares none");
}

// One rule for every score that multiplies by the weights: a missing (NaN) or negative
// weight anywhere in the dataset is refused, naming the edge, where it used to turn every
// score into NaN.
TEST(Scores, EveryWeightedScoreRefusesMissingOrNegativeWeights) {
  TempDir dir;
  TestGraph g = plain(4, true, {{0, 1}, {1, 2}, {2, 0}, {2, 3}, {3, 0}});
  g.weights = true;
  for (auto& e : g.edges) e.w = 1.5;
  g.edges[3].w.reset();
  // Each dataset is built before the shared `g` is changed again, so the two differ only in the
  // weight of row 3, first missing and then −2.
  auto missing = build_graph(dir / "missing", g);
  g.edges[3].w = -2.0;
  auto negative = build_graph(dir / "negative", g);
  ASSERT_TRUE(missing && negative);
  // Pairs the name an analysis is run by with the name it uses for itself in the error message.
  const std::vector<std::pair<std::string, std::string>> scores = {
      {"pagerank", "PageRank"}, {"ppr", "personalised PageRank"}, {"hits", "HITS"},
      {"katz", "Katz"},         {"eigenvector", "eigenvector"}};
  for (const auto& ds : {missing, negative})
    for (const auto& [name, who] : scores) {
      std::vector<std::pair<std::string, json::Value>> given = {{"weighted", json::Value(true)}};
      // `ppr` is the one score here that is also given a seed, so that the refusal is about the
      // weights.
      if (name == "ppr") given.emplace_back("seeds", json::Value("0"));
      EXPECT_EQ(error_of(name, view::whole(ds), given),
                "validation error: edge row 3: " + who + " weights must be finite and non-negative");
    }
}

// Katz and eigenvector centrality multiply by one adjacency matrix. On the path a–b–c with
// a loop on a, the loop is the one entry A_aa = 1 (networkx's adjacency), so both find the
// largest root of λ³ − λ² − 2λ + 1 and eigenvector gives networkx's scores.
TEST(Scores, KatzAndEigenvectorShareOneAdjacency) {
  TempDir dir;
  auto ds = build_graph(dir / "g", plain(3, false, {{0, 1}, {0, 0}, {1, 2}}));
  ASSERT_TRUE(ds);
  // The largest root of the cubic above. Counting the loop twice would make that entry 2 and push
  // the largest eigenvalue above 2, so this value tells the two conventions apart.
  const double root = 1.8019377358048383;
  const auto e = ok_run("eigenvector", view::whole(ds));
  EXPECT_NEAR(stat_of(e, "eigenvalue"), root, 1e-9);
  const std::vector<double> networkx = {0.7369762290995783, 0.5910090485061037, 0.3279852776056818};
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(f64_column(e, 0)[i], networkx[i], 1e-7);
  const auto k = ok_run("katz", view::whole(ds));
  // Katz is held to a looser bound on the eigenvalue than the eigenvector run, 1e-5 against 1e-9.
  EXPECT_NEAR(stat_of(k, "lambda_max"), root, 1e-5);
}

// ---- eigenvector -------------------------------------------------------------------------------

std::vector<std::string> caveats(const result::AnalysisResult& r) {
  std::vector<std::string> out;
  // The lookup is used without a null check, so `r` must come from an eigenvector run. Its summary
  // holds the array even when there is nothing to report, as the loop graph below shows.
  for (const auto& c : r.meta.summary.find("caveats")->as_array()) out.push_back(c.as_string());
  return out;
}

TEST(Eigenvector, KernelsOfTheLanczosStep) {
  const std::vector<double> w{1, 2, 3, 4, 5};
  // The second basis vector is one entry shorter than the others need, which tests that a chunk
  // reaching past its end uses only the entries it has.
  const std::vector<std::vector<double>> basis{{1, 1, 1, 1, 1}, {0, 1, 0, 1}};
  // The arguments are a start and a length. From index 1, three entries give 2 + 3 + 4 = 9 against
  // the ones, and 2 + 4 = 6 against the second vector.
  EXPECT_EQ(centrality::chunk_dots(w, 1, 3, basis), (std::vector<double>{9, 6}));
  EXPECT_EQ(centrality::chunk_dots(w, 3, 2, basis), (std::vector<double>{9, 4}));
  const std::vector<std::vector<double>> chunks{{1, 2, 3}, {10, 20, 30}};
  // Adds the chunks' partial results position by position, starting at index 1: 2 + 20 and 3 + 30.
  EXPECT_EQ(centrality::sum_chunk_dots(chunks, 1, 3), (std::vector<double>{22, 33}));
  // Picks entry 2 of each row, which is one column of the matrix.
  EXPECT_EQ(centrality::ritz_coefficients(chunks, 2), (std::vector<double>{3, 30}));

  // [[2, 1], [1, 2]]: eigenvalues 1 and 3, eigenvectors (1, −1)/√2 and (1, 1)/√2.
  std::vector<std::vector<double>> t{{2, 1}, {1, 2}}, q{{1, 0}, {0, 1}};
  jacobi::decompose(t, q);
  // The order of the eigenvalues is not promised, so the checks take the smaller and the larger
  // one, and `top` then finds the column that belongs to 3.
  EXPECT_NEAR(std::min(t[0][0], t[1][1]), 1.0, 1e-12);
  EXPECT_NEAR(std::max(t[0][0], t[1][1]), 3.0, 1e-12);
  const std::size_t top = t[0][0] > t[1][1] ? 0 : 1;
  // An eigenvector is fixed only up to its sign, so the size is checked first and then that both
  // entries agree.
  EXPECT_NEAR(std::fabs(q[0][top]), std::sqrt(0.5), 1e-12);
  EXPECT_NEAR(q[0][top], q[1][top], 1e-12);

  std::vector<double> x{0.5, -2, 2, 1};
  // The entry of largest magnitude is made positive. Here −2 and 2 tie and the first one decides,
  // so the whole vector flips; had the later one decided, nothing would change.
  centrality::sign_rule(x);
  EXPECT_EQ(x, (std::vector<double>{-0.5, 2, -2, -1}));
}

TEST(Eigenvector, CaveatsAndKnownAnswers) {
  TempDir dir;
  auto bare = build_graph(dir / "bare", plain(4, false, {}));
  ASSERT_TRUE(bare);
  const auto flat = ok_run("eigenvector", view::whole(bare));
  // Each of the four entries is 0.5, since the vector has length 1 and 4 · 0.25 = 1.
  EXPECT_EQ(f64_column(flat, 0), std::vector<double>(4, 0.5));
  EXPECT_EQ(stat_of(flat, "eigenvalue"), 0.0);
  EXPECT_EQ(stat_of(flat, "matrix_products"), 1.0);
  EXPECT_EQ(caveats(flat), std::vector<std::string>{"largest eigenvalue is 0 (no cycles): the scores are not meaningful"});
  EXPECT_EQ(flat.meta.algorithm, "restarted Lanczos (L2-normalised, non-negative)");

  auto triangles = build_graph(dir / "tri", plain(6, false, {{0, 1}, {1, 2}, {2, 0}, {3, 4}, {4, 5}, {5, 3}}));
  ASSERT_TRUE(triangles);
  EXPECT_EQ(caveats(ok_run("eigenvector", view::whole(triangles))),
            std::vector<std::string>{"disconnected (2 components with edges): only the component with the largest "
                                     "eigenvalue gets nonzero scores"});

  auto edge = build_graph(dir / "edge", plain(2, false, {{0, 1}}));
  ASSERT_TRUE(edge);
  // The matrix of a single link has eigenvalues 1 and −1, equal in size, which is the case the
  // bipartite caveat describes.
  const auto pair = ok_run("eigenvector", view::whole(edge));
  EXPECT_NEAR(stat_of(pair, "eigenvalue"), 1.0, 1e-12);
  EXPECT_EQ(caveats(pair), std::vector<std::string>{"bipartite: −λ is also an eigenvalue; the positive one is reported"});

  auto loop = build_graph(dir / "loop", plain(1, false, {{0, 0}}));
  ASSERT_TRUE(loop);
  // A single loop gives the 1 × 1 matrix [1]. It has no matching −1 and one component, so the list
  // of caveats is empty.
  const auto l = ok_run("eigenvector", view::whole(loop));
  EXPECT_EQ(stat_of(l, "eigenvalue"), 1.0);
  EXPECT_EQ(stat_of(l, "matrix_products"), 1.0);
  EXPECT_TRUE(caveats(l).empty());

  auto path = build_graph(dir / "path", plain(3, true, {{0, 1}, {1, 2}}));
  ASSERT_TRUE(path);
  const auto directed = ok_run("eigenvector", view::whole(path), {{"max_iterations", json::Value(50)}});
  EXPECT_EQ(directed.meta.algorithm, "power iteration on A + I (L2-normalised)");
  // Only the first caveat is compared, as others may follow it; the next run shows the convergence
  // caveat coming last.
  EXPECT_EQ(caveats(directed)[0], "directed: nodes not reached from a strongly connected core get zero");
  const auto none = ok_run("eigenvector", view::whole(path), {{"max_iterations", json::Value(0)}});
  EXPECT_EQ(status_text(none), "{\"iterations\":0,\"residual\":\"inf\",\"state\":\"not-converged\"}");
  EXPECT_EQ(stat_of(none, "eigenvalue"), 0.0);
  EXPECT_EQ(caveats(none).back(), "did not converge in 0 matrix products");
  // The undirected method still makes one matrix product under a limit of 0, whereas the directed
  // run above stops before any.
  const auto once = ok_run("eigenvector", view::whole(triangles), {{"max_iterations", json::Value(0)}});
  EXPECT_EQ(stat_of(once, "matrix_products"), 1.0);
}

TEST(Eigenvector, ScopesBudgetsAndSign) {
  TempDir dir;
  // A 5-cycle with a chord and a pendant, and node 6 outside the view.
  auto ds = build_graph(dir / "g", plain(7, false, {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 0}, {0, 2}, {4, 5}, {5, 6}}));
  ASSERT_TRUE(ds);
  view::BitSet scope = view::BitSet::full(7);
  // Removing node 6 also takes link 5-6 out of the view, while node 5 stays connected through 4.
  scope.reset(6);
  const auto v = view::with_node_scope(view::whole(ds), scope, "s");
  const auto lanczos = ok_run("eigenvector", v);
  const auto& x = f64_column(lanczos, 0);
  // A node outside the view gets NaN here, unlike PageRank, where it gets 0.
  EXPECT_TRUE(std::isnan(x[6]));
  double sq = 0;
  for (int i = 0; i < 6; ++i) {
    // The part in view is connected, so by the Perron-Frobenius theorem the leading eigenvector
    // has no zero entry, and the sign rule makes them all positive.
    EXPECT_GT(x[i], 0) << i;
    sq += x[i] * x[i];
  }
  EXPECT_NEAR(sq, 1.0, 1e-12);
  // No room for the basis: power iteration, the same vector.
  const auto power = run_named("eigenvector", v, {}, nullptr, budget::MemoryBudget::make(100));
  ASSERT_TRUE(power);
  EXPECT_EQ(power->meta.algorithm, "power iteration on A + I (L2-normalised)");
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(f64_column(*power, 0)[i], x[i], 1e-8);
}

// ---- every score analysis at 1 and 8 threads ---------------------------------------------------
// At 150,000 edges, in the Release lane; each analysis runs under the sanitizers in its own
// small cases.

TEST(ScoresAtScale, SameResultsAtOneAndEightThreads) {
  TempDir dir;
  for (bool directed : {true, false}) {
    TestGraph g = random_multigraph(directed, 30000, 150000, directed ? 3 : 4);
    g.weights = true;
    // The weights cycle through 0.5, 1.5, 2.5, 3.5 and 4.5. All are positive, so the weighted
    // PageRank run accepts them.
    for (std::size_t i = 0; i < g.edges.size(); ++i) g.edges[i].w = 0.5 + static_cast<double>(i % 5);
    auto ds = build_graph(dir / (directed ? "d" : "u"), g);
    ASSERT_TRUE(ds);
    const auto v = view::whole(ds);
    std::vector<std::pair<std::string, std::vector<std::pair<std::string, json::Value>>>> runs = {
        {"pagerank", {{"weighted", json::Value(true)}}},
        {"katz", {}},
        {"eigenvector", {}},
        {"ppr", {{"seeds", json::Value("1,2,3")}, {"epsilon", json::Value(1e-9)}}},
        {"dist", {}},
    };
    // `hits` runs on the directed graph only; the other five run on both.
    if (directed) runs.push_back({"hits", {}});
    determinism::ThreadPool one(1), eight(8);
    for (const auto& run : runs) {
      const std::string& name = run.first;
      // The same call runs inside each pool, so the thread count is the only difference between
      // `a` and `b`.
      auto a = one.run([&] { return ok_run(name, v, run.second); });
      auto b = eight.run([&] { return ok_run(name, v, run.second); });
      // The columns must match exactly, with no tolerance, so a sum whose order depends on the
      // threads would fail. A NaN would fail as well, since it never equals itself. `EXPECT_TRUE`
      // keeps a mismatch from printing whole columns.
      EXPECT_TRUE(a.data == b.data) << name;
      EXPECT_EQ(a.tables, b.tables) << name;
      EXPECT_EQ(a.meta.stats, b.meta.stats) << name;
      EXPECT_EQ(a.meta.status, b.meta.status) << name;
      EXPECT_EQ(a.meta.summary, b.meta.summary) << name;
    }
  }
}

// ---- not converged, stored and read back -------------------------------------------------------

TEST(Scores, NotConvergedResultsReadBack) {
  TempDir dir;
  auto ds = build_graph(dir / "g", random_multigraph(true, 50, 200, 8));
  ASSERT_TRUE(ds);
  for (const char* name : {"pagerank", "hits", "katz", "eigenvector"}) {
    auto r = ok_run(name, view::whole(ds), {{"max_iterations", json::Value(0)}});
    // The result is tied to its dataset by hand before it is written, as in the other tests that
    // store results.
    r.meta.dataset_id = ds->manifest.dataset_id;
    auto written = result::write(*ds, r);
    ASSERT_TRUE(written) << name << ": " << written.error().text();
    // The stored result is looked up under the name of the analysis, so each of the four has its
    // own entry.
    auto meta = result::open_meta(*ds, name);
    ASSERT_TRUE(meta) << name << ": " << meta.error().text();
    const auto* nc = std::get_if<result::NotConverged>(&meta->status.base());
    ASSERT_NE(nc, nullptr) << name;
    // JSON has no number for infinity, so this checks that the value survives being written and
    // read, not just that it was set.
    EXPECT_EQ(nc->residual, std::numeric_limits<double>::infinity()) << name;
    EXPECT_EQ(nc->iterations, 0u) << name;
  }
}

}  // namespace
}  // namespace zorva::analysis
