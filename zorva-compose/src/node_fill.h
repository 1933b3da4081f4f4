#pragma once
// The nodes on the host, for software adapters: a node's glow square is 3r + 1 wide, and a
// 4K still shades ~4·10^9 such fragments, most of the nodes' time on a software driver; its
// disc (r + 1 wide) is lit and laid over the ones before it. Here the same squares and
// fragment rules fill both targets on every core, each texel in drawing order in single
// precision, rounded to half precision once.
#include <cstdint>
#include <span>
#include <vector>

namespace zorva::compose {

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
  bool empty(NodeLayers layer = kNodeGlow) const { return !(layer == kNodeGlow ? lit_ : inked_); }
  // Draws the batch into the layers asked for, in its order, after what is there.
  void add(std::span<const NodeInst> batch, const NodeFillParams& p, unsigned layers = kNodeGlow);
  // The layer's texels as half floats, `row_halves` apart (at least 4 × width).
  void to_halves(std::span<std::uint16_t> out, std::size_t row_halves, NodeLayers layer = kNodeGlow) const;
  // Channel c (red, green, blue, weight or alpha) of texel (x, y) of the light, or of the discs.
  float at(std::uint32_t x, std::uint32_t y, std::uint32_t c) const { return acc_[(std::size_t{c} * h_ + y) * w_ + x]; }
  float disc_at(std::uint32_t x, std::uint32_t y, std::uint32_t c) const { return discs_[(std::size_t{c} * h_ + y) * w_ + x]; }
  // Every texel's channels of the light, or of the discs, in no particular order.
  std::span<const float> texels() const { return acc_; }
  std::span<const float> disc_texels() const { return discs_; }

 private:
  // A node's glow and disc squares as pixel bounds (first, past the last; empty where it
  // draws nothing) and its fragment constants.
  struct Square {
    std::int32_t x0, x1, y0, y1;
    std::int32_t dx0, dx1, dy0, dy1;
    float px, py, r, s, glow, alpha, shade;
    float rgb[3];
  };

  std::uint32_t w_ = 0, h_ = 0;
  bool lit_ = false, inked_ = false;
  std::vector<float> acc_, discs_;
  std::vector<Square> squares_;
  std::vector<std::uint32_t> refs_, counts_;
};

}  // namespace zorva::compose
