/*
 * Finds the dominant eigenvector of the view's adjacency matrix and reports it as node scores,
 * with caveats on when the scores mislead. run starts from equal entries on the nodes in view and
 * hands them to a Solver. Undirected data uses restarted Lanczos if its basis fits the budget, and
 * plain power iteration handles the rest. Both methods share the Solver's product counter, and
 * both go through measure, which leaves the product in y along with the current eigenvalue,
 * residual and convergence flag. Sums use fixed chunks added in index order, so results do not
 * depend on thread scheduling.
 */
#include "centrality/eigenvector.h"

#include <fmt/core.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <optional>

#include "centrality/rank.h"
#include "jacobi.h"
#include "zorva/analysis/registry.h"
#include "zorva/base/determinism.h"
#include "zorva/analysis/params.h"
#include "zorva/analysis/run.h"
#include "zorva/analysis/structure/components.h"
#include "zorva/base/format.h"
#include "zorva/core/budget.h"

namespace zorva::analysis::centrality {

std::vector<double> chunk_dots(std::span<const double> w, std::size_t offset, std::size_t length,
                               std::span<const std::vector<double>> basis) {
  std::vector<double> out;
  out.reserve(basis.size());
  for (const auto& v : basis) {
    // The range is clipped to the vector's end, so the last chunk may be shorter than length.
    const std::size_t end = std::min(offset + length, v.size());
    double s = 0.0;
    for (std::size_t i = offset; i < end; ++i) s += w[i] * v[i];
    out.push_back(s);
  }
  return out;
}

std::vector<double> sum_chunk_dots(std::span<const std::vector<double>> chunks, std::size_t first, std::size_t last) {
  std::vector<double> out(last - first, 0.0);
  // Chunks are added in index order whatever order they finished in; floating-point addition is
  // not associative, so another order could change the last bits.
  for (const auto& c : chunks)
    for (std::size_t j = first; j < last; ++j) out[j - first] += c[j];
  return out;
}

// Takes one entry from each row, because the eigenvectors stand in the columns of the rotation
// matrix.
std::vector<double> ritz_coefficients(std::span<const std::vector<double>> rows, std::size_t column) {
  std::vector<double> out;
  out.reserve(rows.size());
  for (const auto& r : rows) out.push_back(r[column]);
  return out;
}

void sign_rule(std::span<double> x) {
  double kept = 0.0;
  for (double v : x)
    if (std::fabs(v) > std::fabs(kept)) kept = v;
  if (kept < 0.0)
    for (double& v : x) v = -v;
}

}  // namespace zorva::analysis::centrality

namespace zorva::analysis::eigenvector {

std::vector<registry::ParamSpec> params() {
  using registry::ParamKind;
  using registry::ParamSpec;
  return {
      ParamSpec::make("tolerance", ParamKind::Number, json::Value(1e-9),
                      "stop when ‖Ax − λx‖₁ / (λ + 1) per node is below this")
          .at_least(0.0),
      ParamSpec::make("max_iterations", ParamKind::Integer, json::Value(2000), "cap on matrix–vector products")
          .count(),
      ParamSpec::make("weighted", ParamKind::Flag, json::Value(false),
                      "use the weight role's tie strengths instead of edge multiplicities"),
  };
}

namespace {

double dot(std::span<const double> a, std::span<const double> b) {
  return determinism::fixed_chunk_sum(a.size(), [&](std::size_t i) { return a[i] * b[i]; });
}

// x / ‖x‖ when the sum of squares is positive.
void normalise(std::span<double> x) {
  const double sq = dot(x, x);
  // Written as a negation so that NaN is caught as well as 0; in both cases x is left as it was.
  if (!(sq > 0.0)) return;
  const double norm = std::sqrt(sq);
  determinism::for_each_index(x.size(), [&](std::size_t i) { x[i] /= norm; });
}

// The iteration's state: the operator, the product counter and the last measurement.
struct Solver {
  const view::GraphView& view;
  const registry::RunContext& ctx;
  // Null when edge multiplicities are used instead of weights.
  const double* w;
  double threshold;
  std::uint32_t cap;
  // Raised by each multiply, including those made inside measure, and compared with cap by both
  // methods.
  std::uint32_t products = 0;
  double lambda = 0.0;
  double residual = std::numeric_limits<double>::infinity();
  bool converged = false;
  std::vector<double> y;

  void multiply(std::span<const double> x, std::span<double> into) {
    rank::adjacency_product(view, x, w, into);
    ++products;
  }

  // y = A x, λ = x·y, ρ = ‖y − λx‖₁ / (|λ| + 1); converged when the threshold exceeds ρ.
  bool measure(std::span<const double> x) {
    multiply(x, y);
    // This equals the Rayleigh quotient only when x has unit length, so callers normalise x
    // beforehand.
    lambda = dot(x, y);
    const double l = lambda;
    residual = determinism::fixed_chunk_sum(x.size(), [&](std::size_t i) { return std::fabs(y[i] - l * x[i]); }) /
               (std::fabs(lambda) + 1.0);
    progress::set_detail(ctx.job, fmt::format("iteration {}, residual {}", products, format::exponent(residual, 3)));
    // A NaN residual compares false and counts as not converged, as does any residual under a
    // tolerance of 0.
    converged = threshold > residual;
    return converged;
  }

  DatasetResult<void> power(std::vector<double>& x) {
    progress::set_stage(ctx.job, "power iteration");
    std::vector<double> z(x.size());
    while (products < cap) {
      if (ctx.job.cancelled()) return fail(DatasetError::cancelled());
      if (measure(x)) return {};
      // The step applies A + I, which keeps the eigenvectors and raises every eigenvalue by 1. On
      // a bipartite graph with eigenvalues 2 and −2 they become 3 and −1, so the iterate settles;
      // with A alone the two would tie in size and it could swing between them.
      determinism::for_each_index(x.size(), [&](std::size_t i) { z[i] = y[i] + x[i]; });
      normalise(z);
      x.swap(z);
    }
    return {};
  }

  // w minus its components along the basis, twice (classical Gram–Schmidt each pass).
  void reorthogonalise(std::vector<double>& vec, std::span<const std::vector<double>> basis) {
    constexpr std::size_t kChunk = determinism::kReduceChunk;
    const std::size_t n = vec.size(), chunks = (n + kChunk - 1) / kChunk;
    // Rounding in the first pass leaves small components along the basis, and the second removes
    // them. Without it the basis slowly loses orthogonality and the small matrix stops matching A.
    for (int pass = 0; pass < 2; ++pass) {
      std::vector<std::vector<double>> parts(chunks);
      tbb::parallel_for(std::size_t{0}, chunks, [&](std::size_t c) {
        // Each task fills its own slot; the partial dots are then summed in order before vec
        // changes, so the whole pass uses coefficients of the same vector.
        parts[c] = centrality::chunk_dots(vec, c * kChunk, std::min(kChunk, n - c * kChunk), basis);
      });
      const std::vector<double> h = centrality::sum_chunk_dots(parts, 0, basis.size());
      determinism::for_each_index(n, [&](std::size_t i) {
        double acc = 0.0;
        for (std::size_t j = 0; j < basis.size(); ++j) acc += h[j] * basis[j][i];
        vec[i] -= acc;
      });
    }
  }

  // Each round builds an orthonormal basis of at most m vectors from x, solves the projected
  // problem and restarts from its best vector. This is valid only for a symmetric matrix.
  DatasetResult<void> lanczos(std::vector<double>& x, std::size_t m) {
    progress::set_stage(ctx.job, "restarted Lanczos");
    const std::size_t n = x.size();
    for (;;) {
      if (ctx.job.cancelled()) return fail(DatasetError::cancelled());
      if (measure(x) || products >= cap) return {};
      std::vector<std::vector<double>> basis{x};
      // measure has just left A x in y, so the first basis vector needs no further product.
      std::vector<double> alpha, beta, wv = y;
      for (std::size_t j = 0;; ++j) {
        alpha.push_back(dot(basis[j], wv));
        reorthogonalise(wv, basis);
        const double b = std::sqrt(dot(wv, wv));
        // Stops when the basis is full, when the remainder is too small to divide by because the
        // basis already spans an invariant subspace, or when the products are used up. Leaving
        // before beta grows keeps it one entry shorter than alpha.
        if (j + 1 == m || b <= std::max(std::fabs(alpha[j]), 1.0) * 1e-12 || products >= cap) break;
        beta.push_back(b);
        determinism::for_each_index(n, [&](std::size_t i) { wv[i] /= b; });
        // The basis takes a copy, since the product below overwrites wv.
        basis.push_back(wv);
        multiply(basis.back(), wv);
        if (ctx.job.cancelled()) return fail(DatasetError::cancelled());
      }
      const std::size_t k = alpha.size();
      // A projected onto the basis is tridiagonal, with alpha on the diagonal and beta beside it.
      // q starts as the identity so that the decomposition can gather the eigenvectors in its
      // columns.
      std::vector<std::vector<double>> t(k, std::vector<double>(k, 0.0)), q(k, std::vector<double>(k, 0.0));
      for (std::size_t i = 0; i < k; ++i) {
        t[i][i] = alpha[i];
        q[i][i] = 1.0;
        if (i + 1 < k) t[i][i + 1] = t[i + 1][i] = beta[i];
      }
      jacobi::decompose(t, q);
      std::size_t best = 0;
      // Picks the largest eigenvalue, not the largest magnitude, so −λ of a bipartite graph is
      // passed over; on a tie the later index wins.
      for (std::size_t i = 1; i < k; ++i)
        if (!determinism::total_less(t[i][i], t[best][best])) best = i;
      const std::vector<double> s = centrality::ritz_coefficients(q, best);
      const std::size_t used = std::min(basis.size(), k);
      // Combines the basis vectors with the small eigenvector's entries, giving the best
      // approximation in the full space as the next start.
      determinism::for_each_index(n, [&](std::size_t v) {
        double acc = 0.0;
        for (std::size_t i = 0; i < used; ++i) acc += s[i] * basis[i][v];
        x[v] = acc;
      });
      normalise(x);
      centrality::sign_rule(x);
    }
  }
};

// Two-colours the view's nodes over its edges in both directions.
bool bipartite(const view::GraphView& view) {
  const auto n = static_cast<std::uint32_t>(view.node_count());
  // 2 marks a node not yet coloured; the two sides are 0 and 1.
  std::vector<std::uint8_t> color(n, 2);
  std::deque<std::uint32_t> queue;
  for (std::uint32_t s = 0; s < n; ++s) {
    if (!view::contains_node(view, s) || color[s] != 2) continue;
    color[s] = 0;
    queue.push_back(s);
    while (!queue.empty()) {
      const std::uint32_t u = queue.front();
      queue.pop_front();
      for (auto edges : {view::out_edges(view, u), view::in_edges(view, u)})
        while (auto e = edges.next()) {
          const std::uint32_t v = e->first;
          // A loop meets its own colour here, so a graph with one is not bipartite.
          if (color[v] == color[u]) return false;
          if (color[v] == 2) {
            color[v] = color[u] ^ 1;
            queue.push_back(v);
          }
        }
    }
  }
  return true;
}

bool has_edge(const view::GraphView& view) {
  if (view.unmasked()) return view.edge_count() > 0;
  return determinism::fixed_chunk_sum(view.edge_count(), [&](std::size_t e) {
           return view::contains_edge(view, static_cast<std::uint32_t>(e)) ? 1.0 : 0.0;
         }) > 0.0;
}

}  // namespace

DatasetResult<result::AnalysisResult> run(const registry::RunContext& ctx) {
  const view::GraphView& view = ctx.view;
  const bool weighted = params::get_flag(ctx.params, "weighted");
  auto weights = view::finite_walk_weights(view, weighted, "eigenvector");
  if (!weights) return fail(std::move(weights.error()));
  const auto big_n = static_cast<std::uint32_t>(view.node_count());
  const std::size_t n = view::nodes_in_view(view, 0, big_n).size();
  // Keeps the tolerance and the basis size from becoming 0 when the view is empty.
  const std::size_t n1 = std::max<std::size_t>(n, 1);
  const bool directed = view.ds().directed();

  // Nodes outside the view start at 0, and those inside share one value: four nodes in view get
  // 0.5 each after normalising.
  std::vector<double> x = view::node_indicator(view, 0, big_n);
  normalise(x);
  // The initialisers follow the field order of Solver. The tolerance is per node while the
  // residual is a sum over nodes, so 1e-9 with 1,000 nodes becomes a threshold of 1e-6.
  Solver solver{view,
                ctx,
                *weights ? (*weights)->data() : nullptr,
                params::get_number(ctx.params, "tolerance") * static_cast<double>(n1),
                static_cast<std::uint32_t>(params::get(ctx.params, "max_iterations")),
                0,
                0.0,
                std::numeric_limits<double>::infinity(),
                false,
                std::vector<double>(big_n, 0.0)};

  bool used_lanczos = false;
  if (!directed) {
    const std::size_t m = std::min<std::size_t>(n1, 32);
    // A refused reservation is not an error here; the power iteration below needs less and takes
    // over. A million nodes ask for 35 × 8,000,000 = 280,000,000 bytes.
    auto admitted =
        budget::MemoryBudget::admit(ctx.budget, (m + 3) * std::uint64_t{big_n} * 8, "Lanczos basis");
    if (admitted) {
      used_lanczos = true;
      auto r = solver.lanczos(x, m);
      if (!r) return fail(std::move(r.error()));
    }
  }
  if (!used_lanczos) {
    auto r = solver.power(x);
    if (!r) return fail(std::move(r.error()));
  }
  centrality::sign_rule(x);

  std::vector<std::string> caveats;
  auto weak = components::weak(view, ctx.job.flag());
  if (!weak) return fail(std::move(weak.error()));
  // A component of two or more nodes must contain an edge; single nodes are not counted, even with
  // a loop.
  const auto with_edges = std::count_if(weak->sizes.begin(), weak->sizes.end(), [](std::uint64_t s) { return s >= 2; });
  if (with_edges > 1)
    caveats.push_back(fmt::format(
        "disconnected ({} components with edges): only the component with the largest eigenvalue gets nonzero scores",
        with_edges));
  if (directed) caveats.emplace_back("directed: nodes not reached from a strongly connected core get zero");
  if (n > 0 && std::fabs(solver.lambda) < 1e-9)
    caveats.emplace_back("largest eigenvalue is 0 (no cycles): the scores are not meaningful");
  // A graph without edges can be two-coloured too, so the second test keeps the caveat off it.
  if (bipartite(view) && has_edge(view))
    caveats.emplace_back("bipartite: −λ is also an eigenvalue; the positive one is reported");
  if (!solver.converged) caveats.push_back(fmt::format("did not converge in {} matrix products", solver.products));

  // Done after the last arithmetic on x, because a NaN would spread through every sum. It tells
  // nodes outside the view apart from nodes that scored 0.
  if (view.node_mask)
    for (std::uint32_t v = 0; v < big_n; ++v)
      if (!view::contains_node(view, v)) x[v] = std::numeric_limits<double>::quiet_NaN();

  auto res = result::AnalysisResult::make(
      "eigenvector",
      used_lanczos ? "restarted Lanczos (L2-normalised, non-negative)" : "power iteration on A + I (L2-normalised)",
      directed ? "directed: in-edges (a node is central when central nodes point to it)" : "undirected");
  res.add_column("eigenvector", result::EntityKind::Node, result::Numeric{},
                 "eigenvector centrality (unit L2 norm over the nodes in view)", std::move(x));
  res.set_stat("eigenvalue", solver.lambda);
  res.set_stat("matrix_products", static_cast<double>(solver.products));
  json::Value::Array list;
  for (auto& c : caveats) list.emplace_back(std::move(c));
  res.meta.summary =
      json::Value::object({{"caveats", json::Value::array(std::move(list))},
                           {"weights", json::Value(weighted ? "weight role (tie strength)" : "edge multiplicity")}});
  // Reaching the product cap still returns the scores, with the last residual and the product
  // count in the status.
  res.meta.status = solver.converged ? result::ResultStatus(result::Completed{})
                                     : result::ResultStatus(result::NotConverged{solver.residual, solver.products});
  return res;
}

// The iterate, the product and the power step's next iterate, the weights when weighted, then
// the iterate and product beside the weak components (the Lanczos basis is admitted apart).
std::uint64_t working_bytes(const registry::RunContext& ctx) {
  const std::uint64_t n = ctx.view.ds().node_count();
  return view::walk_weights_bytes(ctx.view, params::get_flag(ctx.params, "weighted")) +
         std::max(3 * 8 * n, 2 * 8 * n + components::weak_bytes(n));
}

constinit const registry::AnalysisInterface kInterface{
    .name = "eigenvector",
    .title = "Eigenvector centrality",
    .description =
        "Principal eigenvector of the adjacency matrix by power iteration (in-edges when directed, as networkx); scores are zero outside the dominant component",
    .param_list = &params,
    .run_fn = &run,
    .working_bytes_fn = &working_bytes,
};

}  // namespace zorva::analysis::eigenvector
