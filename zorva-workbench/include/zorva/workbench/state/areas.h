#pragma once
// A window's areas reached from a reference to the window alone. Code that reads some areas
// and changes the rest through the dispatcher holds the window as an opaque reference, asks
// for the areas it reads and includes only their headers; it cannot see the others.
namespace zorva::workbench::session {
struct HistoryArea;
}

namespace zorva::workbench::window {
struct JobsArea;
struct ViewArea;
struct AgentArea;
struct PanelsArea;
struct RenderArea;
}
namespace zorva::workbench::state {

struct WindowState;

window::JobsArea& jobs_area(WindowState& state);
const window::JobsArea& jobs_area(const WindowState& state);
window::ViewArea& view_area(WindowState& state);
const window::ViewArea& view_area(const WindowState& state);
window::AgentArea& agent_area(WindowState& state);
const window::AgentArea& agent_area(const WindowState& state);
window::PanelsArea& panels_area(WindowState& state);
const window::PanelsArea& panels_area(const WindowState& state);
session::HistoryArea& history_area(WindowState& state);
const session::HistoryArea& history_area(const WindowState& state);
window::RenderArea& render_area(WindowState& state);
const window::RenderArea& render_area(const WindowState& state);

}  // namespace zorva::workbench::state
