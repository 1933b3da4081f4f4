/*
 * Packs one direction of a view into sorted neighbour rows, and peels the symmetric projection
 * into core numbers and onion layers. view_csr counts, fills, cleans and compacts the rows, and
 * the DirectedViewCsr methods read them for unions and flag counts. The analysis itself takes
 * another path: run builds a SymmetricAdjacency, onion_peel removes its nodes in rounds with the
 * help of degree buckets, and run derives the shell table and statistics from the result. Those
 * come first because to_signed then takes over the two arrays.
 */
#include "structure/cores.h"

#include <algorithm>

#include "zorva/analysis/registry.h"
#include "zorva/base/determinism.h"
#include "zorva/analysis/run.h"

namespace zorva::analysis::cores {

namespace {

// Lists up to this length are sorted by insertion, longer ones by std::sort; the result is the
// same either way.
constexpr std::size_t kInsertionLimit = 20;

template <class Edges>
std::uint64_t count_non_loops(Edges edges, std::uint32_t v) {
  // Parallel edges count separately, so this is the room a row needs before repeats are dropped,
  // not its final length.
  std::uint64_t c = 0;
  while (auto e = edges.next())
    if (e->first != v) ++c;
  return c;
}

}  // namespace

std::size_t sort_unique(std::span<std::uint32_t> list) {
  if (list.size() <= kInsertionLimit) {
    for (std::size_t i = 1; i < list.size(); ++i) {
      const std::uint32_t x = list[i];
      std::size_t j = i;
      // Shifts larger entries one place right until x fits. The strict comparison stops at an
      // equal entry, leaving repeats side by side for unique.
      for (; j > 0 && list[j - 1] > x; --j) list[j] = list[j - 1];
      list[j] = x;
    }
  } else {
    std::sort(list.begin(), list.end());
  }
  // The list itself keeps its size, so the caller must cut it to the returned count: {3, 1, 3} is
  // sorted to {1, 3, 3} and gives 2, and what lies after the first two entries has no meaning.
  return static_cast<std::size_t>(std::unique(list.begin(), list.end()) - list.begin());
}

ViewCsr view_csr(const view::GraphView& view, bool out) {
  const std::size_t n = view.node_count();
  auto edges = [&](std::uint32_t v) { return out ? view::out_edges(view, v) : view::in_edges(view, v); };
  using determinism::parallel_map;
  const std::vector<std::uint64_t> count =
      parallel_map<std::uint64_t>(n, [&](std::size_t i) { return count_non_loops(edges(static_cast<std::uint32_t>(i)), static_cast<std::uint32_t>(i)); });
  std::vector<std::uint64_t> start(n + 1, 0);
  // Row starts by raw count. They give each node its own slice of scratch, so the parallel loop
  // below writes without locks.
  for (std::size_t v = 0; v < n; ++v) start[v + 1] = start[v] + count[v];
  std::vector<std::uint32_t> scratch(start[n], 0);
  const std::vector<std::uint64_t> len = parallel_map<std::uint64_t>(n, [&](std::size_t i) {
    const auto v = static_cast<std::uint32_t>(i);
    std::span<std::uint32_t> slice(scratch.data() + start[v], count[v]);
    std::size_t k = 0;
    auto it = edges(v);
    while (auto e = it.next())
      if (e->first != v && k < slice.size()) slice[k++] = e->first;
    // If v has edges to 2, 2, v and 1, its slice holds {2, 2, 1}, which becomes {1, 2} with length
    // 2. The third slot stays unused in scratch.
    return static_cast<std::uint64_t>(sort_unique(slice.first(k)));
  });
  ViewCsr csr;
  csr.offsets.assign(n + 1, 0);
  // A second running sum, now over the cleaned lengths, closes the gaps that loops and repeats
  // left; the copy below moves each row to its final place.
  for (std::size_t v = 0; v < n; ++v) csr.offsets[v + 1] = csr.offsets[v] + len[v];
  csr.neighbours.resize(csr.offsets[n]);
  for (std::size_t v = 0; v < n; ++v)
    std::copy_n(scratch.begin() + static_cast<std::ptrdiff_t>(start[v]), len[v],
                csr.neighbours.begin() + static_cast<std::ptrdiff_t>(csr.offsets[v]));
  return csr;
}

DirectedViewCsr directed_view_csr(const view::GraphView& view) {
  DirectedViewCsr pair;
  pair.out = view_csr(view, true);
  pair.in = view_csr(view, false);
  return pair;
}

std::vector<std::uint32_t> DirectedViewCsr::both_neighbours(std::uint32_t v) const {
  const auto a = out.row(v), b = in.row(v);
  std::vector<std::uint32_t> list;
  list.reserve(a.size() + b.size());
  list.insert(list.end(), a.begin(), a.end());
  list.insert(list.end(), b.begin(), b.end());
  // The two lists can share nodes, so the joined list is sorted and cut again: {1, 4} and {1, 2}
  // give {1, 2, 4}.
  list.resize(sort_unique(list));
  return list;
}

namespace {

std::vector<std::uint32_t> count_flagged(const ViewCsr& csr, std::span<const std::uint8_t> flags) {
  return determinism::parallel_map<std::uint32_t>(csr.node_count(), [&](std::size_t v) {
    std::uint32_t c = 0;
    // Flags are added, not tested, so they must be 0 or 1 for the sum to be a count. The span must
    // reach every neighbour index.
    for (std::uint32_t w : csr.row(static_cast<std::uint32_t>(v))) c += flags[w];
    return c;
  });
}

}  // namespace

std::vector<std::uint32_t> DirectedViewCsr::count_flagged_in(std::span<const std::uint8_t> flags) const {
  return count_flagged(in, flags);
}
std::vector<std::uint32_t> DirectedViewCsr::count_flagged_out(std::span<const std::uint8_t> flags) const {
  return count_flagged(out, flags);
}

std::vector<std::uint32_t> concat_lists(const std::vector<std::vector<std::uint32_t>>& lists) {
  std::size_t total = 0;
  for (const auto& l : lists) total += l.size();
  std::vector<std::uint32_t> out;
  out.reserve(total);
  for (const auto& l : lists) out.insert(out.end(), l.begin(), l.end());
  return out;
}

void prune_bucket(std::vector<std::uint32_t>& bucket, std::uint64_t k, std::span<const std::uint32_t> degree) {
  // onion_peel adds a node to a new bucket each time its degree falls and leaves the old entry
  // behind. Comparing with the current degree discards such stale entries.
  std::erase_if(bucket, [&](std::uint32_t v) { return degree[v] != k; });
}

std::vector<std::int64_t> to_signed(std::vector<std::uint32_t> values) {
  std::vector<std::int64_t> out(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) out[i] = values[i] == kNone ? -1 : static_cast<std::int64_t>(values[i]);
  return out;
}

Onion onion_peel(const view::SymmetricAdjacency& adj, std::span<const std::uint8_t> alive) {
  const auto n = static_cast<std::uint32_t>(adj.node_count());
  // One word per node keeps the neighbour walk to one memory access per entry: the degree
  // while the node is in the graph, kNone once it is removed or due in the next round (its
  // degree no longer matters then). The adjacency holds nodes of the set only, so a row's
  // length is the starting degree.
  std::vector<std::uint32_t> degree = determinism::parallel_map<std::uint32_t>(
      n, [&](std::size_t v) { return alive[v] ? static_cast<std::uint32_t>(adj.degree(static_cast<std::uint32_t>(v))) : kNone; });
  std::uint32_t max_degree = 0;
  std::uint64_t remaining = 0;
  for (std::uint32_t v = 0; v < n; ++v)
    if (degree[v] != kNone) {
      max_degree = std::max(max_degree, degree[v]);
      ++remaining;
    }
  Onion r{std::vector<std::uint32_t>(n, kNone), std::vector<std::uint32_t>(n, kNone)};
  // One bucket for each degree from 0 to the largest. With no node alive there is a single empty
  // bucket, and the loop below does not start.
  std::vector<std::vector<std::uint32_t>> buckets(static_cast<std::size_t>(max_degree) + 1);
  for (std::uint32_t v = 0; v < n; ++v)
    if (degree[v] != kNone) buckets[degree[v]].push_back(v);
  std::vector<std::uint32_t> round, next;
  std::uint32_t level = 0, layer = 0;
  // scan only moves forward. A node whose degree falls to the current level or below goes into
  // next instead of a bucket, so no new entry lands at or behind scan.
  std::size_t scan = 0;
  while (remaining > 0) {
    if (!next.empty()) {
      round.swap(next);
      next.clear();
    } else {
      // Entered only when nodes remain and none is due, so each remaining node has a current entry
      // in some bucket and the search ends within range. Degrees only fall, so a node has at most
      // one entry per bucket.
      for (;; ++scan) {
        prune_bucket(buckets[scan], scan, degree);
        if (!buckets[scan].empty()) break;
      }
      level = std::max(level, static_cast<std::uint32_t>(scan));
      round.swap(buckets[scan]);
      buckets[scan].clear();
    }
    ++layer;
    // The whole round is marked before its neighbours are visited, so that nodes removed together
    // do not lower each other's degree or get queued again.
    for (std::uint32_t u : round) {
      degree[u] = kNone;
      r.core[u] = level;
      r.onion[u] = layer;
    }
    remaining -= round.size();
    for (std::uint32_t u : round) {
      for (std::uint32_t w : adj.row(u)) {
        std::uint32_t& d = degree[w];
        if (d == kNone) continue;
        // A triangle 0, 1, 2 with node 3 hanging on 2 starts with degrees 2, 2, 3, 1. Round 1
        // removes 3 at level 1; node 2 drops to 2, above the level, and moves to bucket 2. Round 2
        // then removes the triangle at level 2, giving cores {2, 2, 2, 1} and layers {2, 2, 2, 1}.
        if (--d > level) {
          buckets[d].push_back(w);
        } else {
          // Marking w as due right away keeps it from entering next twice. In the path 0-1-2,
          // nodes 0 and 2 go in round 1; the first lowers node 1 and queues it, the second skips
          // it.
          d = kNone;
          next.push_back(w);
        }
      }
    }
    round.clear();
  }
  return r;
}

DatasetResult<result::AnalysisResult> run(const registry::RunContext& ctx) {
  const view::GraphView& v = ctx.view;
  const auto n = static_cast<std::uint32_t>(v.node_count());
  const view::SymmetricAdjacency adj = view::symmetric_adjacency(v);
  progress::set_stage(ctx.job, "onion peeling");
  Onion peeled = onion_peel(adj, view::node_flags(v, 0, n));
  if (ctx.job.cancelled()) return fail(DatasetError::cancelled());

  std::uint32_t degeneracy = 0, layers = 0;
  for (std::uint32_t i = 0; i < n; ++i)
    if (peeled.core[i] != kNone) {
      degeneracy = std::max(degeneracy, peeled.core[i]);
      layers = std::max(layers, peeled.onion[i]);
    }
  // Has at least one entry, so an empty view still yields a row for k = 0.
  std::vector<std::uint64_t> shell(static_cast<std::size_t>(degeneracy) + 1, 0);
  for (std::uint32_t c : peeled.core)
    if (c != kNone) ++shell[c];
  result::Table shells{"shells", {"k", "shell", "core_size"}, {}};
  std::uint64_t running = 0;
  // Runs from the top down because core_size counts the nodes with core number k or more. Shells
  // {0, 1, 3} give running sums 3, 4, 4 for k = 2, 1, 0; the rows are then reversed to ascend by
  // k.
  for (std::size_t k = shell.size(); k-- > 0;) {
    running += shell[k];
    shells.rows.push_back({json::Value(static_cast<std::uint64_t>(k)), json::Value(shell[k]),
                           json::Value(running)});
  }
  std::reverse(shells.rows.begin(), shells.rows.end());

  using result::EntityKind;
  auto res = result::AnalysisResult::make("cores", "onion decomposition (round-based peeling)",
                                          "symmetric projection (distinct neighbours)");
  res.add_column("core", EntityKind::Node, result::Numeric{},
                 "core number: the largest k such that the node is in the k-core", to_signed(std::move(peeled.core)));
  res.add_column("onion", EntityKind::Node, result::Numeric{},
                 "onion layer: the peeling round that removed the node (refines the k-shell)",
                 to_signed(std::move(peeled.onion)));
  res.set_stat("degeneracy", degeneracy);
  res.set_stat("layers", layers);
  res.add_table(std::move(shells));
  return res;
}

// The symmetric adjacency, degrees, cores, onion layers and flags, a bucket a degree up to the
// largest, bucket entries (a node once plus once an edge, as each edge lowers one end's
// degree; grown by doubling), the rounds, and the two columns.
std::uint64_t working_bytes(const registry::RunContext& ctx) {
  const std::uint64_t n = ctx.view.ds().node_count();
  const std::uint64_t edges = ctx.view.ds().edge_count();
  // A node has fewer than n distinct neighbours besides itself, so n caps the recorded largest
  // degree; the 1 adds the bucket for degree 0.
  const std::uint64_t buckets = std::min(n, ctx.view.ds().manifest.stats.max_sym_degree) + 1;
  return view::symmetric_adjacency_bytes(ctx.view) + (4 + 8 + 1) * n + 24 * buckets + 2 * 4 * (n + edges) +
         2 * 2 * 4 * n + 2 * 8 * n;
}

constinit const registry::AnalysisInterface kInterface{
    .name = "cores",
    .title = "k-cores and onion layers",
    .description =
        "Core number (largest k with the node in the k-core) and onion layer of the symmetric projection; filter `analysis:cores >= k` shows the k-core",
    .standard = true,
    .run_fn = &run,
    .working_bytes_fn = &working_bytes,
};

}  // namespace zorva::analysis::cores
