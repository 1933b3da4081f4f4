/*
 * Computes hub and authority scores by alternating two sweeps over the edges: authorities are
 * summed from the hub scores on in-edges, then hubs from the fresh authority scores on out-edges,
 * with a normalisation after each sweep. groups_of turns the partition parameter into one code per
 * node, and run hands those codes to both the sums and the normalisation, which keeps the groups
 * independent of one another. The loop ends when the L1 change falls below the tolerance, at the
 * iteration cap, or on cancellation, which returns an error instead of scores.
 */
#include "centrality/hits.h"

#include <fmt/core.h>

#include <algorithm>

#include "centrality/rank.h"
#include "zorva/analysis/registry.h"
#include "zorva/analysis/community/groups.h"
#include "zorva/analysis/column.h"
#include "zorva/base/determinism.h"
#include "zorva/analysis/params.h"
#include "zorva/analysis/run.h"
#include "zorva/base/format.h"
#include "zorva/store/dataset.h"

namespace zorva::analysis::hits {

namespace {

double group_sum(view::ViewEdges edges, std::uint32_t g, std::span<const std::uint32_t> group,
                 std::span<const double> s, std::optional<std::span<const double>> w) {
  // -0.0 is the neutral start of a floating-point sum: adding x gives back x with its sign, while
  // a start of 0.0 would turn a sum of negative zeros into 0.0.
  double sum = -0.0;
  // Nodes without a group share the code kNone, so without this exit they would match one another
  // and be summed as if they formed a group.
  if (g == view::kNone) return sum;
  while (auto e = edges.next()) {
    if (group[e->first] != g) continue;
    // e->first is the neighbour and indexes the scores; e->second indexes the weights. Scores 0.5
    // and 0.25 with weights 2 and 4 give 1 + 1 = 2.
    sum += s[e->first] * (w ? (*w)[e->second] : 1.0);
  }
  return sum;
}

// The same sum when every node shares one group: no group lookup per edge.
double whole_sum(view::ViewEdges edges, std::span<const double> s, std::optional<std::span<const double>> w) {
  // Same start and same edge order as group_sum, so a single group gets identical bits by either
  // path.
  double sum = -0.0;
  while (auto e = edges.next()) sum += s[e->first] * (w ? (*w)[e->second] : 1.0);
  return sum;
}

}  // namespace

double group_in_sum(std::uint32_t v, const view::GraphView& view, std::span<const std::uint32_t> group,
                    std::span<const double> s, std::optional<std::span<const double>> w) {
  return group_sum(view::in_edges(view, v), group[v], group, s, w);
}

double group_out_sum(std::uint32_t v, const view::GraphView& view, std::span<const std::uint32_t> group,
                     std::span<const double> s, std::optional<std::span<const double>> w) {
  return group_sum(view::out_edges(view, v), group[v], group, s, w);
}

DatasetResult<Groups> groups_of(const store::dataset::Dataset& ds, const std::string& within) {
  Groups g;
  const std::size_t n = ds.node_count();
  if (within.empty()) {
    g.codes.assign(n, 0);
    g.count = 1;
    return g;
  }
  const auto [name, column] = result::split_column_ref(within);
  auto opened = result::map_column(ds, name, column);
  if (!opened) return fail(std::move(opened.error()));
  if (opened->meta.entity != result::EntityKind::Node ||
      std::holds_alternative<result::Numeric>(opened->meta.kind.base()))
    return fail(DatasetError::validation(fmt::format("`{}` is not a node partition", within)));
  auto codes = column::to_u32_codes(opened->data);
  if (!codes) return fail(DatasetError::validation(fmt::format("`{}` has no integer codes", within)));
  g.codes = std::move(*codes);
  // A column shorter than the dataset leaves its trailing nodes without a group: three codes for
  // five nodes end in two kNone entries, and lookups by node number stay in range.
  g.codes.resize(n, view::kNone);
  std::uint32_t largest = 0;
  bool any = false;
  for (std::uint32_t c : g.codes)
    if (c != view::kNone) {
      largest = std::max(largest, c);
      any = true;
    }
  // A stray code would size the per-group sums; no partition has more groups than nodes.
  if (any && largest >= n)
    return fail(DatasetError::validation(
        fmt::format("`{}` has the group code {}, not below the node count {}", within, largest, n)));
  // Gaps in the codes count as empty groups, since per-group sums are indexed by code: codes 0, 2
  // and 5 give a count of 6. If no node has a group the count is 0.
  g.count = any ? largest + 1 : 0;
  return g;
}

std::vector<registry::ParamSpec> params() {
  using registry::ParamKind;
  using registry::ParamSpec;
  return {
      ParamSpec::make("within", ParamKind::Text, json::Value(""),
                      "partition column (e.g. `louvain`) to compute HITS inside each group")
          .holding(&groups::codes_bytes),
      ParamSpec::make("max_iterations", ParamKind::Integer, json::Value(100), "iteration cap").count(),
      ParamSpec::make("tolerance", ParamKind::Number, json::Value(1e-8), "stop when the L1 change is below this")
          .at_least(0.0),
      ParamSpec::make("weighted", ParamKind::Flag, json::Value(false), "weight edges by the tie-strength role"),
  };
}

DatasetResult<result::AnalysisResult> run(const registry::RunContext& ctx) {
  const view::GraphView& view = ctx.view;
  const std::string within = params::get_text(ctx.params, "within");
  const auto cap = static_cast<std::uint32_t>(params::get(ctx.params, "max_iterations"));
  const double tolerance = params::get_number(ctx.params, "tolerance");
  auto groups = groups_of(view.ds(), within);
  if (!groups) return fail(std::move(groups.error()));
  auto weights = view::finite_walk_weights(view, params::get_flag(ctx.params, "weighted"), "HITS");
  if (!weights) return fail(std::move(weights.error()));
  // w borrows the vector held in weights, as codes below borrows from groups, so both owners must
  // outlive the loop. An empty w makes each edge count as 1.
  std::optional<std::span<const double>> w;
  if (*weights) w = std::span<const double>(**weights);

  const std::size_t n = view.node_count();
  const std::span<const std::uint32_t> codes = groups->codes;
  // Hubs start equal and are then scaled, so four nodes in one group start at 0.5 each. auth
  // starts at zero, so the first change includes the whole first authority vector.
  std::vector<double> hub(n, 1.0), auth(n, 0.0), next_hub(n), next_auth(n);
  rank::normalize_per_group(groups->count, codes, hub);
  // out and from must be different vectors, because entries of out are written in parallel while
  // from is still being read. The scaling has to wait until the sweep has filled out.
  auto half_step = [&](std::vector<double>& out, std::span<const double> from, bool along_in) {
    determinism::for_each_index(n, [&](std::size_t i) {
      const auto v = static_cast<std::uint32_t>(i);
      if (within.empty())
        out[i] = whole_sum(along_in ? view::in_edges(view, v) : view::out_edges(view, v), from, w);
      else
        out[i] = along_in ? group_in_sum(v, view, codes, from, w) : group_out_sum(v, view, codes, from, w);
    });
    rank::normalize_per_group(groups->count, codes, out);
  };

  std::uint32_t t = 0;
  double change = 0.0;
  bool converged = false;
  // With a cap of 0 the loop is skipped: the hubs keep their scaled start, the authorities stay
  // zero and converged stays false.
  while (t < cap) {
    ++t;
    if (ctx.job.cancelled()) return fail(DatasetError::cancelled());
    half_step(next_auth, hub, true);
    // Reads next_auth, not auth, so the hubs follow from the authorities of this same iteration;
    // the two half steps can't be reordered.
    half_step(next_hub, next_auth, false);
    // Must come before the swaps, while hub and auth still hold the previous iterates.
    change = rank::l1_change(next_hub, hub) + rank::l1_change(next_auth, auth);
    hub.swap(next_hub);
    auth.swap(next_auth);
    progress::set_detail(ctx.job, fmt::format("iteration {}, change {}", t, format::exponent(change, 3)));
    // The comparison is strict, so a tolerance of 0 runs to the cap even when the scores stop
    // moving.
    if (tolerance > change) {
      converged = true;
      break;
    }
  }

  auto res = result::AnalysisResult::make(
      "hits", "power iteration with per-group L2 normalisation",
      within.empty() ? std::string("directed") : fmt::format("directed, within groups of `{}`", within));
  // Both tables are built before the columns below move auth and hub away; afterwards the vectors
  // can no longer be relied on.
  res.add_table(rank::top_table(view.ds(), "top_authorities", auth, 100));
  res.add_table(rank::top_table(view.ds(), "top_hubs", hub, 100));
  res.add_column("authority", result::EntityKind::Node, result::Numeric{},
                 "pointed to by good hubs (unit L2 norm per group)", std::move(auth));
  res.add_column("hub", result::EntityKind::Node, result::Numeric{},
                 "points to good authorities (unit L2 norm per group)", std::move(hub));
  res.meta.status = rank::iteration_status(converged, t, change);
  return res;
}

constexpr registry::GraphFeature kInterfaceFeatures[] = {registry::GraphFeature::Directed};
// The group codes, hub and authority scores with their next iterates, a sum of squares a
// group (as many as nodes), the weights when weighted, and one top table at a time.
std::uint64_t working_bytes(const registry::RunContext& ctx) {
  const std::uint64_t n = ctx.view.ds().node_count();
  const bool grouped = !params::get_text(ctx.params, "within").empty();
  return 4 * n + 4 * 8 * n + (grouped ? 8 * n : 0) +
         view::walk_weights_bytes(ctx.view, params::get_flag(ctx.params, "weighted")) + rank::top_table_bytes(n);
}

constinit const registry::AnalysisInterface kInterface{
    .name = "hits",
    .title = "HITS hubs and authorities",
    .description =
        "Authorities are pointed to by good hubs, hubs point to good authorities; optionally computed within each group of a partition (edges between groups ignored)",
    .param_list = &params,
    .required_features = kInterfaceFeatures,
    .run_fn = &run,
    .working_bytes_fn = &working_bytes,
};

}  // namespace zorva::analysis::hits
