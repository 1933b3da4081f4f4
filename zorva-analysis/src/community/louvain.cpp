/*
 * Finds communities by moving nodes greedily between neighbouring groups to raise modularity, then
 * collapsing each group into one node and repeating on the smaller graph. The analysis entry point
 * reads the parameters, calls the detection and turns its outcome into tables, columns and a
 * summary. Graph building, aggregation and relabelling are delegated to the Leiden helpers, while
 * the moving loop here is sequential and driven by a single seeded random stream. Between levels,
 * each original node's membership entry is the index of its node in the current working graph.
 */
#include "community/louvain.h"

#include <fmt/core.h>

#include <algorithm>
#include <numeric>

#include "zorva/analysis/registry.h"
#include "zorva/analysis/community/groups.h"
#include "zorva/analysis/run.h"
#include "zorva/base/rng.h"

namespace zorva::analysis::louvain {

// The adjacency is local, so it is released on return and only the working graph stays alive
// during detection.
LouvainGraph working_graph(const view::GraphView& view, bool weighted) {
  const view::SymmetricAdjacency adj = view::symmetric_adjacency(view);
  return leiden::working_graph(adj, weighted);
}

LouvainGraph aggregate(const LouvainGraph& graph, std::span<const std::uint32_t> community, std::uint32_t count) {
  // Neighbours sorted, sums in f64 in member and arc order: the same graph whatever the
  // number of threads.
  return leiden::aggregate(graph, community, count);
}

// Skips empty communities. With the order sorted by decreasing size, the zeros come last, so
// position r in the output is still the size of rank r.
std::vector<std::uint64_t> sizes_in_order(std::span<const std::uint32_t> order, std::span<const std::uint64_t> sizes) {
  std::vector<std::uint64_t> out;
  for (std::uint32_t c : order)
    if (sizes[c] != 0) out.push_back(sizes[c]);
  return out;
}

namespace {

constexpr std::uint64_t kCancelEvery = 1048576;

// Adds strictly left to right, so the rounding depends only on the order of the values.
double sum_in_order(std::span<const double> values) {
  double s = 0.0;
  for (double x : values) s += x;
  return s;
}

}  // namespace

DatasetResult<LouvainOutcome> detect(const view::GraphView& view, const LouvainParams& params,
                                     const progress::JobHandle& job) {
  progress::set_detail(job, std::string("building the symmetric projection"));
  LouvainGraph g = working_graph(view, params.weighted);
  if (job.cancelled()) return fail(DatasetError::cancelled());
  const auto N = static_cast<std::uint32_t>(view.node_count());
  std::vector<std::uint32_t> membership(N);
  std::iota(membership.begin(), membership.end(), 0u);
  LouvainOutcome out;
  // The first entry counts every node index, including those the view does not contain; each
  // aggregation appends its community count.
  out.levels.push_back(N);
  rng::Xoshiro256 stream(params.seed);
  for (std::uint32_t level = 0; level < params.max_levels; ++level) {
    const std::uint32_t n = g.node_count();
    const std::vector<double> k = leiden::node_strengths(g);
    const double two_m = sum_in_order(k);
    // Without positive total strength the division by two_m below would be meaningless. The
    // negated test also stops on NaN.
    if (!(two_m > 0.0)) break;
    std::vector<std::uint32_t> community(n);
    std::iota(community.begin(), community.end(), 0u);
    // Every node starts alone, so a community's total is its node's strength. Labels stay below n,
    // which is why link and totals can be indexed by community.
    std::vector<double> totals = k;
    std::vector<std::uint32_t> order(n);
    std::iota(order.begin(), order.end(), 0u);
    // Fisher-Yates shuffle. The stream continues across levels, so an extra draw here would change
    // every later visit order.
    for (std::uint64_t i = n > 0 ? n - 1 : 0; i >= 1; --i) std::swap(order[i], order[stream.below(i + 1)]);
    std::vector<double> link(n, 0.0);
    std::vector<std::uint32_t> touched;
    bool any_moved = false;
    for (std::uint32_t pass = 0; pass < params.max_passes; ++pass) {
      std::uint64_t moved = 0;
      for (std::uint64_t visit = 0; visit < n; ++visit) {
        // Visit 0 passes the modulo test, so each pass checks for cancellation at least once, even
        // on small graphs.
        if (visit % kCancelEvery == 0 && job.cancelled()) return fail(DatasetError::cancelled());
        const std::uint32_t i = order[visit];
        if (g.degree(i) == 0) continue;
        for (std::uint64_t a = g.offsets[i]; a < g.offsets[i + 1]; ++a) {
          const std::uint32_t c = community[g.neighbours[a]];
          // A zero sum marks a community not yet seen from this node. A zero-weight arc may list
          // it twice, which merely repeats a comparison.
          if (link[c] == 0.0) touched.push_back(c);
          link[c] += static_cast<double>(g.arc_weights[a]);
        }
        const std::uint32_t own = community[i];
        // The node leaves its community before any comparison, so staying and moving are judged on
        // the same terms.
        totals[own] -= k[i];
        // With resolution 1, k[i] = 2 and two_m = 8, scale is 0.25. A community with link 1 and
        // total 3 gains 1 - 0.75 = 0.25, beating an own community left empty, which scores 0.
        const double scale = params.resolution * k[i] / two_m;
        std::uint32_t best = own;
        double best_gain = link[own] - totals[own] * scale;
        for (std::uint32_t c : touched) {
          const double gain = link[c] - totals[c] * scale;
          // The margin keeps rounding noise from moving nodes; near ties favour the current
          // community, then the one met first.
          if (gain > best_gain + 1e-12) {
            best = c;
            best_gain = gain;
          }
        }
        totals[best] += k[i];
        // Clears just the touched entries, so the cost follows the node's degree rather than n.
        for (std::uint32_t c : touched) link[c] = 0.0;
        touched.clear();
        if (best != own) {
          community[i] = best;
          ++moved;
        }
      }
      progress::set_detail(job, fmt::format("level {}: pass {}, {} of {} nodes moved", level, pass, moved, n));
      any_moved = any_moved || moved > 0;
      // For n = 1000 and a tolerance of 0.01, fewer than 10 moves end the level. The zero test is
      // needed when the tolerance is 0, since 0 < 0 is false.
      if (static_cast<double>(moved) < static_cast<double>(n) * params.move_tolerance || moved == 0) break;
    }
    if (!any_moved) break;
    auto [renumbered, count] = leiden::compact(community);
    // The same renumbering must feed both this and the aggregation, or membership would no longer
    // index the nodes of g.
    membership = leiden::relabel(membership, renumbered);
    out.levels.push_back(count);
    progress::set_detail(job, fmt::format("level {}: {} communities; aggregating", level, count));
    g = louvain::aggregate(g, renumbered, count);
    // Stops when a level barely shrinks the graph, such as 985 communities from 1000 nodes.
    // Testing after the aggregation keeps g and membership in step.
    if (static_cast<double>(count) > 0.98 * static_cast<double>(n)) break;
  }
  const std::vector<double> k = leiden::node_strengths(g);
  const double total = sum_in_order(k);
  if (total > 0.0)
    for (std::uint32_t c = 0; c < g.node_count(); ++c) {
      const double share = k[c] / total;
      // With total 10, resolution 1, a self loop of 4 and strength 5, a community adds 0.4 - 0.25
      // = 0.15.
      out.modularity += g.self_loops[c] / total - params.resolution * share * share;
    }
  const std::uint32_t communities = g.node_count();
  std::vector<std::uint64_t> sizes(communities, 0);
  for (std::uint32_t v = 0; v < N; ++v)
    if (view::contains_node(view, v)) ++sizes[membership[v]];
  std::vector<std::uint32_t> ranked(communities);
  std::iota(ranked.begin(), ranked.end(), 0u);
  // Stability breaks size ties by lower index. Sizes {2, 0, 5} give ranked {2, 0, 1} and rank {1,
  // 2, 0}.
  std::stable_sort(ranked.begin(), ranked.end(), [&](std::uint32_t a, std::uint32_t b) { return sizes[a] > sizes[b]; });
  std::vector<std::uint32_t> rank(communities);
  for (std::uint32_t r = 0; r < communities; ++r) rank[ranked[r]] = r;
  out.membership = determinism::parallel_map<std::uint32_t>(N, [&](std::size_t v) {
    return view::contains_node(view, static_cast<std::uint32_t>(v)) ? rank[membership[v]] : leiden::kUnassigned;
  });
  out.sizes = sizes_in_order(ranked, sizes);
  return out;
}

std::vector<registry::ParamSpec> params() {
  using registry::ParamKind;
  using registry::ParamSpec;
  return {
      ParamSpec::make("resolution", ParamKind::Number, json::Value(1.0), "γ: above 1 gives smaller communities")
          .at_least(0.0),
      ParamSpec::make("seed", ParamKind::Integer, json::Value(1), "random order of local moving"),
      ParamSpec::make("weighted", ParamKind::Flag, json::Value(false),
                      "use the weight role's tie strengths instead of edge multiplicities"),
  };
}

DatasetResult<result::AnalysisResult> run(const registry::RunContext& ctx) {
  // Level, pass and tolerance limits are not exposed as parameters and keep their struct defaults.
  LouvainParams p;
  p.resolution = params::get_number(ctx.params, "resolution");
  p.seed = params::get(ctx.params, "seed");
  p.weighted = params::get_flag(ctx.params, "weighted");
  if (p.weighted) {
    // Fetched just for its error: detect reports no failure other than cancellation, so unusable
    // weights must be caught here.
    auto w = view::walk_weights(ctx.view, true);
    if (!w) return fail(w.error());
  }
  auto outcome = detect(ctx.view, p, ctx.job);
  if (!outcome) return fail(outcome.error());
  auto res = result::AnalysisResult::make("louvain", "louvain-modularity",
                                          p.weighted ? "symmetric projection (summed tie strengths, loops dropped)"
                                                     : "symmetric projection (edge multiplicity as weight, loops dropped)");
  const auto communities = static_cast<std::uint64_t>(outcome->sizes.size());
  res.set_stat("communities", static_cast<double>(communities));
  res.set_stat("modularity", outcome->modularity);
  res.add_table(groups::size_table(outcome->sizes));
  res.add_column("community", result::EntityKind::Node, result::Partition{communities, 0},
                 "community, numbered by decreasing size", std::move(outcome->membership));
  json::Value::Array levels;
  for (std::uint64_t l : outcome->levels) levels.emplace_back(l);
  res.meta.summary = json::Value::object({{"levels", json::Value(std::move(levels))}});
  return res;
}

namespace {

// The adjacency beside the working graph it becomes, or at a level the graph, its
// aggregate (no larger) and what aggregating holds, with per node the strengths, codes,
// totals, visit order, link sums, touched list (grown by doubling), membership, and the
// compaction's map, codes and relabelled membership.
std::uint64_t working_bytes(const registry::RunContext& ctx) {
  const view::GraphView& v = ctx.view;
  const std::uint64_t n = v.node_count(), arcs = view::symmetric_entries(v);
  const std::uint64_t build = view::symmetric_adjacency_bytes(v) + leiden::graph_bytes(n, arcs);
  const std::uint64_t level = 2 * leiden::graph_bytes(n, arcs) + leiden::aggregate_bytes(n, arcs) +
                              n * (8 + 4 + 8 + 4 + 8 + 2 * 4 + 4 + 3 * 4);
  // The larger phase suffices because the adjacency is gone before the first level starts.
  return std::max(build, level);
}

}  // namespace

constinit const registry::AnalysisInterface kInterface{
    .name = "louvain",
    .title = "Louvain communities",
    .description =
        "Modularity communities on the symmetric projection (sequential Louvain; Leiden is faster and guarantees connected communities)",
    .param_list = &params,
    .run_fn = &run,
    .working_bytes_fn = &working_bytes,
};

}  // namespace zorva::analysis::louvain
