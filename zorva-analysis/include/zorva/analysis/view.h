#pragma once
// What an analysis or a query sees of one opened dataset: the whole graph, or the graph
// narrowed by an edge selector, a node scope or both. A view never copies topology; it
// holds the dataset by shared reference and at most two bit masks, and its accessors
// filter the memory-mapped CSR rows on the fly. A view is immutable and may be read
// from any number of threads at once.
//
// Membership: a node is in the view when there is no node mask or its bit is set. An edge
// is in the view when it passes the edge mask (if any) and, with a node mask, both its
// endpoints are in the view. So a node scope drops every edge touching a node outside
// it, while an edge selector drops edges, never nodes.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zorva/analysis/selector.h"
#include "zorva/base/determinism.h"
#include "zorva/core/error.h"
#include "zorva/store/csr.h"
#include "zorva/store/dataset.h"

namespace zorva::analysis::view {

using store::dataset::Dataset;
using store::dataset::DatasetHandle;

// "No node" / "no edge" / "no label".
inline constexpr std::uint32_t kNone = 4294967295u;

// Stops the program on a broken internal rule (a caller combining sets of different
// lengths, a mask over the wrong count). Never a user error.
[[noreturn]] void internal_error(std::string_view what);

// A set over node or edge indices. Bit i is bit (i mod 64) of word i / 64; the bits of the
// last word at positions len and above are always zero.
struct BitSet {
  std::vector<std::uint64_t> words;
  std::uint64_t len = 0;

  BitSet() = default;
  // An empty set of n bits.
  explicit BitSet(std::uint64_t n) : words((n + 63) / 64, 0), len(n) {}
  // The full set of n bits.
  static BitSet full(std::uint64_t n);

  bool test(std::uint64_t i) const { return (words[i >> 6] >> (i & 63)) & 1u; }
  void set(std::uint64_t i) { words[i >> 6] |= std::uint64_t{1} << (i & 63); }
  void reset(std::uint64_t i) { words[i >> 6] &= ~(std::uint64_t{1} << (i & 63)); }
  // Number of set bits.
  std::uint64_t count() const;
  // Clears the bits at positions len and above.
  void trim();

  friend bool operator==(const BitSet&, const BitSet&) = default;
};

enum class BitOp : std::uint8_t { Union, Intersection, Difference };

// a or b, a and b, a and not b; both sets must have the same length.
BitSet bitset_op(const BitSet& a, const BitSet& b, BitOp op);

// A set of n bits whose word w is fill(first bit, last bit + 1) computed independently on
// the pool: fill returns the 64 bits of positions [begin, end), bit 0 for begin.
template <class WordFn>
BitSet build_bits(std::uint64_t n, WordFn fill);

// Which adjacency lists a query or neighbour listing reads; both = out-list then in-list.
enum class NeighbourDirection : std::uint8_t { Out, In, Both };

struct GraphView {
  EdgeSelector selector;
  std::string scope_label = "full graph";
  std::optional<BitSet> edge_mask;
  std::optional<BitSet> node_mask;
  DatasetHandle dataset;

  const Dataset& ds() const { return *dataset; }
  std::uint64_t node_count() const { return dataset->node_count(); }
  std::uint64_t edge_count() const { return dataset->edge_count(); }
  bool unmasked() const { return !edge_mask && !node_mask; }
};

// The whole dataset, no masks, scope "full graph".
GraphView whole(DatasetHandle dataset);

// The view with its node mask replaced by `mask` (not intersected) and its scope label
// by `label`. The mask must be as long as the node count.
GraphView with_node_scope(GraphView view, BitSet mask, std::string label);

// The view with its edge mask replaced (tests and callers that compute their own masks).
GraphView with_edge_mask(GraphView view, std::optional<BitSet> mask);

// ---- membership -------------------------------------------------------------------------

inline bool contains_node(const GraphView& v, std::uint32_t node) {
  return !v.node_mask || v.node_mask->test(node);
}
inline bool contains_edge(const GraphView& v, std::uint32_t edge) {
  if (v.edge_mask && !v.edge_mask->test(edge)) return false;
  if (!v.node_mask) return true;
  const Dataset& d = *v.dataset;
  const std::uint64_t n = d.node_count();
  return v.node_mask->test(store::csr::index_below(d.src[edge], n)) &&
         v.node_mask->test(store::csr::index_below(d.dst[edge], n));
}

// ---- edges of one node --------------------------------------------------------------------

// (other endpoint, edge index).
using EdgePair = std::pair<std::uint32_t, std::uint32_t>;

// skip and nth over a sequence's next().
template <class Seq, class Item>
struct SkipNth {
  // Skips n items; false when the sequence ended first.
  bool skip(std::uint64_t n) {
    for (; n > 0; --n)
      if (!self().next()) return false;
    return true;
  }
  // The n-th item from the current position (0 = next()).
  std::optional<Item> nth(std::uint64_t n) {
    if (!skip(n)) return std::nullopt;
    return self().next();
  }

 private:
  Seq& self() { return static_cast<Seq&>(*this); }
};

// The lazy sequence of one node's edges in one direction within a view, in CSR order, its
// indices kept within the counts (store::csr::index_below). Allocates nothing; an
// out-of-view node yields nothing.
class ViewEdges : public SkipNth<ViewEdges, EdgePair> {
 public:
  ViewEdges() = default;
  ViewEdges(const GraphView& view, std::span<const std::uint32_t> nbrs, std::span<const std::uint32_t> eids,
            bool node_in_view)
      : view_(&view),
        nbrs_(nbrs),
        eids_(eids),
        pos_(node_in_view ? 0 : nbrs.size()),
        nodes_(view.node_count()),
        edges_(view.edge_count()) {}

  std::optional<EdgePair> next() {
    while (pos_ < nbrs_.size()) {
      std::size_t i = pos_++;
      const std::uint32_t e = store::csr::index_below(eids_[i], edges_);
      if (contains_edge(*view_, e)) return EdgePair{store::csr::index_below(nbrs_[i], nodes_), e};
    }
    return std::nullopt;
  }
  // Lower and upper bounds of the pairs still to come.
  std::pair<std::uint64_t, std::uint64_t> size_hint() const { return {0, nbrs_.size() - pos_}; }

  // Range-for over the remaining pairs.
  struct Sentinel {};
  class Iterator {
   public:
    explicit Iterator(ViewEdges* s) : s_(s), cur_(s->next()) {}
    const EdgePair& operator*() const { return *cur_; }
    Iterator& operator++() {
      cur_ = s_->next();
      return *this;
    }
    bool operator!=(Sentinel) const { return cur_.has_value(); }

   private:
    ViewEdges* s_;
    std::optional<EdgePair> cur_;
  };
  Iterator begin() { return Iterator(this); }
  Sentinel end() const { return {}; }

 private:
  const GraphView* view_ = nullptr;
  std::span<const std::uint32_t> nbrs_;
  std::span<const std::uint32_t> eids_;
  std::size_t pos_ = 0;
  std::uint64_t nodes_ = 0;
  std::uint64_t edges_ = 0;
};

// Out-edges of v as (target, edge index); empty when v is not in the view.
ViewEdges out_edges(const GraphView& view, std::uint32_t v);
// In-edges of v as (source, edge index).
ViewEdges in_edges(const GraphView& view, std::uint32_t v);

// Out-edges then in-edges of v; a self-loop is met twice, once from each side.
class IncidentEdges : public SkipNth<IncidentEdges, EdgePair> {
 public:
  IncidentEdges(ViewEdges out, ViewEdges in) : out_(out), in_(in) {}
  std::optional<EdgePair> next() {
    if (auto p = out_.next()) return p;
    return in_.next();
  }
  std::pair<std::uint64_t, std::uint64_t> size_hint() const {
    return {0, out_.size_hint().second + in_.size_hint().second};
  }

 private:
  ViewEdges out_;
  ViewEdges in_;
};
IncidentEdges incident_edges(const GraphView& view, std::uint32_t v);
// The neighbours only of incident_edges, in the same order.
std::vector<std::uint32_t> incident_neighbours(const GraphView& view, std::uint32_t v);

// Neighbours of v along one direction's edges in the view, leaving out every edge whose
// other end is v itself (parallel edges give repeated neighbours).
class NeighboursWithoutLoops : public SkipNth<NeighboursWithoutLoops, std::uint32_t> {
 public:
  NeighboursWithoutLoops(std::uint32_t v, ViewEdges out, ViewEdges in, NeighbourDirection dir)
      : v_(v), out_(out), in_(in), use_out_(dir != NeighbourDirection::In), use_in_(dir != NeighbourDirection::Out) {}
  std::optional<std::uint32_t> next() {
    if (use_out_)
      while (auto p = out_.next())
        if (p->first != v_) return p->first;
    if (use_in_)
      while (auto p = in_.next())
        if (p->first != v_) return p->first;
    return std::nullopt;
  }

 private:
  std::uint32_t v_;
  ViewEdges out_;
  ViewEdges in_;
  bool use_out_;
  bool use_in_;
};
NeighboursWithoutLoops neighbours_without_loops(const GraphView& view, std::uint32_t v, NeighbourDirection dir);

// ---- degrees ------------------------------------------------------------------------------

// Without masks the CSR row length (loops and parallel edges counted); otherwise 0 for a
// node outside the view and else the number of its out-edges (in-edges) in the view.
std::uint64_t out_degree(const GraphView& view, std::uint32_t v);
std::uint64_t in_degree(const GraphView& view, std::uint32_t v);

// ---- node lists over [first, last) --------------------------------------------------------

// 1 for each node of the range in the view, 0 for the others.
std::vector<std::uint8_t> node_flags(const GraphView& view, std::uint32_t first, std::uint32_t last);
// 1.0 for each node of the range in the view, 0.0 for the others.
std::vector<double> node_indicator(const GraphView& view, std::uint32_t first, std::uint32_t last);
// The ascending node indices of the range that are in the view.
std::vector<std::uint32_t> nodes_in_view(const GraphView& view, std::uint32_t first, std::uint32_t last);

// ---- edge weights for random walks ---------------------------------------------------------

// None when weighted is false. Otherwise the stored weight of every edge of the dataset,
// by edge index, as 64-bit floats, unchanged: a missing weight stays NaN and a negative one
// stays negative, so the analysis that needs finite non-negative weights can refuse them
// naming the edge (see first_unusable_weight). Refused when the dataset declares no weight
// role or its role is a distance or a cost.
DatasetResult<std::optional<std::vector<double>>> walk_weights(const GraphView& view, bool weighted);
// What walk_weights holds: one 64-bit float an edge when weighted.
inline std::uint64_t walk_weights_bytes(const GraphView& view, bool weighted) {
  return weighted ? 8 * view.ds().edge_count() : 0;
}

// The first edge of the view whose weight is NaN, infinite or negative, if any.
std::optional<std::uint32_t> first_unusable_weight(const GraphView& view, std::span<const double> weights);

// walk_weights for the analyses that multiply scores by the weights (PageRank, personalised
// PageRank, HITS, Katz, eigenvector), where one NaN would spread to every score: any
// weight of the dataset that is missing, infinite or negative, also on an edge outside the
// view, is refused with "edge row {}: {`who`} weights must be finite and non-negative".
DatasetResult<std::optional<std::vector<double>>> finite_walk_weights(const GraphView& view, bool weighted,
                                                                      std::string_view who);

// The set bits over all words, counted in parallel: the node count of a view with a node mask.
std::uint64_t node_count(std::span<const std::uint64_t> words);

// start plus the weight of every edge the sequence yields (see the templates below).
template <class Edges>
double edge_weight(Edges&& edges, double start, const Dataset& ds);

// ---- node masks from values ----------------------------------------------------------------

// The node mask of a column scope over n values: with a value x, node i is selected when
// value(i) == x exactly (NaN equals nothing); without one, when value(i) != 0 (NaN counts as
// not 0 and is selected).
template <class ValueFn>
BitSet mask_from_values(std::uint64_t n, ValueFn value, std::optional<double> equal_to);

}  // namespace zorva::analysis::view

// ---- templates ------------------------------------------------------------------------------

namespace zorva::analysis::view {

template <class WordFn>
BitSet build_bits(std::uint64_t n, WordFn fill) {
  BitSet out(n);
  determinism::for_each_index(
      out.words.size(),
      [&](std::size_t w) {
        const std::uint64_t b = w * 64;
        const std::uint64_t e = b + 64 < n ? b + 64 : n;
        out.words[w] = fill(b, e);
      },
      1024);
  out.trim();
  return out;
}

// start plus the weight of every edge the sequence yields, in order: the weight role's
// value widened to 64 bits (1.0 per edge without a weight role); a null (NaN) weight is
// skipped. Callers start from -0.0, so a node without weighted edges sums to -0.0.
template <class Edges>
double edge_weight(Edges&& edges, double start, const Dataset& ds) {
  double sum = start;
  if (!ds.weight) {
    while (edges.next()) sum += 1.0;
    return sum;
  }
  const auto& w = *ds.weight;
  while (auto e = edges.next()) {
    const double x = w[e->second];
    if (!std::isnan(x)) sum += x;
  }
  return sum;
}

template <class ValueFn>
BitSet mask_from_values(std::uint64_t n, ValueFn value, std::optional<double> equal_to) {
  return build_bits(n, [&](std::uint64_t b, std::uint64_t e) {
    std::uint64_t word = 0;
    for (std::uint64_t i = b; i < e; ++i) {
      double x = value(i);
      bool sel = equal_to ? x == *equal_to : !(x == 0.0);
      word |= std::uint64_t{sel} << (i - b);
    }
    return word;
  });
}

}  // namespace zorva::analysis::view
