#pragma once
// The Session history window: the recorded steps of the session, each runnable again,
// copied or saved as a script, where the session is recorded and the undo and redo counts.
#include <cstddef>
#include <optional>
#include <span>
#include <string>

namespace zorva::workbench::state {
struct WindowState;
}
namespace zorva::workbench::session {
struct SessionStep;
}

namespace zorva::app::ui {

// "+12s": the step's time rounded to whole seconds.
std::string step_time_text(double seconds);
// "3 undo · 0 redo".
std::string undo_redo_text(std::size_t undo, std::size_t redo);

void history_toolbar(workbench::state::WindowState& state);
// The rows; a "Run" click writes its row index into `chosen`.
void history_rows(std::span<const workbench::session::SessionStep> steps, std::optional<std::size_t>& chosen);
// The rows in a striped grid that scrolls inside at most 360 px.
void history_grid(std::span<const workbench::session::SessionStep> steps, std::optional<std::size_t>& chosen);
// The whole content; a chosen step's command goes to the end of the command queue.
void history_window(workbench::state::WindowState& state);

}  // namespace zorva::app::ui
