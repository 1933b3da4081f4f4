#pragma once
// The Session history window: the recorded steps of the session, each runnable again,
// copied or saved as a script, where the session is recorded and the undo and redo counts.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>

namespace zorva::workbench::state {
struct WindowState;
}
namespace zorva::workbench::session {
struct SessionStep;
}
namespace zorva::workbench::render_tab {
struct PickRequest;
}

namespace zorva::app::ui {

// "+12s": the step's time rounded to whole seconds.
std::string step_time_text(double seconds);
// "3 undo · 0 redo".
std::string undo_redo_text(std::size_t undo, std::size_t redo);

// The save chooser: the chosen path, none when cancelled; false when there is no chooser.
using SavePicker = std::function<std::optional<std::optional<std::filesystem::path>>(
    const workbench::render_tab::PickRequest&)>;
// The desktop's chooser.
std::optional<std::optional<std::filesystem::path>> desktop_save_picker(const workbench::render_tab::PickRequest& request);
// Asks where to save the session as a script (proposing "session.zorva-script") and writes
// it there; a notice tells where, or why not.
void save_session_dialog(workbench::state::WindowState& state, const SavePicker& pick);

void history_toolbar(workbench::state::WindowState& state, const SavePicker& pick);
// The rows; a "Run" click writes its row index into `chosen`.
void history_rows(std::span<const workbench::session::SessionStep> steps, std::optional<std::size_t>& chosen);
// The rows in a striped grid that scrolls inside at most 360 px.
void history_grid(std::span<const workbench::session::SessionStep> steps, std::optional<std::size_t>& chosen);
// The whole content; a chosen step's command goes to the end of the command queue.
void history_window(workbench::state::WindowState& state, const SavePicker& pick = desktop_save_picker);

}  // namespace zorva::app::ui
