#pragma once
// The lens' arithmetic, apart from drawing: clipping edges to the circle, the fisheye
// displacement, the sampling strides and the captions.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zorva::app::lens {

using Vec2 = std::array<float, 2>;

// The part of the screen segment a-b inside the circle (centre, radius), or none.
std::optional<std::pair<Vec2, Vec2>> clip_to_circle(Vec2 a, Vec2 b, Vec2 centre, float radius);

// Sampling strides: nodes by the exact count (at most 40000 sampled), edges by the estimate
// over 30000.
std::uint64_t node_stride(std::uint64_t nodes_in_rect);
std::uint64_t edge_stride(std::uint64_t estimated_nodes);

// The fisheye of magnification m over a world circle.
struct Fisheye {
  std::array<double, 2> world_centre{0.0, 0.0};
  double world_radius = 1.0;  // ρ
  Vec2 screen_centre{0.0f, 0.0f};
  float radius = 140.0f;  // R, points
  float magnify = 3.0f;   // m

  // v = (w - c) / ρ and r = |v|.
  struct Local {
    double vx = 0.0, vy = 0.0, r = 0.0;
  };
  Local local(std::array<double, 2> world) const;
  static bool inside(const Local& l) { return l.r <= 1.0000000596046448; }
  // The displaced screen point of a local point.
  Vec2 screen(const Local& l) const;
  // The drawn radius of a node there: 1.5 · sqrt of the local magnification, in [1.5, 6].
  float node_radius(const Local& l) const;
  // An edge as its displaced sample points from the source up to the first one outside;
  // fewer than 2 points mean nothing is drawn.
  std::vector<Vec2> edge(std::array<double, 2> source, std::array<double, 2> target) const;
};

std::string raw_caption(std::uint64_t nodes, std::uint64_t edges, std::uint64_t node_stride,
                        std::uint64_t edge_stride);
std::string category_caption(std::string_view label, std::uint64_t in_category, std::uint64_t nodes);
std::string fisheye_caption(float magnify, std::uint64_t nodes, std::uint64_t node_stride);
inline constexpr std::string_view kChooseCategory = "choose a category (Lens section)";

// Category ids in the Category lens' list: largest first, equal counts by id.
std::vector<std::uint32_t> categories_by_size(const std::vector<std::uint64_t>& counts);

// Premultiplied bytes of an opaque colour at opacity a: c·a/255 rounded.
std::array<std::uint8_t, 4> premultiplied(std::array<std::uint8_t, 3> rgb, std::uint8_t alpha);

}  // namespace zorva::app::lens
