#pragma once
// The workbench's brand mark: five round nodes joined by five edges. Painted still at any
// size, animated (a pure function of the time given), or made into the window's icon.
#include <array>
#include <cstdint>
#include <vector>

#include "kit/kit.h"
#include "zorva/base/geometry.h"

struct ImDrawList;

namespace zorva::app::brand {

inline constexpr std::uint32_t kUnreached = 0xFFFFFFFFu;

// Hops from `source` (0..4) to each node over the mark's edges; kUnreached where none lead.
std::array<std::uint32_t, 5> hop_distances(std::uint32_t source);

// The animated mark in the largest square centred in `rect` (min, max), at time `t` seconds.
void paint_mark(ImDrawList& dl, geometry::Rect rect, kit::Rgba color, double t);
// The still mark, in the drawing tuned for its size in pixels (`pixels_per_point` × side).
void paint_glyph(ImDrawList& dl, geometry::Rect rect, kit::Rgba color, float pixels_per_point);
// Allocates a square of `side` points, paints the still mark in it and returns its response.
kit::Response glyph(float side, kit::Rgba color);
// An n × n straight-alpha RGBA image of the still mark in light ink on nothing, row by row.
std::vector<std::uint8_t> window_icon(std::uint32_t n);

// What the animation draws at one time, in design units of the full drawing (for tests and
// for painting): segments with their width and colour factor, and tip dots.
struct Stroke {
  std::array<float, 2> from, to;
  float width;
  float factor;
  float tip_radius;  // 0: no tip dot
};
std::vector<Stroke> mark_strokes(double t);

}  // namespace zorva::app::brand
