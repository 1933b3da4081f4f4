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
  const std::size_t want = std::min(count, n - first);
  const auto item_at = [&](std::size_t i) {
    return table_item(values[i], nodes ? (*nodes)[i] : static_cast<std::uint32_t>(i), descending);
  };
  std::vector<TableItem> page;
  if (first == 0) {
    // The first page: the best of each chunk side by side, then the best of those;
    // nothing materialised.
    constexpr std::size_t kChunk = 65536;
    std::vector<std::vector<TableItem>> parts((n + kChunk - 1) / kChunk);
    tbb::parallel_for(std::size_t{0}, parts.size(), [&](std::size_t c) {
      BestOf<TableItem, std::less<>> best(want, std::less<>());
      for (std::size_t i = c * kChunk, end = std::min(n, i + kChunk); i < end; ++i) best.offer(item_at(i));
      parts[c] = std::move(best).take();
    });
    BestOf<TableItem, std::less<>> best(want, std::less<>());
    for (const auto& part : parts)
      for (const auto& item : part) best.offer(item);
    page = std::move(best).take();
  } else {
    // A later page: everything before `first` is put before the rest, then the page's rows
    // before what follows them, and only the page is sorted.
    auto items = table_items(nodes, values, descending);
    const auto at = items.begin() + static_cast<std::ptrdiff_t>(first);
    const auto end = at + static_cast<std::ptrdiff_t>(want);
    std::nth_element(items.begin(), at, items.end());
    std::nth_element(at, end, items.end());
    std::sort(at, end);
    page.assign(at, end);
  }
  std::vector<std::uint32_t> out;
  out.reserve(page.size());
  for (const auto& item : page) out.push_back(item.node);
  return out;
}

std::vector<RankedValue> rank_top_k(std::span<const RankedValue> items, std::size_t k, bool ascending) {
  BestOf<RankedValue, RankOrder> best(std::min(k, items.size()), RankOrder{ascending});
  for (const auto& item : items) best.offer(item);
  return std::move(best).take();
}

}  // namespace zorva::control::query
