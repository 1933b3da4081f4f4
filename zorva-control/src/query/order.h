#pragma once
// The row orders of agent queries. Values are compared in the IEEE 754 total order (-0.0
// before +0.0), a missing value (NaN) comes last or is not ranked, and ties fall back to
// the edge row or the node field (the queries give places in ID order, so ties go by node
// ID), so every order is total and pages never overlap or skip.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "zorva/control-api/agent/ranking.h"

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

// A value (never NaN) and its node.
using RankedValue = agent::query::Candidate;

// The `count` smallest items offered, under a total order `less`: a bounded max-heap, so
// picking a page or the top k of a million values moves a few hundred items, not all.
template <class Item, class Less>
class BestOf {
 public:
  BestOf(std::size_t count, Less less) : count_(count), less_(less) { heap_.reserve(count); }
  void offer(const Item& item) {
    if (heap_.size() < count_) {
      heap_.push_back(item);
      std::push_heap(heap_.begin(), heap_.end(), less_);
    } else if (count_ > 0 && less_(item, heap_.front())) {
      std::pop_heap(heap_.begin(), heap_.end(), less_);
      heap_.back() = item;
      std::push_heap(heap_.begin(), heap_.end(), less_);
    }
  }
  // The kept items, smallest first.
  std::vector<Item> take() && {
    std::sort_heap(heap_.begin(), heap_.end(), less_);
    return std::move(heap_);
  }

 private:
  std::size_t count_;
  Less less_;
  std::vector<Item> heap_;
};

// Descending by value, missing last, ties by ascending edge row, then gathering order.
std::vector<NeighborRow> order_neighbors(std::span<const NeighborRow> rows, std::span<const double> values);
// Ascending (or descending) by value, missing last in both directions, ties by ascending
// node index in both directions.
std::vector<std::uint32_t> order_table(std::span<const std::uint32_t> nodes, std::span<const double> values,
                                       bool descending);
// Rows [start, start + count) of order_table's order, found by selection instead of a
// full sort: the same rows, in the same order. Row i is node nodes[i], or i without
// `nodes`.
std::vector<std::uint32_t> table_page(std::optional<std::span<const std::uint32_t>> nodes,
                                      std::span<const double> values, bool descending, std::uint64_t start,
                                      std::size_t count);
// Whether a comes before b in the top-k rank order: highest value first (lowest with
// `ascending`), ties by the ascending `node` field (the queries give places in ID order).
struct RankOrder {
  bool ascending = false;
  bool operator()(const RankedValue& a, const RankedValue& b) const { return agent::query::ranks_before(a, b, ascending); }
};
// The first min(k, n) items of the rank order: the k best selected in linear time, then
// only those sorted. Takes the candidates over.
std::vector<RankedValue> rank_top_k(std::vector<RankedValue> items, std::size_t k, bool ascending);

}  // namespace zorva::control::query
