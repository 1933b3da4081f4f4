#pragma once
// WindowState: the whole state of one workbench window, owned by its user-interface
// thread alone, assembled from the records of its areas: the background work (JobsArea),
// the open dataset and its canvas (ViewArea), the queued script commands (AgentArea), the
// panels and the shell (PanelsArea), the view history (HistoryArea) and the Render
// workspace (RenderArea). Background
// threads never touch it: what they compute arrives as messages on the job-result channel,
// applied by state::tick. With the dispatcher and the app's window hosts it is the code that
// sees every area; other code holds the window opaquely and asks for the areas it reads
// (state/areas.h).
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "zorva/workbench/state/fitting.h"
#include "zorva/workbench/state/notices.h"
#include "zorva/workbench/session/history.h"
#include "zorva/workbench/window/agent.h"
#include "zorva/workbench/window/jobs.h"
#include "zorva/workbench/window/panels.h"
#include "zorva/workbench/window/render_area.h"
#include "zorva/workbench/window/view_area.h"

namespace zorva::workbench::state {

// The areas are bases so that code which needs one takes that record and a whole window
// converts to it; their order is the order of construction, the background work first so
// that it is torn down last.
struct WindowState : window::JobsArea, window::ViewArea, window::AgentArea, window::PanelsArea, session::HistoryArea, window::RenderArea {
  WindowState();
  ~WindowState();
  WindowState(const WindowState&) = delete;
  WindowState& operator=(const WindowState&) = delete;
};

// Builds a window's state: the channels, the packet builder, the preferences and the
// resource flags. `gpu` may be empty (layouts then run on the processor).
std::unique_ptr<WindowState> make_window_state(std::shared_ptr<const gpu::GpuContext> gpu = nullptr);

// A file shipped beside the program: the first that exists of "../Resources/{name}",
// "resources/{name}" and "../share/zorva/{name}" relative to the executable's folder.
std::optional<std::filesystem::path> find_resource(std::string_view name);

}  // namespace zorva::workbench::state
