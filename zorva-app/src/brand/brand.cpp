/*
 * Draws the five-node brand mark as a still glyph, an animation and a window icon, all from one
 * list of edges and node positions chosen per size. For the animation, hop distances from a source
 * node decide when an edge grows and retracts; the strokes follow from the time alone, so no state
 * is kept between frames. The icon is computed pixel by pixel and needs no draw list.
 */
#include "brand/brand.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <deque>

#include "zorva/render/style/color.h"

namespace zorva::app::brand {
namespace {

using Point = std::array<float, 2>;

// Node centres, line width and node radius are in units of a square `box` units wide, with y
// downwards. Edges refer to nodes by index, so each drawing must keep the same node order.
struct Variant {
  std::array<Point, 5> nodes;
  float box, line, radius;
};

// One shape in four drawings; the small ones sit node centres on pixel centres.
constexpr Variant kSmall{{{{3.5f, 12.5f}, {8.5f, 3.5f}, {13.0f, 6.5f}, {12.0f, 13.0f}, {6.0f, 7.5f}}}, 16, 1.5f, 2.0f};
constexpr Variant kMedium{{{{4.5f, 18.5f}, {12.5f, 4.5f}, {19.5f, 9.5f}, {18.0f, 19.5f}, {9.0f, 11.5f}}}, 24, 1.9f, 2.75f};
constexpr Variant kLarge{{{{6.0f, 24.5f}, {16.5f, 6.0f}, {26.0f, 12.5f}, {24.0f, 26.0f}, {12.0f, 15.5f}}}, 32, 2.25f, 3.5f};
constexpr Variant kFull{{{{36.0f, 154.0f}, {103.0f, 36.0f}, {164.0f, 78.0f}, {151.0f, 164.0f}, {74.0f, 97.0f}}}, 200, 5.0f, 10.0f};

constexpr std::array<std::array<std::uint32_t, 2>, 5> kEdges{{{0, 4}, {4, 1}, {1, 2}, {2, 3}, {3, 4}}};
// Node pairs that no entry of kEdges joins, so a spark never retraces an edge.
constexpr std::array<std::array<std::uint32_t, 2>, 3> kSparks{{{0, 2}, {1, 3}, {2, 4}}};
constexpr std::array<std::uint32_t, 5> kSources{0, 3, 2, 1, 4};

double ease(double x) { return x < 0.5 ? 4.0 * x * x * x : 1.0 - std::pow(2.0 - 2.0 * x, 3.0) / 2.0; }
double clamp01(double x) { return std::clamp(x, 0.0, 1.0); }

std::uint32_t farthest(const std::array<std::uint32_t, 5>& d) {
  std::uint32_t e = 0;
  for (std::uint32_t v : d)
    if (v != kUnreached) e = std::max(e, v);
  return e;
}

// Lasts 0.5 longer than the last retraction, which ends at 1.15 * e + 6.3 in mark_strokes, so the
// timings there and here must change together. A farthest distance of 3 gives 10.25, one of 2
// gives 9.1.
double episode(std::uint32_t source) { return 1.15 * farthest(hop_distances(source)) + 6.8; }

struct Fit {
  float x0, y0, k;
};
Fit fit(const geometry::Rect& r, float box) {
  const float w = r.width(), h = r.height();
  const float s = std::isnan(h) ? w : std::min(w, h);
  return {(r.min_x + r.max_x) / 2.0f - s / 2.0f, (r.min_y + r.max_y) / 2.0f - s / 2.0f, s / box};
}

// Scales alpha along with the colour channels, rounding half up and capping at 255: 255 at factor
// 0.6 becomes 153.
ImU32 ink(kit::Rgba c, float factor) {
  const auto one = [factor](std::uint8_t v) {
    return static_cast<std::uint8_t>(std::min(255.0f, std::floor(static_cast<float>(v) * factor + 0.5f)));
  };
  return kit::straight({one(c.r), one(c.g), one(c.b), one(c.a)});
}

// Design units to pixels of the fitted square.
ImVec2 at(const Fit& f, Point p) { return {f.x0 + p[0] * f.k, f.y0 + p[1] * f.k}; }

void paint_still(ImDrawList& dl, const Fit& f, const Variant& v, ImU32 col) {
  for (const auto& [a, b] : kEdges) dl.AddLine(at(f, v.nodes[a]), at(f, v.nodes[b]), col, v.line * f.k);
  for (const Point& p : v.nodes) dl.AddCircleFilled(at(f, p), v.radius * f.k, col, 24);
}

const Variant& variant_for(float pixels) {
  if (pixels <= 20.0f) return kSmall;
  if (pixels <= 28.0f) return kMedium;
  if (pixels <= 64.0f) return kLarge;
  return kFull;
}

}  // namespace

// Breadth-first search over kEdges, taken in both directions; source 0 gives {0, 2, 3, 2, 1}. A
// source of 5 or more leaves every entry kUnreached.
std::array<std::uint32_t, 5> hop_distances(std::uint32_t source) {
  std::array<std::uint32_t, 5> d;
  d.fill(kUnreached);
  if (source >= 5) return d;
  d[source] = 0;
  std::deque<std::uint32_t> queue{source};
  while (!queue.empty()) {
    const std::uint32_t n = queue.front();
    queue.pop_front();
    for (const auto& [a, b] : kEdges) {
      const std::uint32_t other = a == n ? b : b == n ? a : kUnreached;
      if (other != kUnreached && d[other] == kUnreached) {
        d[other] = d[n] + 1;
        queue.push_back(other);
      }
    }
  }
  return d;
}

std::vector<Stroke> mark_strokes(double t) {
  double period = 0.0;
  for (std::uint32_t s : kSources) period += episode(s);
  // Wraps time into one round of all five sources, 47.8 long. fmod keeps the sign of t, so a
  // negative time is shifted up by one period.
  double u = std::fmod(t, period);
  if (u < 0.0) u += period;
  const auto cycle = static_cast<std::uint64_t>(std::max(0.0, std::floor(t / period)));
  std::uint32_t source = kSources[0], position = 0;
  for (std::uint32_t i = 0; i < kSources.size(); ++i) {
    const double d = episode(kSources[i]);
    source = kSources[i];
    position = i;
    // The last source is accepted whatever is left, so rounding in the subtractions cannot run
    // past the list. At t = 12, u becomes 1.75 in source 3's episode.
    if (u < d || i + 1 == kSources.size()) break;
    u -= d;
  }
  // Episode number across rounds; it varies the sparks when the same source comes up again.
  const std::uint64_t q = 5 * cycle + position;
  const auto d = hop_distances(source);
  const double e = farthest(d);
  const auto& P = kFull.nodes;
  std::vector<Stroke> out;

  // A segment from `from` toward `to`, `progress` of the way (two ends each half of it).
  const auto segment = [&](Point from, Point to, double progress, float width, float factor, float tip, bool both) {
    if (progress <= 0.002) return;
    const auto part = [&](Point a, Point b, double p) {
      const Point end{static_cast<float>(a[0] + (b[0] - a[0]) * p), static_cast<float>(a[1] + (b[1] - a[1]) * p)};
      out.push_back({a, end, width, factor, tip});
    };
    if (both) {
      part(from, to, progress / 2.0);
      part(to, from, progress / 2.0);
    } else {
      part(from, to, progress);
    }
  };

  for (const auto& [a, b] : kEdges) {
    // The end nearer the source times the edge: near edges grow first and retract last. With
    // source 0, edge 0-4 grows from 0.35 to 1.15 and retracts from 9.2 to 9.75.
    const double m = std::min(d[a], d[b]);
    const double start = 0.8 * m + 0.35;
    const double dur = d[a] == d[b] ? 0.6 : 0.8;
    const double back = (e - m) * 0.35 + 0.8 * e + 5.75;
    double progress = 0.0, width = 3.4;
    float tip = 3.6f;
    if (u < start) {
      continue;
    } else if (u < start + dur) {
      progress = ease(clamp01((u - start) / dur));
    } else if (u < back) {
      const double h = clamp01((u - start - dur) / 0.45);
      progress = 1.0;
      width = 3.4 + 1.6 * (1.0 - std::pow(1.0 - h, 3.0));
      tip = 0.0f;
    } else if (u < back + 0.55) {
      progress = 1.0 - ease(clamp01((u - back) / 0.55));
      width = 5.0 - 1.6 * clamp01((u - back) / 0.2);
    } else {
      continue;
    }
    const bool b_nearer = d[b] < d[a];
    segment(b_nearer ? P[b] : P[a], b_nearer ? P[a] : P[b], progress, static_cast<float>(width), 0.95f, tip,
            d[a] == d[b]);
  }

  // Sparks run between the growth and the retraction of the edges: for e = 3 the first starts at
  // 4.15 and the second is gone by 8.05, before the earliest retraction at 8.5.
  const double b0 = 0.8 * e + 1.15;
  for (std::uint32_t i = 0; i < 2; ++i) {
    const double v = u - ((i == 0 ? 0.6 : 2.2) + b0);
    double progress = 0.0;
    float tip = 2.4f;
    if (v < 0.0) continue;
    if (v < 0.8) {
      progress = ease(clamp01(v / 0.8));
    } else if (v < 1.7) {
      progress = 1.0;
      tip = 0.0f;
    } else if (v < 2.3) {
      progress = 1.0 - ease(clamp01((v - 1.7) / 0.6));
    } else {
      continue;
    }
    const auto& pair = kSparks[(source + 2 * q + i) % 3];
    const bool forward = (i + q) % 2 == 0;
    segment(P[forward ? pair[0] : pair[1]], P[forward ? pair[1] : pair[0]], progress, 2.4f, 0.6f, tip, false);
  }
  return out;
}

void paint_mark(ImDrawList& dl, geometry::Rect rect, kit::Rgba color, double t) {
  const Fit f = fit(rect, kFull.box);
  for (const Stroke& s : mark_strokes(t)) {
    const ImU32 col = ink(color, s.factor);
    dl.AddLine(at(f, s.from), at(f, s.to), col, s.width * f.k);
    if (s.tip_radius > 0.0f) dl.AddCircleFilled(at(f, s.to), s.tip_radius * f.k, col, 16);
  }
  // Nodes go last, over the line ends, and stay visible while no stroke is drawn.
  for (const Point& p : kFull.nodes) dl.AddCircleFilled(at(f, p), 10.0f * f.k, ink(color, 1.0f), 24);
}

void paint_glyph(ImDrawList& dl, geometry::Rect rect, kit::Rgba color, float pixels_per_point) {
  const float side = std::min(rect.width(), rect.height());
  // The choice goes by physical pixels, while the rectangle is in points: 16 points at 2 pixels
  // per point use kLarge.
  const Variant& v = variant_for(pixels_per_point * side);
  paint_still(dl, fit(rect, v.box), v, ink(color, 1.0f));
}

kit::Response glyph(float side, kit::Rgba color) {
  // Read before Dummy, which moves the cursor on; the hover test must come right after Dummy,
  // since it asks about the last item.
  const ImVec2 min = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(side, side));
  kit::Response r;
  r.rect = {min.x, min.y, min.x + side, min.y + side};
  r.hovered = ImGui::IsItemHovered();
  const float ppp = ImGui::GetIO().DisplayFramebufferScale.x > 0.0f ? ImGui::GetIO().DisplayFramebufferScale.x : 1.0f;
  paint_glyph(*ImGui::GetWindowDrawList(), {min.x, min.y, min.x + side, min.y + side}, color, ppp);
  return r;
}

std::vector<std::uint8_t> window_icon(std::uint32_t n) {
  std::vector<std::uint8_t> px(static_cast<std::size_t>(n) * n * 4, 0);
  if (n == 0) return px;
  const Variant& v = kLarge;
  // A white mark on a black rounded square, so the icon shows on light and dark task bars
  // alike; every edge is one pixel of anti-aliasing.
  const float side = static_cast<float>(n);
  const float h = side / 2.0f, r = 28.0f * side / 120.0f;
  const float c = 64.0f * side / 120.0f, origin = (side - c) / 2.0f;
  const float k = c / v.box;
  for (std::uint32_t y = 0; y < n; ++y) {
    for (std::uint32_t x = 0; x < n; ++x) {
      const float cx = static_cast<float>(x) + 0.5f, cy = static_cast<float>(y) + 0.5f;
      const float qx = std::abs(cx - h) - (h - r), qy = std::abs(cy - h) - (h - r);
      // Signed distance to the rounded square in pixels, negative inside. Coverage is 0.5 minus
      // it, clamped, so a pixel centre exactly on the edge gets half.
      const float square = std::hypot(std::max(qx, 0.0f), std::max(qy, 0.0f)) + std::min(std::max(qx, qy), 0.0f) - r;
      const float fx = (cx - origin) / k, fy = (cy - origin) / k;
      float mark = 1e9f;
      for (const auto& [a, b] : kEdges) {
        const Point p = v.nodes[a], q = v.nodes[b];
        const float ex = q[0] - p[0], ey = q[1] - p[1];
        const float t = std::clamp(((fx - p[0]) * ex + (fy - p[1]) * ey) / (ex * ex + ey * ey), 0.0f, 1.0f);
        mark = std::min(mark, std::hypot(fx - p[0] - t * ex, fy - p[1] - t * ey) - v.line / 2.0f);
      }
      for (const Point& p : v.nodes) mark = std::min(mark, std::hypot(fx - p[0], fy - p[1]) - v.radius);
      std::uint8_t* o = &px[(static_cast<std::size_t>(y) * n + x) * 4];
      // `mark` is in design units, so k turns it into pixels first. The colour is not multiplied
      // by alpha.
      o[0] = o[1] = o[2] = render::style::unit_byte(std::clamp(0.5f - mark * k, 0.0f, 1.0f));
      o[3] = render::style::unit_byte(std::clamp(0.5f - square, 0.0f, 1.0f));
    }
  }
  return px;
}

}  // namespace zorva::app::brand
