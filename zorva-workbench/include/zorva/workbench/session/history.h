#pragma once
// The history area of a window: the session log (steps, undo and redo) and the view seen
// but not yet recorded as a step.
#include <chrono>
#include <optional>

#include "zorva/workbench/session/log.h"
#include "zorva/workbench/window/snapshot.h"

namespace zorva::workbench::session {

// The snapshot seen first at `since` and not yet recorded.
struct PendingView {
  window::Snapshot snapshot;
  std::chrono::steady_clock::time_point since;
};

struct HistoryArea {
  SessionLog session;
  std::optional<PendingView> pending_view;
  // Set while an agent's step is open (its edit still landing): the commands the dispatcher
  // applies meanwhile are not the agent's, so each becomes a step of its own at once.
  bool agent_step_open = false;
};

}  // namespace zorva::workbench::session
