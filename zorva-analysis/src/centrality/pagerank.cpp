/*
 * Finds a stationary rank vector by repeated pull steps, in which each node in view gathers the
 * rank its neighbours held one round earlier. `run` inverts the out-weights once; each round then
 * turns x into per-node shares, pulls them into `next`, measures the L1 change and swaps the two
 * vectors. The vectors cover the whole index range, with 0 for nodes outside the view. The loop
 * ends at the tolerance, at the cap or on cancellation, which returns an error instead of a
 * result.
 */
#include "centrality/pagerank.h"

#include <fmt/core.h>

#include <cmath>

#include "centrality/rank.h"
#include "zorva/analysis/registry.h"
#include "zorva/base/determinism.h"
#include "zorva/analysis/params.h"
#include "zorva/analysis/run.h"
#include "zorva/base/format.h"

namespace zorva::analysis::pagerank {

std::vector<registry::ParamSpec> params() {
  using registry::ParamKind;
  using registry::ParamSpec;
  return {
      // 1 would leave no teleport: rank is then trapped in sinks and the iteration need not settle.
      ParamSpec::make("damping", ParamKind::Number, json::Value(0.85), "probability of following an edge")
          .within(0.0, 1.0, false, true),
      ParamSpec::make("tolerance", ParamKind::Number, json::Value(1e-8), "stop when the L1 change is below this")
          .at_least(0.0),
      ParamSpec::make("max_iterations", ParamKind::Integer, json::Value(100), "iteration cap").count(),
      ParamSpec::make("weighted", ParamKind::Flag, json::Value(false),
                      "walk edges in proportion to the weight role (a tie strength)"),
  };
}

DatasetResult<result::AnalysisResult> run(const registry::RunContext& ctx) {
  const view::GraphView& view = ctx.view;
  const double damping = params::get_number(ctx.params, "damping");
  const double tolerance = params::get_number(ctx.params, "tolerance");
  const auto cap = static_cast<std::uint32_t>(params::get(ctx.params, "max_iterations"));
  const bool weighted = params::get_flag(ctx.params, "weighted");
  auto weights = view::finite_walk_weights(view, weighted, "PageRank");
  if (!weights) return fail(std::move(weights.error()));

  const std::size_t all = view.node_count();
  // A mask shrinks this count but not the index range, so ranks divide by n while the loops run
  // over `all`. An empty view skips the iteration, which would divide by 0, and returns a zero
  // column marked completed.
  const double n = view.node_mask ? static_cast<double>(view.node_mask->count()) : static_cast<double>(all);
  std::vector<double> x(all, 0.0);
  std::vector<double> residuals;
  result::ResultStatus status = result::Completed{};

  if (n > 0) {
    const double* w = *weights ? (*weights)->data() : nullptr;
    const bool directed = view.ds().directed();
    // Must agree with the out-weight sums below: an undirected edge carries rank both ways, so
    // both use both edge lists. Otherwise a node would hand out more or less than its own rank.
    const rank::OutEdges out = directed ? rank::OutEdges::None : rank::OutEdges::All;
    std::vector<double> inv_out(all, 0.0);
    determinism::for_each_index(all, [&](std::size_t u) {
      double s = 0.0;
      for (auto [t, e] : view::out_edges(view, static_cast<std::uint32_t>(u))) s += w ? w[e] : 1.0;
      if (!directed)
        for (auto [t, e] : view::in_edges(view, static_cast<std::uint32_t>(u))) s += w ? w[e] : 1.0;
      // The 0 also marks a dangling node: one without outgoing edges, or whose weights sum to 0.
      inv_out[u] = s > 0.0 ? 1.0 / s : 0.0;
    });
    determinism::for_each_index(all, [&](std::size_t v) { x[v] = view::contains_node(view, static_cast<std::uint32_t>(v)) ? 1.0 / n : 0.0; });

    // y[u] = x[u] × inv_out[u]: the share each node passes along one unit of weight.
    std::vector<double> next(all, 0.0), share(all, 0.0);
    std::uint32_t t = 0;
    bool converged = false;
    while (t < cap) {
      ++t;
      if (ctx.job.cancelled()) return fail(DatasetError::cancelled());
      const double dangling = determinism::fixed_chunk_sum(all, [&](std::size_t u) {
        return inv_out[u] == 0.0 && view::contains_node(view, static_cast<std::uint32_t>(u)) ? x[u] : 0.0;
      });
      // Dangling nodes cannot pass rank along edges, so the damped part of it goes evenly to the
      // nodes in view; without this the total would shrink. With n = 4, damping 0.85 and dangling
      // 0.2, base is 0.0425 + 0.0375 = 0.08.
      const double base = dangling * damping / n + (1.0 - damping) / n;
      determinism::for_each_index(all, [&](std::size_t u) { share[u] = x[u] * inv_out[u]; });
      determinism::for_each_index(all, [&](std::size_t v) {
        const auto node = static_cast<std::uint32_t>(v);
        next[v] = view::contains_node(view, node) ? damping * rank::pull_sum(view, node, out, share, w) + base : 0.0;
      });
      const double residual = rank::l1_change(next, x);
      residuals.push_back(residual);
      x.swap(next);
      progress::set_processed(ctx.job, t);
      progress::set_detail(ctx.job, fmt::format("iteration {}, L1 residual {}", t, format::exponent(residual, 3)));
      // The comparison is strict, so a tolerance of 0 is not met even by a residual of 0 and the
      // loop runs to the cap.
      if (tolerance > residual) {
        converged = true;
        break;
      }
    }
    // A cap of 0 leaves `residuals` empty, so back() is called only after at least one round.
    status = rank::iteration_status(converged, t, t ? residuals.back() : 0.0);
  }

  auto res = result::AnalysisResult::make(
      "pagerank", "pull-power-iteration",
      view.ds().directed() ? "directed (incoming CSR)" : "undirected (both directions)");
  res.add_column("pagerank", result::EntityKind::Node, result::Numeric{},
                 "visit probability (sums to 1 over the nodes in view)", std::move(x));
  json::Value::Array list;
  for (double r : residuals) list.push_back(result::number_cell(r));
  res.meta.summary = json::Value::object({{"residuals", json::Value::array(std::move(list))},
                                          {"weights", json::Value(weighted ? "weight role (tie strength)" : "unit")}});
  res.meta.status = status;
  return res;
}

// The iterate, the next one, the shares passed along and the inverse out-weights, the
// weights when weighted, and one residual an iteration (grown by doubling).
std::uint64_t working_bytes(const registry::RunContext& ctx) {
  const std::uint64_t n = ctx.view.ds().node_count();
  return 4 * 8 * n + view::walk_weights_bytes(ctx.view, params::get_flag(ctx.params, "weighted")) +
         2 * 8 * params::get(ctx.params, "max_iterations");
}

constinit const registry::AnalysisInterface kInterface{
    .name = "pagerank",
    .title = "PageRank",
    .description =
        "Stationary visit probability of a random walk with teleportation",
    .param_list = &params,
    .standard = true,
    .run_fn = &run,
    .working_bytes_fn = &working_bytes,
};

}  // namespace zorva::analysis::pagerank
