/*
 * Counts triangles and derives clustering coefficients on the undirected projection of a view.
 * Triangles are found once per edge and credited to nodes; degrees and triangle counts then give
 * the local coefficients, their average and the transitivity. The weighted variant walks sorted
 * neighbour rows instead and needs the view's largest tie strength first, since each strength is
 * divided by it. Flags marking the nodes in view go through all steps, and nodes outside the view
 * end up as NaN in the weighted scores.
 */
#include "centrality/clustering.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_reduce.h>

#include <algorithm>
#include <atomic>

#include "zorva/analysis/registry.h"
#include "zorva/base/determinism.h"
#include "zorva/analysis/params.h"
#include "zorva/analysis/run.h"
#include "structure/truss.h"

namespace zorva::analysis::centrality {

// Raises the running maximum c by v's ties to nodes in view, so calls can be chained over a range
// of nodes. The result is never below c.
double max_tie_strength(const view::SymmetricAdjacency& adj, std::span<const std::uint8_t> in_view, std::uint32_t v,
                        double c) {
  double m = 0.0;  // a NaN strength fails the comparison and is passed over
  for (std::uint64_t i = adj.offsets[v]; i < adj.offsets[v + 1]; ++i)
    if (in_view[adj.neighbours[i]]) m = std::max(m, tie_strength(adj, i));
  return std::max(c, m);
}

// Expects k to be v's degree within the view and the neighbour rows to be ascending, as the merge
// below steps through two rows at once. Below two neighbours there is no pair, and the final
// divisor k(k − 1) would be 0.
double onnela_clustering(const view::SymmetricAdjacency& adj, std::span<const std::uint8_t> in_view, std::uint32_t v,
                         std::uint64_t k, double w_max) {
  if (!in_view[v]) return std::nan("");
  if (k < 2) return 0.0;
  double sum = 0.0;
  const std::uint64_t vb = adj.offsets[v], ve = adj.offsets[v + 1];
  for (std::uint64_t a = vb; a < ve; ++a) {
    const std::uint32_t u = adj.neighbours[a];
    if (!in_view[u]) continue;
    std::uint64_t i = vb, j = adj.offsets[u];
    const std::uint64_t je = adj.offsets[u + 1];
    while (i < ve && j < je) {
      const std::uint32_t x = adj.neighbours[i], y = adj.neighbours[j];
      if (x < y) {
        ++i;
      } else if (y < x) {
        ++j;
      } else {
        // A triangle v, u, x is met from both u and x; x > u keeps one of the two. Entries a, i
        // and j are its ties v–u, v–x and u–x. If no tie is above zero, w_max is 0 and the sum
        // stays 0 instead of dividing by it.
        if (x > u && in_view[x] && w_max > 0)
          sum += std::cbrt((tie_strength(adj, a) / w_max) * (tie_strength(adj, i) / w_max) *
                           (tie_strength(adj, j) / w_max));
        ++i;
        ++j;
      }
    }
  }
  // With k = 3 and one triangle whose ties all equal w_max, sum is 1 and the result is 2 × 1 / (3
  // × 2) = 1/3.
  return 2.0 * sum / static_cast<double>(k * (k - 1));
}

namespace {

std::vector<std::uint64_t> triangles_of(const view::SymmetricAdjacency& adj, std::span<const std::uint8_t> flags) {
  const truss::OrientedAdjacency oa = truss::orient_by_degree(adj, flags);
  const std::vector<std::uint32_t> support = truss::edge_supports(oa);
  std::vector<std::uint64_t> t(adj.node_count(), 0);
  tbb::parallel_for(tbb::blocked_range<std::uint64_t>(0, oa.size(), 65536),
                    [&](const tbb::blocked_range<std::uint64_t>& r) {
                      truss::credit_edge_triangles(r.begin(), r.end(), support, oa.sources, oa.targets, t);
                    });
  // Two of a triangle's edges meet at each of its corners, so every triangle is credited twice to
  // a node. A lone triangle leaves 2 at each corner, halved to 1.
  for (auto& x : t) x >>= 1;
  return t;
}

}  // namespace

std::vector<std::uint64_t> node_triangles(const view::GraphView& view) {
  const auto n = static_cast<std::uint32_t>(view.node_count());
  return triangles_of(view::symmetric_adjacency(view), view::node_flags(view, 0, n));
}

std::vector<registry::ParamSpec> clustering_params() {
  using registry::ParamKind;
  using registry::ParamSpec;
  return {ParamSpec::make("weighted", ParamKind::Flag, json::Value(false),
                          "Onnela et al. weighted clustering: geometric mean of the triangle's tie strengths, each "
                          "divided by the largest")};
}

DatasetResult<result::AnalysisResult> clustering(const registry::RunContext& ctx) {
  const view::GraphView& v = ctx.view;
  const auto n = static_cast<std::uint32_t>(v.node_count());
  const bool weighted = params::get_flag(ctx.params, "weighted");
  if (weighted) {
    // Only the error matters here: the weights are dropped at the end of the block, and unusable
    // ones stop the run before any counting.
    auto w = view::walk_weights(v, true);
    if (!w) return fail(w.error());
  }
  progress::set_stage(ctx.job, "triangles");
  const view::SymmetricAdjacency adj = view::symmetric_adjacency(v);
  const std::vector<std::uint8_t> in_view = view::node_flags(v, 0, n);
  const std::vector<std::uint64_t> d = determinism::parallel_map<std::uint64_t>(
      n, [&](std::size_t x) { return view_degree(adj, in_view, static_cast<std::uint32_t>(x)); });
  // Needed in weighted mode too, because the triangles column and the transitivity are unweighted.
  std::vector<std::uint64_t> t = triangles_of(adj, in_view);
  double w_max = 0.0;
  // Must finish before any weighted coefficient is computed. Taking a maximum gives the same
  // result however the range is split.
  if (weighted)
    w_max = tbb::parallel_reduce(
        tbb::blocked_range<std::uint32_t>(0, n, 4096), 0.0,
        [&](const tbb::blocked_range<std::uint32_t>& r, double c) {
          for (std::uint32_t x = r.begin(); x != r.end(); ++x)
            if (in_view[x]) c = max_tie_strength(adj, in_view, x, c);
          return c;
        },
        [](double a, double b) { return std::max(a, b); });
  std::vector<double> c = determinism::parallel_map<double>(n, [&](std::size_t i) {
    const auto x = static_cast<std::uint32_t>(i);
    return weighted ? onnela_clustering(adj, in_view, x, d[x], w_max) : local_clustering(in_view[x] != 0, d[x], t[x]);
  });
  std::uint64_t k = 0, tri_sum = 0, wedges = 0;
  // -0.0 is the neutral start for floating-point addition. Adding up on one thread in index order
  // keeps rounding independent of scheduling.
  double sum = -0.0;
  for (std::uint32_t x = 0; x < n; ++x) {
    k += in_view[x];
    tri_sum += t[x];
    // A node with d neighbours is the centre of d(d − 1)/2 pairs, so d = 4 gives 6.
    if (d[x] >= 2) wedges += d[x] * (d[x] - 1) / 2;
    if (!std::isnan(c[x])) sum += c[x];
  }
  // Nodes in view with coefficient 0 still count in k and pull the average down; an empty view
  // gives NaN.
  const double average = (n == 0 || k == 0) ? std::nan("") : sum / static_cast<double>(k);
  // Each triangle was counted at its three corners. For a triangle with one extra node hanging off
  // a corner, degrees 3, 2, 2 and 1 give 3 + 1 + 1 = 5 wedges, so transitivity is 3 × 1 / 5 = 0.6.
  const auto triangles = static_cast<double>(tri_sum / 3);
  const double transitivity = wedges == 0 ? 0.0 : 3.0 * triangles / static_cast<double>(wedges);

  using result::EntityKind;
  auto res = result::AnalysisResult::make(
      "clustering",
      weighted ? "Onnela weighted clustering (sorted-row intersection)" : "triangle counts by degree-ordered intersection",
      "undirected simple projection (loops and parallel edges ignored)");
  // c is moved out here and t below, so anything derived from them has to be computed earlier.
  res.add_column("clustering", EntityKind::Node, result::Numeric{},
                 weighted ? "weighted local clustering coefficient (0 below two neighbours)"
                          : "share of the node's neighbour pairs that are linked (0 below two neighbours)",
                 std::move(c));
  res.add_column("triangles", EntityKind::Node, result::Numeric{}, "triangles through the node", std::move(t));
  res.set_stat("average_clustering", average);
  res.set_stat("transitivity", transitivity);
  res.set_stat("triangles", triangles);
  return res;
}

namespace {

// The adjacency and its flags, the triangle counting's orientation and supports, and the
// degrees, triangles and coefficients (8 B a node each).
std::uint64_t clustering_bytes(const registry::RunContext& ctx) {
  const view::GraphView& v = ctx.view;
  // The per-node part is one flag byte plus three 8 B arrays, 25 B in all: 25,000 B for 1000
  // nodes.
  return view::symmetric_adjacency_bytes(v) + v.node_count() * (1 + 3 * 8) + truss::oriented_bytes(v) +
         truss::supports_bytes(v);
}

}  // namespace

// One entry serves both variants: the weighted flag changes the formula and the texts, while the
// identifier and column names stay the same.
constinit const registry::AnalysisInterface kClustering{
    .name = "clustering",
    .title = "Clustering coefficient",
    .description =
        "Local clustering coefficient (share of a node's neighbour pairs that are linked) on the undirected simple projection, with average clustering and transitivity",
    .param_list = &clustering_params,
    .run_fn = &clustering,
    .working_bytes_fn = &clustering_bytes,
};

}  // namespace zorva::analysis::centrality
