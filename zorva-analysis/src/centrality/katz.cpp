#include "centrality/katz.h"

#include <algorithm>
#include <cmath>

#include "centrality/rank.h"
#include "zorva/analysis/registry.h"
#include "zorva/base/determinism.h"
#include "zorva/analysis/params.h"
#include "zorva/analysis/run.h"

namespace zorva::analysis::katz {

std::vector<registry::ParamSpec> params() {
  using registry::ParamKind;
  using registry::ParamSpec;
  return {
      // The walk series converges only for α below 1/λmax; 0 would count no walk at all.
      ParamSpec::make("alpha_share", ParamKind::Number, json::Value(0.85),
                      "α as a share of 1/λmax (λmax estimated by power iteration)")
          .within(0.0, 1.0, true, true),
      ParamSpec::make("max_iterations", ParamKind::Integer, json::Value(200), "iteration cap").count(),
      ParamSpec::make("tolerance", ParamKind::Number, json::Value(1e-9),
                      "stop when the relative L1 change is below this")
          .at_least(0.0),
      ParamSpec::make("weighted", ParamKind::Flag, json::Value(false), "weight edges by the tie-strength role"),
  };
}

namespace {

// Enough products for a ratio of 0.995 between the two largest eigenvalues.
constexpr int kLambdaProducts = 5000;
// A plain estimate whose steps change sign this many times in a row without shrinking by more than
// this ratio is swinging between ±λmax rather than converging.
constexpr int kSwingsBeforeShift = 3;
constexpr double kSwingRatio = 0.5;

double sum_of(std::span<const double> x) {
  return determinism::fixed_chunk_sum(x.size(), [&](std::size_t i) { return x[i]; });
}

}  // namespace

DatasetResult<result::AnalysisResult> run(const registry::RunContext& ctx) {
  const view::GraphView& view = ctx.view;
  auto weights = view::finite_walk_weights(view, params::get_flag(ctx.params, "weighted"), "Katz");
  if (!weights) return fail(std::move(weights.error()));
  const double* w = *weights ? (*weights)->data() : nullptr;
  const double share = params::get_number(ctx.params, "alpha_share");
  const double tolerance = params::get_number(ctx.params, "tolerance");
  const auto cap = static_cast<std::uint32_t>(params::get(ctx.params, "max_iterations"));
  const auto n = static_cast<std::uint32_t>(view.node_count());
  const std::vector<double> beta = view::node_indicator(view, 0, n);

  progress::set_stage(ctx.job, "estimate λmax");
  std::vector<double> x = beta, y(n, 0.0);
  // The power iteration's estimate converges geometrically with the ratio r of the two largest
  // eigenvalues; on a non-normal adjacency r is near 1, so a small step says little. The error
  // left is about step · r / (1 − r), with r taken from the last two steps: stop on that.
  // On a bipartite (or otherwise periodic) graph −λmax is as large as λmax and the plain estimate
  // swings between two values for ever: once its steps keep swinging, the iteration goes on with
  // A + I, whose largest eigenvalue λmax + 1 dominates every other, and estimates λmax as the
  // ratio of the sums of A·x and x. An acyclic view still ends at 0, its plain products vanishing.
  double lambda = 0.0, previous = 0.0, last_step = 0.0, last_signed = 0.0;
  int swings = 0;
  bool shifted = false;
  for (int step = 0; step < kLambdaProducts; ++step) {
    if (ctx.job.cancelled()) return fail(DatasetError::cancelled());
    rank::adjacency_product(view, x, w, y);
    const double sx = sum_of(x), sy = sum_of(y);
    if (sx == 0.0 || sy == 0.0) {
      lambda = 0.0;
      break;
    }
    lambda = sy / sx;
    if (shifted) {
      const double total = sy + sx;
      determinism::for_each_index(n, [&](std::size_t i) { x[i] = (y[i] + x[i]) / total; });
    } else {
      determinism::for_each_index(n, [&](std::size_t i) { x[i] = y[i] / sy; });
    }
    const double signed_change = lambda - previous;
    const double change = std::fabs(signed_change);
    const double ratio = step > 0 && last_step > 0.0 ? change / last_step : 1.0;
    const double left = ratio < 1.0 ? change * ratio / (1.0 - ratio) : change;
    if (std::max(lambda, 1.0) * 1e-6 > std::max(change, left)) break;
    if (!shifted && step > 0) {
      swings = signed_change * last_signed < 0.0 && ratio > kSwingRatio ? swings + 1 : 0;
      if (swings >= kSwingsBeforeShift) {
        shifted = true;
        previous = 0.0;
        last_step = 0.0;
        last_signed = 0.0;
        continue;
      }
    }
    previous = lambda;
    last_step = change;
    last_signed = signed_change;
  }
  const double alpha = share / std::max(lambda, 1.0);

  progress::set_stage(ctx.job, "Katz iteration");
  x = beta;
  std::uint32_t t = 0;
  double residual = 0.0;
  bool converged = false;
  while (t < cap) {
    ++t;
    if (ctx.job.cancelled()) return fail(DatasetError::cancelled());
    rank::adjacency_product(view, x, w, y);
    determinism::for_each_index(n, [&](std::size_t i) { y[i] = beta[i] * (alpha * y[i] + 1.0); });
    const double change = rank::l1_change(y, x);
    const double total = std::max(sum_of(y), 1.0);
    x.swap(y);
    if (tolerance * total > change) {
      converged = true;
      break;
    }
    residual = change / total;
  }

  auto res = result::AnalysisResult::make("katz", "power-series iteration",
                                          view.ds().directed() ? "directed (walks arriving at the node)" : "undirected");
  res.set_stat("lambda_max", lambda);
  res.set_stat("alpha", alpha);
  res.add_table(rank::top_table(view.ds(), "top", x, 100));
  res.add_column("katz", result::EntityKind::Node, result::Numeric{}, "1 + damped count of walks arriving at the node",
                 std::move(x));
  res.meta.status = rank::iteration_status(converged, t, residual);
  return res;
}

// The start vector, the iterate and the product, the weights when weighted, and the top table.
std::uint64_t working_bytes(const registry::RunContext& ctx) {
  const std::uint64_t n = ctx.view.ds().node_count();
  return 3 * 8 * n + view::walk_weights_bytes(ctx.view, params::get_flag(ctx.params, "weighted")) +
         rank::top_table_bytes(n);
}

constinit const registry::AnalysisInterface kInterface{
    .name = "katz",
    .title = "Katz centrality",
    .description =
        "Walks of every length arriving at a node, each step damped by α (below 1/λmax); stays meaningful on near-acyclic graphs where eigenvector centrality degenerates",
    .param_list = &params,
    .run_fn = &run,
    .working_bytes_fn = &working_bytes,
};

}  // namespace zorva::analysis::katz
