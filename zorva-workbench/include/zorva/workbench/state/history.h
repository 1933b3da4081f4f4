#pragma once
// Taking and restoring the view's snapshot, and the view history: when a change of the view
// becomes an undo step and a session step (once the same view has been seen for 400 ms and
// the user has not moved it for 350 ms, or at once on a commit), undo and redo.
#include <optional>

#include "zorva/workbench/window/snapshot.h"
#include "zorva/workbench/window/view_area.h"

namespace zorva::workbench::state {

struct WindowState;

// None while no dataset, layout, framed camera or style result is there.
std::optional<window::Snapshot> snapshot(const WindowState& state);
// Makes the snapshot the current view, restarting only the jobs whose inputs changed.
void restore_snapshot(WindowState& state, window::Snapshot snapshot);

// The user moved the view: for the next 350 ms the view counts as moving (the session
// waits before recording, the region grid waits, layout jobs see `interacting`).
void note_view_moved(WindowState& state, window::Clock::time_point now = window::Clock::now());

// Records the current view at once when it differs from the session's current snapshot.
void commit_view(WindowState& state);
// Commits a pending change, then steps back ("nothing to undo" when there is none).
void undo(WindowState& state);
// Steps forward ("nothing to redo" when there is none); commits nothing first.
void redo(WindowState& state);

// The zoom the session writes camera zooms relative to: the fit zoom of the loaded
// layout's bounds for the canvas, 1 without a layout.
double history_fit_zoom(const window::ViewArea& state);

}  // namespace zorva::workbench::state

namespace zorva::workbench::session {
// The history's poll: true while a view change waits to be recorded. `now` is the
// monotonic clock (tests pass their own).
bool tick(state::WindowState& state, window::Clock::time_point now);
bool tick(state::WindowState& state);
}  // namespace zorva::workbench::session
