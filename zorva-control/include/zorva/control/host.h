#pragma once
// The window as the agent side sees it. The control service and the agent workers never
// touch the workbench directly: everything they read from a window goes through this
// interface, which the workbench implements around its state and tests implement with a
// fake. Operations run on the window's thread, within one call of the request handler.
#include <memory>
#include <string>
#include <vector>

namespace zorva::store::dataset {
struct Dataset;
}

namespace zorva::control {

// One recorded step of the window's session log.
struct HistoryStep {
  double seconds = 0.0;  // since the session started
  std::string command;   // the step as its script line
};

class AgentHost {
 public:
  virtual ~AgentHost() = default;
  // "desktop" for the workbench window.
  virtual std::string host_kind() const = 0;
  // The open dataset, shared; none when no dataset is open.
  virtual std::shared_ptr<const store::dataset::Dataset> dataset() const = 0;
  // Every step of the session log, in recording order.
  virtual std::vector<HistoryStep> history() const = 0;
};

}  // namespace zorva::control
