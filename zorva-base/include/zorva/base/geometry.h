#pragma once
// The one 2-D position type of drawings (layouts, slots, scenes, exports, GPU buffers), the
// one axis-aligned rectangle, and the bounding box of a set of positions.
#include <array>
#include <limits>
#include <span>
#include <type_traits>

namespace zorva::geometry {

// One node position: (x, y).
using Position = std::array<float, 2>;
// The same in double precision, for solvers that accumulate many small steps.
using Position64 = std::array<double, 2>;

// Positions are stored and uploaded as they lie in memory: two packed floats, x first, as
// the layout files and the shaders' vec2 arrays read them.
static_assert(sizeof(Position) == 2 * sizeof(float) && alignof(Position) == alignof(float));
static_assert(std::is_trivially_copyable_v<Position> && std::is_standard_layout_v<Position>);
static_assert(sizeof(Position64) == 2 * sizeof(double));

// An axis-aligned rectangle from its smallest to its largest corner: drawing extents, screen
// areas and widget boxes alike. Tests are closed; a NaN coordinate is never inside.
struct Rect {
  float min_x = 0.0f, min_y = 0.0f, max_x = 0.0f, max_y = 0.0f;

  // The extent of no positions: every corner a position could widen it from.
  static constexpr Rect none() {
    constexpr float inf = std::numeric_limits<float>::infinity();
    return {inf, inf, -inf, -inf};
  }

  float width() const { return max_x - min_x; }
  float height() const { return max_y - min_y; }
  Position center() const { return {(min_x + max_x) * 0.5f, (min_y + max_y) * 0.5f}; }
  // Grown by `by` on every side (shrunk for a negative `by`).
  Rect expand(float by) const { return {min_x - by, min_y - by, max_x + by, max_y + by}; }
  Rect shrink(float by) const { return expand(-by); }
  // As files and reports list it: min x, min y, max x, max y.
  std::array<float, 4> corners() const { return {min_x, min_y, max_x, max_y}; }
  bool contains(float px, float py) const { return min_x <= px && px <= max_x && min_y <= py && py <= max_y; }
  bool contains(const Position& p) const { return contains(p[0], p[1]); }
  // Whether the two share a point, edges included.
  bool meets(const Rect& o) const { return min_x <= o.max_x && o.min_x <= max_x && min_y <= o.max_y && o.min_y <= max_y; }
  friend bool operator==(const Rect&, const Rect&) = default;
};

// The smallest rectangle holding every position; NaN coordinates are ignored; no positions,
// or only NaN: Rect::none(). Computed on the process-wide pool.
Rect bounds(std::span<const Position> positions);

}  // namespace zorva::geometry
