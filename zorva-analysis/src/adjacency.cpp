#include "zorva/analysis/adjacency.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <cmath>
#include <limits>

#include "zorva/store/dataset.h"
#include "zorva/store/semantics.h"

namespace zorva::analysis::view {

namespace {

constexpr std::size_t kNodeGrain = 1024;
constexpr std::size_t kInsertionMax = 20;

void sort_entries(std::uint64_t* first, std::uint64_t* last) {
  if (static_cast<std::size_t>(last - first) > kInsertionMax) {
    std::sort(first, last);
    return;
  }
  for (std::uint64_t* i = first + 1; i < last; ++i) {
    std::uint64_t x = *i;
    std::uint64_t* j = i;
    for (; j > first && *(j - 1) > x; --j) *j = *(j - 1);
    *j = x;
  }
}

template <class Fn>
void for_nodes(std::uint64_t n, Fn fn) {
  tbb::parallel_for(tbb::blocked_range<std::uint64_t>(0, n, kNodeGrain), [&](const auto& r) {
    for (std::uint64_t v = r.begin(); v != r.end(); ++v) fn(static_cast<std::uint32_t>(v));
  });
}

SymmetricAdjacency rebuild(const GraphView& view) {
  const Dataset& d = view.ds();
  const std::uint64_t n = d.node_count(), m = d.edge_count();
  const store::csr::Csr& out = d.out_index;
  const store::csr::Csr& in = d.in_index;

  const float* w = d.weight && d.weight->present() ? d.weight->values().data() : nullptr;
  const auto& role = d.manifest.edge_semantics.weight;
  const bool min_rule = w && role && !store::semantics::is_tie_strength(role->kind);

  // Each node gathers its own ends from its out- and in-rows of the stored CSR, so every
  // pass reads and writes one node's slices only: no atomics and no scattered writes. A
  // kept end joins v to another node through an edge of the view; loops are left out.
  auto for_kept = [&](std::uint32_t v, auto&& take) {
    if (!contains_node(view, v)) return;
    for (const store::csr::Csr* c : {&out, &in}) {
      const store::csr::CsrRow row = c->row(v);
      const auto nbrs = row.nodes.raw(), eids = row.edges.raw();
      for (std::size_t i = 0; i < nbrs.size(); ++i) {
        const std::uint32_t other = store::csr::index_below(nbrs[i], n), e = store::csr::index_below(eids[i], m);
        if (other == v) continue;
        if (view.edge_mask && !view.edge_mask->test(e)) continue;
        if (view.node_mask && !view.node_mask->test(other)) continue;
        take(other, e);
      }
    }
  };

  std::vector<std::uint64_t> first(n + 1, 0);
  for_nodes(n, [&](std::uint32_t v) {
    std::uint64_t c = 0;
    for_kept(v, [&](std::uint32_t, std::uint32_t) { ++c; });
    first[v + 1] = c;
  });
  for (std::uint64_t v = 0; v < n; ++v) first[v + 1] += first[v];

  // (neighbour << 32 | edge) per end, sorted per node: by neighbour, then edge index.
  std::unique_ptr<std::uint64_t[]> entries(new std::uint64_t[first[n]]);
  std::vector<std::uint64_t> distinct(n, 0);
  for_nodes(n, [&](std::uint32_t v) {
    std::uint64_t* b = entries.get() + first[v];
    std::uint64_t* e = b;
    // A file cut between the two passes may give a row more kept ends than were counted.
    std::uint64_t* const room = entries.get() + first[v + 1];
    for_kept(v, [&](std::uint32_t other, std::uint32_t edge) {
      if (e < room) *e++ = (std::uint64_t{other} << 32) | edge;
    });
    sort_entries(b, e);
    std::uint64_t c = 0;
    for (std::uint64_t* p = b; p < e; ++p)
      if (p == b || (*p >> 32) != (*(p - 1) >> 32)) ++c;
    distinct[v] = c;
  });

  SymmetricAdjacency::Owned o;
  o.offsets.assign(n + 1, 0);
  for (std::uint64_t v = 0; v < n; ++v) o.offsets[v + 1] = o.offsets[v] + distinct[v];
  std::vector<std::uint64_t>().swap(distinct);
  const std::uint64_t arcs = o.offsets[n];
  o.neighbours.resize(arcs);
  o.multiplicities.resize(arcs);
  o.has_weights = w != nullptr;
  if (w) o.weights.resize(arcs);

  for_nodes(n, [&](std::uint32_t v) {
    std::uint64_t at = o.offsets[v];
    std::uint64_t p = first[v];
    const std::uint64_t end = first[v + 1];
    while (p < end) {
      const std::uint32_t nb = static_cast<std::uint32_t>(entries[p] >> 32);
      float agg = std::numeric_limits<float>::quiet_NaN();
      std::uint32_t run = 0;
      for (; p < end && static_cast<std::uint32_t>(entries[p] >> 32) == nb; ++p, ++run) {
        if (!w) continue;
        float x = w[static_cast<std::uint32_t>(entries[p])];
        if (std::isnan(x)) continue;
        if (std::isnan(agg))
          agg = x;
        else
          agg = min_rule ? std::min(agg, x) : agg + x;
      }
      o.neighbours[at] = nb;
      o.multiplicities[at] = run;
      if (w) o.weights[at] = agg;
      ++at;
    }
  });
  return SymmetricAdjacency::own(std::move(o));
}

}  // namespace

SymmetricAdjacency SymmetricAdjacency::borrow(DatasetHandle dataset) {
  SymmetricAdjacency a;
  const auto& p = dataset->sym_projection;
  // The neighbours index what the analyses keep per node, and a file rewritten under the map
  // may hold any value: they are copied, each kept below the node count.
  const std::span<const std::uint32_t> stored = p.neighbours.values();
  const std::uint64_t n = dataset->node_count();
  auto kept = std::make_shared<std::vector<std::uint32_t>>(stored.size());
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, stored.size(), 65536), [&](const auto& r) {
    for (std::size_t i = r.begin(); i != r.end(); ++i) (*kept)[i] = store::csr::index_below(stored[i], n);
  });
  a.neighbours = *kept;
  a.kept_neighbours_ = std::move(kept);
  a.multiplicities = p.multiplicity.values();
  if (p.weights.present()) a.weights = p.weights.values();
  // The offsets too, ascending and within every row array, so that a kernel may walk
  // [offsets[v], offsets[v+1]) as it walks an owned graph's.
  std::uint64_t len = std::min(a.neighbours.size(), a.multiplicities.size());
  if (a.weights) len = std::min<std::uint64_t>(len, a.weights->size());
  const std::span<const std::uint64_t> stored_offsets = p.offsets.values();
  auto offsets = std::make_shared<std::vector<std::uint64_t>>(stored_offsets.size());
  copy_ascending(stored_offsets, len, *offsets);
  a.offsets = *offsets;
  a.kept_offsets_ = std::move(offsets);
  a.dataset_ = std::move(dataset);
  return a;
}

SymmetricAdjacency SymmetricAdjacency::own(Owned owned) {
  SymmetricAdjacency a;
  a.owned_ = std::make_shared<const Owned>(std::move(owned));
  a.offsets = a.owned_->offsets;
  a.neighbours = a.owned_->neighbours;
  a.multiplicities = a.owned_->multiplicities;
  if (a.owned_->has_weights) a.weights = std::span<const float>(a.owned_->weights);
  return a;
}

SymmetricAdjacency symmetric_adjacency(const GraphView& view) {
  if (view.unmasked()) return SymmetricAdjacency::borrow(view.dataset);
  return rebuild(view);
}

std::uint64_t symmetric_adjacency_bytes(const GraphView& view) {
  const std::uint64_t n = view.ds().node_count();
  if (view.unmasked()) return 8 * (n + 1) + 4 * view.ds().sym_projection.neighbours.values().size();
  // Each edge is kept at both ends; the lists are neighbours, multiplicities and weights.
  const std::uint64_t ends = 2 * view.ds().edge_count();
  return 8 * (n + 1) + 8 * ends + 8 * n + 8 * (n + 1) + 12 * ends;
}

void copy_ascending(std::span<const std::uint64_t> from, std::uint64_t len, std::span<std::uint64_t> to) {
  std::atomic<bool> descends{false};
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, from.size(), 65536), [&](const auto& r) {
    bool d = false;
    for (std::size_t i = r.begin(); i != r.end(); ++i) {
      to[i] = std::min(from[i], len);
      d = d || (i > r.begin() && to[i] < to[i - 1]);
    }
    if (d || (r.begin() > 0 && std::min(from[r.begin() - 1], len) > to[r.begin()])) descends.store(true);
  });
  if (!descends.load()) return;
  for (std::size_t i = 1; i < to.size(); ++i) to[i] = std::max(to[i], to[i - 1]);
}

std::uint64_t symmetric_entries(const GraphView& view) { return view.ds().sym_projection.neighbours.count(); }

std::vector<std::uint32_t> symmetric_degrees(const SymmetricAdjacency& adj, std::uint32_t first, std::uint32_t last) {
  std::vector<std::uint32_t> out(last > first ? last - first : 0);
  for (std::size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<std::uint32_t>(adj.degree(first + static_cast<std::uint32_t>(i)));
  return out;
}

std::vector<std::pair<std::uint32_t, std::uint32_t>> undirected_pairs(const SymmetricAdjacency& adj) {
  const std::uint64_t n = adj.node_count();
  // Each node's share of the output, then the shares filled in place: node order kept.
  std::vector<std::uint64_t> at(n + 1, 0);
  for_nodes(n, [&](std::uint32_t u) {
    auto row = adj.row(u);
    at[u + 1] = static_cast<std::uint64_t>(row.end() - std::upper_bound(row.begin(), row.end(), u));
  });
  for (std::uint64_t u = 0; u < n; ++u) at[u + 1] += at[u];
  std::vector<std::pair<std::uint32_t, std::uint32_t>> out(at[n]);
  for_nodes(n, [&](std::uint32_t u) {
    auto row = adj.row(u);
    std::uint64_t k = at[u];
    for (auto it = std::upper_bound(row.begin(), row.end(), u); it != row.end(); ++it) out[k++] = {u, *it};
  });
  return out;
}

}  // namespace zorva::analysis::view
