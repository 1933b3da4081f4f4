#pragma once
// The one 2-D position type of drawings (layouts, slots, scenes, exports) and the bounding
// box of a set of them.
#include <array>
#include <span>

namespace zorva::geometry {

// One node position: (x, y).
using Position = std::array<float, 2>;
// The same in double precision, for solvers that accumulate many small steps.
using Position64 = std::array<double, 2>;

// Smallest x, smallest y, largest x, largest y; NaN coordinates are ignored; none (no
// positions, or only NaN): (+inf, +inf, -inf, -inf). Computed on the process-wide pool.
std::array<float, 4> bounds(std::span<const Position> positions);

}  // namespace zorva::geometry
