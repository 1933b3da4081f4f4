#pragma once
// Render packets: asking the packet builder for the packet of the current view, accepting
// a finished one (the tick's PacketReady), and bringing what changed to the canvas.
#include <cstdint>
#include <span>
#include <utility>

#include "zorva/base/geometry.h"
#include "zorva/core/budget.h"
#include "zorva/render/packet/packet.h"
#include "zorva/workbench/jobs/messages.h"

namespace zorva::workbench::jobs {
struct PacketJob;
}

namespace zorva::workbench::window {
struct ViewArea;
struct OpenView;
}
namespace zorva::workbench::state {

struct WindowState;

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

// Sends at most one request: none while the installed packet covers the visible rectangle
// at a zoom within [0.75, 1.35] of its own and nothing forces a new one.
void request_packet(WindowState& state);
// What a request for the current view holds (the state must have positions and a scene).
jobs::PacketJob packet_job(const window::ViewArea& state);
// The packet a still picture's request gives, built on the calling thread. The level of
// group edges it wants is computed first when the layout's cache lacks it, so that it shows
// what a canvas would; what that adds is admitted in `memory`, and a refusal is the error.
DatasetResult<render::scene::Packet> picture_build(const window::OpenView& v, const render::scene::PacketRequest& r,
                                                   const budget::SharedBudget& memory);
// The packet of a picture of the view taken with its own camera: `center` and `zoom` for an
// image of `size` pixels, node sizes times `pixel_factor`, no labels, built as picture_build
// does (none without positions and a scene of them).
DatasetResult<std::shared_ptr<const render::scene::Packet>> picture_packet(const window::ViewArea& state,
                                                                           std::array<double, 2> center, double zoom,
                                                                           std::array<float, 2> size,
                                                                           float pixel_factor,
                                                                           const budget::SharedBudget& memory);
// PacketReady: installs the packet when it was built from the current positions, scene and
// filter result; claims the exact group edge counts it asks for.
void accept_packet(WindowState& state, std::shared_ptr<const render::scene::Packet> packet);
// Counts the edges between the overview groups of `depth` under the view's filter result
// on a job of its own ("aggregate edges"), unless they are cached or being counted.
void start_aggregate_edges(WindowState& state, std::uint8_t depth);
// Uploads what the five flags say changed.
void install_packet(WindowState& state, CanvasUploads& canvas);

// The highlight overlay of the view: nodes, edges (as end pairs) and selected nodes.
struct Overlay {
  std::vector<std::uint32_t> nodes;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> edges;
  std::vector<std::uint32_t> selected;
};
Overlay build_overlay(const WindowState& state);

// The draw list: every node (ascending) the filter result shows, all without one.
std::vector<std::uint32_t> draw_list(const WindowState& state);

}  // namespace zorva::workbench::state
