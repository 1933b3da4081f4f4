#pragma once
// The history area of a window: the session log (steps, undo and redo) and the view seen
// but not yet recorded as a step.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "zorva/workbench/session/log.h"
#include "zorva/workbench/window/snapshot.h"

namespace zorva::workbench::jobs {
struct Lineage;
}

namespace zorva::workbench::session {

// The snapshot seen first at `since` and not yet recorded.
struct PendingView {
  window::Snapshot snapshot;
  std::chrono::steady_clock::time_point since;
};

// An agent's step still open while what it started lands: the parts of the view that its
// commands and the results of its jobs set, with the values they set. Whatever else changes
// meanwhile is the user's, and the history records it as steps of the user's own.
struct AgentStep {
  const void* dataset = nullptr;                  // the dataset it was opened on
  std::shared_ptr<const jobs::Lineage> sources;  // its commands and the jobs they started
  std::uint64_t parts = 0;                       // which parts it set (state/history.cpp)
  window::Snapshot set;                          // what it set them to
};

struct HistoryArea {
  SessionLog session;
  std::optional<PendingView> pending_view;
  std::optional<AgentStep> agent_step;
};

}  // namespace zorva::workbench::session
