#pragma once
// The lens over the canvas: raw edges, one category, or a fisheye, inside a circle that
// follows the pointer (or sits where a script pinned it).
#include <array>

#include "zorva/base/geometry.h"

struct ImDrawList;
namespace zorva::workbench::state {
struct WindowState;
}

namespace zorva::app::lens {

// Draws the lens for this frame into `dl`, when a mode is on and the view has a scene; its
// caption goes into `over`, the interface's list, on a glass backdrop that keeps it readable
// over a dense picture.
void draw_on_canvas(const workbench::state::WindowState& state, const geometry::Rect& rect, ImDrawList& dl,
                    ImDrawList& over);

}  // namespace zorva::app::lens

namespace zorva::app::ui {
// The Lens section's body: the mode, the radius, the magnification and the category.
void lens_panel(workbench::state::WindowState& state);
}  // namespace zorva::app::ui
