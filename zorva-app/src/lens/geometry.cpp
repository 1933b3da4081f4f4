/*
 * Turns the lens' inputs into clipped segments, displaced points, strides and caption text,
 * keeping no state between calls. The fisheye works in two stages: local() scales a world point to
 * an offset in units of the world circle, and screen() and node_radius() take that offset. edge()
 * runs the same stages on samples along a segment.
 */
#include "lens/geometry.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "zorva/base/format.h"
#include "zorva/render/style/color.h"

namespace zorva::app::lens {

// Puts a + t(b - a) into the circle's equation and solves the quadratic for where the line enters
// and leaves. With a = (-2, 0), b = (2, 0), centre (0, 0) and radius 1, A = 16, B = -16 and C = 3,
// so t runs from 0.25 to 0.75 and the result is (-1, 0) to (1, 0).
std::optional<std::pair<Vec2, Vec2>> clip_to_circle(Vec2 a, Vec2 b, Vec2 centre, float radius) {
  const float dx = b[0] - a[0], dy = b[1] - a[1];
  const float ax = a[0] - centre[0], ay = a[1] - centre[1];
  const float A = dx * dx + dy * dy;
  const float B = 2.0f * (dx * ax + dy * ay);
  const float C = ax * ax + ay * ay - radius * radius;
  // Nearly equal ends would leave the divisions by 2A without a usable divisor, so the pair is
  // kept or dropped whole.
  if (A < 1e-9f) {
    if (C <= 0.0f) return std::pair{a, b};
    return std::nullopt;
  }
  const float disc = B * B - 4.0f * A * C;
  if (disc < 0.0f) return std::nullopt;
  const float root = std::sqrt(disc);
  const float t0 = std::max((-B - root) / (2.0f * A), 0.0f);
  const float t1 = std::min((-B + root) / (2.0f * A), 1.0f);
  if (t0 >= t1) return std::nullopt;
  return std::pair{Vec2{a[0] + t0 * dx, a[1] + t0 * dy}, Vec2{a[0] + t1 * dx, a[1] + t1 * dy}};
}

// Rounds up: 40,000 nodes give 1 and 40,001 give 2; a count of zero is raised to 1.
std::uint64_t node_stride(std::uint64_t n) { return std::max<std::uint64_t>((n + 39'999) / 40'000, 1); }
std::uint64_t edge_stride(std::uint64_t n) { return std::max<std::uint64_t>((n + 29'999) / 30'000, 1); }

Fisheye::Local Fisheye::local(std::array<double, 2> w) const {
  Local l;
  l.vx = (w[0] - world_centre[0]) / world_radius;
  l.vy = (w[1] - world_centre[1]) / world_radius;
  l.r = std::hypot(l.vx, l.vy);
  return l;
}

Vec2 Fisheye::screen(const Local& l) const {
  const double m = magnify;
  // At the centre the limit m + 1 replaces a division by zero. With m = 3, r = 0.5 moves out to
  // 0.8, while r = 1 stays on the rim.
  const double q = l.r <= 1e-9 ? m + 1.0 : ((m + 1.0) * l.r / (m * l.r + 1.0)) / l.r;
  return {static_cast<float>(screen_centre[0] + l.vx * q * radius),
          static_cast<float>(screen_centre[1] - l.vy * q * radius)};
}

float Fisheye::node_radius(const Local& l) const {
  const double m = magnify;
  // (m + 1) / d² is the slope of the displacement: with m = 3 the radius is 3 at the centre, and
  // the 0.75 found at the rim is raised to 1.5.
  const double d = m * l.r + 1.0;
  return static_cast<float>(std::clamp(1.5 * std::sqrt((m + 1.0) / (d * d)), 1.5, 6.0));
}

std::vector<Vec2> Fisheye::edge(std::array<double, 2> s, std::array<double, 2> t) const {
  std::vector<Vec2> out;
  for (int i = 0; i <= 8; ++i) {
    const double f = i / 8.0;
    const Local l = local({s[0] + (t[0] - s[0]) * f, s[1] + (t[1] - s[1]) * f});
    if (!inside(l)) break;
    out.push_back(screen(l));
  }
  return out;
}

std::string raw_caption(std::uint64_t nodes, std::uint64_t edges, std::uint64_t kn, std::uint64_t ke) {
  std::string out = "original edges: " + std::to_string(nodes) + " nodes, " + std::to_string(edges) + " edges";
  if (kn > 1 || ke > 1) out += " (1 in " + std::to_string(kn) + " nodes, 1 in " + std::to_string(ke) + " edges)";
  return out;
}

std::string category_caption(std::string_view label, std::uint64_t in_category, std::uint64_t nodes) {
  return std::string(label) + ": " + std::to_string(in_category) + " of " + std::to_string(nodes) + " nodes here";
}

std::string fisheye_caption(float magnify, std::uint64_t nodes, std::uint64_t kn) {
  std::string out = "fisheye \u00d7" + format::float_text(magnify + 1.0f, format::FloatStyle::plain()) + ": " +
                    std::to_string(nodes) + " nodes";
  if (kn > 1) out += " (1 in " + std::to_string(kn) + ")";
  return out;
}

std::vector<std::uint32_t> categories_by_size(const std::vector<std::uint64_t>& counts) {
  std::vector<std::uint32_t> ids(counts.size());
  std::iota(ids.begin(), ids.end(), 0u);
  // Equal counts keep the ascending order that iota gave them: {5, 9, 5} yields 1, 0, 2.
  std::stable_sort(ids.begin(), ids.end(), [&](std::uint32_t a, std::uint32_t b) { return counts[a] > counts[b]; });
  return ids;
}

std::array<std::uint8_t, 4> premultiplied(std::array<std::uint8_t, 3> rgb, std::uint8_t alpha) {
  std::array<std::uint8_t, 4> out{0, 0, 0, alpha};
  for (int i = 0; i < 3; ++i) out[i] = render::style::premultiply(rgb[i], alpha);
  return out;
}

}  // namespace zorva::app::lens
