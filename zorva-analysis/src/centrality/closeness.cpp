/*
 * Scores nodes by how near they are to the rest of the view, with breadth-first searches over
 * neighbour lists built for the chosen direction. The control path starts in run, which builds the
 * lists, estimates the work, picks the exact or the sampled method and has the searches' memory
 * admitted before they start. The exact path searches from each node of the view and scores it
 * directly; the sampled path draws pivots, turns the lists round and adds up each pivot's
 * distances at the nodes it reaches. Both return scores in list order, which run then spreads over
 * node indexes.
 */
#include "centrality/closeness.h"

#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "zorva/analysis/registry.h"
#include "zorva/base/determinism.h"
#include "zorva/analysis/params.h"
#include "zorva/analysis/run.h"
#include "zorva/base/rng.h"
#include "zorva/core/budget.h"

namespace zorva::analysis::closeness {

namespace {

using centrality::SearchScratch;
using Scratches = tbb::enumerable_thread_specific<SearchScratch>;

// Cancellation and progress are handled only between batches, so a batch's size sets how long a
// cancel request can wait. For pivots it also caps how many reached lists are held at once.
constexpr std::size_t kExactBatch = 8192;
constexpr std::size_t kPivotBatch = 64;

// Exact scores of the view's nodes, in list order.
DatasetResult<std::vector<double>> exact_scores(const ViewCsr& adj, std::span<const std::uint32_t> nodes,
                                                const progress::JobHandle& job) {
  const std::size_t n = nodes.size();
  progress::set_stage(job, "breadth-first search from every node", n, "nodes");
  Scratches scratch([&] { return SearchScratch(adj.node_count()); });
  std::vector<double> out(n, 0.0);
  for (std::size_t lo = 0; lo < n; lo += kExactBatch) {
    if (job.cancelled()) return fail(DatasetError::cancelled());
    const std::size_t hi = std::min(n, lo + kExactBatch);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(lo, hi, 16), [&](const tbb::blocked_range<std::size_t>& r) {
      // Each thread gets its own scratch, built the first time it asks for one, so searches never
      // share state.
      SearchScratch& s = scratch.local();
      for (std::size_t i = r.begin(); i != r.end(); ++i) {
        std::uint64_t reached = 0, total = 0;
        centrality::bfs(adj, nodes[i], s, [&](std::uint32_t, std::uint32_t d) {
          ++reached;
          total += d;
        });
        // A node that reaches nothing keeps score 0, and n > 1 keeps the last divisor above zero.
        if (n > 1 && total > 0) {
          const double r = static_cast<double>(reached);
          // Mean closeness times the share reached: with n = 5 and three reports at distances 1, 1
          // and 2, reached is 3 and total is 4, giving 3/4 × 3/4 = 0.5625. Each i belongs to one
          // task, so the write needs no lock.
          out[i] = (r / static_cast<double>(total)) * (r / static_cast<double>(n - 1));
        }
      }
    });
    progress::set_processed(job, hi);
  }
  return out;
}

// Sampled scores of the view's nodes, in list order.
DatasetResult<std::vector<double>> sampled_scores(const ViewCsr& adj, std::span<const std::uint32_t> nodes,
                                                  std::span<const std::uint32_t> pivots,
                                                  const progress::JobHandle& job) {
  const std::size_t k = pivots.size();
  progress::set_stage(job, "breadth-first search from pivots", k, "pivots");
  Scratches scratch([&] { return SearchScratch(adj.node_count()); });
  // Both arrays are indexed by node, not by list position, because a search reports node indexes.
  std::vector<std::uint32_t> reach(adj.node_count(), 0);
  std::vector<std::uint64_t> sum(adj.node_count(), 0);
  using Reached = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
  std::vector<Reached> found(kPivotBatch);
  for (std::size_t lo = 0; lo < k; lo += kPivotBatch) {
    if (job.cancelled()) return fail(DatasetError::cancelled());
    const std::size_t hi = std::min(k, lo + kPivotBatch);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(lo, hi, 1), [&](const tbb::blocked_range<std::size_t>& r) {
      SearchScratch& s = scratch.local();
      for (std::size_t i = r.begin(); i != r.end(); ++i) {
        // The slot depends only on the pivot's place in its batch, so no two tasks share a list.
        // Clearing keeps the capacity for later batches.
        Reached& list = found[i - lo];
        list.clear();
        centrality::bfs(adj, pivots[i], s, [&](std::uint32_t w, std::uint32_t d) { list.emplace_back(w, d); });
      }
    });
    // The merge runs on one thread after the batch ends: several pivots can reach the same w, and
    // parallel increments of its counters would race.
    for (std::size_t i = lo; i < hi; ++i)
      for (auto [w, d] : found[i - lo]) {
        ++reach[w];
        sum[w] += d;
      }
    progress::set_processed(job, hi);
  }
  std::vector<double> out(nodes.size(), 0.0);
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const std::uint32_t v = nodes[i];
    // A pivot is not a sample for its own score, so it is averaged over the other k − 1. The
    // look-up needs the pivots ascending, as draw_pivots returns them.
    std::uint64_t kk = std::binary_search(pivots.begin(), pivots.end(), v) ? k - 1 : k;
    // Happens when the only pivot is v itself; 1 avoids a zero divisor.
    if (kk == 0) kk = 1;
    if (sum[v] > 0) {
      const double r = reach[v];
      // The same two factors as the exact score, with kk in place of n − 1: a node outside the
      // pivots, reached by 3 of 4 pivots at distances 1, 2 and 3, gets 3/4 × 3/6 = 0.375.
      out[i] = (r / static_cast<double>(kk)) * (r / static_cast<double>(sum[v]));
    }
  }
  return out;
}

view::NeighbourDirection direction_of(const registry::RunContext& ctx) {
  const std::string dir = params::get_text(ctx.params, "direction");
  using view::NeighbourDirection;
  // Any text other than "out" or "both" means In.
  return dir == "out" ? NeighbourDirection::Out : (dir == "both" ? NeighbourDirection::Both : NeighbourDirection::In);
}

// What the lists of a direction hold once built.
std::uint64_t adjacency_bytes(const view::GraphView& v, view::NeighbourDirection direction) {
  // Counts come from the whole dataset, not the view, so a small view is budgeted like a full one.
  // One-way lists hold an edge once; undirected or Both lists hold it at both ends, hence 2m.
  const std::uint64_t n = v.ds().node_count(), m = v.ds().edge_count();
  const bool one_way = v.ds().directed() && direction != view::NeighbourDirection::Both;
  return view_csr_bytes(n, one_way ? m : 2 * m);
}

// What the searches add once the method is known: a scratch a thread and the scores, and for
// pivots the pivot list, reach and distance sums, and a batch of reached lists (each up to
// the node count, grown by doubling, one of them moving), with the other direction's lists
// built beside the first's.
std::uint64_t search_bytes(const view::GraphView& v, view::NeighbourDirection direction, bool exact,
                           std::uint64_t pivots) {
  const std::uint64_t n = v.ds().node_count();
  const std::uint64_t scratch = registry::run_threads() * centrality::search_scratch_bytes(n) + 8 * n;
  if (exact) return scratch;
  const std::uint64_t batch = std::min<std::uint64_t>(pivots, kPivotBatch);
  const std::uint64_t reversed = v.ds().directed() && direction != view::NeighbourDirection::Both
                                     ? centrality::search_adjacency_bytes(v, direction)
                                     : 0;
  // The maximum is enough because the reversed lists are built before the searches allocate
  // anything. A reached entry is two 32-bit numbers, 8 B: with n = 1000 and a full batch of 64,
  // the doubled lists alone count 64 × 2 × 8 × 1000 = 1,024,000 B.
  return 4 * n + std::max(reversed, 4 * n + 8 * n + scratch + batch * 2 * 8 * n + 8 * n);
}

std::string direction_text(const view::GraphView& v, view::NeighbourDirection direction) {
  if (!v.ds().directed()) return "undirected";
  switch (direction) {
    case view::NeighbourDirection::Out: return "directed: distances from this node to others (outgoing)";
    case view::NeighbourDirection::In: return "directed: distances from other nodes to this one (incoming)";
    case view::NeighbourDirection::Both: break;
  }
  return "directed, direction ignored";
}

// The lists read the other way: a pivot's search then gives the distances towards it.
view::NeighbourDirection reversed(view::NeighbourDirection direction) {
  switch (direction) {
    case view::NeighbourDirection::Out: return view::NeighbourDirection::In;
    case view::NeighbourDirection::In: return view::NeighbourDirection::Out;
    case view::NeighbourDirection::Both: break;
  }
  return view::NeighbourDirection::Both;
}

}  // namespace

// Step i swaps in one of the n − i entries not yet fixed, so no node is drawn twice; with n = 5
// and k = 2 it picks among 5, then among 4. Capping k at n keeps that range at 1 or more. The draw
// depends on the seed and on the order of `nodes`, which is taken by value and leaves the caller's
// list alone.
std::vector<std::uint32_t> draw_pivots(std::vector<std::uint32_t> nodes, std::uint64_t k, std::uint64_t seed) {
  const std::uint64_t n = nodes.size();
  k = std::min(k, n);
  rng::Xoshiro256 stream(seed);
  for (std::uint64_t i = 0; i < k; ++i) std::swap(nodes[i], nodes[i + stream.below(n - i)]);
  nodes.resize(k);
  std::sort(nodes.begin(), nodes.end());
  return nodes;
}

// The names are the keys that direction_of and run look up, so a rename has to be made there too.
std::vector<registry::ParamSpec> params() {
  using registry::ParamKind;
  using registry::ParamSpec;
  return {
      ParamSpec::choice("direction", {"in", "out", "both"},
                        "in: distances from other nodes (networkx's default); out: to other nodes"),
      ParamSpec::choice("method", {"auto", "exact", "sampled"},
                        "auto: exact while nodes × links stays below 1e10, else sampled"),
      ParamSpec::make("pivots", ParamKind::Integer, json::Value(1024),
                      "sampled: breadth-first searches from this many random nodes")
          .count(),
      ParamSpec::make("seed", ParamKind::Integer, json::Value(1), "sampled: pivot seed"),
  };
}

DatasetResult<result::AnalysisResult> run(const registry::RunContext& ctx) {
  const view::GraphView& v = ctx.view;
  // N spans the node indexes, while n counts those inside the view. Scores have N entries, and
  // indexes outside the view stay NaN.
  const auto N = static_cast<std::uint32_t>(v.node_count());
  using view::NeighbourDirection;
  const NeighbourDirection direction = direction_of(ctx);
  const std::vector<std::uint32_t> nodes = view::nodes_in_view(v, 0, N);
  const std::size_t n = nodes.size();
  progress::set_stage(ctx.job, "adjacency");
  ViewCsr adj = centrality::search_adjacency(v, direction);
  // Estimates n searches that may each visit all nodes and links. It is computed in double because
  // the integer product could overflow on large graphs.
  const double work = (static_cast<double>(adj.links()) + static_cast<double>(n)) * static_cast<double>(n);
  const std::string method = params::get_text(ctx.params, "method");
  const bool automatic = method != "exact" && method != "sampled";
  const bool exact = automatic ? work <= centrality::kExactWorkLimit : method == "exact";

  std::vector<double> score(N, std::numeric_limits<double>::quiet_NaN());
  std::uint64_t k = 0;
  const std::uint64_t asked = params::get(ctx.params, "pivots");
  // Admitted before the searches allocate, so a refusal ends the run early. The pivot count
  // follows the same rule as k below: 0 means 1, and never more than n.
  auto searches = budget::MemoryBudget::admit(
      ctx.budget, search_bytes(v, direction, exact, asked == 0 ? 1 : std::min<std::uint64_t>(asked, n)),
      "closeness searches");
  if (!searches) return fail(std::move(searches.error()));
  DatasetResult<std::vector<double>> values;
  if (exact) {
    values = exact_scores(adj, nodes, ctx.job);
  } else {
    // Pivots need at least one node to draw from, whereas the exact path accepts an empty view and
    // returns no scores.
    if (n == 0) return fail(DatasetError::validation("no nodes in view"));
    k = asked == 0 ? 1 : std::min<std::uint64_t>(asked, n);
    const std::vector<std::uint32_t> pivots = draw_pivots(nodes, k, params::get(ctx.params, "seed"));
    // A pivot's search must yield distances for the nodes it reaches, not for the pivot. For "in",
    // node v needs d(p, v), which a search from p finds along outgoing edges. Lists that ignore
    // direction read the same both ways and are kept. The old lists live until the new ones are
    // complete, so both take memory for a while.
    if (v.ds().directed() && direction != NeighbourDirection::Both)
      adj = centrality::search_adjacency(v, reversed(direction));
    values = sampled_scores(adj, nodes, pivots, ctx.job);
  }
  if (!values) return fail(values.error());
  for (std::size_t i = 0; i < n; ++i) score[nodes[i]] = (*values)[i];

  using result::EntityKind;
  auto res = result::AnalysisResult::make(
      "closeness",
      exact ? "exact breadth-first search from every node" : "pivot-sampled breadth-first search (Eppstein–Wang)",
      direction_text(v, direction));
  res.set_stat("exact", exact ? 1.0 : 0.0);
  if (!exact) res.set_stat("pivots", static_cast<double>(k));
  res.meta.summary = json::Value::object({
      {"correction", json::Value("Wasserman–Faust: (r−1)/Σd × (r−1)/(N−1), r = nodes reached")},
      {"method", json::Value(exact ? "exact" : "sampled")},
      {"why", json::Value(centrality::method_why(automatic, exact, work, method))},
  });
  res.add_column("closeness", EntityKind::Node, result::Numeric{},
                 exact ? "closeness centrality (Wasserman–Faust corrected)"
                       : "closeness centrality (Wasserman–Faust corrected, estimated from pivots)",
                 std::move(score));
  return res;
}

// The view's nodes, the scores, and the lists built for the searches (what the searches add
// is admitted once the method is chosen).
std::uint64_t working_bytes(const registry::RunContext& ctx) {
  // Like the other estimates, this uses the dataset's node count, so it does not shrink with the
  // view.
  const std::uint64_t n = ctx.view.ds().node_count();
  const view::NeighbourDirection direction = direction_of(ctx);
  return 4 * n + 8 * n + std::max(centrality::search_adjacency_bytes(ctx.view, direction),
                                  adjacency_bytes(ctx.view, direction));
}

// constinit makes the compiler reject any run-time initialisation, so the entry is ready before
// other static objects are constructed.
constinit const registry::AnalysisInterface kInterface{
    .name = "closeness",
    .title = "Closeness centrality",
    .description =
        "Inverse mean hop distance to the nodes that reach a node, scaled by the share it is reached from (Wasserman–Faust, as networkx); exact on small graphs, pivot-sampled on large ones",
    .param_list = &params,
    .run_fn = &run,
    .working_bytes_fn = &working_bytes,
};

}  // namespace zorva::analysis::closeness
