// Peers as oracles for the score analyses, on the same graphs (directed and undirected, one
// isolated node, weighted where the analysis takes weights), small and medium:
//   pagerank     igraph Graph.pagerank(damping=0.85), with and without weights: within 1e-6;
//   eigenvector  igraph Graph.eigenvector_centrality(scale=False) (unit L2 norm, as ours);
//   katz         networkx katz_centrality(alpha=our α, beta=1, normalized=False);
//   hits         networkx hits(normalized=True) (sum 1; ours rescaled to sum 1);
//   ppr          networkx pagerank with personalization {seed: 1}, within the push's ε.
#include <fmt/core.h>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <numeric>

#include "centrality_fixture.h"
#include "zorva/base/json.h"
#include "zorva/testkit/peer.h"

namespace zorva::analysis {
namespace {

using namespace testkit;  // NOLINT
namespace fs = std::filesystem;

json::Value peer(const fs::path& dir, const TestGraph& g, double alpha, double damping) {
  const fs::path edges = write_peer_edges(dir / "edges.txt", g, true);
  return testkit::run_python_json(std::string(ZORVA_TEST_DATA) + "/centrality_peer.py",
                                  {edges.string(), g.directed ? "1" : "0", fmt::format("{:.17g}", alpha), "0",
                                   fmt::format("{:.17g}", damping)});
}

std::vector<double> list(const json::Value& want, const char* key) {
  std::vector<double> out;
  for (const auto& x : want.find(key)->as_array()) out.push_back(x.number_as_f64());
  return out;
}

void expect_near(const std::vector<double>& got, const std::vector<double>& want, double tol, const char* what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  double worst = 0.0;
  for (std::size_t i = 0; i < got.size(); ++i) worst = std::max(worst, std::fabs(got[i] - want[i]));
  EXPECT_LE(worst, tol) << what;
}

std::vector<double> scaled_to_sum_1(std::vector<double> x) {
  const double s = std::accumulate(x.begin(), x.end(), 0.0);
  for (double& v : x) v /= s;
  return x;
}

struct Case {
  bool directed;
  std::uint32_t n, m;
};

class CentralityPeer : public ::testing::TestWithParam<Case> {};

TEST_P(CentralityPeer, ScoresMatchIgraphAndNetworkx) {
  const Case c = GetParam();
  TempDir dir;
  const TestGraph g = simple_graph(c.directed, c.n, c.m, 17 + c.n);
  auto ds = build_graph(dir / "g.zorva", g);
  ASSERT_TRUE(ds);
  const auto v = view::whole(ds);

  const auto katz = ok_run("katz", v, {{"tolerance", json::Value(1e-14)}, {"max_iterations", json::Value(100000)}});
  const double damping = 0.85;
  const json::Value want = peer(dir.path(), g, stat_of(katz, "alpha"), damping);
  ASSERT_TRUE(want.is_object());

  expect_near(f64_column(ok_run("pagerank", v), 0), list(want, "pagerank"), 1e-6, "pagerank");
  expect_near(f64_column(ok_run("pagerank", v, {{"weighted", json::Value(true)}}), 0), list(want, "pagerank_w"), 1e-6,
              "weighted pagerank");

  const auto eig = ok_run("eigenvector", v, {{"tolerance", json::Value(1e-13)}, {"max_iterations", json::Value(100000)}});
  EXPECT_EQ(eig.meta.status, result::ResultStatus(result::Completed{}));
  expect_near(f64_column(eig, 0), list(want, "eigenvector"), 1e-6, "eigenvector");

  EXPECT_EQ(katz.meta.status, result::ResultStatus(result::Completed{}));
  std::vector<double> katz_want = list(want, "katz");
  const auto& katz_got = f64_column(katz, 0);
  for (std::size_t i = 0; i < katz_want.size(); ++i) katz_want[i] = katz_got[i] / katz_want[i] - 1.0;
  expect_near(katz_want, std::vector<double>(katz_want.size(), 0.0), 1e-8, "katz (relative)");

  if (c.directed) {
    const auto hits = ok_run("hits", v, {{"tolerance", json::Value(1e-14)}, {"max_iterations", json::Value(100000)}});
    expect_near(scaled_to_sum_1(f64_column(hits, 0)), list(want, "hits_auth"), 1e-6, "authorities");
    expect_near(scaled_to_sum_1(f64_column(hits, 1)), list(want, "hits_hub"), 1e-6, "hubs");
  }

  const auto ppr = ok_run("ppr", v, {{"seeds", json::Value("0")}, {"epsilon", json::Value(1e-10)}});
  expect_near(f64_column(ppr, 0), list(want, "ppr"), 1e-6, "ppr");
}

INSTANTIATE_TEST_SUITE_P(Graphs, CentralityPeer,
                         ::testing::Values(Case{true, 40, 160}, Case{false, 40, 120}, Case{true, 1000, 5000},
                                           Case{false, 1000, 4000}));

// Two directed communities of nearly equal density joined by one-way edges: the adjacency is far
// from symmetric and its two largest eigenvalues differ by about 2.5%, so the power iteration's
// estimate of λmax creeps, and a small step is no proof of a close estimate.
TEST(KatzPeer, SpectralRadiusOfANonNormalAdjacencyMatchesArpack) {
  constexpr std::uint32_t kHalf = 300;
  std::mt19937 rng(5);
  std::uniform_int_distribution<std::uint32_t> member(0, kHalf - 1);
  TestGraph g;
  g.n = 2 * kHalf;
  g.directed = true;
  std::set<std::pair<std::uint32_t, std::uint32_t>> seen;
  auto add = [&](std::uint32_t s, std::uint32_t t) {
    if (s != t && seen.insert({s, t}).second) g.edges.push_back({s, t, std::nullopt, 1.0});
  };
  for (std::uint32_t u = 0; u < 2 * kHalf; ++u) {
    const std::uint32_t base = u < kHalf ? 0 : kHalf;
    const std::size_t out = u < kHalf ? 20 : 19;
    for (std::size_t before = g.edges.size(); g.edges.size() < before + out;) add(u, base + member(rng));
  }
  for (int k = 0; k < 300; ++k) add(member(rng), kHalf + member(rng));

  TempDir dir;
  auto ds = build_graph(dir / "g.zorva", g);
  ASSERT_TRUE(ds);
  const auto katz = ok_run("katz", view::whole(ds), {{"tolerance", json::Value(1e-13)}, {"max_iterations", json::Value(100000)}});
  const fs::path edges = write_peer_edges(dir / "edges.txt", g);
  const json::Value want =
      testkit::run_python_json(std::string(ZORVA_TEST_DATA) + "/katz_peer.py", {edges.string(), "0.85"});
  ASSERT_TRUE(want.is_object());

  const double lambda = want.find("lambda_max")->number_as_f64();
  EXPECT_NEAR(stat_of(katz, "lambda_max") / lambda, 1.0, 1e-6);
  // α's error reaches the scores amplified by αλ / (1 − αλ) ≈ 5.7.
  std::vector<double> relative = list(want, "katz");
  const auto& got = f64_column(katz, 0);
  for (std::size_t i = 0; i < relative.size(); ++i) relative[i] = got[i] / relative[i] - 1.0;
  expect_near(relative, std::vector<double>(relative.size(), 0.0), 1e-5, "katz (relative)");
}

}  // namespace
}  // namespace zorva::analysis
