/*
 * Measures trustworthiness (are neighbours in the drawing also close in the graph) and continuity
 * (are graph neighbours close in the drawing) over sampled nodes. For each node a breadth-first
 * list and a list of nearest drawn nodes are built, both cut at pool entries, and misplaced
 * neighbours are charged by how far their rank lies beyond the first k. The charges are added up
 * and scaled so that 1.0 means no misplaced neighbour.
 */
#include "zorva/layout/quality/trust.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>

#include "quality/node_set.h"

#include "zorva/store/dataset.h"
#include "zorva/store/csr.h"

namespace zorva::layout::quality {

namespace {

using Entry = std::pair<std::uint32_t, std::uint32_t>;

bool holds(std::span<const std::uint32_t> sorted, std::uint32_t v) {
  return std::binary_search(sorted.begin(), sorted.end(), v);
}

// Whether two ascending neighbour lists share an entry: the shorter one searched in the
// longer one.
bool share_one(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b) {
  if (a.size() > b.size()) std::swap(a, b);
  for (std::uint32_t v : a)
    if (holds(b, v)) return true;
  return false;
}

}  // namespace

// Lists nodes in breadth-first order with their depth, without i itself. It may stop in the middle
// of a level once pool entries are held, so a missing node can still be at the last depth listed.
std::vector<Entry> graph_list(const store::dataset::Dataset& ds, std::uint32_t i, std::uint64_t pool) {
  std::vector<Entry> g;
  if (pool == 0) return g;
  const auto& sym = ds.sym_projection;
  NodeSet visited;
  visited.insert(i);
  std::vector<std::uint32_t> frontier{i}, next;
  for (std::uint32_t t = 1;; ++t) {
    next.clear();
    for (std::uint32_t u : frontier) {
      for (const std::uint32_t stored : sym.row_neighbours(u)) {
        const std::uint32_t v = store::csr::index_below(stored, ds.node_count());
        if (!visited.insert(v)) continue;
        next.push_back(v);
        g.emplace_back(v, t);
        if (g.size() >= pool) return g;
      }
    }
    if (next.empty()) return g;
    std::swap(frontier, next);
  }
}

// Reorders the list by node for binary search. Depths start at 1, so the probe {j, 0} lands right
// before j's entry.
std::vector<Entry> depth_map(std::span<const Entry> list) {
  std::vector<Entry> m(list.begin(), list.end());
  std::sort(m.begin(), m.end());
  return m;
}

std::pair<double, double> trust_terms(const store::dataset::Dataset& ds, const PointGrid& grid, std::uint32_t i,
                                      std::uint64_t k, std::uint64_t pool) {
  const std::uint64_t n = ds.node_count();
  const std::vector<Entry> g = graph_list(ds, i, pool);
  const std::vector<std::uint32_t> y = grid.nearest_sorted(i, std::min(n - 1, pool));
  // Both lists are judged over the same length, which shrinks below k when the component or the
  // drawing offers fewer nodes.
  const std::uint64_t len = std::min<std::uint64_t>({k, g.size(), y.size()});
  if (len == 0) return {0.0, 0.0};
  const std::uint32_t dk = g[len - 1].second;
  const std::vector<Entry> depth_of = depth_map(g);
  // BFS depths do not decrease along the list: first_rank[d] is where depth d starts.
  std::vector<std::uint64_t> first_rank(g.back().second + 1, 0);
  // Walking backwards lets the lowest rank win. Depths 1, 1, 2 give first_rank[1] = 1 and
  // first_rank[2] = 3; ranks count from 1, so 0 marks a depth that is not listed.
  for (std::size_t q = g.size(); q-- > 0;) first_rank[g[q].second] = q + 1;
  const auto& sym = ds.sym_projection;
  const auto own = sym.row_neighbours(i);
  // The charge for a node that is not in the other list: it is treated as if it stood right after
  // the pool, at rank pool + 1.
  const double outside = static_cast<double>(pool + 1 - len);

  double t = 0.0;
  for (std::uint64_t a = 0; a < len; ++a) {
    const std::uint32_t j = y[a];
    std::uint32_t delta = 0;  // 0: undetermined
    const auto it = std::lower_bound(depth_of.begin(), depth_of.end(), Entry{j, 0});
    // The list may have been cut off before reaching j, so depths 1 and 2 are still settled from
    // the neighbour rows directly. Both lookups rely on ascending rows.
    if (it != depth_of.end() && it->first == j) delta = it->second;
    else if (holds(own, j)) delta = 1;
    else if (share_one(own, sym.row_neighbours(j))) delta = 2;
    if (delta == 0) {
      t += outside;
    } else if (delta > dk) {
      // Only nodes deeper than the last counted graph neighbour are charged, so ties at that depth
      // cost nothing. With len = 2 and depths 1, 1, 2, a drawn neighbour at depth 2 costs 3 - 2 =
      // 1.
      if (delta < first_rank.size() && first_rank[delta] != 0) {
        t += static_cast<double>(first_rank[delta] > len ? first_rank[delta] - len : 0);
      } else {
        t += outside;
      }
    }
  }

  // Where each drawn node stands in Y, for the continuity ranks.
  std::vector<Entry> y_pos(y.size());
  for (std::size_t q = 0; q < y.size(); ++q) y_pos[q] = {y[q], static_cast<std::uint32_t>(q)};
  std::sort(y_pos.begin(), y_pos.end());
  double c = 0.0;
  for (std::uint64_t a = 0; a < len; ++a) {
    const std::uint32_t j = g[a].first;
    const auto it = std::lower_bound(y_pos.begin(), y_pos.end(), Entry{j, 0});
    if (it == y_pos.end() || it->first != j) {
      c += outside;
    } else if (it->second >= len) {
      // Positions count from 0 and ranks from 1: position 12 with len 10 is rank 13 and costs 3.
      c += static_cast<double>(it->second + 1 - len);
    }
  }
  return {t, c};
}

DatasetResult<TrustMetrics> trust_metrics(const store::dataset::Dataset& ds, std::span<const Position> positions,
                                          std::uint64_t k, std::uint64_t sample, std::uint64_t pool,
                                          std::uint64_t seed, const budget::SharedBudget& budget) {
  const std::uint64_t n = ds.node_count();
  if (auto ok = check_positions(n, positions); !ok) return fail(std::move(ok.error()));
  const std::uint64_t per_node = std::min(pool, n) * 64;  // lists, maps and the search's set
  const std::uint64_t bytes = sample_bytes(sample, n) + std::min(sample, n) * 16 +
                              PointGrid::bytes_for(positions.size()) + worker_count() * per_node;
  auto held = budget::MemoryBudget::admit(budget, bytes, "trustworthiness");
  if (!held) return fail(std::move(held.error()));

  const PointGrid grid = PointGrid::build(positions);
  const auto& sym = ds.sym_projection;
  // Nodes without an edge have no graph neighbours to compare, so they are not drawn.
  const std::vector<std::uint32_t> nodes =
      sample_nodes(sample, n, [&](std::uint32_t v) { return sym.degree(v) >= 1; }, seed);
  std::vector<std::pair<double, double>> terms(nodes.size());
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, nodes.size(), 4), [&](const tbb::blocked_range<std::size_t>& r) {
    for (std::size_t a = r.begin(); a != r.end(); ++a) terms[a] = trust_terms(ds, grid, nodes[a], k, pool);
  });
  double t = 0.0, c = 0.0;
  for (const auto& [ti, ci] : terms) {
    t += ti;
    c += ci;
  }
  const auto l = static_cast<double>(nodes.size());
  // The usual trustworthiness scaling, with pool in the place of the node count because ranks end
  // there. 100 nodes, k = 10 and pool = 200 give 100 * 10 * 369 = 369,000. The floor of 1 below
  // keeps the divisor positive for small pools or an empty sample.
  const double norm = l * static_cast<double>(k) *
                      (2.0 * static_cast<double>(pool) - 3.0 * static_cast<double>(k) - 1.0);
  const double q = 2.0 / std::max(norm, 1.0);
  return TrustMetrics{k, nodes.size(), 1.0 - q * t, 1.0 - q * c};
}

}  // namespace zorva::layout::quality
