// The magnetic Laplacian: its entries, Lanczos eigenvalues against numpy's dense solver,
// eigenvector residuals, the chunked inner product, limits, and thread independence.
#include <gtest/gtest.h>

#include <fmt/core.h>

#include <cmath>
#include <fstream>
#include <numbers>

#include "zorva/testkit/graph_fixture.h"
#include "zorva/base/determinism.h"
#include "zorva/analysis/params.h"
#include "zorva/analysis/run.h"
#include "structure/maglap.h"
#include "zorva/testkit/peer.h"

namespace zorva::analysis::maglap {
namespace {

using namespace testkit;  // NOLINT
namespace fs = std::filesystem;
using registry::RunContext;

// Builds the full parameter set, since `run_maglap` passes it on without adding defaults. `k` is
// the number of eigenpairs wanted and `steps` the limit on Lanczos steps, which also caps the
// pairs returned.
registry::ParamMap maglap_params(double q, std::uint64_t k, std::uint64_t steps, std::uint64_t seed = 1) {
  return {{"q", json::Value(q)}, {"eigenvectors", json::Value(k)}, {"steps", json::Value(steps)}, {"seed", json::Value(seed)}};
}

DatasetResult<result::AnalysisResult> run_maglap(const view::GraphView& v, const registry::ParamMap& params,
                                                 const budget::SharedBudget& budget = registry::default_budget()) {
  auto job = progress::JobHandle::make("m");
  return run(RunContext{v, params, job, budget});
}

// Each eigenpair takes three columns: real part, imaginary part and phase. Pair `i` therefore
// starts at column 3 · i. The reference lives only as long as `r`.
const std::vector<double>& col(const result::AnalysisResult& r, std::size_t i) {
  return std::get<std::vector<double>>(r.data.at(i));
}

TEST(MagneticLaplacian, Entries) {
  // One lone arc, one arc stored three times, a pair in both directions and a loop; each case uses
  // its own nodes, so the rows can be checked separately.
  const std::vector<Arc> arcs{{0, 1}, {2, 3}, {2, 3}, {2, 3}, {4, 5}, {5, 4}, {6, 6}};
  const auto l = laplacian(7, arcs, 0.25);
  ASSERT_EQ(l.rows[0].size(), 1u);
  // An entry has as its size half the number of arcs between two nodes, and as its angle 2π · q
  // times the surplus in one direction. For 0→1 that is 0.5 at a quarter turn, or 0.5i; the cosine
  // is zero only up to rounding.
  EXPECT_NEAR(l.rows[0][0].re, 0.0, 1e-15);
  EXPECT_DOUBLE_EQ(l.rows[0][0].im, 0.5);
  // The opposite entry is the complex conjugate, which keeps the matrix Hermitian and its
  // eigenvalues real.
  EXPECT_DOUBLE_EQ(l.rows[1][0].im, -0.5);
  EXPECT_DOUBLE_EQ(l.degrees[2], 1.5);
  // Three parallel arcs give the size 1.5 and the angle 2π · 0.25 · 3, so repeats count in both.
  EXPECT_NEAR(l.rows[2][0].re, 1.5 * std::cos(6 * std::numbers::pi * 0.25), 1e-15);
  EXPECT_NEAR(l.rows[2][0].im, 1.5 * std::sin(6 * std::numbers::pi * 0.25), 1e-15);
  // Arcs 4→5 and 5→4 cancel in the angle but add up in the size, which leaves the real value 1.
  EXPECT_EQ(l.rows[4][0].im, 0.0);
  EXPECT_EQ(l.rows[4][0].re, 1.0);
  // A loop adds neither an entry nor any degree.
  EXPECT_TRUE(l.rows[6].empty());
  EXPECT_EQ(l.degrees[6], 0.0);
}

TEST(MagneticLaplacian, ChunkedInnerProduct) {
  const std::vector<Complex> x{{1, 2}}, y{{3, 4}};
  // The first argument is conjugated: (1 − 2i)(3 + 4i) = 11 − 2i. Swapping the arguments
  // conjugates the result.
  EXPECT_EQ(chunk_inner_product(x, y), Complex(11, -2));
  EXPECT_EQ(chunk_inner_product(y, x), Complex(11, 2));
  const std::vector<Complex> three{{1, 0}, {1, 0}, {1, 0}}, five{{1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}};
  // Unequal lengths stop at the shorter one, here 1 + 2 + 3 = 6.
  EXPECT_EQ(chunk_inner_product(three, five), Complex(6, 0));
  EXPECT_EQ(inner_product({}, five), Complex(0, 0));
  // Every term is 1 · i, so the imaginary part counts the pairs used, and a term lost or taken
  // twice shows up as a wrong count.
  std::vector<Complex> a(16385, Complex(1, 0)), b(20000, Complex(0, 1));
  EXPECT_EQ(inner_product(a, b), Complex(0, 16385));
  EXPECT_EQ(inner_product(std::span<const Complex>(a).first(16384), b), Complex(0, 16384));
}

std::vector<double> dense_eigenvalues(const fs::path& dir, std::uint64_t n, const std::vector<Arc>& arcs, double q) {
  const fs::path file = dir / "arcs.txt";
  {
    // The stream lives in its own block so that it is flushed and closed before the script reads
    // the file.
    std::ofstream f(file);
    f << n << "\n";
    for (auto [a, b] : arcs) f << a << " " << b << "\n";
  }
  // fmt's `{}` writes the shortest text that reads back as the same double, so both sides work
  // with an identical `q`.
  const json::Value v = testkit::run_python_json(std::string(ZORVA_TEST_DATA) + "/maglap_peer.py",
                                                 {file.string(), fmt::format("{}", q)});
  std::vector<double> out;
  // Anything other than an array leaves the list empty, which the caller's size check then
  // catches.
  if (v.is_array())
    for (const auto& x : v.as_array()) out.push_back(x.number_as_f64());
  return out;
}

TEST(MagneticLaplacianPeer, EigenvaluesMatchADenseSolver) {
  struct Shape {
    std::uint32_t n, m;
    double q;
  };
  // With q = 0 all the angles vanish, so the last shape covers the purely real matrix.
  for (Shape sh : {Shape{25, 90, 0.25}, Shape{40, 200, 0.1}, Shape{30, 120, 0.0}}) {
    SCOPED_TRACE(sh.n);
    TempDir dir;
    auto ds = build_graph(dir / "g", random_multigraph(true, sh.n, sh.m, sh.n + sh.m));
    ASSERT_TRUE(ds);
    const auto v = view::whole(ds);
    const auto nodes = view::nodes_in_view(v, 0, sh.n);
    // The whole graph is in view, so each node's row is its own number.
    std::vector<std::uint32_t> position(sh.n);
    for (std::uint32_t i = 0; i < sh.n; ++i) position[i] = i;
    const auto arcs = view_arcs(v, nodes, position);
    const auto want = dense_eigenvalues(dir.path(), sh.n, arcs, sh.q);
    ASSERT_EQ(want.size(), sh.n);
    // More steps are allowed than the matrix has rows, so the Lanczos run is not cut short and can
    // be held to the dense solver.
    const auto r = run_maglap(v, maglap_params(sh.q, 5, sh.n + 10));
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->meta.stats.at("arcs").value, static_cast<double>(arcs.size()));
    const auto l = laplacian(sh.n, arcs, sh.q);
    for (std::size_t i = 0; i < 5; ++i) {
      const double lambda = r->meta.stats.at(fmt::format("eigenvalue{}", i)).value;
      EXPECT_NEAR(lambda, want[i], 1e-9) << i;
      // (c − λ)·x = (c·I − L)·x for the unit eigenvector x.
      std::vector<Complex> x(sh.n);
      for (std::uint32_t p = 0; p < sh.n; ++p) {
        x[p] = {col(*r, 3 * i)[p], col(*r, 3 * i + 1)[p]};
        EXPECT_DOUBLE_EQ(col(*r, 3 * i + 2)[p], std::atan2(x[p].imag(), x[p].real()));
      }
      EXPECT_NEAR(std::sqrt(inner_product(x, x).real()), 1.0, 1e-12);
      for (std::uint32_t p = 0; p < sh.n; ++p)
        EXPECT_LT(std::abs(apply_shifted(l, 0.0, x, p) + lambda * x[p]), 1e-7) << p;
    }
  }
}

// Too few Lanczos steps give Ritz pairs far from eigenpairs; the run says so, with the largest
// residual of the pairs it returns, and enough steps complete.
TEST(MagneticLaplacianRun, ResidualDecidesTheStatus) {
  constexpr std::uint32_t kNodes = 150;
  TempDir dir;
  auto ds = build_graph(dir / "g", random_multigraph(true, kNodes, 900, 11));
  ASSERT_TRUE(ds);
  const auto v = view::whole(ds);
  const auto nodes = view::nodes_in_view(v, 0, kNodes);
  std::vector<std::uint32_t> position(kNodes);
  for (std::uint32_t i = 0; i < kNodes; ++i) position[i] = i;
  const auto l = laplacian(kNodes, view_arcs(v, nodes, position), 0.25);
  double c = 0.0;
  for (double d : l.degrees) c = std::max(c, d);
  // The off-diagonal sizes in a row add up to its degree, so no eigenvalue of L exceeds twice the
  // largest degree. This `c` therefore lies above all of them and gives the scale for the
  // tolerance below.
  c = 2 * c + 1;
  // Recomputes the residual from the returned columns and a matrix built separately, so the
  // reported number is not checked against itself.
  auto largest_residual = [&](const result::AnalysisResult& r) {
    double worst = 0.0;
    for (std::size_t i = 0; i < 3; ++i) {
      const double lambda = r.meta.stats.at(fmt::format("eigenvalue{}", i)).value;
      std::vector<Complex> x(kNodes), res(kNodes);
      for (std::uint32_t p = 0; p < kNodes; ++p) x[p] = {col(r, 3 * i)[p], col(r, 3 * i + 1)[p]};
      // Negating the call with shift 0 gives L·x, so `res` is L·x − λ · x.
      for (std::uint32_t p = 0; p < kNodes; ++p) res[p] = -apply_shifted(l, 0.0, x, p) - lambda * x[p];
      worst = std::max(worst, std::sqrt(inner_product(res, res).real()));
    }
    return worst;
  };
  // Twelve steps are far too few for 150 nodes, yet the run still returns its pairs; only the
  // status tells that they are rough.
  const auto few = run_maglap(v, maglap_params(0.25, 3, 12));
  ASSERT_TRUE(few) << few.error().text();
  const auto* stuck = std::get_if<result::NotConverged>(&few->meta.status.base());
  ASSERT_NE(stuck, nullptr);
  EXPECT_EQ(stuck->iterations, 12u);
  EXPECT_GT(stuck->residual, kResidualTolerance * c);
  // The reported residual must be the worst of the three pairs, not that of the first or the last.
  EXPECT_NEAR(stuck->residual, largest_residual(*few), 1e-9 * c);

  const auto enough = run_maglap(v, maglap_params(0.25, 3, kNodes));
  ASSERT_TRUE(enough) << enough.error().text();
  EXPECT_EQ(enough->meta.status, result::ResultStatus(result::Completed{}));
  EXPECT_LT(largest_residual(*enough), kResidualTolerance * c);
}

TEST(MagneticLaplacianRun, SmallViewsScopesAndLimits) {
  TempDir dir;
  auto ds = build_graph(dir / "g", plain(4, true, {{0, 1}, {1, 2}, {2, 0}, {3, 3}}));
  ASSERT_TRUE(ds);
  // No steps: no pairs, the counts still set.
  auto none = run_maglap(view::whole(ds), maglap_params(0.25, 3, 0));
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->data.empty());
  EXPECT_EQ(none->meta.stats.at("nodes").value, 4);
  EXPECT_EQ(none->meta.stats.at("arcs").value, 4);
  // k above the steps taken: as many pairs as steps.
  auto few = run_maglap(view::whole(ds), maglap_params(0.25, 10, 2));
  ASSERT_TRUE(few);
  // Two steps give two pairs, at three columns each.
  EXPECT_EQ(few->data.size(), 6u);
  // One node in view: eigenvalue 0 and a unit entry; the others NaN.
  view::BitSet one(4);
  // The one node in view carries a loop, which adds no degree, so its matrix is the single entry
  // 0.
  one.set(3);
  auto single = run_maglap(view::with_node_scope(view::whole(ds), one, "s"), maglap_params(0.25, 3, 5));
  ASSERT_TRUE(single);
  EXPECT_NEAR(single->meta.stats.at("eigenvalue0").value, 0.0, 1e-15);
  EXPECT_TRUE(std::isnan(col(*single, 0)[0]));
  // An eigenvector may be turned by any complex phase, so only the size of the entry is checked.
  EXPECT_NEAR(std::hypot(col(*single, 0)[3], col(*single, 1)[3]), 1.0, 1e-15);
  // Budget and cancel.
  auto refused = run_maglap(view::whole(ds), maglap_params(0.25, 3, 10), budget::MemoryBudget::make(16));
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().text().find("Lanczos basis"), std::string::npos);
  auto job = progress::JobHandle::make("m");
  // The flag is set before the start, so the run has to notice it by itself and return the
  // cancelled error.
  job.cancel->store(true);
  const auto p = maglap_params(0.25, 3, 10);
  auto cancelled = run(RunContext{view::whole(ds), p, job, registry::default_budget()});
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().kind(), DatasetError::cancelled().kind());
  // A step count above the limit is refused outright, even though four nodes would need far fewer.
  auto long_run = run_maglap(view::whole(ds), maglap_params(0.25, 3, 1001));
  ASSERT_FALSE(long_run);
  EXPECT_EQ(long_run.error().text(), "validation error: `steps` is 1001; the Lanczos iteration takes at most 1000");
}

TEST(MagneticLaplacianRun, NodeLimit) {
  TempDir dir;
  auto ds = build_graph(dir / "big", plain(100001, true, {{0, 1}}));
  ASSERT_TRUE(ds);
  auto big = run_maglap(view::whole(ds), maglap_params(0.25, 1, 2));
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().text(),
            "validation error: the magnetic Laplacian prototype takes up to 100 000 nodes; this view has 100001 (scope it)");
  view::BitSet mask = view::BitSet::full(100001);
  // The limit counts the nodes in view, not those in the dataset: leaving out one of 100001 makes
  // the same dataset fit.
  mask.reset(100000);
  auto fits = run_maglap(view::with_node_scope(view::whole(ds), mask, "s"), maglap_params(0.25, 1, 2));
  ASSERT_TRUE(fits) << fits.error().text();
  // The same seed repeats on one and eight threads across several chunks.
  auto at = [&](int threads) {
    determinism::ThreadPool pool(threads);
    return pool.run([&] { return run_maglap(view::with_node_scope(view::whole(ds), mask, "s"), maglap_params(0.25, 2, 6, 4)); });
  };
  const auto a = at(1), b = at(8);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(json::to_compact(a->meta.stats), json::to_compact(b->meta.stats));
  for (std::size_t i = 0; i < a->data.size(); ++i) {
    const auto& x = col(*a, i);
    const auto& y = col(*b, i);
    ASSERT_EQ(x.size(), y.size());
    for (std::size_t p = 0; p < x.size(); ++p)
      ASSERT_TRUE(x[p] == y[p] || (std::isnan(x[p]) && std::isnan(y[p]))) << i << " " << p;
  }
}

}  // namespace
}  // namespace zorva::analysis::maglap
