#pragma once
// The neighbourhood focus: a small, readable piece of the graph around seed nodes. A bounded
// breadth-first search, a ranking of what it reached by interest, the seeds plus the best
// nodes with the paths joining them to a seed, plus the best neighbours of nodes the user
// expanded; with the edges among the chosen nodes and how many neighbours each leaves out.
// The search keeps, under its node cap and edge budget, the nearest nodes and then the first
// IDs, and joins a node to a seed through its first neighbour by ID one hop nearer.
#include <cstdint>
#include <functional>
#include <span>
#include <utility>
#include <vector>

#include "zorva/analysis/query/paths.h"

namespace zorva::analysis::query {

struct InterestWeights {
  double rank_weight = 1.0;
  double flag_bonus = 0.5;
  double depth_penalty = 0.6;
};

struct FocusRequest {
  std::vector<std::uint32_t> seeds;
  NeighbourDirection direction = NeighbourDirection::Both;
  std::uint32_t max_hops = 2;
  std::uint64_t top_n = 50;
  std::vector<std::uint32_t> expanded;
  std::uint64_t per_expanded = 20;
  std::function<double(std::uint32_t)> rank = [](std::uint32_t) { return 0.0; };  // node -> interest rank
  std::function<bool(std::uint32_t)> flag = [](std::uint32_t) { return false; };  // node -> in the current set
  InterestWeights weights;
  std::uint64_t node_cap = 2'000'000;
  std::uint64_t edge_budget = 20'000'000;
};

struct NeighbourhoodFocus {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> nodes;  // (node, depth), in selection order
  std::vector<std::uint32_t> edges;                            // ascending, both ends selected
  bool truncated = false;
  std::vector<std::uint64_t> hidden;  // per entry of nodes: adjacency entries to unselected nodes
  std::uint64_t visited = 0;
};

// weights.rank_weight × ln(1 + max(rank, 0)) / norm − depth_penalty × depth / max(max_hops, 1)
// + flag_bonus when flagged.
double interest_score(const FocusRequest& request, std::uint32_t node, std::uint32_t depth, double norm);

DatasetResult<NeighbourhoodFocus> neighbourhood(const Dataset& dataset, const FocusRequest& request);

}  // namespace zorva::analysis::query
