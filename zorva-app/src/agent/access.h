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

#include "agent/access_state.h"
#include "zorva/store/writer_lock.h"

namespace zorva::workbench::state {
struct WindowState;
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
// Whether an agent's edit is still landing: its step is recorded when it closes, so the
// window's history records none of its own meanwhile.
bool edit_open(const Access& access);

// "zorva-mcp" beside the running program.
std::optional<std::filesystem::path> adapter_path();

// The writer-lock state as the window shows it: "-", "held" or "unavailable ({})".
std::string writer_lock_text(const WriterLockSlot& slot);

}  // namespace zorva::app::agent
