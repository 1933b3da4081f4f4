#pragma once
// The working graph of the Leiden engine and the community graph built from it: the part of
// the engine other components call (the engine itself and its analyses stay inside the
// component, in src/community/leiden_engine.h).
#include <cstdint>
#include <span>
#include <vector>

namespace zorva::analysis::view {
class SymmetricAdjacency;
}

namespace zorva::analysis::leiden {

inline constexpr std::uint32_t kUnassigned = 4294967295u;

// A compact weighted undirected graph: every connection as two arcs, one each way.
struct LeidenGraph {
  std::vector<std::uint64_t> offsets;
  std::vector<std::uint32_t> neighbours;
  std::vector<float> arc_weights;
  std::vector<double> self_loops;
  std::vector<double> node_sizes;

  std::uint32_t node_count() const { return offsets.empty() ? 0 : static_cast<std::uint32_t>(offsets.size() - 1); }
  std::uint64_t degree(std::uint32_t v) const { return offsets[v + 1] - offsets[v]; }
};

// Arc weights are the summed tie strengths when `weighted` and the arc has a number, else
// the arc's multiplicity; no self-loops, unit sizes.
LeidenGraph working_graph(const view::SymmetricAdjacency& adjacency, bool weighted);

// One node per community 0..k-1 of `membership` (one code below k per node).
LeidenGraph aggregate(const LeidenGraph& graph, std::span<const std::uint32_t> membership, std::uint32_t k);

}  // namespace zorva::analysis::leiden
