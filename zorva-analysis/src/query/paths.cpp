#include "zorva/analysis/query/paths.h"

#include <algorithm>
#include <deque>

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

struct Parent {
  std::uint32_t node = view::kNone;
  std::uint32_t edge = view::kNone;
};

// How many list entries and frontier nodes a search takes between looks at its cancel flag.
constexpr std::uint64_t kCancelStride = 4096;

// One level of one side; returns the meeting node or kNone, also when it stopped because
// `cancel` was set (looked at every kCancelStride steps of `work`), which sets `stopped`.
std::uint32_t expand_level(const Dataset& d, bool forward, std::vector<std::uint32_t>& frontier,
                           NodeMap<Parent>& mine, const NodeMap<Parent>& other, std::uint64_t& visited,
                           std::uint64_t& work, const std::atomic<bool>* cancel, bool& stopped) {
  std::vector<std::uint32_t> next;
  auto stop = [&] {
    stopped = stopped || (++work % kCancelStride == 0 && zorva::progress::cancelled(cancel));
    return stopped;
  };
  auto visit = [&](std::uint32_t u, store::csr::CsrRow row) {
    for (std::size_t i = 0; i < row.size(); ++i) {
      if (stop()) return view::kNone;
      std::uint32_t v = row.nodes[i];
      if (!mine.insert(v, Parent{u, row.edges[i]})) continue;
      ++visited;
      if (other.contains(v)) return v;
      next.push_back(v);
    }
    return view::kNone;
  };
  const bool directed = d.directed();
  for (std::uint32_t u : frontier) {
    if (stop()) return view::kNone;
    if (!directed || forward) {
      if (std::uint32_t m = visit(u, d.out_index.row(u)); m != view::kNone)
        return m;
    }
    if (!directed || !forward) {
      if (std::uint32_t m = visit(u, d.in_index.row(u)); m != view::kNone)
        return m;
    }
  }
  frontier.swap(next);
  return view::kNone;
}

// Appends the parents of `from` and their edges, up to the side's root.
void climb(const NodeMap<Parent>& map, std::uint32_t from, PathFound& p) {
  for (std::uint32_t cur = from;;) {
    const Parent& par = *map.find(cur);
    if (par.node == view::kNone) return;
    p.nodes.push_back(par.node);
    p.edges.push_back(par.edge);
    cur = par.node;
  }
}

PathFound rebuild(std::uint32_t meet, const NodeMap<Parent>& fwd, const NodeMap<Parent>& bwd) {
  PathFound p;
  p.nodes.push_back(meet);
  climb(fwd, meet, p);
  std::reverse(p.nodes.begin(), p.nodes.end());
  std::reverse(p.edges.begin(), p.edges.end());
  climb(bwd, meet, p);
  return p;
}

}  // namespace

DatasetResult<PathOutcome> shortest_path(const Dataset& d, std::uint32_t source, std::uint32_t target,
                                         std::uint64_t budget, const std::atomic<bool>* cancel) {
  if (auto ok = detail::check_node(d, source); !ok) return fail(std::move(ok.error()));
  if (auto ok = detail::check_node(d, target); !ok) return fail(std::move(ok.error()));
  if (source == target) return PathOutcome(PathFound{{source}, {}});
  NodeMap<Parent> fwd, bwd;
  fwd.insert(source, Parent{});
  bwd.insert(target, Parent{});
  std::vector<std::uint32_t> ff{source}, bf{target};
  std::uint64_t visited = 2, work = 0;
  for (;;) {
    if (zorva::progress::cancelled(cancel)) return fail(DatasetError::cancelled());
    if (ff.empty() || bf.empty()) return PathOutcome(NoPath{});
    if (visited > budget) return PathOutcome(BudgetExhausted{visited});
    const bool backward = bf.size() < ff.size();
    bool stopped = false;
    std::uint32_t meet = backward ? expand_level(d, false, bf, bwd, fwd, visited, work, cancel, stopped)
                                  : expand_level(d, true, ff, fwd, bwd, visited, work, cancel, stopped);
    if (stopped) return fail(DatasetError::cancelled());
    if (meet != view::kNone) return PathOutcome(rebuild(meet, fwd, bwd));
  }
}

DatasetResult<HopSet> hop_distances(const Dataset& d, std::span<const std::uint32_t> seeds, NeighbourDirection dir,
                                    std::uint32_t max_hops, std::uint64_t size_cap, std::uint64_t budget) {
  for (std::uint32_t s : seeds)
    if (auto ok = detail::check_node(d, s); !ok) return fail(std::move(ok.error()));
  HopSet out;
  NodeMap<std::uint32_t> hops(seeds.size());
  std::deque<std::uint32_t> queue;
  for (std::uint32_t s : seeds) {
    if (!hops.insert(s, 0)) continue;
    queue.push_back(s);
    out.pairs.emplace_back(s, 0);
  }
  std::uint64_t scanned = 0;
  auto search = [&]() {
    while (!queue.empty()) {
      const std::uint32_t u = queue.front();
      queue.pop_front();
      const std::uint32_t h = *hops.find(u);
      if (h >= max_hops) continue;
      auto sl = neighbour_slices(d, u, dir);
      for (auto list : {sl.out, sl.in}) {
        for (std::uint32_t v : list) {
          if (++scanned > budget) return false;
          if (hops.contains(v)) continue;
          if (out.pairs.size() >= size_cap) return false;
          hops.insert(v, h + 1);
          out.pairs.emplace_back(v, h + 1);
          queue.push_back(v);
        }
      }
    }
    return true;
  };
  if (!search()) out.truncated = true;

  const bool limit_edges = budget < (std::uint64_t{1} << 63);
  [&]() {
    for (const auto& [x, hx] : out.pairs) {
      const auto row = d.out_index.row(x);
      const store::csr::Indices& nbrs = row.nodes;
      const store::csr::Indices& eids = row.edges;
      for (std::size_t i = 0; i < nbrs.size(); ++i) {
        ++scanned;
        if (limit_edges && scanned > 2 * budget) {
          out.truncated = true;
          return;
        }
        if (hops.contains(nbrs[i])) out.edges.push_back(eids[i]);
      }
    }
  }();
  std::sort(out.edges.begin(), out.edges.end());
  return out;
}

}  // namespace zorva::analysis::query
