#include "query/order.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <numeric>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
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

namespace {

// One unsigned key per row whose ascending order is the wanted one, missing values after
// all others; with the node index as the tie-break the order is total, so any sort or
// selection gives the one answer.
struct TableItem {
  std::uint64_t key;
  std::uint32_t node;
  friend bool operator<(const TableItem& a, const TableItem& b) {
    return a.key != b.key ? a.key < b.key : a.node < b.node;
  }
};

TableItem table_item(double value, std::uint32_t node, bool descending) {
  std::uint64_t key = UINT64_MAX;
  if (!std::isnan(value)) {
    // Flip the sign bit: the signed key order becomes the unsigned one, below the missing
    // key (no present value maps to all ones, which would be a NaN).
    key = static_cast<std::uint64_t>(total_order_key(value)) ^ (std::uint64_t{1} << 63);
    if (descending) key = ~key - 1;
  }
  return {key, node};
}

std::vector<TableItem> table_items(std::optional<std::span<const std::uint32_t>> nodes,
                                   std::span<const double> values, bool descending) {
  std::vector<TableItem> items(values.size());
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, values.size(), 65536), [&](const auto& r) {
    for (std::size_t i = r.begin(); i != r.end(); ++i)
      items[i] = table_item(values[i], nodes ? (*nodes)[i] : static_cast<std::uint32_t>(i), descending);
  });
  return items;
}

}  // namespace

std::vector<std::uint32_t> order_table(std::span<const std::uint32_t> nodes, std::span<const double> values,
                                       bool descending) {
  auto items = table_items(nodes, values, descending);
  tbb::parallel_sort(items.begin(), items.end());
  std::vector<std::uint32_t> out(nodes.size());
  for (std::size_t i = 0; i < items.size(); ++i) out[i] = items[i].node;
  return out;
}

std::vector<std::uint32_t> table_page(std::optional<std::span<const std::uint32_t>> nodes,
                                      std::span<const double> values, bool descending, std::uint64_t start,
                                      std::size_t count) {
  const std::size_t n = values.size();
  const std::size_t first = static_cast<std::size_t>(std::min<std::uint64_t>(start, n));
  BestOf<TableItem, std::less<>> best(std::min(count, n - first), std::less<>());
  if (first == 0) {
    // The first page: one pass over the values, nothing materialised.
    for (std::size_t i = 0; i < n; ++i)
      best.offer(table_item(values[i], nodes ? (*nodes)[i] : static_cast<std::uint32_t>(i), descending));
  } else {
    // A later page: everything before `first` is put before the rest, whose smallest
    // rows are the page.
    auto items = table_items(nodes, values, descending);
    std::nth_element(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(first), items.end());
    for (std::size_t i = first; i < n; ++i) best.offer(items[i]);
  }
  std::vector<std::uint32_t> out;
  for (const auto& item : std::move(best).take()) out.push_back(item.node);
  return out;
}

std::vector<RankedValue> rank_top_k(std::span<const RankedValue> items, std::size_t k, bool ascending) {
  BestOf<RankedValue, RankOrder> best(std::min(k, items.size()), RankOrder{ascending});
  for (const auto& item : items) best.offer(item);
  return std::move(best).take();
}

}  // namespace zorva::control::query
