/*
 * Builds a small ranked view of a graph around its seed nodes. A breadth-first search gives each
 * node it reaches a depth and a parent; those depths and the largest rank found feed
 * interest_score, which orders the non-seeds. The best are selected together with their chains of
 * parents, then expanded nodes add neighbours of their own. Edges and hidden counts come last
 * because both depend on the finished selection.
 */
#include "zorva/analysis/query/focus.h"

#include <algorithm>
#include <cmath>
#include <deque>

#include "query/common.h"

#include "zorva/store/dataset.h"

namespace zorva::analysis::query {

using detail::NodeMap;

namespace {

// A seed is stored as its own parent at depth 0, which is how the ranking step tells it from the
// rest.
struct Reached {
  std::uint32_t depth = 0;
  std::uint32_t parent = view::kNone;
};

struct Scored {
  double score;
  std::uint32_t node;
};

void rank_order(const Dataset& d, std::vector<Scored>& v) {
  std::sort(v.begin(), v.end(),
            [&](const Scored& a, const Scored& b) { return detail::ranks_before(d, a.score, a.node, b.score, b.node); });
}

}  // namespace

// `norm` must be above zero. With a rank weight of 1, a depth penalty of 0.5 and max_hops 2, an
// unflagged node of the top rank at depth 1 scores 1 - 0.5 * 1/2 = 0.75.
double interest_score(const FocusRequest& r, std::uint32_t node, std::uint32_t depth, double norm) {
  const double rank = std::max(r.rank(node), 0.0);
  double s = r.weights.rank_weight * std::log1p(rank) / norm -
             r.weights.depth_penalty * static_cast<double>(depth) / static_cast<double>(std::max(r.max_hops, 1u));
  if (r.flag(node)) s += r.weights.flag_bonus;
  return s;
}

DatasetResult<NeighbourhoodFocus> neighbourhood(const Dataset& d, const FocusRequest& r) {
  for (std::uint32_t s : r.seeds)
    if (auto ok = detail::check_node(d, s); !ok) return fail(std::move(ok.error()));
  for (std::uint32_t s : r.expanded)
    if (auto ok = detail::check_node(d, s); !ok) return fail(std::move(ok.error()));
  NeighbourhoodFocus out;

  // 1. Bounded search.
  NodeMap<Reached> map(r.seeds.size());
  std::vector<std::uint32_t> visited;
  std::deque<std::uint32_t> queue;
  for (std::uint32_t s : r.seeds) {
    if (!map.insert(s, Reached{0, s})) continue;
    visited.push_back(s);
    queue.push_back(s);
  }
  std::uint64_t scanned = 0;
  auto search = [&]() {
    while (!queue.empty()) {
      const std::uint32_t u = queue.front();
      queue.pop_front();
      const std::uint32_t du = map.find(u)->depth;
      if (du >= r.max_hops) continue;
      auto sl = neighbour_slices(d, u, r.direction);
      for (auto list : {sl.out, sl.in}) {
        for (std::uint32_t v : list) {
          // Counts list entries, not distinct nodes: with an edge_budget of 3 the fourth entry
          // stops the search. A full node_cap also stops it on an entry already visited, so the
          // result then reads as truncated.
          if (++scanned > r.edge_budget || visited.size() >= r.node_cap) return false;
          if (!map.insert(v, Reached{du + 1, u})) continue;
          visited.push_back(v);
          queue.push_back(v);
        }
      }
    }
    return true;
  };
  out.truncated = !search();
  out.visited = visited.size();

  // 2. Normaliser.
  double top = 0.0;
  for (std::uint32_t v : visited) top = std::max(top, std::max(r.rank(v), 0.0));
  // When no visited node has a positive rank, log1p(0) is 0; the floor turns 0/0 into 0/1e-300, so
  // the rank term is 0 rather than NaN.
  const double norm = std::max(std::log1p(top), 1e-300);

  // 4. Ranking of the non-seeds.
  std::vector<Scored> ranking;
  for (std::uint32_t v : visited) {
    const Reached& re = *map.find(v);
    if (re.depth == 0 && re.parent == v) continue;  // a seed
    ranking.push_back({interest_score(r, v, re.depth, norm), v});
  }
  rank_order(d, ranking);

  // 5. Selection.
  NodeMap<std::uint32_t> selected(r.seeds.size() + std::min<std::uint64_t>(r.top_n, ranking.size()));
  auto select = [&](std::uint32_t v, std::uint32_t depth) {
    if (selected.insert(v, depth)) out.nodes.emplace_back(v, depth);
  };
  for (std::uint32_t s : r.seeds) select(s, 0);
  const std::size_t examine = static_cast<std::size_t>(std::min<std::uint64_t>(r.top_n, ranking.size()));
  for (std::size_t i = 0; i < examine; ++i) {
    std::uint32_t v = ranking[i].node;
    // Climbs to the nearest selected ancestor so that no chosen node is cut off from the seeds. It
    // ends because the seeds were selected first. The ancestors do not count against top_n, so
    // more than top_n non-seeds may be selected.
    while (!selected.contains(v)) {
      const Reached& re = *map.find(v);
      select(v, re.depth);
      v = re.parent;
    }
  }
  // The order of r.expanded matters: a node added by one expansion can be expanded by a later
  // entry, while one not yet selected is skipped.
  for (std::uint32_t x : r.expanded) {
    const std::uint32_t* dx = selected.find(x);
    if (!dx) continue;
    const std::uint32_t depth = *dx + 1;
    std::vector<Scored> cands;
    // A neighbour may be named by parallel edges or by both lists; it must take up just one of the
    // per_expanded places.
    NodeMap<char> seen;
    auto sl = neighbour_slices(d, x, r.direction);
    for (auto list : {sl.out, sl.in})
      for (std::uint32_t v : list)
        if (!selected.contains(v) && seen.insert(v, 0)) cands.push_back({interest_score(r, v, depth, norm), v});
    rank_order(d, cands);
    const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(r.per_expanded, cands.size()));
    for (std::size_t i = 0; i < take; ++i) select(cands[i].node, depth);
  }

  // 6. Edges among the selected, each found once through its source's out-list.
  for (const auto& [v, depth] : out.nodes) {
    const auto row = d.out_index.row(v);
    for (std::size_t i = 0; i < row.size(); ++i)
      if (selected.contains(row.nodes[i])) out.edges.push_back(row.edges[i]);
  }
  std::sort(out.edges.begin(), out.edges.end());

  // 7. Hidden counts.
  out.hidden.reserve(out.nodes.size());
  for (const auto& [v, depth] : out.nodes) {
    // Entries are counted, not distinct nodes: two parallel edges to one unselected neighbour add
    // 2. The counts stand in the same order as out.nodes.
    std::uint64_t h = 0;
    auto sl = neighbour_slices(d, v, r.direction);
    for (auto list : {sl.out, sl.in})
      for (std::uint32_t w : list) h += !selected.contains(w);
    out.hidden.push_back(h);
  }
  return out;
}

}  // namespace zorva::analysis::query
