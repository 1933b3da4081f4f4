#pragma once
// The window as agents see it: the control service's host interface over the window
// state, built for one call of the service's request handler.
#include "agent/access_state.h"
#include "zorva/control/host.h"

namespace zorva::workbench::state {
struct WindowState;
}

namespace zorva::app::agent {

class WindowHost : public control::AgentHost {
 public:
  WindowHost(workbench::state::WindowState& state, Access& access) : s_(state), access_(access) {}

  std::string host_kind() const override { return "desktop"; }
  std::shared_ptr<const store::dataset::Dataset> dataset() const override;
  bool view_changed() override;
  bool user_is_changing_view() const override;
  std::optional<zorva::agent::ViewState> describe_view() const override;
  zorva::agent::Readiness readiness() const override;
  std::optional<zorva::agent::CameraState> camera() const override;
  std::optional<std::string> label_field() const override;
  bool display_is_filtered() const override;
  Result<control::DisplayNodes, zorva::agent::ControlError> display_nodes() const override;
  std::optional<control::ViewEdgeSelection> edge_selection() const override;
  Result<control::SelectionNodes, zorva::agent::ControlError> selection_nodes() const override;
  std::optional<control::NodePositions> positions() const override;
  std::vector<control::HostLayoutSlot> layout_slots() const override;
  std::vector<control::HistoryStep> history() const override;
  std::vector<std::string> view_script() const override;
  Result<void, std::string> apply_commands(std::span<const script::ScriptCommand> commands,
                                           std::string_view description) override;
  Result<std::optional<std::uint64_t>, std::string> frame_view(std::array<double, 4> rect, double padding) override;
  Result<void, std::string> undo() override;
  bool edit_landing() const override;
  Result<control::LandedStep, std::string> finish_edit() override;
  std::uint64_t undo_depth() const override;
  control::StepPlace step_place(std::uint64_t step) const override;
  Result<std::filesystem::path, std::string> save_view(std::string_view name) override;
  void track_job(const analysis::progress::JobHandle& job) override;
  void analysis_completed(std::string_view result_name) override;
  Result<void, DatasetError> holds_writer_lock() const override;
  void notify(std::string text) override;

  // Why the display's filters give no result that waiting would bring: their job failed
  // (a value the property does not take); none otherwise.
  std::optional<zorva::agent::ControlError> display_refusal() const;

 private:
  workbench::state::WindowState& s_;
  Access& access_;
};

}  // namespace zorva::app::agent
