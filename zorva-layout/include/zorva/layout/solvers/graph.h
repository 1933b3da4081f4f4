#pragma once
// LayoutGraph: the in-memory graph every CPU layout solver works on, and the small
// helpers shared by the solvers (entry pairs, random discs and
// the coarsening visit order).
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "zorva/base/geometry.h"
#include "zorva/core/error.h"

namespace zorva::layout {

using geometry::Position;
using geometry::Position64;

// Compressed adjacency of the nodes being laid out. Row i is the entry range
// [offsets[i], offsets[i + 1]) of `targets` and `weights`. The node count is
// `mass.size()`.
struct LayoutGraph {
  std::vector<std::uint64_t> offsets{0};  // n + 1, offsets[0] = 0, non-decreasing
  std::vector<std::uint32_t> targets;     // neighbour of each entry
  std::vector<float> weights;             // one per entry, or empty (unweighted)
  std::vector<float> mass;                // one per node
  std::vector<float> strength;            // one per node, or empty: computed on demand

  std::size_t node_count() const { return mass.size(); }
  std::uint64_t entry_count() const { return offsets.empty() ? 0 : offsets.back(); }
  std::uint64_t row_begin(std::size_t i) const { return offsets[i]; }
  std::uint64_t row_end(std::size_t i) const { return offsets[i + 1]; }
};

// Plain compressed-sparse-row arrays handed in from outside (a dataset's topology,
// a test fixture). Rows are taken as given: no symmetrising, merging or loop removal.
struct CsrView {
  std::span<const std::uint64_t> offsets;  // n + 1
  std::span<const std::uint32_t> targets;  // offsets[n] entries
  std::span<const float> weights;          // offsets[n] entries, or empty
};

// Copies `csr` into a LayoutGraph with the given masses (every mass 1.0 when `mass`
// is empty). Refuses, with a Validation error, offsets that do not start at 0, that
// decrease or that overrun the entry arrays, targets that are not node indices, a
// weight count other than 0 or the entry count, and a mass count other than n.
DatasetResult<LayoutGraph> from_csr(const CsrView& csr, std::span<const float> mass = {});

// Every coordinate finite (neither infinite nor NaN); checked on the process-wide pool.
bool all_finite(std::span<const Position> positions);

}  // namespace zorva::layout

namespace zorva::layout::graph {

using Row = std::vector<std::pair<std::uint32_t, float>>;

// Builds a graph from one row of (target, weight) per node, in node order, keeping
// the rows exactly as given; `mass` gives the node count. Rows are consumed.
LayoutGraph from_rows(std::vector<Row> rows, std::vector<float> mass);

// Sorts a row by neighbour (insertion sort up to 20 pairs) and merges repeated
// neighbours by adding their weights.
void sort_row(Row& row);

// The dataset's topology as the finest level reads it: both directions of the adjacency.
struct Topology {
  std::span<const std::uint64_t> out_offsets, in_offsets;
  std::span<const std::uint32_t> out_neighbours, in_neighbours;
  std::span<const std::uint32_t> out_edges, in_edges;
};

// The edge ends of the member nodes, each edge counted at both ends: what their rows hold
// at most.
std::uint64_t incident_ends(const Topology& topo, std::span<const std::uint32_t> members);

// The weighted row of local node `a` (global node `g`): both directions, self-loops
// left out, entries whose weight is not a finite positive number left out (with a
// weight column), neighbours outside the component (local index all ones) left out.
Row weighted_row(const Topology& topo, std::uint32_t g, std::span<const std::uint32_t> local,
                 std::span<const double> weights);

// The finest level of a component: rows of the member nodes (none: every node), masses
// 1.0, no stored strengths. `local` maps a global node to its local index (empty: the
// identity).
LayoutGraph from_component(const Topology& topo, std::span<const std::uint32_t> members,
                           std::span<const std::uint32_t> local, std::span<const double> weights);

// The unweighted symmetric projection of a node set: sorted distinct neighbours inside
// the set, no self-loops; masses 1.0, no weights.
LayoutGraph project_unweighted(const Topology& topo, std::span<const std::uint32_t> members,
                               std::span<const std::uint32_t> local);

// Writes the first member of each pair into `first` and the second into `second`,
// row after row. Both outputs hold exactly the rows' total length.
void split_pairs(std::span<const Row> rows, std::span<std::uint32_t> first,
                 std::span<float> second);

// Copies each list into `out`, one after the other. Returns false, writing nothing,
// when the lengths do not add up to `out.size()`.
bool copy_rows(std::span<const std::vector<std::uint32_t>> rows, std::span<std::uint32_t> out);

// One entry pair (i << 32) | j per entry j of row i, in row order.
std::vector<std::uint64_t> entry_pairs(const LayoutGraph& g);

// Strength of node i: the sum of its row's weights, or the row length when the graph
// has no weights. Ignores the stored strength vector.
float strength(const LayoutGraph& g, std::size_t i);

// Strength of every node: the stored vector when it has one value per node, else
// computed with `strength`.
std::vector<float> strengths(const LayoutGraph& g);

// radius times the point of the unit disc drawn from the hash z.
Position disc_point(std::uint64_t z, float radius);

// Uniform points in the disc of the given radius, one per index in [a, b): the same
// seed and index always give the same point.
std::vector<Position> random_disc(std::uint64_t seed, float radius, std::uint64_t a,
                                  std::uint64_t b);

// random_disc with radius 0.5 * length * count.
std::vector<Position> random_disc_spread(std::uint64_t seed, float length, std::uint64_t count,
                                         std::uint64_t a, std::uint64_t b);

// Sorts node indices for the coarsening: by (min(degree, 64), node hash), ascending.
void visit_order(std::span<std::uint32_t> nodes, std::span<const std::uint64_t> offsets,
                 std::uint64_t seed);

}  // namespace zorva::layout::graph

namespace zorva::store::dataset {
struct Dataset;
}

namespace zorva::layout {

// The topology view of an opened dataset.
graph::Topology topology_of(const store::dataset::Dataset& ds);

}  // namespace zorva::layout
