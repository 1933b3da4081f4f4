#pragma once
// Taking and restoring the view's snapshot, and the view history: when a change of the view
// becomes an undo step and a session step (once the same view has been seen for 400 ms and
// the user has not moved it for 350 ms, or at once on a commit), undo and redo.
#include <memory>
#include <optional>

#include "zorva/workbench/window/snapshot.h"
#include "zorva/workbench/window/view_area.h"

namespace zorva::workbench::jobs {
struct Lineage;
}

namespace zorva::workbench::state {

struct WindowState;

// None while no dataset, layout, framed camera or style result is there.
std::optional<window::Snapshot> snapshot(const WindowState& state);
// Makes the snapshot the current view, restarting only the jobs whose inputs changed.
void restore_snapshot(WindowState& state, window::Snapshot snapshot);

// The user moved the view: for the next 350 ms the view counts as moving (the session
// waits before recording, the region grid waits, layout jobs see `interacting`).
void note_view_moved(WindowState& state, window::Clock::time_point now = window::Clock::now());

// Records the current view at once when it differs from the session's current snapshot;
// while an agent's step is open, the user's part of it only.
void commit_view(WindowState& state);

// An agent's step, opened once its commands have been applied over a committed view: the
// parts of the view that differ from the history's newest view are its own, and so is what
// the results of the jobs in `sources` set until it closes. Whatever else changes meanwhile
// is the user's: a command is recorded at once as a step of the user's own, the rest as the
// history records any change. Opening one closes (drops) any open before.
void open_agent_step(WindowState& state, std::shared_ptr<const jobs::Lineage> sources);
bool agent_step_open(const WindowState& state);
// The view before a change applied now (its source is JobList::applying), when the change
// is the open agent step's own; none otherwise. Once applied, the change is noted as the
// step's by note_agents_change.
std::optional<window::Snapshot> before_agents_change(const WindowState& state);
void note_agents_change(WindowState& state, const std::optional<window::Snapshot>& before);
enum class AgentStepEnd {
  Record,  // the parts the step set and still hold become one step over the history
  Revert,  // they go back to what the history holds; the user's changes stay
  Drop,    // left as they are (an undo has moved the history itself)
};
void close_agent_step(WindowState& state, AgentStepEnd end);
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
