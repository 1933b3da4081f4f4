#pragma once
// Agent access on the window's side: the control service the window owns, the bundle's
// writer lock taken on behalf of agents, the per-iteration step that lends the service the
// window (as its host), and the previews the window renders for agents.
//
//   auto access = agent::start_server(state);        // once, after the state exists
//   if (agent::attach_dataset(*access, state)) redraw; // every idle iteration and wake-up
//   agent::render_previews(*access, state, gpu, renderer, format, params);
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "zorva/control/profiles.h"
#include "zorva/store/writer_lock.h"
#include "zorva/workbench/jobs/writer.h"
#include "zorva/workbench/window/snapshot.h"

namespace zorva::control::service {
class Service;
}
namespace zorva::workbench::state {
struct WindowState;
}
namespace zorva::app::ui {
struct WindowUi;
}
namespace zorva::gpu {
struct GpuContext;
}
namespace zorva::gpu::platform {
enum class TextureFormat : std::uint8_t;
}
namespace zorva::render::renderer {
class Renderer;
struct DrawParams;
}  // namespace zorva::render::renderer

namespace zorva::app::agent {

// The holder name written into the bundle's lock record.
inline constexpr std::string_view kLockHolder = workbench::jobs::kWriterProgram;

struct LockFailed {
  std::string message;
};
// The window could take the lock at its last try (it holds it only while it writes).
struct LockFree {};
// None, the refused attempt's text, or free.
using WriterLockSlot = std::variant<std::monostate, LockFailed, LockFree>;

// The window's agent members.
struct Access {
  std::optional<control::profiles::Profile> profile;
  std::optional<std::string> error;
  std::unique_ptr<control::service::Service> service;
  WriterLockSlot writer_lock;
  const void* writer_lock_dataset = nullptr;  // identity of the dataset the slot was filled for
  // The view the host last reported, for view_changed.
  std::optional<workbench::state::Snapshot> seen_view;
  // Whether the Agent access window is shown.
  bool window_open = false;
  // The main window's between-frame state: its lasso and camera hold-off tell the host
  // that the user is changing the view.
  const ui::WindowUi* ui = nullptr;
  // The service's view revision when the window last presented a frame (none before the
  // first frame with a session).
  std::optional<std::uint64_t> presented_revision;

  ~Access();  // out of line: the service is only declared here
};

// Loads the "desktop" profile, creates the service and starts the server when enabled.
std::unique_ptr<Access> start_server(workbench::state::WindowState& state);
// Keeps the writer lock in step with the open dataset and answers what agents queued.
// True when the service handled anything (the window redraws).
bool attach_dataset(Access& access, workbench::state::WindowState& state);

// The draw parameters of the canvas for a pixel factor (the frame driver's).
using DrawParamsFor = std::function<render::renderer::DrawParams(float pixel_factor)>;
// Renders the previews agents asked for, one per call, after the frame. Each draws a packet
// built for its own camera; the canvas's packet goes back into the renderer afterwards.
void render_previews(Access& access, workbench::state::WindowState& state, const gpu::GpuContext& gpu,
                     render::renderer::Renderer& renderer, gpu::platform::TextureFormat format,
                     const DrawParamsFor& params);
// Whether previews wait (the loop keeps waking while they do).
bool previews_pending(const Access& access);
// Records that the window presented a frame showing the service's current view.
void frame_presented(Access& access);

// "zorva-mcp" beside the running program.
std::optional<std::filesystem::path> adapter_path();

// The writer-lock state as the window shows it: "-", "held" or "unavailable ({})".
std::string writer_lock_text(const WriterLockSlot& slot);

}  // namespace zorva::app::agent
