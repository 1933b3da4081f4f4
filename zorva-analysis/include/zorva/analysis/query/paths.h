#pragma once
// Graph queries about individual nodes. Every query reads the stored topology of the whole
// dataset (no scope, selector or view), keeps no state, changes nothing, and bounds its
// work by limits the caller passes; a result stopped by a limit says so and keeps what was
// found up to then. Node indices outside the dataset are refused (validation).
//
// This file: the neighbour lists the queries share, the bidirectional shortest path and
// the hop distances from a set of seeds.
#include <atomic>
#include <cstdint>
#include <functional>
#include <span>
#include <variant>
#include <vector>

#include "zorva/analysis/view.h"
#include "zorva/core/error.h"
#include "zorva/store/csr.h"

namespace zorva::store::dataset {
struct Dataset;
}

namespace zorva::analysis::query {

using store::dataset::Dataset;
using view::NeighbourDirection;

// The node's out-list (targets of its out-edges) for out/both and its in-list (sources of
// its in-edges) for in/both, each in stored order; walks take the out-list first. Of an
// undirected dataset both lists, whatever the direction.
struct NeighbourSlices {
  store::csr::Indices out;
  store::csr::Indices in;
};
NeighbourSlices neighbour_slices(const Dataset& dataset, std::uint32_t node, NeighbourDirection direction);

struct PathFound {
  std::vector<std::uint32_t> nodes;  // source .. target
  std::vector<std::uint32_t> edges;  // edges[i] joins nodes[i] and nodes[i + 1]
  friend bool operator==(const PathFound&, const PathFound&) = default;
};
struct NoPath {
  friend bool operator==(const NoPath&, const NoPath&) = default;
};
struct BudgetExhausted {
  std::uint64_t visited = 0;  // nodes the two searches had reached
  friend bool operator==(const BudgetExhausted&, const BudgetExhausted&) = default;
};
using PathOutcome = std::variant<PathFound, NoPath, BudgetExhausted>;

// A shortest path by bidirectional breadth-first search, following edge directions on a
// directed dataset. The budget of visited nodes is compared between levels. Of several
// shortest paths the one whose node IDs from the source come first comes back, however the
// file listed the edges and numbered the nodes. `cancel` is
// read every few thousand list entries, inside a level too; set, the search ends with the
// cancelled error.
//
// `admit`, when given, is called before each level with the most the search may hold once
// that level is expanded (every node its frontier's lists name reached); its failure ends
// the search with it.
using PathAdmit = std::function<DatasetResult<void>(std::uint64_t bytes)>;
DatasetResult<PathOutcome> shortest_path(const Dataset& dataset, std::uint32_t source, std::uint32_t target,
                                         std::uint64_t budget, const std::atomic<bool>* cancel = nullptr,
                                         const PathAdmit& admit = {});

struct HopSet {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;  // (node, hops), by hops, then by node ID
  std::vector<std::uint32_t> edges;                            // ascending, both ends reached
  bool truncated = false;
  friend bool operator==(const HopSet&, const HopSet&) = default;
};

// The nodes within max_hops of the seeds by breadth-first search along `direction`, at most
// size_cap of them besides the seeds, scanning at most `budget` adjacency entries (and
// twice that in all, edge collection included). What a limit keeps is the nearest nodes,
// then the first IDs, and the edges of the first of those, whatever order the file gave.
DatasetResult<HopSet> hop_distances(const Dataset& dataset, std::span<const std::uint32_t> seeds,
                                    NeighbourDirection direction, std::uint32_t max_hops, std::uint64_t size_cap,
                                    std::uint64_t budget);

}  // namespace zorva::analysis::query
