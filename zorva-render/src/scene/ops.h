#pragma once
// Small column operations of scene and packet building: which edges are drawn, what fits
// a budget, which nodes lie in a rectangle, group means and the legend's grouping note.
// Pure functions of their inputs; the hot ones are templates so a node test inlines.
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "zorva/analysis/view.h"
#include "zorva/render/spatial/query.h"

namespace zorva::render::scene {

using analysis::view::BitSet;

using geometry::Rect;

// Closed test; a NaN coordinate is never inside.
inline bool in_rect(float x, float y, const Rect& r) { return r.contains(x, y); }

// Whether `edge` is drawn: both endpoints pass `node_ok` (the target is not tested when
// the source fails), and, when a first set is given, the edge is in it or else in the
// second set (none: false). No first set: every edge whose endpoints pass.
template <class NodeTest>
bool edge_drawn(std::uint32_t edge, std::span<const std::uint32_t> src, std::span<const std::uint32_t> dst,
                NodeTest&& node_ok, const BitSet* first, const BitSet* second = nullptr) {
  if (!node_ok(src[edge]) || !node_ok(dst[edge])) return false;
  if (first == nullptr) return true;
  if (first->test(edge)) return true;
  return second != nullptr && second->test(edge);
}

// Walks `order`, adding each item's cost to `total` before testing it; takes the item's
// value while the total stays within `budget` and stops at the first item that exceeds it
// (its cost stays in the total). cost(item) -> double, value(item) -> T.
template <class T, class Cost, class Value>
std::vector<T> take_within_budget(std::span<const std::uint32_t> order, Cost&& cost, double& total, double budget,
                                  Value&& value) {
  std::vector<T> out;
  for (const std::uint32_t item : order) {
    total += cost(item);
    if (total > budget) break;
    out.push_back(value(item));
  }
  return out;
}

// The group codes with more than 15 members.
std::vector<std::uint32_t> large_group_codes(const std::unordered_map<std::uint32_t, std::uint32_t>& counts);

// The indices whose bit is set, in input order (indices past the set's end are dropped).
std::vector<std::uint32_t> filter_by_bits(std::span<const std::uint32_t> indices, const BitSet& bits);

// The indices whose position lies in the closed rectangle, in input order.
std::vector<std::uint32_t> filter_in_rect(std::span<const std::uint32_t> indices, std::span<const geometry::Position> positions,
                                          const Rect& rect);

// The indices of [start, end) passing `test`, ascending.
template <class Test>
std::vector<std::uint32_t> collect_where(std::uint32_t start, std::uint32_t end, Test&& test) {
  std::vector<std::uint32_t> out;
  for (std::uint32_t i = start; i < end; ++i)
    if (test(i)) out.push_back(i);
  return out;
}

// sum / count per group as a 32-bit float; none for an empty group.
std::vector<std::optional<float>> group_means(std::span<const std::uint64_t> counts, std::span<const double> sums);

// "{groups} {word}: {shown} in colour (largest first), {other} grouped as Other", with
// the reason small communities are grouped appended for a community grouping.
std::string grouping_note(bool communities, std::uint32_t min_size, std::uint64_t groups, std::uint64_t shown,
                          std::uint64_t other);

}  // namespace zorva::render::scene

namespace zorva::render::renderer {

// From every (step + 1)-th record, starting with the first when `take_first`, else with
// record step + 1, the pair (fourth word, third word).
std::vector<std::pair<std::uint32_t, std::uint32_t>> sample_pairs(
    std::span<const std::array<std::uint32_t, 5>> records, std::uint32_t step, bool take_first);

}  // namespace zorva::render::renderer
