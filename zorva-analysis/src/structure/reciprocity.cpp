/*
 * Measures how many distinct directed links are returned, per node and for the whole view. Each
 * node's out- and in-neighbours are reduced to sorted lists and merged, which yields a link count
 * and a returned count per node. The sums of those counts feed the global figures, and their
 * quotients become the per-node shares. A returned pair is counted from both of its ends, so a
 * graph whose links all come back has r = 1.
 */
#include "structure/reciprocity.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "zorva/analysis/registry.h"
#include "zorva/base/determinism.h"
#include "zorva/analysis/run.h"

namespace zorva::analysis::reciprocity {

namespace {

// The distinct other ends of `edges` other than `self`, ascending, in `out`.
void distinct_others(view::ViewEdges edges, std::uint32_t self, std::vector<std::uint32_t>& out) {
  // Clearing keeps the capacity, so the lists a task reuses stop allocating once they have grown
  // to its largest node.
  out.clear();
  for (auto [w, e] : edges)
    if (w != self) out.push_back(w);
  // Sorting serves twice: unique drops only adjacent repeats, and the merge in node_links relies
  // on ascending order.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
}

}  // namespace

NodeLinks node_links(const view::GraphView& view) {
  const std::size_t n = view.node_count();
  NodeLinks nl{std::vector<std::uint32_t>(n, 0), std::vector<std::uint32_t>(n, 0)};
  // A link u -> v is returned when v is also an in-neighbour of u: one merge of u's own
  // sorted out- and in-lists.
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 4096), [&](const tbb::blocked_range<std::size_t>& r) {
    // Declared per block, so tasks share no scratch space; results need no lock because each index
    // i is written by one task.
    std::vector<std::uint32_t> outs, ins;
    for (std::size_t i = r.begin(); i != r.end(); ++i) {
      const auto u = static_cast<std::uint32_t>(i);
      distinct_others(view::out_edges(view, u), u, outs);
      // Both counts are already 0, so the in-list need not be built.
      if (outs.empty()) continue;
      distinct_others(view::in_edges(view, u), u, ins);
      // Out-list {2, 5, 9} against in-list {5, 7, 9} matches 5 and 9, giving links 3 and mutual 2.
      std::uint32_t both = 0;
      for (auto a = outs.begin(), b = ins.begin(); a != outs.end() && b != ins.end();) {
        if (*a < *b) {
          ++a;
        } else if (*b < *a) {
          ++b;
        } else {
          ++both, ++a, ++b;
        }
      }
      nl.links[i] = static_cast<std::uint32_t>(outs.size());
      nl.mutual[i] = both;
    }
  });
  return nl;
}

double sum_mutual(std::span<const std::uint32_t> counts) {
  return determinism::fixed_chunk_sum(counts.size(), [&](std::size_t i) { return static_cast<double>(counts[i]); });
}

// With 4 nodes, 6 links and 4 of them returned, r = 4/6, density = 6/12 and rho = (0.667 − 0.5) /
// 0.5 ≈ 0.33. Rho falls below 0 when links are returned less often than the density alone would
// suggest.
Global global(double links, double mutual, double nodes) {
  Global g;
  g.links = links;
  g.r = links == 0 ? 0.0 : mutual / links;
  g.density = nodes < 2 ? 0.0 : links / ((nodes - 1) * nodes);
  // At density 1 the divisor would be 0, so rho is set to 0.
  g.rho = g.density < 1 ? (g.r - g.density) / (1 - g.density) : 0.0;
  return g;
}

DatasetResult<result::AnalysisResult> run(const registry::RunContext& ctx) {
  const view::GraphView& v = ctx.view;
  if (!v.ds().directed()) return fail(DatasetError::unsupported("reciprocity needs a directed graph"));
  NodeLinks nl = node_links(v);
  // Density must use the nodes the mask keeps, whereas the per-node vectors stay indexed by the
  // view's full node range.
  const double nodes = static_cast<double>(v.node_mask ? view::node_count(v.node_mask->words) : v.node_count());
  const Global g = global(sum_mutual(nl.links), sum_mutual(nl.mutual), nodes);
  std::vector<double> share = determinism::parallel_map<double>(nl.links.size(), [&](std::size_t i) {
    // NaN separates a node with no out-links from one whose links go unreturned, which gets 0.
    return nl.links[i] == 0 ? std::numeric_limits<double>::quiet_NaN()
                            : static_cast<double>(nl.mutual[i]) / static_cast<double>(nl.links[i]);
  });

  auto r = result::AnalysisResult::make("reciprocity", "distinct directed links, sorted-row lookup",
                                        "directed (loops and parallel edges ignored)");
  r.add_column("share", result::EntityKind::Node, result::Numeric{}, "share of this node's out-links that are returned",
               std::move(share));
  r.add_column("mutual", result::EntityKind::Node, result::Numeric{}, "out-links that are returned",
               std::move(nl.mutual));
  r.set_stat("rho", g.rho);
  r.set_stat("r", g.r);
  r.set_stat("density", g.density);
  r.set_stat("links", g.links);
  return r;
}

// Links and mutual links a node, the shares, and a task's two lists of one node's other ends
// (grown by doubling) on each thread.
std::uint64_t working_bytes(const registry::RunContext& ctx) {
  const store::dataset::Dataset& ds = ctx.view.ds();
  const std::uint64_t degree = std::max(ds.manifest.stats.max_out_degree, ds.manifest.stats.max_in_degree);
  return (4 + 4 + 8) * ds.node_count() + registry::run_threads() * 2 * 2 * 4 * degree;
}

constexpr registry::GraphFeature kInterfaceFeatures[] = {registry::GraphFeature::Directed};
constinit const registry::AnalysisInterface kInterface{
    .name = "reciprocity",
    .title = "Reciprocity",
    .description =
        "Share of links returned, globally as Garlaschelli–Loffredo ρ (corrected for density) and per node",
    .required_features = kInterfaceFeatures,
    .standard = true,
    .run_fn = &run,
    .working_bytes_fn = &working_bytes,
};

}  // namespace zorva::analysis::reciprocity
