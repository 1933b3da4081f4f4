#pragma once
// The whole interface of one window, once per frame: dropped paths, the drop target, the
// top and status bars, the side and bottom panels, the canvas and the floating windows.
#include <array>
#include <filesystem>
#include <vector>

#include "zorva/base/geometry.h"

struct ImDrawList;
namespace zorva::workbench::state {
struct WindowState;
}

namespace zorva::app::ui {

struct WindowUi;

struct FrameInput {
  std::vector<std::filesystem::path> dropped;  // files dropped since the last frame
  bool drag_hover = false;                     // files are being dragged over the window
};

// Returns the canvas rectangle (x0, y0, x1, y1 in points); empty (x0 > x1) when no canvas
// is shown. `dense` receives the overlays painted in their own pass.
geometry::Rect main_layout(workbench::state::WindowState& state, WindowUi& ui, FrameInput input,
                                 ImDrawList& dense);

}  // namespace zorva::app::ui
