#pragma once
// The neighbour lists the breadth-first searches of closeness and distances follow, and the
// one search both use: ball sizes per hop from a source.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "structure/view_csr.h"
#include "zorva/analysis/view.h"

namespace zorva::analysis::centrality {

// The out- or in-neighbours, or both (the symmetric adjacency). An undirected dataset is
// always searched over its symmetric adjacency.
ViewCsr search_adjacency(const view::GraphView& view, view::NeighbourDirection direction);
// What building it holds at its peak.
std::uint64_t search_adjacency_bytes(const view::GraphView& view, view::NeighbourDirection direction);

// One search's outcome, from the node counts at distances 1 … D (D the farthest reached).
struct BallProfile {
  double harmonic = 0.0;        // Σ count[d] / d, in increasing d
  std::uint64_t reach = 0;      // including the source
  std::uint64_t reach_h = 0;    // within h hops, including the source
};

// Per-task search state: distances all "unvisited" between searches.
struct SearchScratch {
  explicit SearchScratch(std::uint64_t n) : distance(n, view::kNone) {}
  std::vector<std::uint32_t> distance;
  std::vector<std::uint32_t> queue;
};
// What one scratch holds over n nodes: the distances and a queue as long as the node count,
// grown by doubling.
constexpr std::uint64_t search_scratch_bytes(std::uint64_t n) { return 4 * n + 2 * 4 * n; }

// Breadth-first search from `source`, calling visit(node, distance) for every node reached
// other than the source, in queue order; only the visited entries of the scratch are
// touched, and they are reset before returning.
template <class Visit>
void bfs(const ViewCsr& adj, std::uint32_t source, SearchScratch& scratch, Visit&& visit) {
  auto& dist = scratch.distance;
  auto& queue = scratch.queue;
  queue.clear();
  queue.push_back(source);
  dist[source] = 0;
  for (std::size_t head = 0; head < queue.size(); ++head) {
    const std::uint32_t u = queue[head];
    const std::uint32_t d = dist[u] + 1;
    for (std::uint32_t w : adj.row(u)) {
      if (dist[w] != view::kNone) continue;
      dist[w] = d;
      queue.push_back(w);
      visit(w, d);
    }
  }
  for (std::uint32_t v : queue) dist[v] = view::kNone;
}

// The ball profile of one breadth-first search from `source`, adding the node count at each
// distance d to pairs[d - 1] (grown as needed); only the visited entries of the scratch are
// touched and they are reset before returning.
BallProfile ball_bfs(const ViewCsr& adj, std::uint32_t source, std::uint64_t hops, SearchScratch& scratch,
                     std::vector<std::uint64_t>& pairs);

// The summary texts both distance analyses give for their method choice.
inline constexpr double kExactWorkLimit = 1e10;
std::string method_why(bool automatic, bool exact, double work, std::string_view chosen);

}  // namespace zorva::analysis::centrality
