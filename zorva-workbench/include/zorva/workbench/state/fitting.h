#pragma once
// Where the view's camera looks and how it fits the layout to the canvas: questions of the
// view area alone.
#include <array>
#include <optional>

#include "zorva/base/geometry.h"
#include "zorva/workbench/window/view_area.h"

namespace zorva::workbench::state {

// The zoom at which a layout's bounds fill the canvas (1 without bounds).
double fit_zoom(const std::optional<geometry::Rect>& bounds, const std::array<float, 2>& canvas_size);

// The world point drawn at the window's centre: `camera.center` moved by `visible_offset`.
std::array<double, 2> drawn_centre(const window::ViewArea& area);

// Fits again after a canvas resize when the camera is still the automatic fit's; any other
// camera ends that. Returns whether the camera changed.
bool keep_fitted(window::ViewArea& area);

}  // namespace zorva::workbench::state
