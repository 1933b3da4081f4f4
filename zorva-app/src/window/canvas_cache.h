#pragma once
// The canvas picture kept between frames. Drawing the graph is most of a frame on a
// software driver, and most frames (a brush dragged over a chart, a hovered button, a
// typed letter) leave it as it was: while nothing it is drawn from changed, a frame copies
// the kept picture into its target instead of drawing the graph again.
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "zorva/control-api/error.h"
#include "zorva/gpu/platform.h"
#include "zorva/render/canvas/renderer.h"

struct ImDrawList;
struct ImDrawData;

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

// Pixels [x0, x1) x [y0, y1) of a target.
struct PixelRect {
  std::uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool operator==(const PixelRect&) const = default;
};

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
  // Whether the kept picture is the one `key` draws.
  bool holds(const CanvasKey& key) const;
  // Copies `rect` of the kept picture into the same place of `target` (of its size), through
  // a buffer of its own.
  DatasetResult<void> copy_into(const gpu::platform::Device& device, gpu::platform::CommandEncoder& encoder,
                                const gpu::platform::Texture& target, const PixelRect& rect);

 private:
  gpu::platform::Texture image_;
  gpu::platform::Buffer rows_;  // for copies of a part
  CanvasKey key_;
  bool kept_ = false;
  bool reused_ = false;
};

// A hash of what a draw list paints: its vertices, indices and commands.
std::uint64_t draw_list_hash(const ImDrawList& list);

// What of the interface changed since the last frame, from its draw lists (a window's list
// lives as long as the window): each is matched with the last frame's by identity and
// compared by its hash. The frame is painted in points that are pixels.
class Damage {
 public:
  // Nothing: no list changed. The whole target: `whole`, or the lists kept are in another
  // order. Else the box of the pixels that changed, new and gone lists covered then and now.
  std::optional<PixelRect> update(const ImDrawData& data, std::uint32_t width, std::uint32_t height, bool whole);

 private:
  struct List {
    const ImDrawList* list;
    std::uint64_t hash;
    PixelRect box;
  };
  std::vector<List> last_;
};

// Narrows every command of the list to `rect`: a painter then touches nothing outside it.
void clip_to(ImDrawList& list, const PixelRect& rect);

}  // namespace zorva::app::ui
