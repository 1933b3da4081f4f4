/*
 * Builds a sparse Hermitian matrix from a directed view and finds its lowest eigenpairs with a
 * reproducible parallel Lanczos iteration. `run` gives the view's nodes compact positions,
 * `view_arcs` rewrites the edges in them, `laplacian` folds the arcs into rows and degrees, and
 * `lanczos` iterates on a shifted operator whose largest eigenvalues belong to the smallest of
 * L_q. Inner products are cut into fixed chunks and added in chunk order, so their rounding does
 * not depend on the thread count. Vectors stay in compact positions until `run` scatters them back
 * to original node numbers.
 */
#include "structure/maglap.h"

#include <fmt/core.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <unordered_map>
#include <unordered_set>

#include "jacobi.h"
#include "zorva/analysis/registry.h"
#include "zorva/base/determinism.h"
#include "zorva/analysis/params.h"
#include "zorva/analysis/run.h"
#include "zorva/base/rng.h"
#include "zorva/core/progress.h"

namespace zorva::analysis::maglap {

// `position` is indexed by original node number. A listed node that passes the view test must have
// a position of its own, since the kNone test looks at the target alone. With nodes {4, 9} at
// positions 0 and 1, the edge 4→9 becomes (0, 1).
std::vector<Arc> view_arcs(const view::GraphView& view, std::span<const std::uint32_t> nodes,
                           std::span<const std::uint32_t> position) {
  std::vector<Arc> arcs;
  for (std::uint32_t u : nodes) {
    if (!view::contains_node(view, u)) continue;
    for (auto [w, e] : view::out_edges(view, u))
      if (position[w] != view::kNone) arcs.emplace_back(position[u], position[w]);
  }
  return arcs;
}

// Nets the arcs of a linked pair into one weight (a + b)/2 and one angle 2πq(a − b). Two arcs 0→1
// and one 1→0 at q = 0.25 give weight 1.5 and angle π/2, so row 0 holds about +1.5i in column 1
// and row 1 about −1.5i in column 0. Meeting the pair from its other end swaps a and b, negates
// the angle and yields the same two entries.
MagneticLaplacian laplacian(std::uint64_t n, std::span<const Arc> arcs, double q) {
  auto key = [](std::uint32_t a, std::uint32_t b) { return std::uint64_t{a} << 32 | b; };
  std::unordered_map<std::uint64_t, std::uint64_t> count;
  // Self-loops are dropped here and reach neither rows nor degrees; parallel arcs raise the count
  // and with it the weight.
  for (const auto& [a, b] : arcs)
    if (a != b) ++count[key(a, b)];
  MagneticLaplacian l;
  l.rows.resize(n);
  l.degrees.assign(n, 0.0);
  std::unordered_set<std::uint64_t> seen;
  for (const auto& [k, a] : count) {
    const auto s = static_cast<std::uint32_t>(k >> 32), t = static_cast<std::uint32_t>(k);
    // A pair linked both ways has two keys in `count`. The key with the smaller end first lets one
    // of them through; otherwise the pair would be entered twice and its degrees doubled.
    if (!seen.insert(key(std::min(s, t), std::max(s, t))).second) continue;
    const auto back = count.find(key(t, s));
    const double b = back == count.end() ? 0.0 : static_cast<double>(back->second);
    const double w = (static_cast<double>(a) + b) * 0.5;
    const double theta = (static_cast<double>(a) - b) * q * 6.283185307179586;
    l.rows[s].push_back({t, w * std::cos(theta), w * std::sin(theta)});
    l.rows[t].push_back({s, w * std::cos(theta), -w * std::sin(theta)});
    // The weights are multiples of one half, which doubles add exactly at such sizes, so the map's
    // iteration order leaves no trace in the degrees.
    l.degrees[s] += w;
    l.degrees[t] += w;
  }
  // Rows hold distinct columns, so the order after sorting does not depend on the map's.
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 1024), [&](const tbb::blocked_range<std::size_t>& r) {
    for (std::size_t i = r.begin(); i != r.end(); ++i)
      std::sort(l.rows[i].begin(), l.rows[i].end(), [](const auto& x, const auto& y) { return x.column < y.column; });
  });
  return l;
}

// L_q is D − H, so the entry is (c − D_i)·v_i plus row i of H times v. It writes nothing shared,
// which lets `lanczos` compute the entries in parallel.
Complex apply_shifted(const MagneticLaplacian& l, double c, std::span<const Complex> v, std::size_t i) {
  double re = (c - l.degrees[i]) * v[i].real(), im = (c - l.degrees[i]) * v[i].imag();
  for (const auto& e : l.rows[i]) {
    const Complex x = v[e.column];
    re += e.re * x.real() - e.im * x.imag();
    im += e.re * x.imag() + e.im * x.real();
  }
  return {re, im};
}

Complex chunk_inner_product(std::span<const Complex> x, std::span<const Complex> y) {
  const std::size_t m = std::min(x.size(), y.size());
  double re = 0.0, im = 0.0;
  for (std::size_t k = 0; k < m; ++k) {
    const double a = x[k].real(), b = x[k].imag(), c = y[k].real(), d = y[k].imag();
    const double ac = a * c, bd = b * d, ad = a * d, bc = b * c;
    // The first factor is conjugated. With x equal to y the two products in `im` cancel and `re`
    // is the sum of squares, which is the part `norm` reads.
    re += ac + bd;
    im += ad - bc;
  }
  return {re, im};
}

namespace {

// Rounds up so that a partial last chunk counts: 16385 entries make 2 chunks, 0 entries make none.
std::size_t chunks(std::size_t n) { return (n + kChunk - 1) / kChunk; }

std::vector<Complex> chunk_products(std::span<const Complex> x, std::span<const Complex> y) {
  const std::size_t k = std::min(chunks(x.size()), chunks(y.size()));
  std::vector<Complex> parts(k);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, k, 1), [&](const tbb::blocked_range<std::size_t>& r) {
    // Each chunk writes its own slot, and the callers add the slots serially. A parallel reduction
    // would let the rounding depend on how the work was split.
    for (std::size_t c = r.begin(); c != r.end(); ++c) {
      const std::size_t lo = c * kChunk;
      parts[c] = chunk_inner_product(x.subspan(lo, std::min(kChunk, x.size() - lo)),
                                     y.subspan(lo, std::min(kChunk, y.size() - lo)));
    }
  });
  return parts;
}

double norm(std::span<const Complex> x) {
  double s = 0.0;
  for (const Complex& p : chunk_products(x, x)) s += p.real();
  return std::sqrt(s);
}

// x += a·y, chunk by chunk.
void axpy(std::span<Complex> x, Complex a, std::span<const Complex> y) {
  // y is read at x's indices and must be at least as long as x. An entry has one writer and no sum
  // crosses chunks, so the split cannot change the result.
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, chunks(x.size()), 1), [&](const tbb::blocked_range<std::size_t>& r) {
    for (std::size_t c = r.begin(); c != r.end(); ++c)
      for (std::size_t i = c * kChunk; i < std::min(x.size(), (c + 1) * kChunk); ++i) {
        const double re = a.real() * y[i].real() - a.imag() * y[i].imag();
        const double im = a.real() * y[i].imag() + a.imag() * y[i].real();
        x[i] = {x[i].real() + re, x[i].imag() + im};
      }
  });
}

void scale(std::span<Complex> x, double s) {
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, chunks(x.size()), 1), [&](const tbb::blocked_range<std::size_t>& r) {
    for (std::size_t c = r.begin(); c != r.end(); ++c)
      for (std::size_t i = c * kChunk; i < std::min(x.size(), (c + 1) * kChunk); ++i) x[i] = {x[i].real() * s, x[i].imag() * s};
  });
}

// Cyclic Jacobi on a symmetric matrix t (changed to its eigenvalues on the diagonal); the
// eigenvectors are the columns of the returned matrix.
std::vector<std::vector<double>> diagonalise(std::vector<std::vector<double>>& t) {
  const std::size_t j = t.size();
  std::vector<std::vector<double>> v(j, std::vector<double>(j, 0.0));
  // The identity is the starting basis that the rotations turn into the eigenvectors.
  for (std::size_t i = 0; i < j; ++i) v[i][i] = 1.0;
  jacobi::decompose(t, v);
  return v;
}

}  // namespace

Complex inner_product(std::span<const Complex> x, std::span<const Complex> y) {
  Complex s(0.0, 0.0);
  for (const Complex& p : chunk_products(x, y)) s = {s.real() + p.real(), s.imag() + p.imag()};
  return s;
}

// The draws run serially, real part before imaginary part, entry by entry, so a seed and a length
// fix the whole vector.
std::vector<Complex> start_vector(std::uint64_t seed, std::size_t d) {
  rng::Xoshiro256 gen(seed);
  std::vector<Complex> v(d);
  for (auto& x : v) {
    const double re = gen.uniform() - 0.5;
    x = {re, gen.uniform() - 0.5};
  }
  return v;
}

std::vector<double> diagonal(const std::vector<std::vector<double>>& m, std::size_t first, std::size_t last) {
  std::vector<double> out;
  for (std::size_t i = first; i < last; ++i) out.push_back(m[i][i]);
  return out;
}

// For n = 1000, steps = 120 and k = 3 this counts 120 + 1 + 3 + 1 = 125 vectors of 16-byte
// entries, or 2,000,000 bytes, plus 230,400 for two dense 120 × 120 matrices, the tridiagonal one
// and its eigenvectors.
std::uint64_t working_bytes(std::uint64_t n, std::uint64_t steps, std::uint64_t k) {
  // The basis, the pairs and a pair's residual.
  const std::uint64_t vectors = std::min(n, steps) + 1 + std::min(k, steps) + 1;
  return vectors * n * sizeof(Complex) + 2 * steps * steps * sizeof(double);
}

// Grows an orthonormal basis one operator product at a time, diagonalises the small tridiagonal
// matrix of its coefficients, and maps those eigenvectors back through the basis. With no nodes or
// zero steps the loop does not run and the result holds no pairs.
DatasetResult<EigenPairs> lanczos(const MagneticLaplacian& l, std::uint64_t k, std::uint64_t steps, std::uint64_t seed,
                                  const std::atomic<bool>* cancel) {
  const std::size_t n = l.degrees.size();
  double max_degree = 0.0;
  for (double d : l.degrees)
    if (d > max_degree) max_degree = d;
  // The absolute values in row i of H sum to at most D_i, so by Gershgorin's theorem the
  // eigenvalues of L_q lie in [0, 2·max_degree]. A largest degree of 3 gives c = 7 and a shifted
  // spectrum within [1, 7]. The added 1 keeps c positive for a graph without arcs.
  const double c = n == 0 ? 1.0 : 2 * max_degree + 1;
  std::vector<std::vector<Complex>> basis;
  basis.push_back(start_vector(seed, n));
  scale(basis[0], 1.0 / norm(basis[0]));
  std::vector<double> alpha, beta;
  const std::uint64_t steps_max = std::min<std::uint64_t>(n, steps);
  for (std::uint64_t j = 0; j < steps_max; ++j) {
    if (zorva::progress::cancelled(cancel)) return fail(DatasetError::cancelled());
    // This reference ends its use before the push_back below, which may reallocate `basis` and
    // leave it dangling.
    const std::vector<Complex>& vj = basis[j];
    std::vector<Complex> x =
        determinism::parallel_map<Complex>(n, [&](std::size_t i) { return apply_shifted(l, c, vj, i); });
    // The operator is Hermitian, so the imaginary part of this product is rounding noise and is
    // dropped.
    alpha.push_back(inner_product(vj, x).real());
    // Subtracting the projection on every basis vector also removes the usual alpha and beta
    // terms. The second pass clears what rounding left of the first; lost orthogonality would
    // bring back copies of eigenvalues already found.
    for (int pass = 0; pass < 2; ++pass)
      for (const auto& b : basis) axpy(x, -inner_product(b, x), b);
    const double bj = norm(x);
    // A tiny remainder means the basis already spans an invariant subspace, and dividing by it
    // would only magnify noise. Leaving here, on the last step too, keeps one alpha per basis
    // vector and one beta fewer.
    if (bj < 1e-10 || j + 1 == steps_max) break;
    beta.push_back(bj);
    scale(x, 1.0 / bj);
    basis.push_back(std::move(x));
  }
  const std::size_t steps_taken = alpha.size();
  std::vector<std::vector<double>> t(steps_taken, std::vector<double>(steps_taken, 0.0));
  for (std::size_t j = 0; j < steps_taken; ++j) {
    t[j][j] = alpha[j];
    if (j + 1 < steps_taken) t[j][j + 1] = t[j + 1][j] = beta[j];
  }
  const auto v = diagonalise(t);
  const std::vector<double> theta = diagonal(t, 0, steps_taken);
  std::vector<std::size_t> order(steps_taken);
  std::iota(order.begin(), order.end(), 0);
  // Largest theta first means smallest eigenvalue of L_q first, as the two are linked by c −
  // theta. The stable sort leaves ties in index order.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return determinism::total_less(theta[b], theta[a]); });
  EigenPairs pairs;
  for (std::size_t i = 0; i < std::min<std::uint64_t>(k, steps_taken); ++i) {
    const std::size_t p = order[i];
    pairs.values.push_back(c - theta[p]);
    std::vector<Complex> vec(n, Complex(0.0, 0.0));
    // Column p of v holds the weights of the basis vectors. Both sets are orthonormal, so the
    // combination has unit length up to rounding.
    for (std::size_t j = 0; j < steps_taken; ++j) axpy(vec, Complex(v[j][p], 0.0), basis[j]);
    // L_q·z − λ·z = (c − λ)·z − (c·I − L_q)·z.
    const double scale_z = c - pairs.values.back();
    const std::vector<Complex> r = determinism::parallel_map<Complex>(n, [&](std::size_t i) {
      const Complex shifted = apply_shifted(l, c, vec, i);
      return Complex(scale_z * vec[i].real() - shifted.real(), scale_z * vec[i].imag() - shifted.imag());
    });
    // The residual is measured with the real operator rather than estimated from beta, and the
    // worst pair stands for all.
    pairs.residual = std::max(pairs.residual, norm(r));
    pairs.vectors.push_back(std::move(vec));
  }
  pairs.steps = static_cast<std::uint32_t>(steps_taken);
  pairs.shift = c;
  return pairs;
}

std::vector<registry::ParamSpec> params() {
  using registry::ParamKind;
  using registry::ParamSpec;
  return {
      ParamSpec::make("q", ParamKind::Number, json::Value(0.25), "charge: phase step 2πq per directed edge")
          .within(-1e6, 1e6),
      ParamSpec::make("eigenvectors", ParamKind::Integer, json::Value(3), "how many of the lowest eigenpairs")
          .count(kMaxSteps),
      ParamSpec::make("steps", ParamKind::Integer, json::Value(120), "Lanczos steps").count(kMaxSteps),
      ParamSpec::make("seed", ParamKind::Integer, json::Value(1), "start vector seed").count(~std::uint64_t{0}),
  };
}

// Result columns have one entry per node of the dataset, while the eigenvectors cover just the
// nodes in the view; `nodes` and `position` translate between the two.
DatasetResult<result::AnalysisResult> run(const registry::RunContext& ctx) {
  const view::GraphView& v = ctx.view;
  const auto n = static_cast<std::uint32_t>(v.node_count());
  const std::vector<std::uint32_t> nodes = view::nodes_in_view(v, 0, n);
  // The message and the description in kInterface spell this limit out, so a change to kMaxNodes
  // has to reach them too.
  if (nodes.size() > kMaxNodes)
    return fail(DatasetError::validation(fmt::format(
        "the magnetic Laplacian prototype takes up to 100 000 nodes; this view has {} (scope it)", nodes.size())));
  const std::uint64_t steps = params::get(ctx.params, "steps");
  // Tested before working_bytes squares the value.
  if (steps > kMaxSteps)
    return fail(DatasetError::validation(fmt::format("`steps` is {}; the Lanczos iteration takes at most {}", steps, kMaxSteps)));
  std::uint64_t k = params::get(ctx.params, "eigenvectors");
  // A request for zero eigenpairs is served as one.
  if (k == 0) k = 1;
  const std::uint64_t seed = params::get(ctx.params, "seed");
  const double q = params::get_number(ctx.params, "q");
  auto reservation = budget::MemoryBudget::admit(ctx.budget, working_bytes(nodes.size(), steps, k), "Lanczos basis");
  if (!reservation) return fail(reservation.error());

  // The inverse of `nodes`: kNone marks a node outside the view, which is how `view_arcs` leaves
  // out edges leading there.
  std::vector<std::uint32_t> position(n, view::kNone);
  for (std::size_t i = 0; i < nodes.size(); ++i) position[nodes[i]] = static_cast<std::uint32_t>(i);
  const std::vector<Arc> arcs = view_arcs(v, nodes, position);
  progress::set_stage(ctx.job, "magnetic Laplacian");
  const MagneticLaplacian l = laplacian(nodes.size(), arcs, q);
  progress::set_stage(ctx.job, "Lanczos", steps, "steps");
  auto pairs = lanczos(l, k, steps, seed, ctx.job.flag());
  if (!pairs) return fail(pairs.error());

  auto res = result::AnalysisResult::make("maglap", "Lanczos (full reorthogonalisation) on c·I − L_q",
                                          "magnetic Laplacian of the symmetrised graph with direction phases");
  using result::EntityKind;
  for (std::size_t i = 0; i < pairs->values.size(); ++i) {
    // NaN marks nodes outside the view, so they cannot be mistaken for zero entries.
    std::vector<double> re(n, std::nan("")), im(n, std::nan("")), phase(n, std::nan(""));
    for (std::size_t p = 0; p < nodes.size(); ++p) {
      const Complex x = pairs->vectors[i][p];
      re[nodes[p]] = x.real();
      im[nodes[p]] = x.imag();
      // An eigenvector is fixed only up to a common phase factor, so differences between nodes
      // carry meaning and a single angle does not.
      phase[nodes[p]] = std::atan2(x.imag(), x.real());
    }
    res.add_column(fmt::format("re{}", i), EntityKind::Node, result::Numeric{}, "real part of the eigenvector",
                   std::move(re));
    res.add_column(fmt::format("im{}", i), EntityKind::Node, result::Numeric{}, "imaginary part of the eigenvector",
                   std::move(im));
    res.add_column(fmt::format("phase{}", i), EntityKind::Node, result::Numeric{},
                   "phase of the eigenvector entry (radians): advances along edge direction", std::move(phase));
    res.set_stat(fmt::format("eigenvalue{}", i), pairs->values[i]);
  }
  res.set_stat("nodes", static_cast<double>(nodes.size()));
  // Counts loops and parallel arcs too, though `laplacian` skips the loops.
  res.set_stat("arcs", static_cast<double>(arcs.size()));
  // Too few steps leave Ritz pairs that are not eigenpairs: say so rather than completed.
  if (pairs->residual > kResidualTolerance * pairs->shift)
    res.meta.status = result::NotConverged{pairs->residual, pairs->steps};
  return res;
}

constexpr registry::GraphFeature kInterfaceFeatures[] = {registry::GraphFeature::Directed};
// Per node its position, the view's node list, a row header and its degree; per edge of the
// view an arc (capacity up to twice), its count in the pair map and the seen set (a node and
// a bucket each), and the two row entries it may add (capacity up to twice). The Lanczos
// basis is admitted by the run.
std::uint64_t laplacian_bytes(const registry::RunContext& ctx) {
  constexpr std::uint64_t kMapNode = 24 + 16, kSetNode = 16 + 16;
  const std::uint64_t per_edge = 2 * sizeof(Arc) + kMapNode + kSetNode + 2 * 2 * sizeof(MagneticLaplacian::Entry);
  // With 8-byte arcs and 24-byte entries an edge costs 16 + 40 + 32 + 96 = 184 bytes, before the
  // Lanczos vectors.
  return ctx.view.node_count() * (4 + 4 + sizeof(std::vector<int>) + 8) + ctx.view.edge_count() * per_edge;
}

// constinit forces compile-time initialisation, so code running during static initialisation can
// already read the entry.
constinit const registry::AnalysisInterface kInterface{
    .name = "maglap",
    .title = "Magnetic Laplacian (experimental)",
    .description =
        "Lowest eigenvectors of the magnetic Laplacian (charge q): a direction-aware spectral embedding. Experimental prototype, up to 100 000 nodes; scope it to a core",
    .param_list = &params,
    .required_features = kInterfaceFeatures,
    .experimental = true,
    .run_fn = &run,
    .working_bytes_fn = &laplacian_bytes,
};

}  // namespace zorva::analysis::maglap
