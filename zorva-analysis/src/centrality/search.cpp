/*
 * Builds the adjacency a breadth-first search follows and turns one search into ball sizes per
 * hop. search_adjacency picks the neighbour lists, search_adjacency_bytes estimates the memory of
 * the same choice, and ball_bfs runs bfs over them with a scratch the caller reuses. Pair counts
 * add up in the caller's vector across searches, while the profile belongs to one source.
 */
#include "centrality/search.h"

#include <algorithm>

#include "zorva/analysis/adjacency.h"
#include "structure/cores.h"
#include "zorva/base/format.h"

namespace zorva::analysis::centrality {

ViewCsr search_adjacency(const view::GraphView& view, view::NeighbourDirection direction) {
  if (view.ds().directed()) {
    switch (direction) {
      case view::NeighbourDirection::Out: return cores::view_csr(view, true);
      case view::NeighbourDirection::In: return cores::view_csr(view, false);
      case view::NeighbourDirection::Both: break;
    }
  }
  ViewCsr adj;
  const view::SymmetricAdjacency sym = view::symmetric_adjacency(view);
  adj.offsets.assign(sym.offsets.size(), 0);
  view::copy_ascending(sym.offsets, sym.neighbours.size(), adj.offsets);
  if (adj.offsets.empty()) adj.offsets.assign(view.node_count() + 1, 0);
  adj.neighbours.assign(sym.neighbours.begin(), sym.neighbours.end());
  return adj;
}

std::uint64_t search_adjacency_bytes(const view::GraphView& view, view::NeighbourDirection direction) {
  const std::uint64_t n = view.ds().node_count(), m = view.ds().edge_count();
  // The test mirrors the dispatch in search_adjacency, so both must change together.
  if (view.ds().directed() && direction != view::NeighbourDirection::Both) return view_csr_build_bytes(n, m);
  return view::symmetric_adjacency_bytes(view) + view_csr_bytes(n, 2 * m);
}

BallProfile ball_bfs(const ViewCsr& adj, std::uint32_t source, std::uint64_t hops, SearchScratch& scratch,
                     std::vector<std::uint64_t>& pairs) {
  BallProfile p;
  p.reach = p.reach_h = 1;
  // The search meets the distances in increasing order, each level whole before the next, so
  // a level's count is complete when the next begins: no list of counts per search.
  std::uint32_t level = 0;
  std::uint64_t count = 0;
  auto close_level = [&] {
    // The first visit closes level 0, whose count is 0; returning here avoids a division by zero
    // and the index level - 1 wrapping.
    if (count == 0) return;
    // On a path of three nodes searched from one end with hops = 1, harmonic is 1/1 + 1/2 = 1.5,
    // reach 3 and reach_h 2.
    p.harmonic += static_cast<double>(count) / static_cast<double>(level);
    p.reach += count;
    if (level <= hops) p.reach_h += count;
    if (pairs.size() < level) pairs.resize(level, 0);
    pairs[level - 1] += count;
  };
  bfs(adj, source, scratch, [&](std::uint32_t, std::uint32_t d) {
    if (d != level) {
      close_level();
      level = d;
      count = 0;
    }
    ++count;
  });
  // No later visit closes the farthest level, so it is added here.
  close_level();
  return p;
}

std::string method_why(bool automatic, bool exact, double work, std::string_view chosen) {
  if (!automatic) return "chosen with method=" + std::string(chosen);
  const std::string w = format::exponent(work, 2), limit = format::exponent_shortest(kExactWorkLimit);
  return exact ? "auto: nodes × links = " + w + " ≤ " + limit
               : "auto: nodes × links = " + w + " > " + limit + "; method=exact forces it";
}

}  // namespace zorva::analysis::centrality
