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
};

}  // namespace zorva::workbench::session
