#pragma once
// The canvas picture kept between frames. Drawing the graph is most of a frame on a
// software driver, and most frames (a brush dragged over a chart, a hovered button, a
// typed letter) leave it as it was: while nothing it is drawn from changed, a frame copies
// the kept picture into its target instead of drawing the graph again.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "zorva/core/error.h"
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
  friend bool operator==(const CanvasKey&, const CanvasKey&) = default;
};
// The key as it is drawn from. A NaN is unequal to itself, so a key holding one would make an
// unchanged view count as changed every frame: a camera or draw parameters holding a NaN
// (a fault upstream; they draw nothing meaningful) are replaced by their defaults.
CanvasKey settled(CanvasKey key);

// Pixels [x0, x1) x [y0, y1) of a target.
struct PixelRect {
  std::uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool operator==(const PixelRect&) const = default;
};

// Records the graph with an encoder into a view, cleared, over `viewport` seen with
// `camera`, only the `clip` of it when given (in the viewport's pixels); says whether the
// picture changes by itself (a crossfade).
using CanvasDraw = std::function<DatasetResult<bool>(
    gpu::platform::CommandEncoder&, const gpu::platform::TextureView&, const render::renderer::Viewport&,
    const render::renderer::Camera&, const std::optional<render::renderer::Viewport>& clip)>;

class CanvasCache {
 public:
  // Records the canvas into `target`. `draw` records the graph into the view it is given,
  // cleared, and says whether the picture changes by itself (a crossfade), which is then
  // not kept; it runs only when `key` differs from the kept picture's, into the kept
  // texture, which is then copied into `target`. A key that only moves the camera by whole
  // pixels over the whole target keeps the picture moved and draws only the uncovered bands.
  // A target that cannot be copied into, or no texture to keep, gets the drawing itself.
  // Gives what `draw` gave, false for a copy.
  DatasetResult<bool> draw(const gpu::platform::Device& device, gpu::platform::CommandEncoder& encoder,
                           const gpu::platform::Texture& target, const CanvasKey& key, const CanvasDraw& draw);
  // The renderer drew or uploaded something else (an agent's preview): draw again.
  void forget() { kept_ = false; }
  // Whether the last `draw` gave the target the kept picture of the frame before.
  bool reused() const { return reused_; }
  // Whether the last `draw` moved the kept picture and drew only its uncovered bands.
  bool moved() const { return moved_; }
  // Whether the kept picture is the one `key` draws.
  bool holds(const CanvasKey& key) const;
  // Copies `rects` of the kept picture into the same places of `target` (of its size),
  // through a buffer of its own.
  DatasetResult<void> copy_into(const gpu::platform::Device& device, gpu::platform::CommandEncoder& encoder,
                                const gpu::platform::Texture& target, std::span<const PixelRect> rects);

 private:
  // Moves the kept picture into `next_` and draws what it uncovers; false when the key does
  // not move the camera alone, by whole pixels, less than the picture.
  DatasetResult<std::optional<bool>> move(const gpu::platform::Device& device, gpu::platform::CommandEncoder& encoder,
                                          const CanvasKey& key, const CanvasDraw& draw);
  DatasetResult<void> rows_for(const gpu::platform::Device& device, std::uint64_t bytes);

  gpu::platform::Texture image_;
  gpu::platform::Texture next_, band_;  // the moved picture, and the bands drawn for it
  gpu::platform::Buffer rows_;  // for copies of a part
  CanvasKey key_;
  bool kept_ = false;
  bool reused_ = false;
  bool moved_ = false;
};

// A hash of what a draw list paints: its vertices, indices and commands.
std::uint64_t draw_list_hash(const ImDrawList& list);

// What of the interface changed since the last frame, from its draw lists (a window's list
// lives as long as the window): each is matched with the last frame's by identity, and its
// triangles with the last frame's in order, so a changed readout on a list that covers the
// screen costs only its own box. The frame is painted in points that are pixels.
class Damage {
 public:
  // The boxes to paint again, apart from each other and at most `kBoxes`: none when nothing
  // changed; the whole target when `whole`, or when the lists kept are in another order.
  std::vector<PixelRect> update(const ImDrawData& data, std::uint32_t width, std::uint32_t height, bool whole);

  static constexpr std::size_t kBoxes = 6;

  // A triangle as painted (with its command's clip and picture), or a run of glass triangles,
  // which the painter frosts and lights as one; the box of the pixels it can reach.
  struct Piece {
    std::uint64_t hash;
    PixelRect box;
  };

 private:
  struct List {
    const ImDrawList* list;
    std::vector<Piece> pieces;
  };
  std::vector<List> last_;
};

// Narrows the list's commands to `rects` (apart from each other), each command repeated for
// every one it meets: a painter then touches nothing outside them, and every pixel inside
// is painted in the order of a whole frame.
void clip_to(ImDrawList& list, std::span<const PixelRect> rects);

}  // namespace zorva::app::ui
