#pragma once
// The row orders of agent queries. Values are compared in the IEEE 754 total order (-0.0
// before +0.0), a missing value (NaN) comes last or is not ranked, and ties fall back to
// the edge row or node index, so every order is total and pages never overlap or skip.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace zorva::control::query {

// The signed key whose order is the total order of the non-NaN doubles.
inline std::int64_t total_order_key(double v) {
  std::int64_t b;
  static_assert(sizeof(b) == sizeof(v));
  __builtin_memcpy(&b, &v, sizeof(b));
  return b ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(b >> 63) >> 1);
}

struct NeighborRow {
  std::uint32_t node = 0;
  std::uint32_t edge_row = 0;
  bool out = true;  // "out" or "in"
  friend bool operator==(const NeighborRow&, const NeighborRow&) = default;
};

struct RankedValue {
  double value = 0.0;  // never NaN
  std::uint32_t node = 0;
};

// Descending by value, missing last, ties by ascending edge row, then gathering order.
std::vector<NeighborRow> order_neighbors(std::span<const NeighborRow> rows, std::span<const double> values);
// Ascending (or descending) by value, missing last in both directions, ties by ascending
// node index in both directions.
std::vector<std::uint32_t> order_table(std::span<const std::uint32_t> nodes, std::span<const double> values,
                                       bool descending);
// The first min(k, n) items of the rank order: highest first (lowest with `ascending`),
// ties by ascending node index. Selects before it sorts.
std::vector<RankedValue> rank_top_k(std::vector<RankedValue> items, std::size_t k, bool ascending);

}  // namespace zorva::control::query
