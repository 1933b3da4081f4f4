#pragma once
// The nodes' emitted light on the host, for software adapters: a node's glow square is
// 3r + 1 wide, and a 4K still shades ~4·10^9 such fragments, most of the nodes' time on a
// software driver. Here the same squares and fragment rule fill the target on every core,
// summed per texel in drawing order in single precision and rounded to half precision once.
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
  float min_half = 0.5f, glow = 0.0f, twinkle = 0.0f, twinkle_rate = 0.0f, time = 0.0f;
};

// A width × height RGBA single-precision sum of the light, rows from the top, one plane a
// channel: a row of eight texels' channel adds in one step.
class NodeFill {
 public:
  // Every texel zero.
  void clear(std::uint32_t width, std::uint32_t height);
  // Whether nothing has been added since the last clear: every texel is zero.
  bool empty() const { return !lit_; }
  // Adds the batch's glow, in its order, after what is there.
  void add(std::span<const NodeInst> batch, const NodeFillParams& p);
  // The texels as half floats, `row_halves` apart (at least 4 × width).
  void to_halves(std::span<std::uint16_t> out, std::size_t row_halves) const;
  // Channel c (red, green, blue, weight) of texel (x, y).
  float at(std::uint32_t x, std::uint32_t y, std::uint32_t c) const { return acc_[(std::size_t{c} * h_ + y) * w_ + x]; }
  // Every texel's channels, in no particular order.
  std::span<const float> texels() const { return acc_; }

 private:
  // A node's square as pixel bounds (first, past the last) and its fragment constants.
  struct Square {
    std::int32_t x0, x1, y0, y1;
    float px, py, r, s, glow, alpha;
    float rgb[3];
  };

  std::uint32_t w_ = 0, h_ = 0;
  bool lit_ = false;
  std::vector<float> acc_;
  std::vector<Square> squares_;
  std::vector<std::uint32_t> refs_, counts_;
};

}  // namespace zorva::compose
