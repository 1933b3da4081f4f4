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

// Rows [first, first + want) of the item order, first > 0. A strided sample of the items
// brackets the page between two splitters; one parallel pass counts the items before the
// lower splitter and keeps those between the two, and only those are selected and sorted.
// Should the bracket miss (values laid out against the stride), every item is selected.
std::vector<TableItem> later_page(std::optional<std::span<const std::uint32_t>> nodes, std::span<const double> values,
                                  bool descending, std::size_t first, std::size_t want) {
  const std::size_t n = values.size();
  const auto item_at = [&](std::size_t i) {
    return table_item(values[i], nodes ? (*nodes)[i] : static_cast<std::uint32_t>(i), descending);
  };
  auto select = [&](std::vector<TableItem>& items, std::size_t at, std::size_t count) {
    const auto b = items.begin() + static_cast<std::ptrdiff_t>(at);
    const auto e = b + static_cast<std::ptrdiff_t>(count);
    std::nth_element(items.begin(), b, items.end());
    std::nth_element(b, e, items.end());
    std::sort(b, e);
    return std::vector<TableItem>(b, e);
  };
  auto everything = [&] {
    auto items = table_items(nodes, values, descending);
    return select(items, first, want);
  };
  constexpr std::size_t kSample = 8192;
  if (want == 0 || n < 8 * kSample) return everything();
  std::vector<TableItem> sample(kSample);
  for (std::size_t j = 0; j < kSample; ++j) sample[j] = item_at(j * n / kSample);
  std::sort(sample.begin(), sample.end());
  // A sample rank strays about sqrt(kSample) / 2 from its expectation; 4 times that each side.
  constexpr std::size_t kMargin = 180;
  const std::size_t lo = first * kSample / n, hi = (first + want - 1) * kSample / n;
  const std::optional<TableItem> low = lo >= kMargin ? std::optional(sample[lo - kMargin]) : std::nullopt;
  const std::optional<TableItem> high =
      hi + kMargin < kSample ? std::optional(sample[hi + kMargin]) : std::nullopt;
  constexpr std::size_t kChunk = 65536;
  struct Part {
    std::size_t below = 0;
    std::vector<TableItem> kept;
  };
  std::vector<Part> parts((n + kChunk - 1) / kChunk);
  // Comparisons as one 96-bit number, without branches: about half the items fall below a
  // page in the middle, and a tie of values (common in a ranking's tail) leaves the node
  // comparison in no pattern a predictor could follow.
  __extension__ using Wide = unsigned __int128;
  const auto wide = [](const TableItem& t) { return (Wide{t.key} << 32) | t.node; };
  const Wide floor = low ? wide(*low) : Wide{0};
  const Wide span = (high ? wide(*high) : ~Wide{0}) - floor;
  tbb::parallel_for(std::size_t{0}, parts.size(), [&](std::size_t c) {
    std::size_t under = 0;
    std::vector<TableItem> kept;
    for (std::size_t i = c * kChunk, end = std::min(n, i + kChunk); i < end; ++i) {
      const TableItem item = item_at(i);
      const Wide w = wide(item);
      under += w < floor;
      if (w - floor <= span) kept.push_back(item);  // one comparison: below the floor wraps
    }
    parts[c] = {under, std::move(kept)};
  });
  std::size_t below = 0, kept = 0;
  for (const auto& part : parts) below += part.below, kept += part.kept.size();
  if (below > first || below + kept < first + want) return everything();
  std::vector<TableItem> items;
  items.reserve(kept);
  for (const auto& part : parts) items.insert(items.end(), part.kept.begin(), part.kept.end());
  return select(items, first - below, want);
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
    page = later_page(nodes, values, descending, first, want);
  }
  std::vector<std::uint32_t> out;
  out.reserve(page.size());
  for (const auto& item : page) out.push_back(item.node);
  return out;
}

std::vector<RankedValue> rank_top_k(std::vector<RankedValue> items, std::size_t k, bool ascending) {
  const std::size_t kept = std::min(k, items.size());
  if (kept > 0 && kept < items.size()) agent::query::select_top_k(items, kept - 1, ascending);
  items.resize(kept);
  std::sort(items.begin(), items.end(), RankOrder{ascending});
  return items;
}

}  // namespace zorva::control::query
