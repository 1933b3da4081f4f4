#pragma once
// One undirected adjacency per view, for the undirected analyses: per node its distinct
// neighbours other than itself, ascending, with the number of the view's edges joining
// them (both directions counted) and their aggregated weight. An unfiltered view borrows
// the dataset's stored projection (its offsets and neighbours copied within its arrays and
// the node count); a masked view rebuilds one of the same form.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "zorva/analysis/view.h"
#include "zorva/store/csr.h"

namespace zorva::analysis::view {

class SymmetricAdjacency {
 public:
  // Node v's entries are positions [offsets[v], offsets[v+1]) of the other arrays.
  std::span<const std::uint64_t> offsets;
  std::span<const std::uint32_t> neighbours;
  std::span<const std::uint32_t> multiplicities;
  // Aggregated weights (minimum for distances and costs, else sum; NaN when every edge of
  // the pair lacks a weight); none when the dataset has no weights.
  std::optional<std::span<const float>> weights;

  // Rows are bounded as the store bounds them (store::csr::row_bounds), though the offsets
  // of a borrowed projection are copied ascending and within the arrays: its files may be
  // cut under the map.
  std::uint64_t node_count() const { return offsets.empty() ? 0 : offsets.size() - 1; }
  store::csr::RowBounds bounds(std::uint32_t v) const { return store::csr::row_bounds(offsets, v, neighbours.size()); }
  std::uint64_t degree(std::uint32_t v) const { return bounds(v).size(); }
  std::span<const std::uint32_t> row(std::uint32_t v) const { return store::csr::row_of(neighbours, bounds(v)); }
  std::span<const std::uint32_t> row_multiplicities(std::uint32_t v) const {
    return store::csr::row_of(multiplicities, bounds(v));
  }
  std::span<const float> row_weights(std::uint32_t v) const {
    return weights ? store::csr::row_of(*weights, bounds(v)) : std::span<const float>{};
  }
  // True when the arrays are the dataset's stored projection (its offsets and neighbours copied).
  bool borrowed() const { return !owned_; }

  struct Owned {
    std::vector<std::uint64_t> offsets;
    std::vector<std::uint32_t> neighbours;
    std::vector<std::uint32_t> multiplicities;
    std::vector<float> weights;
    bool has_weights = false;
  };
  static SymmetricAdjacency borrow(DatasetHandle dataset);
  static SymmetricAdjacency own(Owned owned);

 private:
  DatasetHandle dataset_;                // keeps borrowed arrays mapped
  std::shared_ptr<const Owned> owned_;  // or owns them
  std::shared_ptr<const std::vector<std::uint32_t>> kept_neighbours_;  // a borrowed projection's, copied
  std::shared_ptr<const std::vector<std::uint64_t>> kept_offsets_;
};

// The adjacency of a view: the stored projection when the view has no mask, else rebuilt
// from the view's edges (the result does not depend on the thread count).
SymmetricAdjacency symmetric_adjacency(const GraphView& view);
// What symmetric_adjacency holds at its peak: the copied offsets and neighbours of the
// stored projection, or for a masked view the sorted ends and the lists rebuilt from them.
std::uint64_t symmetric_adjacency_bytes(const GraphView& view);

// `from` into `to` (of the same length), each offset at most `len` and none below the one
// before: offsets a working graph trusts, copied from arrays a cut may have left zeros in.
void copy_ascending(std::span<const std::uint64_t> from, std::uint64_t len, std::span<std::uint64_t> to);

// The entries of the view's adjacency at most: the stored projection's (a masked view keeps
// some of them).
std::uint64_t symmetric_entries(const GraphView& view);

// Distinct-neighbour counts of the nodes [first, last).
std::vector<std::uint32_t> symmetric_degrees(const SymmetricAdjacency& adj, std::uint32_t first, std::uint32_t last);

// Every adjacent pair once as (u, v) with u < v: u ascending, v in u's neighbour order.
std::vector<std::pair<std::uint32_t, std::uint32_t>> undirected_pairs(const SymmetricAdjacency& adj);

// The neighbours u of c in row order that pass the flags and rank after c (larger degree
// in `rank_offsets`, then larger index); none when c fails. Each goes to emit(u): every
// triangle of the triangle analyses is found once, from its lowest-ranked corner.
template <class Emit>
void forward_neighbours(std::uint32_t c, std::span<const std::uint8_t> flags, std::span<const std::uint64_t> offsets,
                        std::span<const std::uint32_t> neighbours, std::span<const std::uint64_t> rank_offsets,
                        Emit&& emit) {
  if (!flags[c]) return;
  const std::uint64_t dc = rank_offsets[c + 1] - rank_offsets[c];
  for (std::uint64_t i = offsets[c]; i < offsets[c + 1]; ++i) {
    const std::uint32_t u = neighbours[i];
    if (!flags[u]) continue;
    const std::uint64_t du = rank_offsets[u + 1] - rank_offsets[u];
    if (du > dc || (du == dc && u > c)) emit(u);
  }
}

}  // namespace zorva::analysis::view
