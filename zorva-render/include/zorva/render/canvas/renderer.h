#pragma once
// The canvas renderer: every GPU object of the canvas (the compiled canvas program, its
// ten pipelines, uniform, per-node, packet and overlay buffers, bind groups and the
// half-float accumulation targets), the uploads that fill them and the recording of one
// frame. The window, the command line, compositions and benchmarks all draw through it.
//
// Use: create it once per device; upload the scene's node columns, the positions, the
// inverse out-degrees and marks when they change, every new packet, and the focus
// overlay; then record frames with `draw` into any colour target of the renderer's
// format (an offscreen texture, an export tile, later a swapchain image) and submit.
// Uploads go through the queue and never wait for the GPU. Drawing needs only shared
// access; uploads need the renderer to themselves. All of it runs on the thread that
// owns the device's window work.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "zorva/core/error.h"

namespace zorva::gpu {
struct GpuContext;
namespace platform {
class CommandEncoder;
class Texture;
class TextureView;
enum class TextureFormat : std::uint8_t;
}  // namespace platform
}  // namespace zorva::gpu
namespace zorva::store::dataset {
struct Dataset;
}
namespace zorva::render::scene {
struct Scene;
struct Packet;
}  // namespace zorva::render::scene
namespace zorva::render::style {
enum class EdgeNorm : std::uint8_t;
}

namespace zorva::render::renderer {

// The drawing parameters of one layer (the main layer or the focus overlay).
struct DrawParams {
  std::optional<std::array<float, 3>> edge_solid;  // one colour for every edge
  float node_px = 4.0f;   // diameter of a node without a size value; member disc of groups
  float size_min = 2.0f;  // diameter at size value 0
  float size_max = 16.0f; // diameter at size value 1
  float edge_px = 1.0f;
  float edge_alpha = 0.3f;
  float dim = 1.0f;          // opacity of nodes, groups, arrows and directly drawn edges
  float edge_dim = 1.0f;     // opacity of the accumulated edges as a whole
  float cross_dim = 0.0f;    // dimming of context edges where focus edges cross them
  float unmarked_dim = 0.0f; // fading of what lies outside the marks
  bool arrows = false;
  bool taper = false;
  bool light = false;  // a light background: dark halo and base edge colour
  style::EdgeNorm edge_norm{};  // none
  // The dataset's edges have a source: false makes an edge's degree weight the mean of
  // both ends', since an undirected edge belongs to neither end first.
  bool directed = true;
  friend bool operator==(const DrawParams&, const DrawParams&) = default;
};

// Centre in world units, zoom in pixels per world unit.
struct Camera {
  double x = 0.0, y = 0.0;
  double zoom = 1.0;
  friend bool operator==(const Camera&, const Camera&) = default;
};

// A rectangle of the colour target, in pixels from its top-left corner.
struct Viewport {
  std::uint32_t x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const Viewport&, const Viewport&) = default;
};

class Renderer {
 public:
  struct Impl;
  explicit Renderer(std::unique_ptr<Impl> impl);
  Renderer(Renderer&&) noexcept;
  Renderer& operator=(Renderer&&) noexcept;
  ~Renderer();

  Impl& impl() { return *impl_; }
  const Impl& impl() const { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// Builds the program, layouts, pipelines and buffers for colour targets of `canvas_format`.
DatasetResult<Renderer> create(const gpu::GpuContext& ctx, gpu::platform::TextureFormat canvas_format);
gpu::platform::TextureFormat canvas_format(const Renderer& r);

// The scene's colour and size positions, mark bytes, palette and mark parameters, glow
// strength and style generation.
DatasetResult<void> set_node_columns(Renderer& r, const scene::Scene& scene);
// The layout's positions (two floats per node) under the identity the caller gives them
// (all ones: none).
DatasetResult<void> set_positions(Renderer& r, std::span<const std::array<float, 2>> positions,
                                  std::array<std::uint32_t, 2> identity);
DatasetResult<void> set_inverse_out_degrees(Renderer& r, std::span<const float> inv_out);
// 1 / out-degree of every node (1 for a node without out-edges, which no edge reads); of
// an undirected dataset, 1 / degree.
std::vector<float> inverse_out_degrees(const store::dataset::Dataset& dataset);
// The most the renderer and its device hold in this process's memory while it draws a
// frame of `packet` (over `nodes` nodes, styled by `scene`) into a target of `width` ×
// `height` with `params`: the uploads waiting for the device and the columns made for
// them; on a software adapter also the buffers and targets themselves, the host copies and
// fills, and the driver's set-up of every point and triangle it draws.
std::uint64_t held_bytes(const Renderer& r, std::uint64_t nodes, const scene::Scene& scene, const scene::Packet& packet,
                         const DrawParams& params, std::uint32_t width, std::uint32_t height);

// The marked nodes drawn a second time above groups.
DatasetResult<void> set_marked_nodes(Renderer& r, std::span<const std::uint32_t> nodes);
// A packet, with the dataset's edge endpoint columns to resolve its edges. `animate`
// crossfades a change of edge representation over 0.35 s.
DatasetResult<void> set_packet(Renderer& r, const scene::Packet& packet, std::span<const std::uint32_t> sources,
                               std::span<const std::uint32_t> targets, bool animate);
// The focus overlay (nodes and edges drawn on top) and the selected nodes (halos).
DatasetResult<void> set_overlay(Renderer& r, std::span<const std::uint32_t> nodes,
                                std::span<const std::array<std::uint32_t, 2>> edges,
                                std::span<const std::uint32_t> selected);

// Records one frame into `target` (of the renderer's format): the accumulation passes
// and the canvas pass in the viewport rectangle, cleared to `clear` when given. True
// while an edge crossfade runs (ask for another frame). Nothing is recorded before the
// node columns and positions exist. The caller submits the encoder. With `clip` (in the
// viewport's pixels) only that part of the viewport is drawn, each of its pixels as the
// whole viewport draws it; the rest keeps what the load (or the clear) left.
DatasetResult<bool> draw(const Renderer& r, gpu::platform::CommandEncoder& encoder,
                         const gpu::platform::TextureView& target, Viewport viewport,
                         std::optional<std::array<double, 4>> clear, const Camera& camera, const DrawParams& main,
                         const DrawParams& overlay, std::optional<Viewport> clip = std::nullopt);

// An offscreen colour texture "bench-target" of the renderer's format to draw into.
DatasetResult<gpu::platform::Texture> bench_target(const Renderer& r, std::uint32_t width, std::uint32_t height);
// Encodes one frame of the current packet into the whole target, submits it and waits
// for the device; the milliseconds from the start of encoding to the end of the wait.
DatasetResult<double> draw_timed(const Renderer& r, const gpu::platform::Texture& target, const Camera& camera,
                                 const DrawParams& main, const DrawParams& overlay,
                                 std::optional<std::array<double, 4>> clear = std::array<double, 4>{0, 0, 0, 1});

}  // namespace zorva::render::renderer
