/*
 * Computes how tightly an edge sits among triangles by repeatedly removing the pairs that close
 * too few of them. The symmetric adjacency is first turned into one directed entry per undirected
 * pair, and that entry's position is the pair's id in the support, truss and frontier arrays
 * alike. Triangles are then counted per pair, and peeling lowers those counts level by level until
 * no pair is left. Supports must therefore come from the same orientation that peeling receives.
 * At the end the results per pair are mapped back to dataset edges and nodes.
 */
#include "structure/truss.h"

#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <atomic>

#include "zorva/analysis/registry.h"
#include "zorva/base/determinism.h"
#include "zorva/analysis/run.h"
#include "zorva/core/budget.h"
#include "zorva/core/progress.h"
#include "zorva/store/csr.h"
#include "zorva/store/dataset.h"

namespace zorva::analysis::truss {

// Works in two passes over the same enumeration: the first counts a node's forward neighbours, the
// second writes them at the offsets summed from those counts. Both must emit the same nodes, or a
// row would spill into the next. find_edge searches the rows by bisection, so targets within a row
// have to be ascending.
OrientedAdjacency orient_by_degree(const view::SymmetricAdjacency& adj, std::span<const std::uint8_t> flags) {
  const std::size_t n = adj.node_count();
  OrientedAdjacency oa;
  auto each_forward = [&](std::size_t u, auto&& emit) {
    view::forward_neighbours(static_cast<std::uint32_t>(u), flags, adj.offsets, adj.neighbours, adj.offsets, emit);
  };
  const std::vector<std::uint64_t> len = determinism::parallel_map<std::uint64_t>(n, [&](std::size_t u) {
    std::uint64_t c = 0;
    each_forward(u, [&](std::uint32_t) { ++c; });
    return c;
  });
  oa.offsets.assign(n + 1, 0);
  for (std::size_t u = 0; u < n; ++u) oa.offsets[u + 1] = oa.offsets[u] + len[u];
  oa.targets.resize(oa.offsets[n]);
  oa.sources.resize(oa.offsets[n]);
  // Nodes own disjoint slot ranges, so workers write targets and sources without locking.
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 4096), [&](const tbb::blocked_range<std::size_t>& r) {
    for (std::size_t u = r.begin(); u != r.end(); ++u) {
      std::uint64_t p = oa.offsets[u];
      each_forward(u, [&](std::uint32_t v) {
        oa.targets[p] = v;
        oa.sources[p++] = static_cast<std::uint32_t>(u);
      });
    }
  });
  return oa;
}

std::uint64_t oriented_bytes(const view::GraphView& view) {
  // Two arrays of 8 B a node, the lengths and the offsets with one extra slot, plus targets and
  // sources at 4 B a pair each. A pair fills two symmetric entries, so that is 4 B an entry: 10
  // nodes and 40 entries give 168 + 160 = 328 B.
  return (2 * view.node_count() + 1) * 8 + view::symmetric_entries(view) * 4;
}

std::uint64_t supports_bytes(const view::GraphView& view) {
  const std::uint64_t workers = registry::run_threads();
  // A support takes 4 B a pair, hence 2 B a symmetric entry; each worker may also hold a mark
  // array of 4 B a node.
  return view::symmetric_entries(view) * 2 + view.node_count() * 4 * workers;
}

// Looks in the row of whichever end ranks first, since a pair is stored there alone; the order of
// a and b does not matter. The ranks must come from the same offsets the orientation used. On a
// miss the id is 0, which is also a valid id, so test the flag first.
std::pair<bool, std::uint64_t> find_edge(const OrientedAdjacency& oa, std::span<const std::uint64_t> sym_offsets,
                                         std::uint32_t a, std::uint32_t b) {
  const bool a_first = ranks_before(sym_offsets, a, b);
  const std::uint32_t owner = a_first ? a : b, other = a_first ? b : a;
  const auto row = oa.row(owner);
  const auto it = std::lower_bound(row.begin(), row.end(), other);
  if (it == row.end() || *it != other) return {false, 0};
  return {true, oa.offsets[owner] + static_cast<std::uint64_t>(it - row.begin())};
}

// Covers pairs first up to but not including last. Atomic adds let disjoint ranges run at once
// although their pairs share nodes. When count holds the supports of all pairs, a triangle adds 2
// to each of its corners, because two of its pairs meet there.
void credit_edge_triangles(std::uint64_t first, std::uint64_t last, std::span<const std::uint32_t> count,
                           std::span<const std::uint32_t> sources, std::span<const std::uint32_t> targets,
                           std::span<std::uint64_t> counters) {
  for (std::uint64_t p = first; p < last; ++p) {
    if (count[p] == 0) continue;
    std::atomic_ref<std::uint64_t>(counters[sources[p]]).fetch_add(count[p], std::memory_order_relaxed);
    std::atomic_ref<std::uint64_t>(counters[targets[p]]).fetch_add(count[p], std::memory_order_relaxed);
  }
}

std::vector<std::uint32_t> edge_supports(const OrientedAdjacency& oa) {
  const std::size_t n = oa.node_count();
  std::vector<std::uint32_t> support(oa.size(), 0);
  auto add = [&](std::uint64_t p) { std::atomic_ref<std::uint32_t>(support[p]).fetch_add(1, std::memory_order_relaxed); };
  // Every triangle u < v < w (in rank order) is met once, at u through u->v, as a w in both
  // forward lists. Instead of merging the two lists, u's list is marked once (position + 1
  // per node, in a per-worker array that is cleared again) and v's list is probed against
  // the marks: the work per pair is v's list alone, without the merge's branches.
  // Marks are 32-bit offsets within u's list (lists are shorter than 2^32), which halves the
  // array the probes hit at random.
  tbb::enumerable_thread_specific<std::vector<std::uint32_t>> marks([n] { return std::vector<std::uint32_t>(n, 0); });
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 256), [&](const tbb::blocked_range<std::size_t>& r) {
    std::vector<std::uint32_t>& mark = marks.local();
    for (std::size_t u = r.begin(); u != r.end(); ++u) {
      const std::uint64_t ub = oa.offsets[u], ue = oa.offsets[u + 1];
      // A triangle is found at the node with two forward links into it, so shorter lists cannot
      // start one.
      if (ue - ub < 2) continue;
      // With ub = 10 and targets 4, 7, 9 the marks become 1, 2, 3. Probing from v = 4 and meeting
      // 9 reads 3, which gives back position 10 + 3 - 1 = 12, the pair u-9. The added 1 keeps 0
      // free to mean unmarked.
      for (std::uint64_t i = ub; i < ue; ++i) mark[oa.targets[i]] = static_cast<std::uint32_t>(i - ub + 1);
      for (std::uint64_t p = ub; p < ue; ++p) {
        const std::uint32_t v = oa.targets[p];
        for (std::uint64_t j = oa.offsets[v]; j < oa.offsets[v + 1]; ++j) {
          const std::uint32_t at = mark[oa.targets[j]];
          if (at == 0) continue;
          add(p);
          add(ub + at - 1);
          // Position j lies in v's row, which other workers may be crediting too, so the
          // increments have to be atomic.
          add(j);
        }
      }
      // Undoing just the marks that were set costs the length of the list rather than n, and
      // leaves the array all zero for the next node this worker takes.
      for (std::uint64_t i = ub; i < ue; ++i) mark[oa.targets[i]] = 0;
    }
  });
  return support;
}

namespace {

// Peels one frontier pair: lowers the supports of the pairs sharing a triangle with it that
// are still present, pushing those that reach the level's threshold.
void process_frontier_edge(const OrientedAdjacency& oa, const view::SymmetricAdjacency& adj, std::uint64_t e,
                           std::uint32_t level, std::vector<std::uint32_t>& support,
                           const std::vector<std::uint8_t>& processed, const std::vector<std::uint8_t>& in_frontier,
                           std::vector<std::uint64_t>& pushed) {
  // A support never drops below the number of triangles of the pair still present, so a
  // pair at 0 closes none and has nothing to lower.
  if (support[e] == 0) return;
  const std::uint32_t u = oa.sources[e], v = oa.targets[e];
  const auto vrow = adj.row(v);
  auto gone = [&](std::uint64_t x) { return processed[x] && !in_frontier[x]; };
  // A triangle with several pairs in the frontier is handled by the one with the lowest id. If
  // pairs 3 and 8 are both in it, 3 lowers the third pair and 8 skips the triangle; otherwise the
  // third pair would lose two for one triangle.
  auto owned_earlier = [&](std::uint64_t x) { return in_frontier[x] && x < e; };
  for (std::uint32_t w : adj.row(u)) {
    if (w == v || !std::binary_search(vrow.begin(), vrow.end(), w)) continue;
    const auto [f1, e1] = find_edge(oa, adj.offsets, u, w);
    const auto [f2, e2] = find_edge(oa, adj.offsets, v, w);
    if (!f1 || !f2 || gone(e1) || gone(e2) || owned_earlier(e1) || owned_earlier(e2)) continue;
    for (std::uint64_t x : {e1, e2}) {
      if (in_frontier[x]) continue;
      std::atomic_ref<std::uint32_t> s(support[x]);
      const std::uint32_t before = s.fetch_sub(1, std::memory_order_relaxed);
      // At level 4 the threshold is support 2. The worker that takes a pair from 3 to 2 pushes it,
      // so one push happens however many workers hit the pair. A later decrement sees 2 or less
      // and is put back, which keeps the support from settling below the threshold.
      if (before == level - 1)
        pushed.push_back(x);
      else if (before <= level - 2)
        s.fetch_add(1, std::memory_order_relaxed);
    }
  }
}

}  // namespace

// Assigns a pair the level at which it is removed, starting at 2 for pairs in no triangle. In a
// lone triangle all supports are 1: level 2 finds nothing, level 3 removes the three pairs
// together, and each gets truss 3. Cancellation is checked once per level, not between the rounds
// inside it. No pairs gives an empty result.
DatasetResult<std::vector<std::uint32_t>> peel(const OrientedAdjacency& oa, const view::SymmetricAdjacency& adj,
                                               std::vector<std::uint32_t> support, const std::atomic<bool>* cancel) {
  const std::uint64_t m = oa.size();
  std::vector<std::uint32_t> truss(m, 0);
  std::vector<std::uint8_t> processed(m, 0), in_frontier(m, 0);
  std::uint64_t remaining = m;
  for (std::uint32_t level = 2; remaining > 0; ++level) {
    if (zorva::progress::cancelled(cancel)) return fail(DatasetError::cancelled());
    std::vector<std::uint64_t> frontier =
        determinism::ordered_collect<std::uint64_t>(m, [&](std::size_t lo, std::size_t hi, auto& out) {
          for (std::size_t x = lo; x < hi; ++x)
            if (!processed[x] && std::uint64_t{support[x]} + 2 <= level) out.push_back(x);
        });
    while (!frontier.empty()) {
      // The whole frontier is flagged before any of it is peeled, and neither flag array changes
      // during the parallel loop, so workers agree on who handles a shared triangle.
      for (std::uint64_t x : frontier) in_frontier[x] = 1;
      tbb::enumerable_thread_specific<std::vector<std::uint64_t>> pushed;
      tbb::parallel_for(tbb::blocked_range<std::size_t>(0, frontier.size(), 64),
                        [&](const tbb::blocked_range<std::size_t>& r) {
                          auto& mine = pushed.local();
                          for (std::size_t i = r.begin(); i != r.end(); ++i)
                            process_frontier_edge(oa, adj, frontier[i], level, support, processed, in_frontier, mine);
                        });
      // Retiring pairs waits until the loop has ended: marking one processed and out of the
      // frontier earlier would make its triangles look gone to workers still peeling.
      for (std::uint64_t x : frontier) {
        truss[x] = level;
        processed[x] = 1;
        in_frontier[x] = 0;
      }
      std::vector<std::uint64_t> next;
      for (auto& p : pushed) next.insert(next.end(), p.begin(), p.end());
      // Sorting removes the dependence on which worker pushed a pair.
      std::sort(next.begin(), next.end());
      next.erase(std::unique(next.begin(), next.end()), next.end());
      std::erase_if(next, [&](std::uint64_t x) { return processed[x] != 0; });
      remaining -= frontier.size();
      frontier = std::move(next);
    }
  }
  return truss;
}

// Tallies pairs per truss number, then adds from the top down so a row includes all higher
// trusses. Values 2, 3, 3, 3 give rows (2, 1, 4) and (3, 3, 3) once reversed. max_truss must be at
// least the largest value, as it sizes the tally; at 0 there are no rows.
std::vector<std::vector<json::Value>> truss_rows(std::span<const std::uint32_t> truss, std::uint32_t max_truss) {
  std::vector<std::uint64_t> at(static_cast<std::size_t>(max_truss) + 1, 0);
  for (std::uint32_t t : truss) ++at[t];
  std::vector<std::vector<json::Value>> rows;
  std::uint64_t in_truss = 0;
  for (std::uint32_t k = max_truss; k >= 2; --k) {
    in_truss += at[k];
    rows.push_back({json::Value(k), json::Value(at[k]), json::Value(in_truss)});
  }
  std::reverse(rows.begin(), rows.end());
  return rows;
}

DatasetResult<result::AnalysisResult> run(const registry::RunContext& ctx) {
  const view::GraphView& v = ctx.view;
  const auto n = static_cast<std::uint32_t>(v.node_count());
  const view::SymmetricAdjacency adj = view::symmetric_adjacency(v);
  progress::set_stage(ctx.job, "orient by degree");
  const OrientedAdjacency oa = orient_by_degree(adj, view::node_flags(v, 0, n));
  const std::uint64_t m = oa.size();
  // The pair count is known only after orientation, so this admission comes here, ahead of the
  // supports being allocated.
  auto bytes = budget::checked_bytes(m, 14, "k-truss supports");
  if (!bytes) return fail(bytes.error());
  auto reservation = budget::MemoryBudget::admit(ctx.budget, *bytes, "k-truss supports");
  if (!reservation) return fail(reservation.error());

  progress::set_stage(ctx.job, "triangle supports", m, "edges");
  std::vector<std::uint32_t> support = edge_supports(oa);
  std::uint64_t sum = 0;
  for (std::uint32_t s : support) sum += s;
  // A triangle is credited to its three pairs: four nodes all linked have six pairs of support 2,
  // and 12 / 3 = 4 triangles.
  const std::uint64_t triangles = sum / 3;

  progress::set_stage(ctx.job, "peel (PKT)", m, "edges");
  auto truss = peel(oa, adj, std::move(support), ctx.job.flag());
  if (!truss) return fail(truss.error());

  const view::Dataset& ds = v.ds();
  const std::uint64_t edges = v.edge_count();
  // Parallel and opposite edges between the same two nodes resolve to one pair and so share its
  // truss number.
  std::vector<std::int64_t> edge_truss = determinism::parallel_map<std::int64_t>(edges, [&](std::size_t e) {
    const std::uint32_t a = store::csr::index_below(ds.src[e], n), b = store::csr::index_below(ds.dst[e], n);
    if (a == b || !view::contains_edge(v, static_cast<std::uint32_t>(e))) return std::int64_t{-1};
    const auto [found, id] = find_edge(oa, adj.offsets, a, b);
    return found ? static_cast<std::int64_t>((*truss)[id]) : std::int64_t{-1};
  });
  // Nodes that end no pair keep -1, which stays distinct from real truss numbers, since those
  // start at 2.
  std::vector<std::int64_t> node_truss(n, -1);
  std::uint32_t max_truss = 0;
  for (std::uint64_t x = 0; x < m; ++x) {
    const auto t = static_cast<std::int64_t>((*truss)[x]);
    node_truss[oa.sources[x]] = std::max(node_truss[oa.sources[x]], t);
    node_truss[oa.targets[x]] = std::max(node_truss[oa.targets[x]], t);
    max_truss = std::max(max_truss, (*truss)[x]);
  }
  const auto max_edges = static_cast<std::uint64_t>(std::count(truss->begin(), truss->end(), max_truss));
  const auto max_nodes = static_cast<std::uint64_t>(
      m == 0 ? 0 : std::count(node_truss.begin(), node_truss.end(), static_cast<std::int64_t>(max_truss)));

  using result::EntityKind;
  auto res = result::AnalysisResult::make("truss", "k-truss (degree-ordered supports, PKT parallel peeling)",
                                          "symmetric projection (distinct neighbours)");
  res.add_column("truss", EntityKind::Edge, result::Numeric{},
                 "truss number of the edge's undirected pair (-1: loop or outside the view)", std::move(edge_truss));
  res.add_column("node_truss", EntityKind::Node, result::Numeric{},
                 "highest truss number among the node's edges (-1: no edges)", std::move(node_truss));
  res.set_stat("max_truss", max_truss);
  res.set_stat("max_truss_edges", static_cast<double>(m == 0 ? 0 : max_edges));
  res.set_stat("max_truss_nodes", static_cast<double>(max_nodes));
  res.set_stat("triangles", static_cast<double>(triangles));
  res.add_table(result::Table{"trusses", {"k", "edges_at_k", "edges_in_k_truss"}, truss_rows(*truss, max_truss)});
  return res;
}

// The adjacency, its flags and orientation, every worker's marks, the edge and node
// columns, and a peel level's edges pushed by the workers (grown by doubling, 16 B an edge);
// the per-pair arrays of the peel are admitted once the pairs are counted.
std::uint64_t working_bytes(const registry::RunContext& ctx) {
  const view::GraphView& v = ctx.view;
  const std::uint64_t n = v.node_count();
  const std::uint64_t workers = registry::run_threads();
  return view::symmetric_adjacency_bytes(v) + n + oriented_bytes(v) + n * 4 * workers + v.edge_count() * (8 + 16) +
         n * 8;
}

// No parameter list is set, as run reads none.
constinit const registry::AnalysisInterface kInterface{
    .name = "truss",
    .title = "k-truss",
    .description =
        "Truss number of every edge (largest k with the edge in a subgraph where each edge closes ≥ k−2 triangles) and of every node (its highest edge), on the symmetric projection",
    .run_fn = &run,
    .working_bytes_fn = &working_bytes,
};

}  // namespace zorva::analysis::truss
