#pragma once
// The camera's arithmetic, shared by every picture of a layout (the window's canvas, the
// command line's images, the Render tab, the agent's framing): fitting bounds into a frame,
// and the mapping between world and screen points.
#include <array>

#include "zorva/base/geometry.h"
#include "zorva/render/style/view.h"

namespace zorva::render::camera {

using Camera = style::Camera;

// The part of the frame that a fit leaves free is 8% of the tighter side.
inline constexpr double kFitMargin = 0.92;

// The zoom at which bounds fill a frame of `size` pixels:
// per axis the size over the extent (the difference in 32-bit floats, at least 0.001), the
// smaller quotient times 0.92; a quotient that is not a number gives way to the other.
// Bounds or a frame that leave no finite zoom above 0 (both quotients NaN, an empty frame,
// an infinite extent) give 1, as no bounds do.
double fit_zoom(const geometry::Rect& bounds, std::array<double, 2> size);

// The middle of the bounds, (min + max) / 2 in 64-bit floats; an axis without a finite
// middle (no positions, NaN) gives 0.
std::array<double, 2> fit_centre(const geometry::Rect& bounds);

// The camera that shows the whole of the bounds: `fit_centre` and `fit_zoom`.
Camera fit(const geometry::Rect& bounds, std::array<double, 2> size);

// The world rectangle a frame of `size` pixels shows: the centre plus and minus half the
// size over the zoom, in 64-bit floats, rounded once to 32 bits.
geometry::Rect world_rect(const Camera& c, std::array<double, 2> size);

// Screen points are pixels from the frame's top-left corner with y down; world y grows up,
// and the camera's centre lands on the frame's centre.
std::array<double, 2> world_to_screen(const Camera& c, std::array<double, 2> size, std::array<double, 2> world);
std::array<double, 2> screen_to_world(const Camera& c, std::array<double, 2> size, std::array<double, 2> screen);

}  // namespace zorva::render::camera
