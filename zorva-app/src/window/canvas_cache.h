#pragma once
// The canvas picture kept between frames. Drawing the graph is most of a frame on a
// software driver, and most frames (a brush dragged over a chart, a hovered button, a
// typed letter) leave it as it was: while nothing it is drawn from changed, a frame copies
// the kept picture into its target instead of drawing the graph again.
#include <cstdint>
#include <functional>

#include "zorva/control-api/error.h"
#include "zorva/gpu/platform.h"
#include "zorva/render/canvas/renderer.h"

struct ImDrawList;

namespace zorva::app::ui {

// What the canvas picture is drawn from: the renderer's uploads (a count that steps with
// every one), the camera, both layers' parameters, the viewport and the target's size.
struct CanvasKey {
  std::uint64_t uploads = 0;
  render::renderer::Camera camera;
  render::renderer::DrawParams main, overlay;
  render::renderer::Viewport viewport;
  std::uint32_t width = 0, height = 0;
};
bool same_picture(const CanvasKey& a, const CanvasKey& b);

class CanvasCache {
 public:
  // Records the canvas into `target`. `draw` records the graph into the view it is given,
  // cleared, and says whether the picture changes by itself (a crossfade), which is then
  // not kept; it runs only when `key` differs from the kept picture's, into the kept
  // texture, which is then copied into `target`. A target that cannot be copied into, or
  // no texture to keep, gets the drawing itself. Gives what `draw` gave, false for a copy.
  DatasetResult<bool> draw(const gpu::platform::Device& device, gpu::platform::CommandEncoder& encoder,
                           const gpu::platform::Texture& target, const CanvasKey& key,
                           const std::function<DatasetResult<bool>(const gpu::platform::TextureView&)>& draw);
  // The renderer drew or uploaded something else (an agent's preview): draw again.
  void forget() { kept_ = false; }
  // Whether the last `draw` gave the target the kept picture of the frame before.
  bool reused() const { return reused_; }

 private:
  gpu::platform::Texture image_;
  CanvasKey key_;
  bool kept_ = false;
  bool reused_ = false;
};

// A hash of what a draw list paints: its vertices, indices and commands.
std::uint64_t draw_list_hash(const ImDrawList& list);

}  // namespace zorva::app::ui
