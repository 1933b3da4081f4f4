/*
 * Answers reads over the open dataset's graph: node degrees, the ends of given edges and the edges
 * at one node. The offsets of the out and in indexes are measured before their rows are used;
 * without a usable out row a node has no out edges, and without an in index the destination column
 * is scanned instead. The range functions write node v to slot v - begin, so `out` needs at least
 * end - begin places and separate ranges can be filled independently.
 */
#include "zorva/workbench/kernels/graph_reads.h"

#include <algorithm>

#include "zorva/analysis/query/links.h"
#include "zorva/store/csr.h"
#include "zorva/store/dataset.h"

namespace zorva::workbench::kernels {

void inverse_out_degrees(const store::dataset::Dataset& ds, std::uint64_t begin, std::uint64_t end, std::span<float> out) {
  const auto off = ds.out_index.offsets.values();
  const auto in_off = ds.in_index.offsets.values();
  // An undirected edge has no source: a node's ink is shared by all of its edges.
  const bool both = !ds.directed() && in_off.size() == off.size();
  for (std::uint64_t v = begin; v < end; ++v) {
    const auto u = static_cast<std::uint32_t>(v);
    // Row v is bounded by offsets v and v + 1, so both must exist before its degree is asked for.
    const std::uint64_t d = off.size() > v + 1 ? ds.out_index.degree(u) + (both ? ds.in_index.degree(u) : 0) : 0;
    // A node of degree 4 gets 0.25. One without edges counts as degree 1, which avoids a division
    // by zero and gives 1.
    out[v - begin] = 1.0f / static_cast<float>(std::max<std::uint64_t>(d, 1));
  }
}

void total_degrees(const store::dataset::Dataset& ds, std::uint64_t begin, std::uint64_t end, std::span<float> out) {
  const auto out_off = ds.out_index.offsets.values();
  const auto in_off = ds.in_index.offsets.values();
  const bool has_in = in_off.size() == ds.node_count() + 1;
  std::vector<std::uint64_t> in_counts;
  if (!has_in) {
    in_counts.assign(end - begin, 0);
    // The whole destination column is walked for each call, however short its range. For the range
    // 10 to 20 a target of 12 is counted in slot 2.
    for (const std::uint32_t t : ds.dst.values())
      if (t >= begin && t < end) ++in_counts[t - begin];
  }
  for (std::uint64_t v = begin; v < end; ++v) {
    const auto u = static_cast<std::uint32_t>(v);
    const std::uint64_t o = out_off.size() > v + 1 ? ds.out_index.degree(u) : 0;
    const std::uint64_t i = has_in ? ds.in_index.degree(u) : in_counts[v - begin];
    // An edge from a node to itself counts on both sides. Sums above 2^24 may be rounded by the
    // float.
    out[v - begin] = static_cast<float>(o + i);
  }
}

std::vector<float> total_degrees(const store::dataset::Dataset& ds) {
  std::vector<float> out(ds.node_count());
  total_degrees(ds, 0, ds.node_count(), out);
  return out;
}

std::vector<std::pair<std::uint32_t, std::uint32_t>> edge_endpoints(const store::dataset::Dataset& ds,
                                                                    std::span<const std::uint32_t> edges) {
  const std::uint64_t m = ds.edge_count();
  std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
  // A dataset without edges gives an empty list whatever was asked, so index_below is only called
  // with m above 0.
  if (m == 0) return out;
  out.reserve(edges.size());
  for (const std::uint32_t e : edges) out.push_back(store::dataset::edge_ends(ds, store::csr::index_below(e, m)));
  return out;
}

// For a directed dataset the out edges come first, then the in edges, each side under its own cap;
// an edge from the node to itself can therefore appear twice.
std::vector<std::uint32_t> node_edges(const store::dataset::Dataset& ds, std::uint32_t node, std::uint64_t out_limit,
                                      std::uint64_t in_limit) {
  std::vector<std::uint32_t> out;
  const auto out_off = ds.out_index.offsets.values();
  if (!ds.directed() && ds.in_index.offsets.values().size() == out_off.size() && out_off.size() > node + 1u) {
    // An undirected edge has no side: the node's edges each once, lowest first, so which ones
    // a cap keeps does not depend on the end its file wrote first.
    const std::uint64_t limit = out_limit > UINT64_MAX - in_limit ? UINT64_MAX : out_limit + in_limit;
    auto page = analysis::query::neighbours_page(ds, node, analysis::query::NeighbourDirection::Both, 0, limit);
    if (page)
      for (const analysis::query::NeighbourEntry& e : page->entries) out.push_back(e.edge);
    // A page that fails gives an empty list, not an error.
    return out;
  }
  if (out_off.size() > node + 1u) {
    const auto row = ds.out_index.row_edge_ids(node);
    for (std::uint64_t k = 0; k < row.size() && k < out_limit; ++k) out.push_back(row[k]);
  }
  const auto in_off = ds.in_index.offsets.values();
  std::uint64_t taken = 0;
  if (in_off.size() > node + 1u) {
    for (const std::uint32_t e : ds.in_index.row_edge_ids(node)) {
      if (taken++ >= in_limit) break;
      out.push_back(e);
    }
  } else {
    const auto dst = ds.dst.values();
    // Without an in index the edges are scanned in ascending order, and the scan ends as soon as
    // the cap is met.
    for (std::uint32_t e = 0; e < dst.size() && taken < in_limit; ++e)
      if (dst[e] == node) {
        out.push_back(e);
        ++taken;
      }
  }
  return out;
}

}  // namespace zorva::workbench::kernels
