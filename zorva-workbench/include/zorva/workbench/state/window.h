#pragma once
// WindowState: the whole state of one workbench window, owned by its user-interface
// thread alone, assembled from the records of its areas: the background work (JobsArea),
// the open dataset and its canvas (ViewArea), the queued script commands (AgentArea), the
// panels and the shell (PanelsArea), the Render workspace and the view history. Background
// threads never touch it: what they compute arrives as messages on the job-result channel,
// applied by state::tick, which with the dispatcher is the code that sees every area.
#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "zorva/workbench/jobs/arguments.h"  // for starters.h, which names them
#include "zorva/workbench/render/tab.h"
#include "zorva/workbench/session/log.h"
#include "zorva/workbench/window/agent.h"
#include "zorva/workbench/window/jobs.h"
#include "zorva/workbench/window/panels.h"
#include "zorva/workbench/window/snapshot.h"
#include "zorva/workbench/window/view.h"

namespace zorva::workbench::state {

// The snapshot seen first at `since` and not yet recorded.
struct PendingView {
  Snapshot snapshot;
  Clock::time_point since;
};

// The canvas side of packet installation: the renderer's uploads (implemented by the
// window's canvas; tests record them).
class CanvasUploads {
 public:
  virtual ~CanvasUploads() = default;
  virtual void positions(std::span<const geometry::Position> xy, std::uint64_t identity) = 0;
  virtual void inverse_out_degrees(std::span<const float> values) = 0;
  virtual void colors(const render::scene::Scene& scene) = 0;
  virtual void draw_list(std::span<const std::uint32_t> nodes) = 0;
  virtual void packet(const render::scene::Packet& packet, std::span<const std::uint32_t> sources,
                      std::span<const std::uint32_t> targets) = 0;
  virtual void overlay(std::span<const std::uint32_t> highlighted_nodes,
                       std::span<const std::pair<std::uint32_t, std::uint32_t>> highlighted_edges,
                       std::span<const std::uint32_t> selected_nodes) = 0;
};

// The areas are bases so that code which needs one takes that record and a whole window
// converts to it; their order is the order of construction, the background work first so
// that it is torn down last.
struct WindowState : JobsArea, ViewArea, AgentArea, PanelsArea {
  WindowState();
  ~WindowState();
  WindowState(const WindowState&) = delete;
  WindowState& operator=(const WindowState&) = delete;

  // History.
  session::SessionLog session;
  std::optional<PendingView> pending_view;

  render_tab::RenderTab render_tab;
};

// Builds a window's state: the channels, the packet builder, the preferences and the
// resource flags. `gpu` may be empty (layouts then run on the processor).
std::unique_ptr<WindowState> make_window_state(std::shared_ptr<const gpu::GpuContext> gpu = nullptr);

// Starts the job "open dataset"; the result arrives through the tick.
void open_dataset(WindowState& state, jobs::OpenRequest request);

// Posts a notice (an error one is also logged under zorva_app::state); keeps the newest 8.
void notify(WindowState& state, std::string text, bool is_error);
void notify_str(WindowState& state, std::string_view text, bool is_error);

// A file shipped beside the program: the first that exists of "../Resources/{name}",
// "resources/{name}" and "../share/zorva/{name}" relative to the executable's folder.
std::optional<std::filesystem::path> find_resource(std::string_view name);

// The zoom at which a layout's bounds fill the canvas (1 without bounds).
double fit_zoom(const std::optional<std::array<float, 4>>& bounds, const std::array<float, 2>& canvas_size);

// The world point drawn at the window's centre: `camera_center` moved by `visible_offset`.
std::array<double, 2> drawn_centre(const WindowState& state);

// Fits again after a canvas resize when the camera is still the automatic fit's; any other
// camera ends that. Returns whether the camera changed.
bool keep_fitted(WindowState& state);

}  // namespace zorva::workbench::state
