#pragma once
// Link candidates for one node (the nodes two hops away that are not yet its neighbours,
// scored by Adamic–Adar on the stored symmetric projection) and pages of a node's
// neighbours with the edges that join them. Neither allocates in proportion to the k or
// page size asked: the candidates are bounded by the work budget and a page by the node's
// own lists.
#include <cstdint>
#include <vector>

#include "zorva/analysis/query/paths.h"

namespace zorva::analysis::query {

struct LinkCandidate {
  std::uint32_t node = 0;
  double adamic_adar = 0.0;
  double resource_allocation = 0.0;
  std::uint32_t common = 0;
  friend bool operator==(const LinkCandidate&, const LinkCandidate&) = default;
};

struct CandidateSet {
  std::vector<LinkCandidate> candidates;  // best Adamic–Adar first, ties by node ID; at most k
  bool truncated = false;                 // the budget stopped the work
};

// The neighbours are taken from the lowest degree up; the work is the sum of their degrees,
// and the neighbour that would take it past `budget` and all after it are skipped.
DatasetResult<CandidateSet> two_hop_candidates(const Dataset& dataset, std::uint32_t node, std::uint64_t k,
                                               std::uint64_t budget);
// The most two_hop_candidates holds for `node` under `budget`: its neighbours in order and
// a score for every node their lists can name (0 for a node outside the dataset).
std::uint64_t two_hop_bytes(const Dataset& dataset, std::uint32_t node, std::uint64_t budget);

struct NeighbourEntry {
  std::uint32_t neighbour = 0;
  std::uint32_t edge = 0;
  // From the out-list: the edge leads from the node to the neighbour (always, undirected).
  bool outgoing = false;
  friend bool operator==(const NeighbourEntry&, const NeighbourEntry&) = default;
};

struct NeighbourPage {
  std::vector<NeighbourEntry> entries;
  std::uint64_t total = 0;  // entries over all pages
  std::uint64_t start = 0;  // as asked
};

// Positions [start, min(start + count, total)) of the out part followed by the in part; of an
// undirected dataset, whatever the direction, of the node's edges each once in ascending index.
DatasetResult<NeighbourPage> neighbours_page(const Dataset& dataset, std::uint32_t node, NeighbourDirection direction,
                                             std::uint64_t start, std::uint64_t count);

}  // namespace zorva::analysis::query
