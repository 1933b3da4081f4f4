/*
 * Computes each node's out- and in-degree inside the view, plus summed edge weights when the
 * manifest names a weight role, and returns them as node columns. The arrays have one slot per
 * dataset node and are filled in parallel, slot i depending on node i alone. The dataset's
 * direction decides the shape: two columns per measure when directed, otherwise one column with
 * the element-wise sum of both. The registry entry at the end ties run to its memory estimate.
 */
#include "centrality/degree.h"

#include <fmt/core.h>

#include "zorva/analysis/registry.h"
#include "zorva/base/determinism.h"
#include "zorva/analysis/run.h"
#include "zorva/store/dataset.h"

namespace zorva::analysis::degree {

namespace {

using result::EntityKind;
using result::Numeric;

std::string strength_text(const store::semantics::WeightInfo& w) {
  static constexpr auto kinds = describe(json::Tag<store::semantics::WeightKind>{});
  // The kind's numeric value indexes the described items directly, so the description must stay in
  // the enum's order, counted from zero.
  return fmt::format("sum of `{}` ({}), nulls skipped", w.field,
                     kinds.items[static_cast<std::size_t>(w.kind)].debug_name);
}

}  // namespace

DatasetResult<result::AnalysisResult> run(const registry::RunContext& ctx) {
  const view::GraphView& v = ctx.view;
  const store::dataset::Dataset& ds = v.ds();
  const std::size_t n = ds.node_count();
  using determinism::parallel_map;

  std::vector<std::uint64_t> out =
      parallel_map<std::uint64_t>(n, [&](std::size_t i) { return view::out_degree(v, static_cast<std::uint32_t>(i)); });
  std::vector<std::uint64_t> in =
      parallel_map<std::uint64_t>(n, [&](std::size_t i) { return view::in_degree(v, static_cast<std::uint32_t>(i)); });

  auto result = result::AnalysisResult::make("degree", "csr-row-length", ds.directed() ? "directed" : "undirected");
  if (ds.directed()) {
    result.add_column("out", EntityKind::Node, Numeric{}, "outgoing edges", std::move(out));
    result.add_column("in", EntityKind::Node, Numeric{}, "incoming edges", std::move(in));
  } else {
    // An edge adds one at each of its ends, so out 2 and in 1 give 3; a loop is in both counts
    // already.
    std::vector<std::uint64_t> deg = parallel_map<std::uint64_t>(n, [&](std::size_t i) { return out[i] + in[i]; });
    result.add_column("degree", EntityKind::Node, Numeric{}, "incident edges (a loop counts twice)", std::move(deg));
  }

  if (const auto& role = ds.manifest.edge_semantics.weight) {
    const std::string text = strength_text(*role);
    // The sum starts at −0.0 because adding it changes no value, not even another −0.0, which +0.0
    // would turn into +0.0.
    std::vector<double> out_s = parallel_map<double>(n, [&](std::size_t i) {
      return view::edge_weight(view::out_edges(v, static_cast<std::uint32_t>(i)), -0.0, ds);
    });
    std::vector<double> in_s = parallel_map<double>(n, [&](std::size_t i) {
      return view::edge_weight(view::in_edges(v, static_cast<std::uint32_t>(i)), -0.0, ds);
    });
    if (ds.directed()) {
      result.add_column("out_strength", EntityKind::Node, Numeric{}, "outgoing " + text, std::move(out_s));
      result.add_column("in_strength", EntityKind::Node, Numeric{}, "incoming " + text, std::move(in_s));
    } else {
      std::vector<double> s = parallel_map<double>(n, [&](std::size_t i) { return out_s[i] + in_s[i]; });
      result.add_column("strength", EntityKind::Node, Numeric{}, text, std::move(s));
    }
  }
  return result;
}

// Out- and in-degree counts and the total, and with a weight role the two strengths and
// their sum: 8 bytes each per node.
std::uint64_t working_bytes(const registry::RunContext& ctx) {
  const store::dataset::Dataset& ds = ctx.view.ds();
  // Sized for the undirected case, since directed data builds no summed arrays: 1,000 nodes with
  // weights give 1,000 × 6 × 8 = 48,000 bytes.
  const std::uint64_t arrays = ds.manifest.edge_semantics.weight ? 6 : 3;
  return ds.node_count() * arrays * 8;
}

constinit const registry::AnalysisInterface kInterface{
    .name = "degree",
    .title = "Degree",
    .description =
        "Out- and in-degree (edge counts, loops once each way) and, with a weight role, strength",
    .standard = true,
    .run_fn = &run,
    .working_bytes_fn = &working_bytes,
};

}  // namespace zorva::analysis::degree
