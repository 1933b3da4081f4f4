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

BallProfile ball_bfs(const ViewCsr& adj, std::uint32_t source, std::uint64_t hops, SearchScratch& scratch) {
  BallProfile p;
  bfs(adj, source, scratch, [&](std::uint32_t, std::uint32_t d) {
    if (p.counts.size() < d) p.counts.resize(d, 0);
    ++p.counts[d - 1];
  });
  p.reach = p.reach_h = 1;
  for (std::size_t i = 0; i < p.counts.size(); ++i) {
    const std::uint64_t d = i + 1;
    p.harmonic += static_cast<double>(p.counts[i]) / static_cast<double>(d);
    p.reach += p.counts[i];
    if (d <= hops) p.reach_h += p.counts[i];
  }
  return p;
}

std::string method_why(bool automatic, bool exact, double work, std::string_view chosen) {
  if (!automatic) return "chosen with method=" + std::string(chosen);
  const std::string w = format::exponent(work, 2), limit = format::exponent_shortest(kExactWorkLimit);
  return exact ? "auto: nodes × links = " + w + " ≤ " + limit
               : "auto: nodes × links = " + w + " > " + limit + "; method=exact forces it";
}

}  // namespace zorva::analysis::centrality
