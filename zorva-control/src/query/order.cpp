#include "query/order.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include <tbb/parallel_sort.h>

namespace zorva::control::query {

std::vector<NeighborRow> order_neighbors(std::span<const NeighborRow> rows, std::span<const double> values) {
  std::vector<std::size_t> perm(rows.size());
  std::iota(perm.begin(), perm.end(), std::size_t{0});
  std::stable_sort(perm.begin(), perm.end(), [&](std::size_t i, std::size_t j) {
    const bool ni = std::isnan(values[i]);
    const bool nj = std::isnan(values[j]);
    if (ni != nj) return nj;
    if (!ni) {
      const auto ki = total_order_key(values[i]);
      const auto kj = total_order_key(values[j]);
      if (ki != kj) return ki > kj;
    }
    return rows[i].edge_row < rows[j].edge_row;
  });
  std::vector<NeighborRow> out;
  out.reserve(rows.size());
  for (std::size_t p : perm) out.push_back(rows[p]);
  return out;
}

std::vector<std::uint32_t> order_table(std::span<const std::uint32_t> nodes, std::span<const double> values,
                                       bool descending) {
  // One unsigned key per row whose ascending order is the wanted one, missing values
  // after all others; with the node index as the tie-break the order is total, so any
  // sort gives the one answer and the parallel one may be used.
  struct Item {
    std::uint64_t key;
    std::uint32_t node;
  };
  std::vector<Item> items(nodes.size());
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    std::uint64_t key = UINT64_MAX;
    if (!std::isnan(values[i])) {
      // Flip the sign bit: the signed key order becomes the unsigned one, below the
      // missing key (no present value maps to all ones, which would be a NaN).
      key = static_cast<std::uint64_t>(total_order_key(values[i])) ^ (std::uint64_t{1} << 63);
      if (descending) key = ~key - 1;
    }
    items[i] = {key, nodes[i]};
  }
  tbb::parallel_sort(items.begin(), items.end(),
                     [](const Item& a, const Item& b) { return a.key != b.key ? a.key < b.key : a.node < b.node; });
  std::vector<std::uint32_t> out(nodes.size());
  for (std::size_t i = 0; i < items.size(); ++i) out[i] = items[i].node;
  return out;
}

std::vector<RankedValue> rank_top_k(std::vector<RankedValue> items, std::size_t k, bool ascending) {
  auto before = [ascending](const RankedValue& a, const RankedValue& b) {
    const auto ka = total_order_key(a.value);
    const auto kb = total_order_key(b.value);
    if (ka != kb) return ascending ? ka < kb : ka > kb;
    return a.node < b.node;
  };
  const std::size_t m = std::min(k, items.size());
  if (m > 0 && k < items.size()) {
    std::nth_element(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(m - 1), items.end(), before);
    items.resize(m);
  }
  std::sort(items.begin(), items.end(), before);
  items.resize(m);
  return items;
}

}  // namespace zorva::control::query
