#pragma once
// Graph topology as typed array files: the endpoint arrays, compressed-sparse-row
// indexes by source ("topology/out") and by target ("topology/in"), and the
// symmetric projection: distinct neighbours without self-loops, with edge counts
// and, with a weight role, combined weights.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "zorva/core/error.h"
#include "zorva/store/array.h"
#include "zorva/store/bundle.h"

namespace zorva::store::csr {

// Row v's entries [first, last) in an offset array of node count + 1 entries, within the
// `len` entries of its row arrays. The open checks that the offsets ascend to `len`; a file
// cut or rewritten under a map no lease guards may read otherwise after that (zeros past
// the cut), and its rows then read shorter or empty, never past their arrays.
struct RowBounds {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  std::uint64_t size() const { return last - first; }
};
inline RowBounds row_bounds(std::span<const std::uint64_t> offsets, std::uint64_t v, std::uint64_t len) {
  const std::uint64_t last = std::min(offsets[v + 1], len);
  return {std::min(offsets[v], last), last};
}
inline RowBounds row_bounds(const array::TypedArray<std::uint64_t>& offsets, std::uint64_t v, std::uint64_t len) {
  return row_bounds(offsets.values(), v, len);
}
// A node or edge index read from a mapped row or endpoint array, kept below `count` (at
// least 1 wherever such an entry exists): the open checks every index against its count, but
// a file rewritten under a map no lease guards may hold any value there. A run then reads a
// wrong entry, never one past its arrays, and the check at its end names the file.
inline std::uint32_t index_below(std::uint32_t i, std::uint64_t count) {
  return i < count ? i : static_cast<std::uint32_t>(count - 1);
}
// The entries of row `b` of `values`.
template <class T>
std::span<const T> row_of(std::span<const T> values, RowBounds b) {
  return values.subspan(b.first, b.size());
}

// The entries of a mapped row of node or edge indices, each read below `count` (index_below):
// for readers that hand them on, or look rows up by them, outside the hot loops that
// bound them themselves.
class Indices {
 public:
  Indices() = default;
  Indices(std::span<const std::uint32_t> raw, std::uint64_t count) : raw_(raw), count_(count) {}
  std::size_t size() const { return raw_.size(); }
  bool empty() const { return raw_.empty(); }
  std::uint32_t operator[](std::size_t i) const { return index_below(raw_[i], count_); }
  // The entries as stored, for a hot loop that bounds each itself.
  std::span<const std::uint32_t> raw() const { return raw_; }

  class Iterator {
   public:
    Iterator(const std::uint32_t* at, std::uint64_t count) : at_(at), count_(count) {}
    std::uint32_t operator*() const { return index_below(*at_, count_); }
    Iterator& operator++() {
      ++at_;
      return *this;
    }
    bool operator==(const Iterator& o) const { return at_ == o.at_; }

   private:
    const std::uint32_t* at_;
    std::uint64_t count_;
  };
  Iterator begin() const { return {raw_.data(), count_}; }
  Iterator end() const { return {raw_.data() + raw_.size(), count_}; }

 private:
  std::span<const std::uint32_t> raw_;
  std::uint64_t count_ = 0;
};

}  // namespace zorva::store::csr

namespace zorva::store {

// Row v's length in an offset array of node count + 1 entries (v must be a node of it); 0
// where the offsets do not ascend (see row_bounds).
inline std::uint64_t csr_degree(const array::TypedArray<std::uint64_t>& offsets, std::uint32_t v) {
  const std::uint64_t first = offsets[v], last = offsets[v + 1];
  return last > first ? last - first : 0;
}

}  // namespace zorva::store

namespace zorva::store::csr {

// The all-ones index means "no node" and "no edge", so neither may reach it.
inline constexpr std::uint64_t kMaxNodes = 4294967295ull;
inline constexpr std::uint64_t kMaxEdges = 4294967295ull;

// The six topology counts the manifest keeps.
struct TopologyStats {
  std::uint64_t self_loops = 0;
  std::uint64_t max_out_degree = 0;
  std::uint64_t max_in_degree = 0;
  std::uint64_t isolated_nodes = 0;
  std::uint64_t sym_arcs = 0;
  std::uint64_t max_sym_degree = 0;
  friend bool operator==(const TopologyStats&, const TopologyStats&) = default;
};

// How parallel edges' weights combine in the symmetric projection: minimum for
// distances and costs, sum for counts, similarities and strengths.
enum class WeightRule { Min, Sum };

struct EdgeWeights {
  std::span<const float> values;  // one per edge, NaN = missing
  WeightRule rule = WeightRule::Sum;
};

// Row v's neighbours and edges, from one read of its bounds: the two always have one length,
// whatever the offsets read afterwards.
struct CsrRow {
  Indices nodes;
  Indices edges;
  std::size_t size() const { return nodes.size(); }
};

// One direction of the adjacency. Row v is [offsets[v], offsets[v+1]).
struct Csr {
  array::TypedArray<std::uint64_t> offsets;
  array::TypedArray<std::uint32_t> neighbours;
  array::TypedArray<std::uint32_t> edge_indices;

  std::uint64_t degree(std::uint32_t v) const { return csr_degree(offsets, v); }
  // Row v within both its arrays. A reader that walks a row's neighbours and edges together,
  // or goes on walking a row it took earlier, takes these bounds once.
  RowBounds bounds(std::uint32_t v) const {
    return row_bounds(offsets, v, std::min(neighbours.count(), edge_indices.count()));
  }
  CsrRow row(std::uint32_t v) const {
    const RowBounds b = bounds(v);
    return {{row_of(neighbours.values(), b), node_count()}, {row_of(edge_indices.values(), b), edge_indices.count()}};
  }
  std::span<const std::uint32_t> row_neighbours(std::uint32_t v) const {
    return row_of(neighbours.values(), row_bounds(offsets, v, neighbours.count()));
  }
  std::span<const std::uint32_t> row_edges(std::uint32_t v) const {
    return row_of(edge_indices.values(), row_bounds(offsets, v, edge_indices.count()));
  }
  // Row v's neighbours below the node count and its edges below the edge count.
  Indices row_nodes(std::uint32_t v) const { return {row_neighbours(v), node_count()}; }
  Indices row_edge_ids(std::uint32_t v) const { return {row_edges(v), edge_indices.count()}; }
  std::uint64_t node_count() const { return offsets.count() ? offsets.count() - 1 : 0; }
};

// Row v of the symmetric projection from one read of its bounds (see CsrRow); no weights
// without a weight role.
struct SymRow {
  Indices nodes;
  std::span<const std::uint32_t> multiplicity;
  std::span<const float> weights;
  std::size_t size() const { return nodes.size(); }
};

struct SymProjection {
  array::TypedArray<std::uint64_t> offsets;
  array::TypedArray<std::uint32_t> neighbours;
  array::TypedArray<std::uint32_t> multiplicity;
  array::TypedArray<float> weights;  // absent (empty) without a weight role

  std::uint64_t degree(std::uint32_t v) const { return csr_degree(offsets, v); }
  RowBounds bounds(std::uint32_t v) const {
    std::uint64_t len = std::min(neighbours.count(), multiplicity.count());
    if (weights.present()) len = std::min(len, weights.count());
    return row_bounds(offsets, v, len);
  }
  SymRow row(std::uint32_t v) const {
    const RowBounds b = bounds(v);
    return {{row_of(neighbours.values(), b), node_count()},
            row_of(multiplicity.values(), b),
            weights.present() ? row_of(weights.values(), b) : std::span<const float>{}};
  }
  std::span<const std::uint32_t> row_neighbours(std::uint32_t v) const {
    return row_of(neighbours.values(), row_bounds(offsets, v, neighbours.count()));
  }
  // Row v's neighbours below the node count.
  Indices row_nodes(std::uint32_t v) const { return {row_neighbours(v), node_count()}; }
  std::span<const std::uint32_t> row_multiplicity(std::uint32_t v) const {
    return row_of(multiplicity.values(), row_bounds(offsets, v, multiplicity.count()));
  }
  std::span<const float> row_weights(std::uint32_t v) const {
    if (!weights.present()) return {};
    return row_of(weights.values(), row_bounds(offsets, v, weights.count()));
  }
  std::uint64_t node_count() const { return offsets.count() ? offsets.count() - 1 : 0; }
};

// Out-degree plus in-degree; a self-loop counts twice.
inline std::uint64_t total_degree(const Csr& out, const Csr& in, std::uint32_t v) {
  return out.degree(v) + in.degree(v);
}

// First four counts of TopologyStats, learnt while writing the topology.
struct EdgeCounts {
  std::uint64_t self_loops = 0;
  std::uint64_t max_out_degree = 0;
  std::uint64_t max_in_degree = 0;
  std::uint64_t isolated_nodes = 0;
};

struct SymCounts {
  std::uint64_t sym_arcs = 0;
  std::uint64_t max_sym_degree = 0;
};

namespace detail {
class PendingFiles;
}

// Writes and records "topology/src.u32", "topology/dst.u32", the out index and the
// in index after checking every endpoint against n.
DatasetResult<EdgeCounts> write_topology(bundle::StagedDir& staged, std::uint64_t n, std::span<const std::uint32_t> src,
                                         std::span<const std::uint32_t> dst);
// The same, leaving the files to `pending`, which writes and syncs them in the
// background and records them on record_all. The endpoints must outlive that.
DatasetResult<EdgeCounts> write_topology(bundle::StagedDir& staged, std::uint64_t n, std::span<const std::uint32_t> src,
                                         std::span<const std::uint32_t> dst, detail::PendingFiles& pending);

// Writes and records "{prefix}.off.u64", ".nbr.u32" and ".eid.u32"; returns the
// largest row length. Rows list their edges in ascending edge index.
DatasetResult<std::uint64_t> write_csr(bundle::StagedDir& staged, std::string_view prefix, std::uint64_t n,
                                       std::span<const std::uint32_t> key, std::span<const std::uint32_t> other);

// Writes and records "topology/sym.off.u64", ".nbr.u32", ".mult.u32" and, with
// weights, "topology/sym.w.f32".
DatasetResult<SymCounts> write_symmetric(bundle::StagedDir& staged, std::uint64_t n, std::span<const std::uint32_t> src,
                                         std::span<const std::uint32_t> dst, std::optional<EdgeWeights> weights);
// The same, leaving the files to `pending`.
DatasetResult<SymCounts> write_symmetric(bundle::StagedDir& staged, std::uint64_t n, std::span<const std::uint32_t> src,
                                         std::span<const std::uint32_t> dst, std::optional<EdgeWeights> weights,
                                         detail::PendingFiles& pending);

// Checks one direction's row offsets as load_csr does: n + 1 of them ("{file}: CSR
// dimensions do not match counts"), from 0 to m ("{file}: CSR offsets do not span the edge
// range") and ascending (when `when` says), for readers that take the offsets alone.
DatasetResult<void> check_offsets(array::TypedArray<std::uint64_t>& offsets, std::uint64_t n, std::uint64_t m,
                                  array::ValueChecks when = array::ValueChecks::AtOpen);

// Maps one direction and checks its dimensions, that its offsets ascend from 0 to m
// and that every neighbour is below n and every edge index below m (the last three
// when `when` says).
DatasetResult<Csr> load_csr(const folder::Folder& bundle_dir, std::string_view prefix, std::uint64_t n,
                            std::uint64_t m, array::ValueChecks when = array::ValueChecks::AtOpen);

// Maps the symmetric projection and checks its dimensions, ascending offsets and
// neighbours below n (the last two when `when` says).
DatasetResult<SymProjection> load_symmetric(const folder::Folder& bundle_dir, std::uint64_t n,
                                            std::uint64_t sym_arcs, bool has_weights,
                                            array::ValueChecks when = array::ValueChecks::AtOpen);

}  // namespace zorva::store::csr
