/*
 * Contracts a grouped graph into a smaller one whose nodes are the largest groups and whose edges
 * carry the number of original edges between them, then clusters that graph and places the
 * clusters. Group codes are compacted to indices, groups are ranked by size and cut to a limit,
 * and edges are counted per thread through a node-to-meta-node table before being merged and
 * sorted. The clustering refers to meta-nodes by their position in graph.nodes, and the centres
 * take its labels in that same order. Ties are broken by fixed rules throughout, so thread timing
 * does not show in the output.
 */
#include "zorva/render/community/meta_graph.h"

#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_sort.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <utility>

#include <fmt/core.h>

#include "zorva/store/dataset.h"


namespace zorva::render::community {
namespace {

// Grain size of the parallel edge loop: ranges no longer than this are not split further.
constexpr std::size_t kEdgePiece = 16384;
// Up to this many meta-nodes each thread counts pairs in a dense square; beyond it the
// inter-group pairs are sorted instead.
constexpr std::uint64_t kDensePairLimit = 1024;

// Running sums for one group; sq adds up x * x + y * y, which gives the spread without a second
// pass over the positions.
struct GroupStats {
  std::uint64_t count = 0;
  double sx = 0.0, sy = 0.0, sq = 0.0;
};

// The distinct codes among the first `counted` nodes, ascending, and each node's index
// into them (kNoGroup for none).
struct Compacted {
  std::vector<std::uint32_t> codes;
  std::vector<std::uint32_t> index_of_node;
};

// Has a flag-table path for small codes and a sorting path for large ones; both give the same
// result. For {7, kNoGroup, 3, 7} the codes are {3, 7} and the indices {1, kNoGroup, 0, 1}.
// Callers rely on the codes being ascending, both for binary search and for breaking ties.
Compacted compact(std::span<const std::uint32_t> membership, std::size_t counted) {
  Compacted c;
  std::uint32_t largest = 0;
  bool any = false;
  for (std::size_t i = 0; i < counted; ++i)
    if (membership[i] != kNoGroup) {
      largest = std::max(largest, membership[i]);
      any = true;
    }
  c.index_of_node.assign(counted, kNoGroup);
  if (!any) return c;
  if (static_cast<std::uint64_t>(largest) <= counted + 65536ull) {
    // Codes no larger than the node count: a flag per code is no bigger than the nodes.
    std::vector<std::uint32_t> slot(static_cast<std::size_t>(largest) + 1, kNoGroup);
    // First pass marks the codes in use with 0; the next replaces each mark by the code's index.
    // Walking the slots in order is what makes the codes ascending without a sort.
    for (std::size_t i = 0; i < counted; ++i)
      if (membership[i] != kNoGroup) slot[membership[i]] = 0;
    for (std::size_t code = 0; code < slot.size(); ++code)
      if (slot[code] == 0) {
        slot[code] = static_cast<std::uint32_t>(c.codes.size());
        c.codes.push_back(static_cast<std::uint32_t>(code));
      }
    for (std::size_t i = 0; i < counted; ++i)
      if (membership[i] != kNoGroup) c.index_of_node[i] = slot[membership[i]];
    return c;
  }
  for (std::size_t i = 0; i < counted; ++i)
    if (membership[i] != kNoGroup) c.codes.push_back(membership[i]);
  // Duplicates must be adjacent for std::unique, and lower_bound below needs the sorted order to
  // find each node's index.
  tbb::parallel_sort(c.codes.begin(), c.codes.end());
  c.codes.erase(std::unique(c.codes.begin(), c.codes.end()), c.codes.end());
  for (std::size_t i = 0; i < counted; ++i)
    if (membership[i] != kNoGroup)
      c.index_of_node[i] = static_cast<std::uint32_t>(
          std::lower_bound(c.codes.begin(), c.codes.end(), membership[i]) - c.codes.begin());
  return c;
}

struct EdgeCounts {
  std::vector<std::uint64_t> internal, out, in;
  std::vector<std::uint64_t> pairs;  // dense: s * n + t; sorted path: keys s << 32 | t
  bool out_of_range = false;
};

}  // namespace

// Accepts more codes than the dataset has nodes but not fewer. For an undirected dataset the in
// and backward counts end up 0: a meta-edge with 2 forward and 3 backward becomes 5 and 0. An edge
// inside a group was counted once as out and once as in, so it adds 2 to out_edges after the fold.
DatasetResult<MetaGraph> contract(const store::dataset::Dataset& dataset, std::span<const Position> positions,
                                  std::span<const std::uint32_t> membership, std::uint64_t min_members,
                                  std::uint64_t max_nodes, const budget::SharedBudget& budget) {
  if (membership.size() < dataset.node_count())
    return tl::unexpected(DatasetError::validation(
        fmt::format("the grouping holds {} codes for {} nodes", membership.size(), dataset.node_count())));
  auto graph = contract(dataset.src.values(), dataset.dst.values(), positions, membership, min_members, max_nodes, budget);
  if (graph && !dataset.directed()) {
    // The two counts of an undirected edge are only the order its file wrote it in: the
    // first of each pair of counts takes both, so the meta-graph is the same whichever end
    // came first. The edge order (by total) does not change.
    for (MetaNode& node : graph->nodes) node.out_edges += std::exchange(node.in_edges, 0);
    for (MetaEdge& edge : graph->edges) edge.forward += std::exchange(edge.backward, 0);
  }
  return graph;
}

DatasetResult<MetaGraph> contract(std::span<const std::uint32_t> sources, std::span<const std::uint32_t> targets,
                                  std::span<const Position> positions, std::span<const std::uint32_t> membership,
                                  std::uint64_t min_members, std::uint64_t max_nodes,
                                  const budget::SharedBudget& budget) {
  if (sources.size() != targets.size())
    return tl::unexpected(DatasetError::validation(
        fmt::format("{} edge sources but {} edge targets", sources.size(), targets.size())));
  MetaGraph graph;
  graph.total_edges = sources.size();
  // Only nodes with both a position and a code count as members. Nodes past this prefix can still
  // contribute edges, through meta_of_node below.
  const std::size_t counted = std::min(positions.size(), membership.size());

  const auto threads = static_cast<std::uint64_t>(std::max(1, tbb::this_task_arena::max_concurrency()));
  // Eight bytes per counted node cover compact's two vectors, four per code the meta_of_node
  // table.
  auto groups_reservation = budget::MemoryBudget::admit(budget, counted * 8ull + membership.size() * 4ull, "community meta-graph groups");
  if (!groups_reservation) return tl::unexpected(groups_reservation.error());

  const Compacted compacted = compact(membership, counted);
  const std::size_t present = compacted.codes.size();
  auto stats_reservation = budget::MemoryBudget::admit(budget, present * sizeof(GroupStats) * 2, "community meta-graph group statistics");
  if (!stats_reservation) return tl::unexpected(stats_reservation.error());

  // One sequential pass: exact counts and position sums that do not depend on threads.
  std::vector<GroupStats> stats(present);
  for (std::size_t i = 0; i < counted; ++i) {
    const std::uint32_t g = compacted.index_of_node[i];
    if (g == kNoGroup) continue;
    // Summed in double: float totals over many nodes would lose the small differences the spread
    // depends on.
    const double x = positions[i][0], y = positions[i][1];
    GroupStats& s = stats[g];
    ++s.count;
    s.sx += x;
    s.sy += y;
    s.sq += x * x + y * y;
  }

  // A min_members of 0 acts as 1.
  const std::uint64_t floor = std::max<std::uint64_t>(min_members, 1);
  std::vector<std::uint32_t> selected;  // indices into compacted.codes, ascending code
  for (std::size_t g = 0; g < present; ++g)
    if (stats[g].count >= floor) selected.push_back(static_cast<std::uint32_t>(g));
  // The sort is stable, so groups of equal size stay in ascending code order. With sizes 5, 9 and
  // 5 for codes 3, 7 and 8, the order is 7, 3, 8; a max_nodes of 2 then keeps 7 and 3 and leaves 5
  // members unshown.
  std::stable_sort(selected.begin(), selected.end(),
                   [&](std::uint32_t a, std::uint32_t b) { return stats[a].count > stats[b].count; });
  if (selected.size() > max_nodes) selected.resize(static_cast<std::size_t>(max_nodes));
  const std::uint64_t meta_count = selected.size();

  // The inverse of selected; groups that were too small or cut off keep kNoGroup.
  std::vector<std::uint32_t> meta_of_group(present, kNoGroup);
  for (std::size_t m = 0; m < selected.size(); ++m) meta_of_group[selected[m]] = static_cast<std::uint32_t>(m);

  std::uint64_t grouped = 0;
  for (const GroupStats& s : stats) grouped += s.count;
  graph.nodes.resize(selected.size());
  std::uint64_t shown = 0;
  for (std::size_t m = 0; m < selected.size(); ++m) {
    const GroupStats& s = stats[selected[m]];
    // Never zero, because selection requires at least one member.
    const double n = static_cast<double>(s.count);
    const double cx = s.sx / n, cy = s.sy / n;
    MetaNode& node = graph.nodes[m];
    node.members = s.count;
    node.centroid = {static_cast<float>(cx), static_cast<float>(cy)};
    // Root mean square distance from the centroid, as the mean square minus the centroid's square.
    // Members at (0, 0) and (2, 0) give 4 / 2 - 1 = 1, so a spread of 1. Rounding can push the
    // difference slightly below zero, where sqrt would return NaN, hence the max.
    node.spread = static_cast<float>(std::sqrt(std::max(0.0, s.sq / n - cx * cx - cy * cy)));
    node.group = compacted.codes[selected[m]];
    shown += s.count;
  }
  graph.unshown_members = grouped - shown;

  // Meta-node of every node the edges can name; nodes past the counted prefix keep their
  // code's meta-node when that group was selected.
  std::vector<std::uint32_t> meta_of_node(membership.size(), kNoGroup);
  for (std::size_t i = 0; i < membership.size(); ++i) {
    std::uint32_t g = kNoGroup;
    if (i < counted) {
      g = compacted.index_of_node[i];
    } else if (membership[i] != kNoGroup) {
      // A code that no counted node carries is not in the list, so the hit has to be compared for
      // equality.
      const auto it = std::lower_bound(compacted.codes.begin(), compacted.codes.end(), membership[i]);
      if (it != compacted.codes.end() && *it == membership[i]) g = static_cast<std::uint32_t>(it - compacted.codes.begin());
    }
    if (g != kNoGroup) meta_of_node[i] = meta_of_group[g];
  }

  const bool dense = meta_count <= kDensePairLimit;
  // 24 bytes are the three 8-byte counters per meta-node. At the limit of 1024 the square adds
  // 1024 * 1024 * 8 bytes, 8 MiB per thread.
  const std::uint64_t per_thread = meta_count * 24 + (dense ? meta_count * meta_count * 8 : 0);
  // Each edge may leave one 8-byte key in a thread's list and one in the merged list.
  const std::uint64_t sorted_keys = dense ? 0 : sources.size() * 16ull;
  auto edge_reservation = budget::MemoryBudget::admit(budget, threads * per_thread + sorted_keys, "community meta-graph pairs");
  if (!edge_reservation) return tl::unexpected(edge_reservation.error());

  // Runs once for each thread that takes part, on its first call to local().
  tbb::enumerable_thread_specific<EdgeCounts> partial([&] {
    EdgeCounts c;
    c.internal.assign(meta_count, 0);
    c.out.assign(meta_count, 0);
    c.in.assign(meta_count, 0);
    if (dense) c.pairs.assign(meta_count * meta_count, 0);
    return c;
  });
  const std::size_t limit = membership.size();
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, sources.size(), kEdgePiece), [&](const auto& range) {
    EdgeCounts& c = partial.local();
    for (std::size_t e = range.begin(); e != range.end(); ++e) {
      const std::uint32_t u = sources[e], v = targets[e];
      // The loop body cannot return an error, so it sets a flag that is checked after the merge;
      // the skip keeps the lookups below in bounds.
      if (u >= limit || v >= limit) {
        c.out_of_range = true;
        continue;
      }
      const std::uint32_t s = meta_of_node[u], t = meta_of_node[v];
      // Each end is counted on its own, so out and in include edges inside the group and edges
      // whose other end has no meta-node. Only edges with both ends shown go on to the internal or
      // pair counts.
      if (s != kNoGroup) ++c.out[s];
      if (t != kNoGroup) ++c.in[t];
      if (s == kNoGroup || t == kNoGroup) continue;
      if (s == t) {
        ++c.internal[s];
      } else if (dense) {
        ++c.pairs[static_cast<std::size_t>(s) * meta_count + t];
      } else {
        // The source goes in the upper half, so sorting orders keys by source, then target;
        // widening comes before the shift, which would otherwise lose the source.
        c.pairs.push_back(static_cast<std::uint64_t>(s) << 32 | t);
      }
    }
  });

  std::vector<std::uint64_t> pair_counts(dense ? meta_count * meta_count : 0, 0);
  std::vector<std::uint64_t> keys;
  bool out_of_range = false;
  for (EdgeCounts& c : partial) {
    out_of_range = out_of_range || c.out_of_range;
    for (std::size_t m = 0; m < meta_count; ++m) {
      graph.nodes[m].internal_edges += c.internal[m];
      graph.nodes[m].out_edges += c.out[m];
      graph.nodes[m].in_edges += c.in[m];
    }
    if (dense) {
      for (std::size_t k = 0; k < pair_counts.size(); ++k) pair_counts[k] += c.pairs[k];
    } else {
      keys.insert(keys.end(), c.pairs.begin(), c.pairs.end());
    }
    // Swapping with an empty vector gives the memory back at once, where clear() would keep the
    // capacity while the other threads' lists are merged.
    std::vector<std::uint64_t>().swap(c.pairs);
  }
  if (out_of_range)
    return tl::unexpected(DatasetError::validation(
        fmt::format("an edge names a node beyond the grouping's {} codes", membership.size())));

  // Directed pairs fold into unordered ones: s < t counts forward, s > t backward.
  auto add_pair = [&](std::vector<MetaEdge>& out, std::uint64_t s, std::uint64_t t, std::uint64_t k) {
    // s and t always differ here, since edges within one group went to the internal count. A pair
    // 5 to 2 seen 3 times becomes a = 2, b = 5, backward = 3.
    MetaEdge edge{std::min(s, t), std::max(s, t), 0, 0};
    (s < t ? edge.forward : edge.backward) = k;
    out.push_back(edge);
  };
  std::vector<MetaEdge> directed;
  if (dense) {
    for (std::uint64_t s = 0; s < meta_count; ++s)
      for (std::uint64_t t = 0; t < meta_count; ++t)
        if (const std::uint64_t k = pair_counts[s * meta_count + t]) add_pair(directed, s, t, k);
  } else {
    // Thread lists arrive in no fixed order; sorting removes that and puts equal keys side by
    // side, so the length of each run is that pair's count.
    tbb::parallel_sort(keys.begin(), keys.end());
    for (std::size_t i = 0; i < keys.size();) {
      std::size_t j = i;
      while (j < keys.size() && keys[j] == keys[i]) ++j;
      add_pair(directed, keys[i] >> 32, keys[i] & 0xFFFFFFFFu, j - i);
      i = j;
    }
  }
  // Brings the two directions of a pair next to each other, which the merge below relies on as it
  // compares only with the last edge written.
  std::sort(directed.begin(), directed.end(),
            [](const MetaEdge& x, const MetaEdge& y) { return x.a != y.a ? x.a < y.a : x.b < y.b; });
  for (const MetaEdge& e : directed) {
    if (!graph.edges.empty() && graph.edges.back().a == e.a && graph.edges.back().b == e.b) {
      graph.edges.back().forward += e.forward;
      graph.edges.back().backward += e.backward;
    } else {
      graph.edges.push_back(e);
    }
  }
  // Heaviest first; being stable, it leaves equal totals in ascending (a, b) order.
  std::stable_sort(graph.edges.begin(), graph.edges.end(), [](const MetaEdge& x, const MetaEdge& y) {
    return x.forward + x.backward > y.forward + y.backward;
  });
  return graph;
}

// Label propagation: every node starts with its own label and repeatedly takes the one with the
// greatest edge weight around it. Expects edge ends to be valid indices into graph.nodes. With a
// pass_limit of 0 each node stays its own cluster.
std::vector<std::uint64_t> cluster_meta_graph(const MetaGraph& graph, std::uint64_t pass_limit) {
  const std::size_t n = graph.nodes.size();
  std::vector<std::vector<std::pair<std::uint64_t, std::uint64_t>>> neighbours(n);
  for (const MetaEdge& e : graph.edges) {
    const std::uint64_t w = e.forward + e.backward;
    neighbours[e.a].emplace_back(e.b, w);
    neighbours[e.b].emplace_back(e.a, w);
  }
  std::vector<std::uint64_t> label(n);
  std::iota(label.begin(), label.end(), std::uint64_t{0});
  // The tally is a short list: the winner rule (greatest total, then smallest label)
  // makes its order irrelevant.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> tally;
  for (std::uint64_t pass = 0; pass < pass_limit; ++pass) {
    bool changed = false;
    for (std::size_t i = 0; i < n; ++i) {
      // The node's own label opens the tally with its internal edges, so the list is never empty
      // and a node without neighbours keeps its label. With label 4 and 3 internal edges,
      // neighbours labelled 1 with weights 2 and 1 tie at 3, and the smaller label 1 wins.
      tally.assign(1, {label[i], graph.nodes[i].internal_edges});
      for (const auto& [j, w] : neighbours[i]) {
        // Labels are updated in place, so earlier nodes already show this pass's choice; visiting
        // nodes in another order could give other clusters.
        const std::uint64_t l = label[j];
        auto it = std::find_if(tally.begin(), tally.end(), [l](const auto& entry) { return entry.first == l; });
        if (it == tally.end()) tally.emplace_back(l, w);
        else it->second += w;
      }
      auto best = tally.front();
      for (const auto& entry : tally)
        if (entry.second > best.second || (entry.second == best.second && entry.first < best.first)) best = entry;
      if (best.first != label[i]) {
        label[i] = best.first;
        changed = true;
      }
    }
    // A pass without changes would repeat itself; pass_limit bounds the work if labels have not
    // settled.
    if (!changed) break;
  }
  // Renumbers labels by first appearance, so {3, 1, 3, 1} becomes {0, 1, 0, 1}. Labels began as
  // node indices and are only copied around, so they fit this table of n entries.
  std::vector<std::uint64_t> number(n, UINT64_MAX);
  std::uint64_t next = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (number[label[i]] == UINT64_MAX) number[label[i]] = next++;
    label[i] = number[label[i]];
  }
  return label;
}

// Averages the centroids weighted by members, which gives the mean position of all the members in
// a cluster: 3 members at x = 0 and 1 at x = 4 give x = 1.
std::vector<Position> cluster_centres(const MetaGraph& graph, std::span<const std::uint64_t> labels) {
  if (labels.empty()) return {};
  const std::uint64_t k = *std::max_element(labels.begin(), labels.end()) + 1;
  struct Sums {
    double x = 0.0, y = 0.0, m = 0.0;
  };
  // Labels come from cluster_meta_graph (dense, below the meta-node count); a stray large
  // label only widens the result, and that width is bounded by the caller's own vector.
  std::vector<Sums> sums(static_cast<std::size_t>(k));
  // Labels beyond the last meta-node add nothing to the sums but still count towards k.
  const std::size_t n = std::min(labels.size(), graph.nodes.size());
  for (std::size_t i = 0; i < n; ++i) {
    const MetaNode& node = graph.nodes[i];
    const double m = static_cast<double>(node.members);
    Sums& s = sums[labels[i]];
    s.x += node.centroid[0] * m;
    s.y += node.centroid[1] * m;
    s.m += m;
  }
  std::vector<Position> centres(sums.size());
  for (std::size_t c = 0; c < sums.size(); ++c) {
    // A label no meta-node uses has zero weight; dividing by 1 instead puts its centre at (0, 0)
    // rather than NaN.
    const double d = std::max(sums[c].m, 1.0);
    centres[c] = {static_cast<float>(sums[c].x / d), static_cast<float>(sums[c].y / d)};
  }
  return centres;
}

}  // namespace zorva::render::community
