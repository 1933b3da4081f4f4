/*
 * Builds restricted views of a dataset by attaching a node mask and an edge mask, and answers the
 * neighbour, degree, membership and weight queries that run on them. The builders take a view by
 * value and hand back the changed copy, so masks can be chained in either order, and each checks
 * its mask's length before storing it. Row walks and degree counts read the dataset's out and in
 * indexes and filter through the masks, so no filtered graph is built. Bit sets keep the bits past
 * their length at zero, which counting by popcount relies on.
 */
#include "zorva/analysis/view.h"

#include <fmt/core.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_reduce.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "zorva/store/semantics.h"

namespace zorva::analysis::view {

// The size is passed as the precision because a string_view need not end in a zero byte. Ends the
// process, so it serves broken preconditions; bad data or parameters come back as DatasetResult
// errors.
void internal_error(std::string_view what) {
  std::fprintf(stderr, "internal error: %.*s\n", static_cast<int>(what.size()), what.data());
  std::abort();
}

BitSet BitSet::full(std::uint64_t n) {
  BitSet s(n);
  // Whole words are filled, so for n = 70 the last word also gets ones past its low 6 bits; trim
  // must clear them before the set is counted.
  for (auto& w : s.words) w = ~std::uint64_t{0};
  s.trim();
  return s;
}

std::uint64_t BitSet::count() const {
  std::uint64_t c = 0;
  for (auto w : words) c += static_cast<std::uint64_t>(std::popcount(w));
  return c;
}

// Counts the set bits of raw words. No length is given, so unused high bits must already be zero.
// Integer sums don't depend on how the range is split.
std::uint64_t node_count(std::span<const std::uint64_t> words) {
  return tbb::parallel_reduce(
      tbb::blocked_range<std::size_t>(0, words.size(), 16384), std::uint64_t{0},
      [&](const tbb::blocked_range<std::size_t>& r, std::uint64_t c) {
        for (std::size_t i = r.begin(); i != r.end(); ++i) c += static_cast<std::uint64_t>(std::popcount(words[i]));
        return c;
      },
      std::plus<>{});
}

void BitSet::trim() {
  // For len = 70 the mask is (1 << 6) - 1, which keeps 6 bits. A multiple of 64 is skipped because
  // the mask would come out as 0 and wipe a last word that is fully in use.
  if (len % 64 != 0 && !words.empty()) words.back() &= (std::uint64_t{1} << (len % 64)) - 1;
}

BitSet bitset_op(const BitSet& a, const BitSet& b, BitOp op) {
  if (a.len != b.len) internal_error("bit sets of different length");
  BitSet out(a.len);
  // Each word index is written by one task, so the loop needs no locking.
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, out.words.size(), 4096), [&](const auto& r) {
    for (std::size_t i = r.begin(); i != r.end(); ++i) {
      switch (op) {
        case BitOp::Union: out.words[i] = a.words[i] | b.words[i]; break;
        case BitOp::Intersection: out.words[i] = a.words[i] & b.words[i]; break;
        case BitOp::Difference: out.words[i] = a.words[i] & ~b.words[i]; break;
      }
    }
  });
  // Difference inverts b, which turns its unused high bits into ones; trimming keeps the tail zero
  // whatever the operands held there.
  out.trim();
  return out;
}

GraphView whole(DatasetHandle dataset) {
  GraphView v;
  v.dataset = std::move(dataset);
  return v;
}

// Replaces an earlier node scope instead of intersecting with it, and leaves the edge mask as it
// was.
GraphView with_node_scope(GraphView view, BitSet mask, std::string label) {
  if (mask.len != view.node_count()) internal_error("node mask of the wrong length");
  view.node_mask = std::move(mask);
  view.scope_label = std::move(label);
  return view;
}

// An empty optional removes the current mask, so the length is checked only when a mask is given.
GraphView with_edge_mask(GraphView view, std::optional<BitSet> mask) {
  if (mask && mask->len != view.edge_count()) internal_error("edge mask of the wrong length");
  view.edge_mask = std::move(mask);
  return view;
}

namespace {

// The row's neighbours and edges from one read of its bounds, so the two spans are as long.
ViewEdges row_edges(const GraphView& view, const store::csr::Csr& c, std::uint32_t v) {
  const store::csr::CsrRow row = c.row(v);
  return ViewEdges(view, row.nodes.raw(), row.edges.raw(), contains_node(view, v));
}

}  // namespace

ViewEdges out_edges(const GraphView& view, std::uint32_t v) { return row_edges(view, view.ds().out_index, v); }

ViewEdges in_edges(const GraphView& view, std::uint32_t v) { return row_edges(view, view.ds().in_index, v); }

IncidentEdges incident_edges(const GraphView& view, std::uint32_t v) {
  return IncidentEdges(out_edges(view, v), in_edges(view, v));
}

// Keeps what the iterator yields in its order, without sorting or removing repeats.
std::vector<std::uint32_t> incident_neighbours(const GraphView& view, std::uint32_t v) {
  std::vector<std::uint32_t> out;
  auto it = incident_edges(view, v);
  while (auto p = it.next()) out.push_back(p->first);
  return out;
}

NeighboursWithoutLoops neighbours_without_loops(const GraphView& view, std::uint32_t v, NeighbourDirection dir) {
  return NeighboursWithoutLoops(v, out_edges(view, v), in_edges(view, v), dir);
}

namespace {
// Counts edge rows, not distinct neighbours, so parallel edges add one each.
std::uint64_t count_in_view(const GraphView& view, std::uint32_t v, const store::csr::Csr& c) {
  if (view.unmasked()) return c.degree(v);
  // A node outside the scope has degree 0, whatever its stored row holds.
  if (!contains_node(view, v)) return 0;
  std::uint64_t n = 0;
  for (std::uint32_t e : c.row_edges(v)) n += contains_edge(view, e);
  return n;
}
}  // namespace

std::uint64_t out_degree(const GraphView& view, std::uint32_t v) { return count_in_view(view, v, view.ds().out_index); }
std::uint64_t in_degree(const GraphView& view, std::uint32_t v) { return count_in_view(view, v, view.ds().in_index); }

std::vector<std::uint8_t> node_flags(const GraphView& view, std::uint32_t first, std::uint32_t last) {
  // The subtraction is unsigned, so a reversed range would wrap to a huge size; it gives an empty
  // vector instead. Entry i describes node first + i: for 10 and 13 the entries are nodes 10, 11
  // and 12.
  std::vector<std::uint8_t> out(last > first ? last - first : 0);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = contains_node(view, first + static_cast<std::uint32_t>(i));
  return out;
}

std::vector<double> node_indicator(const GraphView& view, std::uint32_t first, std::uint32_t last) {
  std::vector<double> out(last > first ? last - first : 0);
  for (std::size_t i = 0; i < out.size(); ++i)
    out[i] = contains_node(view, first + static_cast<std::uint32_t>(i)) ? 1.0 : 0.0;
  return out;
}

std::vector<std::uint32_t> nodes_in_view(const GraphView& view, std::uint32_t first, std::uint32_t last) {
  std::vector<std::uint32_t> out;
  // Without a node mask the range is taken whole and its ids are not compared with the node count,
  // so the caller keeps last within it. Both branches return ascending ids.
  if (!view.node_mask) {
    for (std::uint32_t v = first; v < last; ++v) out.push_back(v);
    return out;
  }
  for (std::uint32_t v = first; v < last; ++v)
    if (view.node_mask->test(v)) out.push_back(v);
  return out;
}

// An empty optional means an unweighted walk and is a success; asking for weights that the dataset
// cannot supply is an error. Otherwise entry e is the weight of edge row e, masked edges included.
DatasetResult<std::optional<std::vector<double>>> walk_weights(const GraphView& view, bool weighted) {
  if (!weighted) return std::optional<std::vector<double>>{};
  const Dataset& d = view.ds();
  const auto& role = d.manifest.edge_semantics.weight;
  if (!role || !d.weight || !d.weight->present())
    return fail(DatasetError::validation("weighted=true needs a weight role; this dataset declares none"));
  if (!store::semantics::is_tie_strength(role->kind)) {
    return fail(DatasetError::validation("the weight role `" + role->field + "` is a " + json::debug_text(role->kind) +
                                         ", not a tie strength; it cannot weight a random walk"));
  }
  auto w = d.weight->values();
  std::vector<double> out(w.size());
  // Values are only widened to double here; NaN, infinite and negative ones pass through to
  // first_unusable_weight.
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, w.size(), 1 << 16), [&](const auto& r) {
    for (std::size_t i = r.begin(); i != r.end(); ++i) out[i] = static_cast<double>(w[i]);
  });
  return std::optional<std::vector<double>>(std::move(out));
}

std::optional<std::uint32_t> first_unusable_weight(const GraphView& view, std::span<const double> weights) {
  for (std::size_t e = 0; e < weights.size(); ++e) {
    double x = weights[e];
    // A bad weight counts only if its edge is in the view. The scan runs upwards, so the lowest
    // such edge row is reported.
    if ((std::isfinite(x) && x >= 0.0) || !contains_edge(view, static_cast<std::uint32_t>(e))) continue;
    return static_cast<std::uint32_t>(e);
  }
  return std::nullopt;
}

DatasetResult<std::optional<std::vector<double>>> finite_walk_weights(const GraphView& view, bool weighted,
                                                                      std::string_view who) {
  auto weights = walk_weights(view, weighted);
  // Errors and the unweighted case pass through unchanged.
  if (!weights || !*weights) return weights;
  // The check runs on the whole dataset, so a bad weight fails the call even when the view masks
  // its edge out.
  if (auto bad = first_unusable_weight(whole(view.dataset), **weights))
    return fail(
        DatasetError::validation(fmt::format("edge row {}: {} weights must be finite and non-negative", *bad, who)));
  return weights;
}

}  // namespace zorva::analysis::view
