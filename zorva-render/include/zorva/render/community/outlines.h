#pragma once
// Outlines of a 0/1 mask over a grid of cells: a 3x3 box mean softens it, marching
// squares trace a level of the softened field.
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "zorva/render/spatial/index.h"

namespace zorva::render::community {

// From (x0, y0) to (x1, y1), in grid coordinates: cell (col, row) sits at (col+0.5, row+0.5).
using spatial::Segment;

// The mean of each cell and its neighbours inside the grid (9, 6 or 4 values).
std::vector<float> smooth_mask(std::span<const float> field, std::uint64_t cols, std::uint64_t rows);

// Segments of the iso-line at `level`, square by square in row order; saddles are
// resolved by the mean of the square's four values.
std::vector<Segment> marching_squares(std::span<const float> field, std::uint64_t cols, std::uint64_t rows,
                                      float level);

}  // namespace zorva::render::community
