#pragma once
// The floating windows of the main window, each shown while its open flag is set, in one
// fixed order; and the question before a script from outside that writes files runs.
#include <array>
#include <string_view>

#include "zorva/script/command.h"

namespace zorva::workbench::state {
struct WindowState;
}

namespace zorva::app::ui {

struct WindowUi;

// A floating window's frame: its size rules, and whether its content may clear its flag
// (else the flag follows the close button alone).
struct FloatingFrame {
  std::string_view title;
  std::array<float, 2> size{0, 0};  // default size; height 0: only the width
  std::array<float, 2> minimum{96, 32};
  bool fitted = false;  // sized to its content, not resizable
  bool scrolls = true;  // vertically
  bool pinned = false;  // centred on the main window, not movable
  bool content_may_close = true;
};
// The frame of the window titled `title` (an unknown title gets the defaults).
FloatingFrame floating_frame(std::string_view title);

void windows(workbench::state::WindowState& state, WindowUi& ui);

// The view windows that `show` and `hide` name (charts, communities, arrangement, alluvial):
// whether one is shown, and showing or hiding it through the dispatcher.
bool view_window_shown(const workbench::state::WindowState& state, script::Layer window);

}  // namespace zorva::app::ui
