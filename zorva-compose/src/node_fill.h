#pragma once
// The nodes on the host, for software adapters: a node's glow square is 3r + 1 wide, and a
// 4K still shades ~4·10^9 such fragments, most of the nodes' time on a software driver; its
// disc (r + 1 wide) is lit and laid over the ones before it. Here the same squares and
// fragment rules fill both targets on every core through the host's rasteriser
// (zorva/render/canvas/raster.h), each texel in drawing order in single precision, rounded
// to half precision once.
#include <cstdint>
#include <span>
#include <vector>

#include "zorva/render/canvas/raster.h"

namespace zorva::compose {

namespace raster = ::zorva::render::raster;

// One node of a batch, as the geometry program reads it.
struct NodeInst {
  float p[2];  // centre, supersampled tile pixels
  float r;
  std::uint32_t color, seed, pad;  // color: packed sRGB, red in the low byte
};
static_assert(sizeof(NodeInst) == 24);

// The frame's values the node programs read.
struct NodeFillParams {
  float min_half = 0.5f, glow = 0.0f, twinkle = 0.0f, twinkle_rate = 0.0f, time = 0.0f, shading = 0.0f;
};

// What a fill draws: the nodes' light (summed), their discs (premultiplied, each over the
// ones before), or both in one walk over the batch.
enum NodeLayers : unsigned { kNodeGlow = 1, kNodeDiscs = 2 };

// Two width × height RGBA single-precision images, the light and the discs, rows from the
// top, one plane a channel: a row of eight texels' channel changes in one step.
class NodeFill {
 public:
  // Every texel of both zero.
  void clear(std::uint32_t width, std::uint32_t height);
  // Whether nothing has been drawn into the layer since the last clear: every texel is zero.
  bool empty(NodeLayers layer = kNodeGlow) const { return !(layer == kNodeGlow ? light_ : discs_).drawn(); }
  // Draws the batch into the layers asked for, in its order, after what is there.
  void add(std::span<const NodeInst> batch, const NodeFillParams& p, unsigned layers = kNodeGlow);
  // The most add holds for a batch of `nodes` nodes whose squares are at most `side`
  // pixels wide on a width × height fill: each node's squares, its entries in the bins
  // they reach, and the bins' counts while they are sorted.
  static std::uint64_t add_bytes(std::uint64_t nodes, double side, std::uint32_t width, std::uint32_t height);
  // The layer's texels as half floats.
  void to_halves(const raster::Target& out, NodeLayers layer = kNodeGlow) const;
  // Channel c (red, green, blue, weight or alpha) of texel (x, y) of the light, or of the discs.
  float at(std::uint32_t x, std::uint32_t y, std::uint32_t c) const { return texel(light_, x, y, c); }
  float disc_at(std::uint32_t x, std::uint32_t y, std::uint32_t c) const { return texel(discs_, x, y, c); }
  // Every texel's channels of the light, or of the discs, in no particular order.
  std::span<const float> texels() const { return light_.values(); }
  std::span<const float> disc_texels() const { return discs_.values(); }

 private:
  // A node's glow and disc squares as pixel bounds (first, past the last; empty where it
  // draws nothing) and its fragment constants.
  struct Square {
    std::int32_t x0, x1, y0, y1;
    std::int32_t dx0, dx1, dy0, dy1;
    float px, py, r, s, glow, alpha, shade;
    float rgb[3];
  };

  static float texel(const raster::Image& img, std::uint32_t x, std::uint32_t y, std::uint32_t c) {
    return img.values()[(std::size_t{c} * img.height() + y) * img.width() + x];
  }

  raster::Image light_{raster::Image::Layout::planes}, discs_{raster::Image::Layout::planes};
  std::vector<Square> squares_;
  raster::Bins bins_;
};

}  // namespace zorva::compose
