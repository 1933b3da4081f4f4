#pragma once
// The floating windows of the main window: Import graph, Keyboard shortcuts, About and the
// question before a script that writes files runs.
namespace zorva::workbench::state {
struct WindowState;
}

namespace zorva::app::ui {

struct WindowUi;

void windows(workbench::state::WindowState& state, WindowUi& ui);

}  // namespace zorva::app::ui
