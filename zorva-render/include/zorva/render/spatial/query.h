#pragma once
// Read-only questions asked of a SpatialIndex. Every walk keeps a stack of cells (children
// pushed in quadrant order, so quadrant 3 is visited first), settles cells lying wholly
// inside from their runs and tests single positions or segments only where the border
// cuts a cell. All tests are closed; a NaN coordinate is never inside.
#include <cstdint>
#include <span>
#include <vector>

#include "zorva/render/spatial/index.h"

namespace zorva::render::spatial {

using geometry::Rect;

// Whether the rectangle and the cell's square share a point.
inline bool meets(const Rect& r, const SpatialCell& c) {
  return !(c.x > r.max_x || c.y > r.max_y || c.x + c.side < r.min_x || c.y + c.side < r.min_y);
}
// Whether the cell's square lies wholly inside the rectangle.
inline bool holds(const Rect& r, const SpatialCell& c) {
  return r.min_x <= c.x && r.min_y <= c.y && c.x + c.side <= r.max_x && c.y + c.side <= r.max_y;
}

namespace detail {

// Clips t0..t1 against one axis; false when the segment misses the slab.
inline bool clip_axis(float a, float d, float lo, float hi, float& t0, float& t1) {
  if (d == 0.0f) return !(a < lo || a > hi);
  const float tl = (lo - a) / d, th = (hi - a) / d;
  const float enter = d > 0.0f ? tl : th, leave = d > 0.0f ? th : tl;
  if (enter > t0) t0 = enter;  // a NaN parameter changes nothing
  if (leave < t1) t1 = leave;
  return !(t0 > t1);
}

}  // namespace detail

// Whether the closed segment a-b meets the closed rectangle. Inline: the per-edge and
// per-pair loops of the queries and packets call it millions of times.
inline bool segment_hits_rect(const Position& a, const Position& b, const Rect& r) {
  if (r.contains(a) || r.contains(b)) return true;
  // Both ends beyond one side: a miss, settled before the clipping divisions. Most
  // segments tested against a zoomed view end here. (NaN compares false: no shortcut.)
  if ((a[0] < r.min_x && b[0] < r.min_x) || (a[0] > r.max_x && b[0] > r.max_x) ||
      (a[1] < r.min_y && b[1] < r.min_y) || (a[1] > r.max_y && b[1] > r.max_y))
    return false;
  float t0 = 0.0f, t1 = 1.0f;
  if (!detail::clip_axis(a[0], b[0] - a[0], r.min_x, r.max_x, t0, t1)) return false;
  if (!detail::clip_axis(a[1], b[1] - a[1], r.min_y, r.max_y, t0, t1)) return false;
  return t0 <= t1;
}

// Even-odd rule; the polygon closes implicitly and may wind either way or cross itself.
bool point_in_polygon(std::span<const Position> polygon, float px, float py);

// The exact number of nodes inside.
std::uint64_t count_in_rect(const SpatialIndex& index, const Rect& r, std::span<const Position> positions);

// Edges filed under cells that meet the rectangle: an upper bound of the edges meeting it.
// `settled`, when given, receives the edges filed under cells lying wholly inside: those
// edges_in_rect appends without testing, so a lower bound of its count.
std::uint64_t estimate_in_rect(const SpatialIndex& index, const Rect& r, std::uint64_t* settled = nullptr);

// Appends the nodes inside; false when `limit` stopped the walk (entries already appended
// stay; a wholly inside cell that would overflow is not appended in part).
bool nodes_in_rect(const SpatialIndex& index, const Rect& r, std::span<const Position> positions,
                   std::vector<std::uint32_t>& out, std::uint64_t limit);

// Appends the edges whose segment meets the rectangle; false when cut at `limit`.
// `segments`, when given, receives the segment of every edge appended, in the same order.
bool edges_in_rect(const SpatialIndex& index, const Rect& r, std::span<const Position> positions,
                   std::span<const std::uint32_t> sources, std::span<const std::uint32_t> targets,
                   std::uint64_t limit, std::vector<std::uint32_t>& out, std::vector<Segment>* segments = nullptr);

// The nodes inside at the positions of `order` that are multiples of `stride` (0 as 1).
void sample_nodes_in_rect(const SpatialIndex& index, const Rect& r, std::span<const Position> positions,
                          std::uint64_t stride, std::vector<std::uint32_t>& out);

// The edges meeting the rectangle at the positions of `edge_order` that are multiples of
// `stride` (0 as 1).
void sample_edges_in_rect(const SpatialIndex& index, const Rect& r, std::span<const Position> positions,
                          std::span<const std::uint32_t> sources, std::span<const std::uint32_t> targets,
                          std::uint64_t stride, std::vector<std::uint32_t>& out);

// The nodes inside the polygon (lasso), ascending; nothing for fewer than three points.
std::vector<std::uint32_t> nodes_in_polygon(const SpatialIndex& index, std::span<const Position> polygon,
                                            std::span<const Position> positions);

}  // namespace zorva::render::spatial
