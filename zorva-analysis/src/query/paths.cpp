#include "zorva/analysis/query/paths.h"

#include <algorithm>
#include <optional>
#include <span>

#include "query/common.h"
#include "zorva/core/cancel.h"
#include "zorva/store/dataset.h"

namespace zorva::analysis::query {

using detail::NodeMap;

NeighbourSlices neighbour_slices(const Dataset& d, std::uint32_t node, NeighbourDirection dir) {
  NeighbourSlices s;
  // An undirected dataset's stored order is no direction: every direction is both.
  if (!d.directed()) dir = NeighbourDirection::Both;
  if (dir != NeighbourDirection::In) s.out = d.out_index.row_nodes(node);
  if (dir != NeighbourDirection::Out) s.in = d.in_index.row_nodes(node);
  return s;
}

namespace {

// How many list entries and frontier nodes a search takes between looks at its cancel flag.
constexpr std::uint64_t kCancelStride = 4096;

// The lists a step from u reads: towards the target (`ahead`) its out-list, back towards the
// source its in-list; of an undirected dataset both lists either way.
template <class Fn>
bool each_step(const Dataset& d, std::uint32_t u, bool ahead, Fn fn) {
  const bool directed = d.directed();
  if (!directed || ahead) {
    const auto row = d.out_index.row(u);
    for (std::size_t i = 0; i < row.size(); ++i)
      if (!fn(row.nodes[i], row.edges[i])) return false;
  }
  if (!directed || !ahead) {
    const auto row = d.in_index.row(u);
    for (std::size_t i = 0; i < row.size(); ++i)
      if (!fn(row.nodes[i], row.edges[i])) return false;
  }
  return true;
}

// One whole level of one side: every node first reached joins the map at the level's depth;
// those the other side holds are the meeting nodes. Stops early only when `cancel` is set
// (looked at every kCancelStride steps of `work`), which sets `stopped`.
std::vector<std::uint32_t> expand_level(const Dataset& d, bool forward, std::vector<std::uint32_t>& frontier,
                                        NodeMap<std::uint32_t>& mine, const NodeMap<std::uint32_t>& other,
                                        std::uint32_t depth, std::uint64_t& visited, std::uint64_t& work,
                                        const std::atomic<bool>* cancel, bool& stopped) {
  std::vector<std::uint32_t> next, meets;
  auto stop = [&] {
    stopped = stopped || (++work % kCancelStride == 0 && zorva::progress::cancelled(cancel));
    return stopped;
  };
  for (std::uint32_t u : frontier) {
    if (stop()) return {};
    const bool all = each_step(d, u, forward, [&](std::uint32_t v, std::uint32_t) {
      if (stop()) return false;
      if (!mine.insert(v, depth)) return true;
      ++visited;
      (other.contains(v) ? meets : next).push_back(v);
      return true;
    });
    if (!all) return {};
  }
  frontier.swap(next);
  return meets;
}

// Of several shortest paths, the one whose node IDs, read from the source, come first: an
// order of paths no order of the file moves (parallel edges: the first stored). `fwd` holds
// the source side's depths out to the meeting nodes at depth `k` (all of them), `bwd` the
// target side's. Nothing when `stop` (called once per list entry) says so; no path when a
// list read again no longer leads on (its file was rewritten under the search).
template <class Stop>
std::optional<PathOutcome> id_first_path(const Dataset& d, std::uint32_t source, std::span<const std::uint32_t> meets,
                                         std::uint32_t k, const NodeMap<std::uint32_t>& fwd,
                                         const NodeMap<std::uint32_t>& bwd, Stop stop) {
  // Level by level back from the meeting nodes: the source side's nodes that lead to one.
  std::vector<NodeMap<std::uint8_t>> leads(k + 1);
  for (const std::uint32_t m : meets) leads[k].insert(m, 1);
  bool stopped = false;
  for (std::uint32_t i = k; i > 0 && !stopped; --i)
    leads[i].for_each([&](std::uint32_t v, std::uint8_t) {
      if (stopped) return;
      each_step(d, v, false, [&](std::uint32_t u, std::uint32_t) {
        if ((stopped = stop())) return false;
        if (const std::uint32_t* du = fwd.find(u); du && *du == i - 1) leads[i - 1].insert(u, 1);
        return true;
      });
    });
  if (stopped) return std::nullopt;
  PathFound p;
  p.nodes.push_back(source);
  // Each step to the neighbour of the smallest ID that still leads on, by its first edge.
  const auto step = [&](auto&& on) {
    const std::uint32_t u = p.nodes.back();
    std::uint32_t best = view::kNone, edge = view::kNone;
    each_step(d, u, true, [&](std::uint32_t v, std::uint32_t e) {
      if (!on(v)) return true;
      if (best == view::kNone || store::dataset::id_before(d, v, best) || (v == best && e < edge)) {
        best = v;
        edge = e;
      }
      return true;
    });
    if (best == view::kNone) return false;
    p.nodes.push_back(best);
    p.edges.push_back(edge);
    return true;
  };
  for (std::uint32_t i = 0; i < k; ++i)
    if (!step([&](std::uint32_t v) { return leads[i + 1].contains(v); })) return PathOutcome(NoPath{});
  // From the meeting node on, every step one nearer the target leads there.
  const std::uint32_t* left = bwd.find(p.nodes.back());
  for (std::uint32_t to_go = left ? *left : 0; to_go > 0; --to_go) {
    const bool on = step([&](std::uint32_t v) {
      const std::uint32_t* dv = bwd.find(v);
      return dv && *dv == to_go - 1;
    });
    if (!on) return PathOutcome(NoPath{});
  }
  if (!left) return PathOutcome(NoPath{});
  return PathOutcome(std::move(p));
}

// What a search holds at most once one side has `mine` nodes and the other `other`:
// `frontiers` nodes in the two frontiers and `named` in the level's lists, the source side
// `source` nodes and `levels` deep, `steps` levels in all. Both maps, the walk back's map of
// each source-side level (which rounds up to twice the slots at worst), the frontiers and
// the next level's, and the path's two lists, each list doubling as it fills.
std::uint64_t search_bytes(std::uint64_t mine, std::uint64_t other, std::uint64_t source, std::uint64_t frontiers,
                           std::uint64_t named, std::uint64_t levels, std::uint64_t steps) {
  using Depths = NodeMap<std::uint32_t>;
  using Leads = NodeMap<std::uint8_t>;
  const std::uint64_t lists = 2 * sizeof(std::uint32_t) * (frontiers + 2 * named + 2 * steps);
  const std::uint64_t leads = levels * (sizeof(Leads) + Leads::peak_bytes(0)) + 2 * Leads::peak_bytes(source);
  return Depths::peak_bytes(mine) + Depths::peak_bytes(other) + leads + lists;
}

}  // namespace

DatasetResult<PathOutcome> shortest_path(const Dataset& d, std::uint32_t source, std::uint32_t target,
                                         std::uint64_t budget, const std::atomic<bool>* cancel,
                                         const PathAdmit& admit) {
  if (auto ok = detail::check_node(d, source); !ok) return fail(std::move(ok.error()));
  if (auto ok = detail::check_node(d, target); !ok) return fail(std::move(ok.error()));
  if (source == target) return PathOutcome(PathFound{{source}, {}});
  // Node -> hops from its side's end.
  NodeMap<std::uint32_t> fwd, bwd;
  fwd.insert(source, 0);
  bwd.insert(target, 0);
  std::vector<std::uint32_t> ff{source}, bf{target};
  std::uint32_t fdepth = 0, bdepth = 0;
  std::uint64_t visited = 2, work = 0;
  for (;;) {
    if (zorva::progress::cancelled(cancel)) return fail(DatasetError::cancelled());
    if (ff.empty() || bf.empty()) return PathOutcome(NoPath{});
    if (visited > budget) return PathOutcome(BudgetExhausted{visited});
    const bool backward = bf.size() < ff.size();
    if (admit) {
      // The level can reach at most every node its frontier's lists name.
      std::uint64_t named = 0;
      for (const std::uint32_t u : backward ? bf : ff)
        named += (!d.directed() || !backward ? d.out_index.row(u).size() : 0) +
                 (!d.directed() || backward ? d.in_index.row(u).size() : 0);
      const std::uint64_t room = d.node_count() > visited ? d.node_count() - visited : 0;
      const std::uint64_t mine = (backward ? bwd : fwd).size() + std::min(named, room);
      const std::uint64_t other = (backward ? fwd : bwd).size();
      const std::uint64_t levels = fdepth + (backward ? 1 : 2);
      const auto held = search_bytes(mine, other, backward ? other : mine, ff.size() + bf.size(), named, levels,
                                     fdepth + bdepth + 2);
      if (auto ok = admit(held); !ok) return fail(std::move(ok.error()));
    }
    bool stopped = false;
    std::vector<std::uint32_t> meets =
        backward ? expand_level(d, false, bf, bwd, fwd, ++bdepth, visited, work, cancel, stopped)
                 : expand_level(d, true, ff, fwd, bwd, ++fdepth, visited, work, cancel, stopped);
    if (stopped) return fail(DatasetError::cancelled());
    if (meets.empty()) continue;
    // The two sides hold no node in common before this level, so every meeting node lies at
    // the source side's last depth and the target side's, and so does every node at that
    // place on a shortest path.
    auto path = id_first_path(d, source, meets, fdepth, fwd, bwd, [&] {
      return ++work % kCancelStride == 0 && zorva::progress::cancelled(cancel);
    });
    if (!path) return fail(DatasetError::cancelled());
    return std::move(*path);
  }
}

DatasetResult<HopSet> hop_distances(const Dataset& d, std::span<const std::uint32_t> seeds, NeighbourDirection dir,
                                    std::uint32_t max_hops, std::uint64_t size_cap, std::uint64_t budget) {
  for (std::uint32_t s : seeds)
    if (auto ok = detail::check_node(d, s); !ok) return fail(std::move(ok.error()));
  HopSet out;
  NodeMap<std::uint32_t> hops(seeds.size());
  std::vector<std::uint32_t> level;
  for (std::uint32_t s : seeds) {
    if (!hops.insert(s, 0)) continue;
    level.push_back(s);
    out.pairs.emplace_back(s, 0);
  }
  std::uint64_t scanned = 0;
  const std::uint64_t room = size_cap > out.pairs.size() ? size_cap - out.pairs.size() : 0;
  out.truncated = !detail::search_levels(
      d, std::move(level), dir, max_hops, room, budget, scanned, [&](std::uint32_t v) { return hops.contains(v); },
      [&](std::uint32_t v, std::uint32_t, std::uint32_t h) {
        hops.insert(v, h);
        out.pairs.emplace_back(v, h);
      });
  // Nodes of one hop by ID: what is drawn over what, and labelled first, does not follow the
  // order the file listed the edges in.
  std::sort(out.pairs.begin(), out.pairs.end(), [&](const auto& a, const auto& b) {
    return a.second != b.second ? a.second < b.second : store::dataset::id_before(d, a.first, b.first);
  });

  // The edges, in that order of their nodes, each node's lists whole: an edge is taken from
  // the first of its ends, so the ones a limit leaves out are those of the last nodes,
  // whichever end the file wrote first. A directed edge is met once, in its source's out-list.
  NodeMap<std::uint32_t> place(out.pairs.size());
  for (std::uint32_t i = 0; i < out.pairs.size(); ++i) place.insert(out.pairs[i].first, i);
  const bool limit_edges = budget < (std::uint64_t{1} << 63);
  const bool undirected = !d.directed();
  for (std::uint32_t i = 0; i < out.pairs.size(); ++i) {
    const std::uint32_t x = out.pairs[i].first;
    const auto ahead = d.out_index.row(x);
    const auto back = undirected ? d.in_index.row(x) : store::csr::CsrRow{};
    const std::uint64_t entries = ahead.size() + back.size();
    if (limit_edges && scanned + entries > 2 * budget) {
      out.truncated = true;
      break;
    }
    scanned += entries;
    const auto take = [&](const store::csr::CsrRow& row, bool from_out) {
      for (std::size_t k = 0; k < row.size(); ++k) {
        const std::uint32_t* at = place.find(row.nodes[k]);
        // A loop is in both lists of its node: taken from the out-list.
        if (at && (!undirected || *at > i || (*at == i && from_out))) out.edges.push_back(row.edges[k]);
      }
    };
    take(ahead, true);
    take(back, false);
  }
  std::sort(out.edges.begin(), out.edges.end());
  return out;
}

}  // namespace zorva::analysis::query
