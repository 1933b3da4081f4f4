/*
 * Spreads one unit of probability mass from the seeds through a work queue. A node's residual r is
 * mass still walking and its estimate p is mass that has ended; a push moves part of r into p and
 * hands the rest to the neighbours' residuals, which may queue them in turn. Residual below a
 * node's threshold stays in r and is not reported, so the scores can sum to less than 1.
 */
#include "centrality/ppr.h"

#include <fmt/core.h>

#include <algorithm>
#include <deque>
#include <limits>

#include "centrality/rank.h"
#include "zorva/analysis/registry.h"
#include "zorva/base/determinism.h"
#include "zorva/analysis/params.h"
#include "zorva/analysis/run.h"
#include "zorva/store/dataset.h"

namespace zorva::analysis::ppr {

std::vector<std::string> seed_ids(const store::dataset::Dataset& ds, std::span<const std::uint32_t> seeds) {
  std::vector<std::string> out;
  out.reserve(seeds.size());
  for (std::uint32_t s : seeds) out.push_back(store::ids::node_id_text(ds, s));
  return out;
}

std::vector<registry::ParamSpec> params() {
  using registry::ParamKind;
  using registry::ParamSpec;
  return {
      ParamSpec::make("seeds", ParamKind::NodeIds, json::Value(), "original node IDs, comma separated").needed(),
      ParamSpec::choice("direction", {"forward", "reverse"}, "forward follows edges, reverse walks them backwards"),
      ParamSpec::make("damping", ParamKind::Number, json::Value(0.85), "probability of continuing the walk")
          .within(0.0, 1.0, true, true),
      ParamSpec::make("epsilon", ParamKind::Number, json::Value(1e-7), "push threshold per unit of degree")
          .within(0.0, std::numeric_limits<double>::infinity(), true, true),
      ParamSpec::make("hub_cap", ParamKind::Integer, json::Value(100000),
                      "nodes with more links keep their residual instead of pushing it")
          .count(),
      ParamSpec::make("weighted", ParamKind::Flag, json::Value(false), "weight edges by the tie-strength role"),
  };
}

DatasetResult<result::AnalysisResult> run(const registry::RunContext& ctx) {
  const view::GraphView& view = ctx.view;
  const auto& ds = view.ds();
  auto seeds = params::get_node_ids(ctx.params, ds, "seeds");
  if (!seeds) return fail(std::move(seeds.error()));
  if (seeds->empty()) return fail(DatasetError::validation("ppr needs at least one seed"));
  const bool forward = params::get_text(ctx.params, "direction") == "forward";
  const double damping = params::get_number(ctx.params, "damping");
  const double epsilon = params::get_number(ctx.params, "epsilon");
  // Outside these the push need not end; a map that skipped the declared ranges is refused too.
  if (!(damping > 0.0 && damping < 1.0))
    return fail(DatasetError::validation(
        fmt::format("`damping` must lie in (0, 1), got {}", json::to_compact(json::Value(damping)))));
  // Negating the whole range test makes NaN fail too, since comparisons with it are false.
  if (!(epsilon > 0.0 && epsilon < std::numeric_limits<double>::infinity()))
    return fail(DatasetError::validation(
        fmt::format("`epsilon` must lie in (0, ∞), got {}", json::to_compact(json::Value(epsilon)))));
  const std::uint64_t hub_cap = params::get(ctx.params, "hub_cap");
  auto weights = view::finite_walk_weights(view, params::get_flag(ctx.params, "weighted"), "personalised PageRank");
  if (!weights) return fail(std::move(weights.error()));

  const std::size_t n = view.node_count();
  const bool undirected = !ds.directed();
  std::vector<double> p(n, 0.0), r(n, 0.0);
  std::vector<std::uint8_t> queued(n, 0), seed(n, 0);
  std::deque<std::uint32_t> queue;
  const double share = 1.0 / static_cast<double>(seeds->size());
  // A seed listed twice gets two shares but one queue entry: for 5, 5, 9 the share is 1/3 and r[5]
  // starts at 2/3.
  for (std::uint32_t s : *seeds) {
    r[s] += share;
    if (!queued[s]) {
      queued[s] = 1;
      queue.push_back(s);
    }
  }
  for (std::uint32_t s : *seeds) seed[s] = 1;

  auto degree = [&](std::uint32_t v) -> std::uint64_t {
    if (undirected) return view::out_degree(view, v) + view::in_degree(view, v);
    return forward ? view::out_degree(view, v) : view::in_degree(view, v);
  };
  std::uint64_t pushes = 0;
  double absorbed = 0.0;
  std::vector<std::pair<std::uint32_t, double>> arcs;
  // The loop ends because a push takes at least `epsilon` of residual and moves at least 1 −
  // damping of that into p for good, out of a total of 1. The defaults thus allow about 67 million
  // pushes at most, 1 / (0.15 × 1e-7).
  while (!queue.empty()) {
    const std::uint32_t u = queue.front();
    queue.pop_front();
    queued[u] = 0;
    const double mass = r[u];
    const std::uint64_t d = degree(u);
    // Seeds are exempt: one above the cap would otherwise keep all its mass and the walk would not
    // leave it.
    const bool hub = d > hub_cap && !seed[u];
    // The walk ends here, so p takes the whole mass and not just the 1 − damping part.
    if (d == 0 || hub) {
      p[u] += mass;
      r[u] = 0.0;
      if (hub) absorbed += mass;
      continue;
    }
    // Seeds enter the queue without a threshold test, so it is made here. A seed holding 0.01 with
    // 200,000 edges and epsilon 1e-7 is below 0.02 and keeps its mass in r, unless later arrivals
    // lift it.
    if (mass < static_cast<double>(d) * epsilon) continue;
    if ((pushes + 1) % 65536 == 0 && ctx.job.cancelled()) return fail(DatasetError::cancelled());
    ++pushes;
    p[u] += (1.0 - damping) * mass;
    // Cleared before the spread, because a self-loop puts mass back into r[u] and a later reset
    // would wipe it out.
    r[u] = 0.0;
    arcs.clear();
    rank::arcs_of(forward ? view::out_edges(view, u) : view::in_edges(view, u), *weights, arcs);
    if (undirected) rank::arcs_of(forward ? view::in_edges(view, u) : view::out_edges(view, u), *weights, arcs);
    double total = 0.0;
    for (const auto& a : arcs) total += a.second;
    // Edges whose weights sum to 0 lead nowhere, so the damped part joins the rest and p keeps the
    // full mass.
    if (!(total > 0.0)) {
      p[u] += damping * mass;
      continue;
    }
    for (const auto& [v, wt] : arcs) {
      // With mass 0.5, damping 0.85 and weights 1 and 3, p[u] gains 0.075 and the neighbours
      // 0.10625 and 0.31875, together 0.5 again.
      r[v] += damping * mass * wt / total;
      // The floor of 1 is for sinks: with degree 0 the threshold would be 0 and the tiniest
      // residual would queue them.
      if (!queued[v] && r[v] >= static_cast<double>(std::max<std::uint64_t>(degree(v), 1)) * epsilon) {
        queued[v] = 1;
        queue.push_back(v);
      }
    }
  }

  const double touched =
      determinism::fixed_chunk_sum(n, [&](std::size_t i) { return p[i] > 0.0 ? 1.0 : 0.0; });
  auto res = result::AnalysisResult::make("ppr", "local push (Andersen–Chung–Lang)",
                                          forward ? "forward (along edges)" : "reverse (against edges)");
  res.set_stat("pushes", static_cast<double>(pushes));
  res.set_stat("touched", touched);
  res.set_stat("absorbed_by_hubs", absorbed);
  res.add_table(rank::top_table(ds, "top", p, 200));
  // p is moved away here, so the touched count and the top table have to come first.
  res.add_column("ppr", result::EntityKind::Node, result::Numeric{},
                 forward ? "probability that a walk from the seeds ends here"
                         : "personalised PageRank walking edges backwards from the seeds: how strongly this node "
                           "feeds them",
                 std::move(p));
  json::Value::Array ids;
  for (auto& id : seed_ids(ds, *seeds)) ids.emplace_back(std::move(id));
  res.meta.summary = json::Value::object({{"seeds", json::Value::array(std::move(ids))}});
  return res;
}

// The estimate and the residual (8 bytes each), the queued and seed flags, a queue entry
// per node at worst, and the result column.
std::uint64_t working_bytes(const registry::RunContext& ctx) {
  // The `queued` flag bars a second queue entry for a node, which bounds the queue at 4 bytes a
  // node; the sum is 30 bytes a node.
  return std::uint64_t{ctx.view.node_count()} * (8 + 8 + 1 + 1 + 4 + 8);
}

constinit const registry::AnalysisInterface kInterface{
    .name = "ppr",
    .title = "Personalised PageRank",
    .description =
        "Where random walks from the seed nodes end up (forward: where their flow goes; reverse: what feeds them), by local push touching only the neighbourhood",
    .param_list = &params,
    .run_fn = &run,
    .working_bytes_fn = &working_bytes,
};

}  // namespace zorva::analysis::ppr
