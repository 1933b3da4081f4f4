#pragma once
// The window as the agent side sees it. The control service and the agent workers never
// touch the workbench directly: everything they read from or change in a window goes
// through this interface, which the workbench implements around its state and tests
// implement with a fake. Operations run on the window's thread, within one call of the
// request handler, and never wait.
#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zorva/base/result.h"
#include "zorva/control-api/agent/error.h"
#include "zorva/core/error.h"
#include "zorva/script/command.h"

namespace zorva::agent {
struct CameraState;
struct Readiness;
struct ViewState;
}
namespace zorva::store::dataset {
struct Dataset;
}
namespace zorva::analysis::progress {
struct JobHandle;
}

namespace zorva::control {

// One recorded step of the window's session log.
struct HistoryStep {
  double seconds = 0.0;  // since the session started
  std::string command;   // the step as its script line
};

// The nodes the display shows: every node (no bits) or a bit set over node indices.
struct DisplayNodes {
  std::string description;
  std::optional<std::vector<std::uint64_t>> bits;
  std::uint64_t bit_count = 0;
};

// The selected node, or the node set, as a bit set over node indices.
struct SelectionNodes {
  std::string description;
  std::vector<std::uint64_t> bits;
  std::uint64_t bit_count = 0;
};

// The edge selection the display applies.
struct ViewEdgeSelection {
  std::optional<std::pair<std::int64_t, std::int64_t>> time_window;  // microseconds, [from, to)
  std::optional<std::vector<std::string>> edge_types;
  std::optional<float> min_weight;
};

struct HostLayoutSlot {
  std::optional<std::uint64_t> seed;
  std::string algorithm;
  std::string slot;
  double wall_seconds = 0.0;
  bool active = false;
  bool shown = false;
};

// What a closed agent step left: the script lines of what changed since it opened, and
// the undo step of the agent's own the window recorded the change as (over whatever the user
// did meanwhile, an undo included), by its number in the window's history; none when it
// recorded none.
struct LandedStep {
  std::vector<std::string> diff;
  std::optional<std::uint64_t> step;
};

// Where an undo step the window recorded for an agent stands now: the newest step, with
// nothing changed since (the window's undo would take back exactly it); undone by the user
// (Ctrl-Z), and not redone; or under later changes.
enum class StepPlace : std::uint8_t { Newest, UndoneByUser, UnderLaterChanges };

// The shown layout's positions by node index; `owner` keeps them alive.
struct NodePositions {
  std::shared_ptr<const void> owner;
  std::span<const std::array<float, 2>> xy;
};

class AgentHost {
 public:
  virtual ~AgentHost() = default;
  // "desktop" for the workbench window.
  virtual std::string host_kind() const = 0;
  // The open dataset, shared; none when no dataset is open.
  virtual std::shared_ptr<const store::dataset::Dataset> dataset() const = 0;
  // Whether the view differs from the one this call last saw (the first call remembers it).
  virtual bool view_changed() = 0;
  // A camera move of the last 350 ms, an unrecorded view change or a lasso in progress.
  virtual bool user_is_changing_view() const = 0;
  virtual std::optional<agent::ViewState> describe_view() const = 0;
  virtual agent::Readiness readiness() const = 0;
  virtual std::optional<agent::CameraState> camera() const = 0;
  // The view's label field, else the manifest's.
  virtual std::optional<std::string> label_field() const = 0;
  virtual bool display_is_filtered() const = 0;
  virtual Result<DisplayNodes, agent::ControlError> display_nodes() const = 0;
  virtual std::optional<ViewEdgeSelection> edge_selection() const = 0;
  virtual Result<SelectionNodes, agent::ControlError> selection_nodes() const = 0;
  virtual std::optional<NodePositions> positions() const = 0;
  virtual std::vector<HostLayoutSlot> layout_slots() const = 0;
  // Every step of the session log, in recording order.
  virtual std::vector<HistoryStep> history() const = 0;
  // The script lines that rebuild the current view from the default one.
  virtual std::vector<std::string> view_script() const = 0;
  // Applies the commands as one agent step, which stays open until finish_edit; the
  // failing command's error after a full rollback (no step is open then).
  virtual Result<void, std::string> apply_commands(std::span<const script::ScriptCommand> commands,
                                                   std::string_view description) = 0;
  // Frames the view as one step of the agent's; the undo step the window recorded it as.
  virtual Result<std::optional<std::uint64_t>, std::string> frame_view(std::array<double, 4> rect, double padding) = 0;
  // Steps the window's undo history back; the step stays open until finish_edit.
  virtual Result<void, std::string> undo() = 0;
  // Whether the open step's effect is still landing: some of it comes from jobs the step
  // started (a path search, a layout load), or that applying their results started, whose
  // results the window has not applied yet. Other jobs (the user's) do not hold it. Once a
  // step of the agent's has closed (finish_edit, frame_view), also while the user's input
  // that came before has not been applied: the answer then says what that input left (a
  // Ctrl-Z that undid the step).
  virtual bool edit_landing() const = 0;
  // Closes the open step once it has landed: an applied one becomes one undo step when it
  // changed something, and the answer is the script lines of what changed since it opened
  // (none without an open step) and whether that step was recorded.
  // When a command did not take (a job of it failed or was cancelled, a path that is not
  // there) the answer is "{script line}: {what happened}"; an applied step is then rolled
  // back whole, an undo keeps what it restored. "no dataset is open" when the step's
  // dataset was closed or replaced meanwhile.
  virtual Result<LandedStep, std::string> finish_edit() = 0;
  virtual std::uint64_t undo_depth() const = 0;
  // Where the undo step numbered `step` (LandedStep::step, frame_view's) stands now.
  virtual StepPlace step_place(std::uint64_t step) const = 0;
  // The written file's path.
  virtual Result<std::filesystem::path, std::string> save_view(std::string_view name) = 0;
  virtual void track_job(const analysis::progress::JobHandle& job) = 0;
  virtual void analysis_completed(std::string_view result_name) = 0;
  // Whether the window can write into the bundle now (it holds the writer lock for each
  // write); the refusal otherwise: WriterBusy when another writer holds the lock, the
  // cause itself (a link inside the bundle, a replaced bundle, an I/O error) when not.
  virtual Result<void, DatasetError> holds_writer_lock() const = 0;
  virtual void notify(std::string text) = 0;
};

}  // namespace zorva::control
