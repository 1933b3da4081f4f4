/*
 * Builds the window's state, takes it down again, and provides the small services the rest of the
 * window uses: access to its areas, resource lookup, notices and camera fitting. make_window_state
 * opens one channel to the packet builder and one to the label reader, while job messages come
 * back over the channel made in the constructor. The destructor closes those request channels
 * before it waits for the threads.
 */
#include "zorva/workbench/state/window.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <system_error>

#include "zorva/base/format.h"
#include "zorva/base/log.h"
#include "zorva/render/filter/filter.h"
#include "zorva/render/scene/camera.h"
#include "zorva/render/spatial/scene_index.h"
#include "zorva/workbench/jobs/bodies.h"
#include "zorva/workbench/jobs/job_list.h"
#include "zorva/workbench/jobs/kinds.h"
#include "zorva/workbench/state/areas.h"
#include "zorva/workbench/window/view/camera.h"
#include "zorva/workbench/window/view/layout.h"
#include "zorva/workbench/window/view_area.h"

namespace zorva::workbench::state {

namespace {

constexpr std::string_view kTarget = "zorva_app::state";

// Reads the link that Linux keeps to the running program. If it can't be read, find_resource finds
// nothing.
std::optional<std::filesystem::path> executable_dir() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return exe.parent_path();
}

}  // namespace

// Each accessor returns the same state seen as one of its base areas, so a caller can take just
// the part it needs and no copy is made.
window::JobsArea& jobs_area(WindowState& state) { return state; }
const window::JobsArea& jobs_area(const WindowState& state) { return state; }
window::ViewArea& view_area(WindowState& state) { return state; }
const window::ViewArea& view_area(const WindowState& state) { return state; }
window::AgentArea& agent_area(WindowState& state) { return state; }
const window::AgentArea& agent_area(const WindowState& state) { return state; }
window::PanelsArea& panels_area(WindowState& state) { return state; }
const window::PanelsArea& panels_area(const WindowState& state) { return state; }
session::HistoryArea& history_area(WindowState& state) { return state; }
const session::HistoryArea& history_area(const WindowState& state) { return state; }
window::RenderArea& render_area(WindowState& state) { return state; }
const window::RenderArea& render_area(const WindowState& state) { return state; }

WindowState::WindowState() {
  auto [tx, rx] = jobs::make_channel<jobs::JobMessage>();
  job_rx = std::move(rx);
  // Copied before tx is moved into the job list, so both senders feed the one receiver, job_rx.
  job_tx = tx;
  jobs.sender = std::move(tx);
}

WindowState::~WindowState() {
  // The packet builder and the label reader end once their channels close; then every
  // thread is waited for.
  packet_tx = jobs::Sender<jobs::PacketJob>();
  label_tx = jobs::Sender<jobs::LabelRequest>();
  // The preview workers abandon their frame and end once their handles go.
  render_tab.draft_worker.reset();
  render_tab.check_worker.reset();
  // Must stay last: the workers are waited for here, and they end only after the lines above have
  // dropped their senders and handles.
  jobs.shutdown();
}

std::unique_ptr<WindowState> make_window_state(std::shared_ptr<const gpu::GpuContext> gpu) {
  auto state = std::make_unique<WindowState>();
  auto [ptx, prx] = jobs::make_channel<jobs::PacketJob>();
  state->packet_tx = std::move(ptx);
  // A worker the system refuses leaves the window up, saying so; the tick then does its
  // work on the window's thread.
  auto started = jobs::start_serving(state->jobs, "packet-builder",
                                     [requests = std::make_shared<jobs::Receiver<jobs::PacketJob>>(std::move(prx)),
                                      sender = state->job_tx, in_flight = state->packets_in_flight](bool wait) {
                                       return jobs::serve_packets(*requests, sender, *in_flight, wait);
                                     });
  if (!started) notify(*state, started.error().text(), true);
  auto [ltx, lrx] = jobs::make_channel<jobs::LabelRequest>();
  state->label_tx = std::move(ltx);
  started = jobs::start_serving(state->jobs, "label-reader",
                                [requests = std::make_shared<jobs::Receiver<jobs::LabelRequest>>(std::move(lrx)),
                                 in_flight = state->labels_in_flight](bool wait) {
                                  return jobs::serve_labels(*requests, in_flight.get(), wait);
                                });
  if (!started) notify(*state, started.error().text(), true);
  state->gpu = std::move(gpu);
  state->prefs = prefs::Prefs::load();
  // What of the preferences did not read is said, not dropped without a word.
  for (const std::string& line : state->prefs.not_read) notify(*state, line, true);
  // The welcome card's order, which the menu and the tour read too.
  const char* samples[] = {"SocialMedia.zorva", "NightSky.zorva", "ChannelNetwork.zorva"};
  // Index i ties each flag to its name in samples, so the array's order is part of what its
  // readers rely on.
  for (std::size_t i = 0; i < 3; ++i) state->sample_available[i] = find_resource(samples[i]).has_value();
  state->acknowledgements_path = find_resource("Acknowledgements.html");
  state->interaction_until = window::Clock::now();
  return state;
}

std::optional<std::filesystem::path> find_resource(std::string_view name) {
  auto dir = executable_dir();
  if (!dir) return std::nullopt;
  // Tried in this order, and the first that exists wins. For a program in /opt/z/bin these are
  // /opt/z/Resources, /opt/z/bin/resources and /opt/z/share/zorva.
  const std::filesystem::path candidates[] = {dir->parent_path() / "Resources" / name, *dir / "resources" / name,
                                              dir->parent_path() / "share" / "zorva" / name};
  for (const auto& p : candidates) {
    std::error_code ec;
    // A lookup error counts as not found, and the search goes on with the next candidate.
    if (std::filesystem::exists(p, ec)) return p;
  }
  return std::nullopt;
}

void notify(window::PanelsArea& panels, std::string text, bool is_error) {
  // The prefix goes on before the text is cleaned for display, so a name in errors_from is treated
  // like the rest.
  if (is_error && !panels.errors_from.empty()) text = panels.errors_from + ": " + text;
  // Whatever the text quotes from outside (a name, a path, a file's record) shows as text.
  text = format::shown_lines(text);
  // Has to come before the push below, which moves the text away.
  if (is_error) log::error(kTarget, "{}", text);
  panels.notices.push_back({std::move(text), window::Clock::now(), is_error});
  // One notice is added per call, so dropping the oldest one is enough to hold the limit.
  if (panels.notices.size() > window::kMaxNotices) panels.notices.erase(panels.notices.begin());
}

void notify_str(window::PanelsArea& panels, std::string_view text, bool is_error) { notify(panels, std::string(text), is_error); }

// Without bounds there is nothing to fit, and the zoom is 1.
double fit_zoom(const std::optional<geometry::Rect>& bounds, const std::array<float, 2>& canvas_size) {
  return bounds ? render::camera::fit_zoom(*bounds, {canvas_size[0], canvas_size[1]}) : 1.0;
}

// World point at the centre of the visible part of the canvas, found by undoing the visible
// offset. With the camera at (0, 0), zoom 2 and offset (10, 4) it is (-5, 2); y changes sign
// because world y points up. Needs an open view.
std::array<double, 2> drawn_centre(const window::ViewArea& state) {
  const window::Camera& c = window::view_camera(*state.view).camera;
  return {c.center[0] - static_cast<double>(state.visible_offset[0]) / c.zoom,
          c.center[1] + static_cast<double>(state.visible_offset[1]) / c.zoom};
}

// Refits the camera after a canvas resize, but only if the user has not moved it since the last
// fit. Returns true only when the camera was changed.
bool keep_fitted(window::ViewArea& state) {
  if (!state.view) return false;
  window::ViewCamera& v = window::view_camera(*state.view);
  const window::PositionsHandle& positions = window::view_layout(*state.view).positions;
  if (!v.fitted_canvas || !positions) return false;
  if (*v.fitted_canvas == state.canvas_size) return false;
  const auto& b = positions->bounds;
  // The old fit is recomputed from the same inputs, so exact comparison works. Any pan, zoom or
  // change of bounds makes it differ; the record is then dropped, and later resizes leave the
  // camera alone.
  if (v.camera.center != render::camera::fit_centre(b) || v.camera.zoom != fit_zoom(b, *v.fitted_canvas)) {
    v.fitted_canvas.reset();
    return false;
  }
  // The centre already equals the fitted one, as just checked, so only the zoom depends on the new
  // size.
  v.camera.zoom = fit_zoom(b, state.canvas_size);
  v.fitted_canvas = state.canvas_size;
  return true;
}

}  // namespace zorva::workbench::state
