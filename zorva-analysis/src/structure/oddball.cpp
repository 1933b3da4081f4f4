/*
 * Scores how far each node's egonet strays from a power law fitted over the whole view. Triangle
 * supports per edge are credited to nodes, giving egonet node and edge counts; a least-squares
 * line through their logarithms gives the law, and each node is then scored against it. The stages
 * run strictly in that order, since the fit needs the counts of the whole graph before a single
 * score can be taken. Nodes with fewer than two neighbours neither shape the fit nor receive a
 * score.
 */
#include "structure/oddball.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>

#include "zorva/analysis/registry.h"
#include "zorva/base/determinism.h"
#include "zorva/analysis/run.h"
#include "structure/truss.h"

namespace zorva::analysis::oddball {

// Both logarithms are finite for the points kept: with degree at least 2, run passes at least 3
// nodes and 2 edges. The filter here matches the one in score, so the nodes that are scored are
// those that shaped the line.
Fit fit_power_law(std::span<const std::uint64_t> degree, std::span<const double> ego_nodes,
                  std::span<const double> ego_edges) {
  std::vector<double> xs, ys;
  for (std::size_t v = 0; v < degree.size(); ++v)
    if (degree[v] >= 2) {
      xs.push_back(std::log(ego_nodes[v]));
      ys.push_back(std::log(ego_edges[v]));
    }
  Fit fit;
  fit.points = xs.size();
  double sx = 0, sy = 0;
  for (std::size_t i = 0; i < xs.size(); ++i) {
    sx += xs[i];
    sy += ys[i];
  }
  // The floor of 1 keeps the means at 0 rather than 0/0 when no node qualifies.
  const double count = static_cast<double>(std::max<std::size_t>(xs.size(), 1));
  const double mx = sx / count, my = sy / count;
  double sxx = 0, sxy = 0;
  for (std::size_t i = 0; i < xs.size(); ++i) {
    sxx += (xs[i] - mx) * (xs[i] - mx);
    sxy += (xs[i] - mx) * (ys[i] - my);
  }
  // With no spread in x the slope is undefined, so 1 stands in. A single point with N = 3 and E =
  // 2 gives beta 1 and log_c = ln 2 − ln 3, a line that still passes through it.
  fit.beta = sxx > 0 ? sxy / sxx : 1.0;
  fit.log_c = my - fit.beta * mx;
  return fit;
}

double score(const Fit& fit, std::uint64_t degree, double ego_nodes, double ego_edges) {
  if (degree < 2) return std::nan("");
  const double fitted = std::exp(fit.beta * std::log(ego_nodes) + fit.log_c);
  // The ratio is at least 1 and treats excess and shortfall alike, while the logarithm weighs in
  // the absolute gap. E = 10 against a fitted 5 gives 2 · ln 6 ≈ 3.58; an exact match gives 1 · ln
  // 1 = 0.
  return (std::max(ego_edges, fitted) / std::min(ego_edges, fitted)) * std::log(std::abs(ego_edges - fitted) + 1);
}

DatasetResult<result::AnalysisResult> run(const registry::RunContext& ctx) {
  const view::GraphView& v = ctx.view;
  const auto n = static_cast<std::uint32_t>(v.node_count());
  const view::SymmetricAdjacency adj = view::symmetric_adjacency(v);
  progress::set_stage(ctx.job, "triangles per node");
  const std::vector<std::uint8_t> in_view = view::node_flags(v, 0, n);
  const truss::OrientedAdjacency oa = truss::orient_by_degree(adj, in_view);
  const std::vector<std::uint32_t> support = truss::edge_supports(oa);
  std::vector<std::uint64_t> twice_triangles(n, 0);
  tbb::parallel_for(tbb::blocked_range<std::uint64_t>(0, oa.size(), 65536),
                    [&](const tbb::blocked_range<std::uint64_t>& r) {
                      truss::credit_edge_triangles(r.begin(), r.end(), support, oa.sources, oa.targets, twice_triangles);
                    });
  const std::vector<std::uint64_t> d = determinism::parallel_map<std::uint64_t>(
      n, [&](std::size_t x) { return view_degree(adj, in_view, static_cast<std::uint32_t>(x)); });
  std::vector<double> ego_nodes(n), ego_edges(n);
  for (std::uint32_t x = 0; x < n; ++x) {
    ego_nodes[x] = d[x] == 0 ? std::nan("") : static_cast<double>(d[x] + 1);
    // A triangle at x lies on two of x's edges, so its credit arrives twice and is halved. In a
    // lone triangle each node has d = 2 and a credit of 2, hence 2 + 1 = 3 edges among 3 nodes.
    ego_edges[x] = d[x] == 0 ? std::nan("") : static_cast<double>(d[x] + twice_triangles[x] / 2);
  }
  const Fit fit = fit_power_law(d, ego_nodes, ego_edges);
  std::vector<double> scores(n);
  // Must precede the add_column calls below, which move ego_nodes and ego_edges away.
  for (std::uint32_t x = 0; x < n; ++x) scores[x] = score(fit, d[x], ego_nodes[x], ego_edges[x]);

  using result::EntityKind;
  auto res = result::AnalysisResult::make("oddball", "OddBall egonet power law (EDPL)", "symmetric projection");
  res.add_column("ego_nodes", EntityKind::Node, result::Numeric{}, "nodes in the egonet (the node and its neighbours)",
                 std::move(ego_nodes));
  res.add_column("ego_edges", EntityKind::Node, result::Numeric{},
                 "edges in the egonet (its own and those among its neighbours)", std::move(ego_edges));
  res.add_column("oddball", EntityKind::Node, result::Numeric{}, "departure from the fitted law (higher: more anomalous)",
                 std::move(scores));
  res.set_stat("beta", fit.beta);
  res.set_stat("log_c", fit.log_c);
  res.set_stat("fitted_nodes", static_cast<double>(fit.points));
  return res;
}

// The adjacency and its flags, the triangle counting's orientation and supports, and per node
// the triangles, degree, egonet sizes, score and the fit's two coordinates (8 B each).
std::uint64_t working_bytes(const registry::RunContext& ctx) {
  const view::GraphView& v = ctx.view;
  return view::symmetric_adjacency_bytes(v) + v.node_count() * (1 + 7 * 8) + truss::oriented_bytes(v) +
         truss::supports_bytes(v);
}

constinit const registry::AnalysisInterface kInterface{
    .name = "oddball",
    .title = "Egonet outliers (OddBall)",
    .description =
        "Egonet size and edge count per node, the fitted power law E ≈ C·N^β, and each node's departure from it (stars and near-cliques score high); plot ego_nodes against ego_edges on log axes in Charts",
    .run_fn = &run,
    .working_bytes_fn = &working_bytes,
};

}  // namespace zorva::analysis::oddball
