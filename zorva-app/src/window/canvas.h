#pragma once
// The canvas: turns pointer and key input over the graph picture into camera moves,
// selection, lasso set operations and focus, and draws what lies over the picture. Dense
// overlays (labels, the lens) go into `dense`, which is painted in a pass of its own.
#include <array>

#include "zorva/base/geometry.h"

struct ImDrawList;
namespace zorva::workbench::state {
struct WindowState;
}

namespace zorva::app::ui {

struct WindowUi;

// Takes the current window's remaining area; returns the canvas rectangle (x0, y0, x1, y1
// in points).
geometry::Rect canvas(workbench::state::WindowState& state, WindowUi& ui, ImDrawList& dense);

// Camera operations of the canvas and its toolbar (no-ops without a placed layout).
void fit_view(workbench::state::WindowState& state);
void zoom_view(workbench::state::WindowState& state, double factor, std::array<double, 2> offset = {0, 0});
// The user moved the view: the window's hold-off and the state's (history, layers, layouts).
void hold_off(workbench::state::WindowState& state, WindowUi& ui);
// Drops the focus and the selection, then asks for labels again.
void clear_focus(workbench::state::WindowState& state);

}  // namespace zorva::app::ui
