#pragma once
// The status lines a window shows; they live in its panels' area, so code that only reports
// needs no more of the window than that.
#include <string>
#include <string_view>

#include "zorva/workbench/window/panels.h"

namespace zorva::workbench::state {

// Posts a notice (an error one is also logged under zorva_app::state); keeps the newest 8.
void notify(window::PanelsArea& panels, std::string text, bool is_error);
void notify_str(window::PanelsArea& panels, std::string_view text, bool is_error);

}  // namespace zorva::workbench::state
