/*
 * Gives each node the length of the longest chain of components before and after its own strong
 * component. run labels the components, admits memory for the edges between them and hands over to
 * depth_and_height, which calls layers once along the edges and once against them. layers packs
 * those edges into sorted 64-bit keys, derives offsets and in-degrees from the same keys, then
 * peels the components round by round through sources and advance_frontier. Edges between
 * different strong components cannot form a cycle, so the peeling reaches every component.
 * per_node finally spreads the component values over the nodes.
 */
#include "structure/condensation.h"

#include "structure/condensation_passes.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_reduce.h>
#include <tbb/parallel_sort.h>

#include <atomic>
#include <functional>

#include "zorva/analysis/registry.h"
#include "zorva/base/determinism.h"
#include "zorva/analysis/run.h"
#include "zorva/analysis/structure/components.h"
#include "zorva/core/budget.h"

namespace zorva::analysis::condensation {

namespace {

using view::kNone;

// Node values from component values: -1 for a node without a component.
std::vector<std::int64_t> per_node(std::span<const std::uint32_t> component, const std::vector<std::uint32_t>& level) {
  // The kNone test has to come before the lookup, since kNone is no index into level. With
  // component {0, kNone, 1} and level {2, 0} the result is {2, -1, 0}.
  return determinism::parallel_map<std::int64_t>(component.size(), [&](std::size_t i) {
    return component[i] == kNone ? std::int64_t{-1} : std::int64_t{level[component[i]]};
  });
}

}  // namespace

std::vector<std::uint64_t> edge_keys(const view::GraphView& view, std::span<const std::uint32_t> component,
                                     bool forward) {
  return determinism::ordered_collect<std::uint64_t>(
      component.size(), [&](std::size_t lo, std::size_t hi, std::vector<std::uint64_t>& out) {
        for (std::size_t u = lo; u < hi; ++u) {
          // Held in 64 bits so that the shift by 32 below keeps the whole component number.
          const std::uint64_t a = component[u];
          if (a == kNone) continue;
          for (auto [v, e] : view::out_edges(view, static_cast<std::uint32_t>(u))) {
            const std::uint64_t b = component[v];
            // An edge inside a component would give that component an in-degree only it could
            // lower, so the peeling would never reach it.
            if (b == kNone || b == a) continue;
            // The high half is the component the peeling leaves, so sorting the keys groups them
            // by it. An edge from component 2 to component 5 becomes (2, 5) forward and (5, 2)
            // backward. Parallel edges give equal keys, which layers removes.
            out.push_back(forward ? (a << 32) | b : (b << 32) | a);
          }
        }
      });
}

std::uint64_t cross_edges(const view::GraphView& view, std::span<const std::uint32_t> component) {
  // Applies the same tests as edge_keys but only counts, so the sum equals the length of that list
  // before repeats are dropped. run needs the number before any key is stored.
  return tbb::parallel_reduce(
      tbb::blocked_range<std::size_t>(0, component.size(), 4096), std::uint64_t{0},
      [&](const tbb::blocked_range<std::size_t>& r, std::uint64_t c) {
        for (std::size_t u = r.begin(); u != r.end(); ++u) {
          const std::uint32_t a = component[u];
          if (a == kNone) continue;
          for (auto [w, e] : view::out_edges(view, static_cast<std::uint32_t>(u)))
            c += component[w] != kNone && component[w] != a;
        }
        return c;
      },
      std::plus<>());
}

// Relaxed loads are enough here: layers calls this after its parallel counting loop has returned,
// when nothing else writes the counters.
std::vector<std::uint32_t> sources(std::span<const std::atomic<std::uint32_t>> indegree) {
  std::vector<std::uint32_t> out;
  for (std::size_t c = 0; c < indegree.size(); ++c)
    if (indegree[c].load(std::memory_order_relaxed) == 0) out.push_back(static_cast<std::uint32_t>(c));
  return out;
}

std::vector<std::uint32_t> advance_frontier(std::span<const std::uint32_t> frontier,
                                            std::span<const std::uint64_t> keys,
                                            std::span<const std::uint64_t> offsets,
                                            std::span<std::atomic<std::uint32_t>> indegree) {
  return determinism::ordered_collect<std::uint32_t>(
      frontier.size(),
      [&](std::size_t lo, std::size_t hi, std::vector<std::uint32_t>& next) {
        for (std::size_t i = lo; i < hi; ++i) {
          const std::uint32_t c = frontier[i];
          // The row of c ends where the next one starts, so offsets needs one entry more than
          // there are components.
          for (std::uint64_t p = offsets[c]; p < offsets[c + 1]; ++p) {
            const auto d = static_cast<std::uint32_t>(keys[p] & 0xffffffffu);
            // fetch_sub returns the value before the subtraction, so only the step that takes the
            // counter from 1 to 0 sees 1. If two frontier components both lead to d with in-degree
            // 2, one sees 2 and the other sees 1, and d enters the next frontier once.
            if (indegree[d].fetch_sub(1, std::memory_order_acq_rel) == 1) next.push_back(d);
          }
        }
      },
      1024);
}

std::vector<std::uint32_t> layers(const view::GraphView& view, std::span<const std::uint32_t> component,
                                  std::uint32_t k, bool forward) {
  std::vector<std::uint64_t> keys = edge_keys(view, component, forward);
  tbb::parallel_sort(keys.begin(), keys.end());
  // unique drops only adjacent repeats, hence the sort before it. In-degrees are counted from this
  // same shortened list, so each increment is matched by one decrement in advance_frontier.
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());

  std::vector<std::uint64_t> offsets(std::size_t{k} + 1, 0);
  // Counting one slot to the right lets the running sum below turn counts into row starts. For k =
  // 3 and the edges 0-1, 0-2 and 1-2 the counts are {0, 2, 1, 0} and the offsets {0, 2, 3, 3}.
  for (std::uint64_t key : keys) ++offsets[(key >> 32) + 1];
  for (std::size_t c = 0; c < k; ++c) offsets[c + 1] += offsets[c];

  std::vector<std::atomic<std::uint32_t>> indegree(k);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, keys.size(), 65536), [&](const auto& r) {
    for (std::size_t i = r.begin(); i != r.end(); ++i)
      indegree[keys[i] & 0xffffffffu].fetch_add(1, std::memory_order_relaxed);
  });

  std::vector<std::uint32_t> level(k, 0);
  std::vector<std::uint32_t> frontier = sources(indegree);
  // A component enters the frontier only when its last predecessor is peeled, so its layer is one
  // more than the highest layer among its predecessors. With edges 0-1, 0-2 and 1-2, component 2
  // still has in-degree 1 after layer 0 and therefore gets 2, not 1.
  for (std::uint32_t layer = 0; !frontier.empty(); ++layer) {
    for (std::uint32_t c : frontier) level[c] = layer;
    frontier = advance_frontier(frontier, keys, offsets, indegree);
  }
  return level;
}

DatasetResult<Levels> depth_and_height(const view::GraphView& view, std::span<const std::uint32_t> component,
                                       std::uint32_t k, const progress::JobHandle& job,
                                       const std::function<void()>& at_boundary) {
  Levels out;
  progress::set_stage(job, "levels from sources", k);
  out.depth = layers(view, component, k, true);
  if (at_boundary) at_boundary();
  // layers does not read the flag, so a cancel during the first pass takes effect here, before the
  // second pass starts.
  if (job.cancelled()) return fail(DatasetError::cancelled());
  progress::set_stage(job, "levels to sinks", k);
  // With the halves of the keys swapped, sinks have in-degree 0 and the same peeling measures the
  // distance to them.
  out.height = layers(view, component, k, false);
  return out;
}

DatasetResult<result::AnalysisResult> run(const registry::RunContext& ctx) {
  const view::GraphView& v = ctx.view;
  if (!v.ds().directed()) return fail(DatasetError::unsupported("condensation depth needs a directed graph"));
  auto comps = components::strong(v, ctx.job.flag());
  if (!comps) return fail(comps.error());
  const auto k = static_cast<std::uint32_t>(comps->sizes.size());
  // The keys of the edges between components, gathered in parts grown by doubling and then
  // joined, are sized only once the components are known.
  auto keys = budget::MemoryBudget::admit(ctx.budget, 3 * 8 * cross_edges(v, comps->component), "condensation edges");
  if (!keys) return fail(std::move(keys.error()));
  auto levels = depth_and_height(v, comps->component, k, ctx.job);
  if (!levels) return fail(levels.error());
  const std::vector<std::uint32_t>& depth = levels->depth;
  const std::vector<std::uint32_t>& height = levels->height;

  std::uint32_t deepest = 0;
  for (std::uint32_t d : depth) deepest = std::max(deepest, d);
  auto r = result::AnalysisResult::make("condensation", "scc condensation + Kahn longest-path layering", "directed");
  r.add_column("depth", result::EntityKind::Node, result::Numeric{},
               "longest chain of components upstream of this node's component (sources are 0)",
               per_node(comps->component, depth));
  r.add_column("height", result::EntityKind::Node, result::Numeric{},
               "longest chain of components downstream of this node's component (sinks are 0)",
               per_node(comps->component, height));
  r.set_stat("components", k);
  // Layers count from 0, so a deepest layer of 2 means 3 levels. Without the test for k, a view
  // with no components would report 1 level.
  r.set_stat("levels", k == 0 ? 0.0 : static_cast<double>(deepest) + 1.0);
  return r;
}

constexpr registry::GraphFeature kInterfaceFeatures[] = {registry::GraphFeature::Directed};
// The strong components, or after them their levels: offsets, in-degrees, levels both ways and
// the frontiers, as many as components (the edges between components are admitted once known)
// and the two columns.
std::uint64_t working_bytes(const registry::RunContext& ctx) {
  // The node count stands in for the component count, which is unknown at this point and can be no
  // larger.
  const std::uint64_t n = ctx.view.ds().node_count();
  const std::uint64_t after = components::components_bytes(n) + (8 + 4 + 4 + 4 + 3 * 4) * n + 2 * 8 * n;
  return std::max(components::strong_bytes(n), after);
}

// constinit has the entry filled before any dynamic initialisation runs, and the extern
// declaration in the header gives this const object external linkage.
constinit const registry::AnalysisInterface kInterface{
    .name = "condensation",
    .title = "Condensation depth",
    .description =
        "Position in the DAG of strongly connected components: longest path from a source component (depth) and to a sink component (height)",
    .required_features = kInterfaceFeatures,
    .run_fn = &run,
    .working_bytes_fn = &working_bytes,
};

}  // namespace zorva::analysis::condensation
