// Degree distributions and tail fits: the documented values of the erfc approximation, the
// candidate grid, the thinned CCDF, fits of samples drawn from known distributions (the
// exponent and the family the verdict names), the verdict's wording, and the `dist`
// analysis's tables, summary, refusals and cancellation.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <random>

#include "centrality_fixture.h"
#include "centrality/dist.h"
#include "zorva/base/determinism.h"

namespace zorva::analysis::dist {
namespace {

using namespace testkit;  // NOLINT

TEST(TailFit, ErfcGivesTheDocumentedValues) {
  struct Case {
    double z, want;
  };
  for (const Case c : {Case{1.0, 0.15729921223999332}, Case{0.0, 1.0000000300000005}, Case{-1.0, 1.8427007877600068},
                       Case{0.5, 0.47950009227675744}, Case{2.0, 0.004677734989334044},
                       Case{3.5, 7.430983676589101e-07}, Case{-0.25, 1.276326386495125}})
    EXPECT_EQ(erfc(c.z), c.want) << c.z;
}

TEST(TailFit, CandidatesAndNelderMead) {
  const auto grid = xmin_candidates(1000, 200);
  ASSERT_EQ(grid.size(), 200u);
  for (std::size_t i = 0; i < grid.size(); ++i) EXPECT_EQ(grid[i], 5 * i);
  EXPECT_EQ(xmin_candidates(150, 200).size(), 150u);
  EXPECT_TRUE(xmin_candidates(150, 0).empty());
  EXPECT_EQ(xmin_candidates(150, 1), std::vector<std::size_t>{0});

  int calls = 0;
  const Point best = nelder_mead(
      [&](const Point& p) {
        ++calls;
        return (p[0] - 3.0) * (p[0] - 3.0) + 10.0 * (p[1] + 1.0) * (p[1] + 1.0);
      },
      {0, 0}, {0.5, 0}, {0, 0.3});
  EXPECT_NEAR(best[0], 3.0, 1e-4);
  EXPECT_NEAR(best[1], -1.0, 1e-4);
  EXPECT_LT(calls, 2 * 600 + 3 + 1);
}

Sample grouped(std::vector<double> xs) {
  std::sort(xs.begin(), xs.end());
  return group_sorted(xs);
}

TEST(TailFit, CcdfKeepsSmallSeriesAndThinsLargeOnes) {
  Sample small;
  for (int i = 1; i <= 300; ++i) small.emplace_back(i, 2);
  const auto all = ccdf_points(small, 400);
  ASSERT_EQ(all.size(), 300u);
  EXPECT_EQ(all.front(), (std::pair<double, double>{1.0, 1.0}));
  EXPECT_EQ(all[150].second, 300.0 / 600.0);

  Sample big;
  for (int i = 1; i <= 1000; ++i) big.emplace_back(i, 1);
  const auto thin = ccdf_points(big, 400);
  EXPECT_LE(thin.size(), 401u);
  EXPECT_EQ(thin.front(), (std::pair<double, double>{1.0, 1.0}));
  EXPECT_EQ(thin.back(), (std::pair<double, double>{1000.0, 1.0 / 1000.0}));
  for (std::size_t i = 1; i < thin.size(); ++i) EXPECT_LT(thin[i - 1].first, thin[i].first);
  const auto rows = ccdf_rows(thin);
  EXPECT_EQ(json::to_compact(rows.front()), "[1.0,1.0]");
}

TEST(TailFit, TooFewValuesOrTooShortTailsGiveNothing) {
  EXPECT_FALSE(fit_tail(Sample{{1, 100}, {2, 100}}, 200));
  // Three distinct values but every tail with two of them holds fewer than 50 samples.
  EXPECT_FALSE(fit_tail(Sample{{1, 30}, {2, 10}, {3, 5}}, 200));
  Sample ok;
  for (int i = 1; i <= 40; ++i) ok.emplace_back(i, 5);
  EXPECT_FALSE(fit_tail(ok, 0));
  const auto one = fit_tail(ok, 1);
  ASSERT_TRUE(one);
  EXPECT_EQ(one->xmin, 1.0);  // only the smallest value is tried
  EXPECT_EQ(one->tail_n, 200u);
  EXPECT_EQ(one->n, 200u);
}

// 10,000 draws from a known distribution, fitted with the default budget.
TailFit fit_of(const std::function<double(std::mt19937_64&)>& draw, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::vector<double> xs;
  for (int i = 0; i < 10000; ++i) xs.push_back(draw(rng));
  auto fit = fit_tail(grouped(std::move(xs)), 200);
  EXPECT_TRUE(fit);
  return fit ? *fit : TailFit{};
}

bool says(const TailFit& f, const char* words) { return f.verdict.find(words) != std::string::npos; }

// Twenty seeds per family. The tests run at the 0.1 level, so a true power law shows a
// cutoff by chance about one time in ten; and the KS-chosen bound of a log-normal or
// exponential sample often leaves a tail of 1–5 % (100–500 values), where the ratio tests
// cannot decide. So: the exponent always within 0.05, the wrong family never named, the
// right one named in most runs. Sixty fits of 10,000 values: the Release lane's; the fit
// runs under the sanitizers in the cases around it.
TEST(TailFitAtScale, KnownDistributionsAreRecognised) {
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::lognormal_distribution<double> ln(1.0, 1.0);
  std::exponential_distribution<double> ex(0.5);
  int pareto_clean = 0, lognormal_named = 0, cutoff_named = 0;
  for (unsigned seed = 1; seed <= 20; ++seed) {
    // Pareto with α = 2.5 from 1: x = (1 − u)^(−1/1.5).
    const TailFit pareto = fit_of([&](std::mt19937_64& r) { return std::pow(1.0 - u(r), -1.0 / 1.5); }, seed);
    EXPECT_NEAR(pareto.alpha, 2.5, 0.05) << pareto.verdict;
    EXPECT_FALSE(says(pareto, "log-normal fits the tail better")) << pareto.verdict;
    pareto_clean += says(pareto, "no evidence of a cutoff");

    const TailFit lognormal = fit_of([&](std::mt19937_64& r) { return ln(r); }, seed);
    EXPECT_FALSE(says(lognormal, "a power law fits the tail better")) << lognormal.verdict;
    lognormal_named += says(lognormal, "log-normal fits the tail better than a power law");

    const TailFit exponential = fit_of([&](std::mt19937_64& r) { return ex(r); }, seed);
    EXPECT_FALSE(says(exponential, "a power law fits the tail better")) << exponential.verdict;
    cutoff_named += says(exponential, "an exponential cutoff improves the power law");
  }
  EXPECT_GE(pareto_clean, 17);
  EXPECT_GE(lognormal_named, 6);
  EXPECT_GE(cutoff_named, 10);
  std::printf("of 20 runs: Pareto without a cutoff %d, log-normal named %d, exponential cutoff named %d\n", pareto_clean,
              lognormal_named, cutoff_named);
}

TEST(TailFit, VerdictWording) {
  TailFit f;
  f.n = 800;
  f.tail_n = 100;
  f.xmin = 3.0;
  f.alpha = 2.5;
  f.pl_vs_lognormal_p = 0.05;
  f.pl_vs_lognormal_R = 4.0;
  f.cutoff_vs_pl_p = erfc(0.0);
  EXPECT_EQ(verdict(f),
            "a power law fits the tail better than a log-normal; no evidence of a cutoff (tail x ≥ 3 holds 12.5% of "
            "the data, α = 2.50).");
  f.pl_vs_lognormal_R = -1.0;
  f.cutoff_vs_pl_p = 0.01;
  f.xmin = 3.5;
  EXPECT_EQ(verdict(f).substr(0, verdict(f).find(" (")),
            "log-normal fits the tail better than a power law; an exponential cutoff improves the power law");
  EXPECT_NE(verdict(f).find("x ≥ 3.5 holds"), std::string::npos);
  for (double p : {0.1, std::nan("")}) {
    f.pl_vs_lognormal_p = p;
    EXPECT_EQ(verdict(f).rfind("power law and log-normal cannot be told apart; ", 0), 0u) << p;
  }
  f.pl_vs_lognormal_p = 0.0;
  f.pl_vs_lognormal_R = 0.0;
  EXPECT_EQ(verdict(f).rfind("power law and log-normal cannot be told apart; ", 0), 0u);
}

TEST(TailFit, SameChoiceOnAnyThreadCount) {
  std::mt19937_64 rng(9);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::vector<double> xs;
  for (int i = 0; i < 5000; ++i) xs.push_back(std::floor(std::pow(1.0 - u(rng), -1.0 / 1.2)));
  const Sample s = grouped(xs);
  determinism::ThreadPool one(1), eight(8);
  const auto a = one.run([&] { return fit_tail(s, 200); });
  const auto b = eight.run([&] { return fit_tail(s, 200); });
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->xmin, b->xmin);
  EXPECT_EQ(a->ks, b->ks);
  EXPECT_EQ(a->verdict, b->verdict);
  EXPECT_EQ(a->cutoff_lambda, b->cutoff_lambda);
}

// ---- the analysis ----------------------------------------------------------------------------

TEST(Dist, DirectedTablesSummaryAndStatistics) {
  TempDir dir;
  // A star of 120 leaves pointing at node 0 and a long tail of in-degrees.
  TestGraph g = random_multigraph(true, 400, 4000, 5);
  g.weights = true;
  for (std::size_t i = 0; i < g.edges.size(); ++i) g.edges[i].w = 1.0 + static_cast<double>(i % 7);
  auto ds = build_graph(dir / "g", g);
  ASSERT_TRUE(ds);
  const auto r = ok_run("dist", view::whole(ds));
  std::vector<std::string> names;
  for (const auto& t : r.tables) names.push_back(t.name);
  EXPECT_EQ(names, (std::vector<std::string>{"ccdf_in_degree", "ccdf_out_degree", "ccdf_in_strength",
                                             "ccdf_out_strength", "fits"}));
  std::vector<std::string> keys;
  for (const auto& [k, v] : r.meta.summary.as_object()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"in_degree", "in_strength", "out_degree", "out_strength"}));
  const auto& fits = table_named(r, "fits");
  EXPECT_EQ(fits.columns.size(), 15u);
  for (const auto& row : fits.rows) {
    const std::string series = row[0].as_string();
    EXPECT_EQ(stat_of(r, series + "_alpha"), row[4].number_as_f64());
    EXPECT_EQ(stat_of(r, series + "_xmin"), row[2].number_as_f64());
    EXPECT_EQ(stat_of(r, series + "_tail_share"), row[3].number_as_f64() / row[1].number_as_f64());
    EXPECT_EQ(row[14], *r.meta.summary.find(series));
  }
  EXPECT_TRUE(r.data.empty());
}

TEST(Dist, SeriesThatCannotBeFitted) {
  TempDir dir;
  // A cycle: every node has degree 2 (one distinct value); two isolated nodes.
  auto ds = build_graph(dir / "ring", plain(6, false, {{0, 1}, {1, 2}, {2, 3}, {3, 0}}));
  ASSERT_TRUE(ds);
  const auto r = ok_run("dist", view::whole(ds));
  ASSERT_EQ(r.tables.size(), 2u);
  EXPECT_EQ(r.tables[0].name, "ccdf_degree");
  EXPECT_EQ(json::to_compact(r.tables[0].rows), "[[2.0,1.0]]");
  EXPECT_TRUE(r.tables[1].rows.empty());
  EXPECT_EQ(json::to_compact(r.meta.summary), "{\"degree\":\"too few distinct values to fit\"}");
  EXPECT_TRUE(r.meta.stats.empty());

  // No candidate at all: the CCDF is still stored.
  auto big = build_graph(dir / "big", random_multigraph(false, 300, 3000, 3));
  const auto none = ok_run("dist", view::whole(big), {{"xmin_candidates", json::Value(0)}});
  EXPECT_FALSE(none.tables[0].rows.empty());
  EXPECT_TRUE(none.tables[1].rows.empty());
  EXPECT_EQ(json::to_compact(none.meta.summary), "{\"degree\":\"too few distinct values to fit\"}");

  // Everything isolated in the view: an empty CCDF.
  view::BitSet only(300);
  only.set(7);
  const auto lone = ok_run("dist", view::with_node_scope(view::whole(big), only, "one"));
  EXPECT_TRUE(lone.tables[0].rows.empty());

  auto job = progress::JobHandle::make("dist");
  job.cancel->store(true);
  auto cancelled = run_named("dist", view::whole(big), {}, &job);
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().text(), "cancelled");
}

}  // namespace
}  // namespace zorva::analysis::dist
