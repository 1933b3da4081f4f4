#include "kit/shapes.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <vector>

namespace zorva::app::kit::shapes {

namespace {

using P = std::array<double, 2>;

bool finite(ImVec2 p) { return std::isfinite(p.x) && std::isfinite(p.y); }
bool visible(ImU32 c) { return (c & IM_COL32_A_MASK) != 0; }
ImVec2 to_point(const P& p) { return {static_cast<float>(p[0]), static_cast<float>(p[1])}; }

// Up to this radius the painter's own circle holds to a fraction of a pixel (its segment
// count tops out at 512); beyond it only the arc that crosses the clip is drawn.
constexpr double kPlainRadius = 8192.0;

struct Clip {
  P centre;
  double reach;  // half its diagonal
};

Clip clip_of(const Rect& r, float margin) {
  const Rect m = r.expand(margin);
  const double w = static_cast<double>(m.max_x) - m.min_x, h = static_cast<double>(m.max_y) - m.min_y;
  return {{(static_cast<double>(m.min_x) + m.max_x) / 2, (static_cast<double>(m.min_y) + m.max_y) / 2},
          std::hypot(w, h) / 2};
}

// The part of the segment a→b inside `r`, as fractions of its length (Liang–Barsky); none
// when it misses.
std::optional<std::array<double, 2>> clip_segment(const Rect& r, P a, P b) {
  const double dx = b[0] - a[0], dy = b[1] - a[1];
  double t0 = 0.0, t1 = 1.0;
  const auto edge = [&](double p, double q) {
    if (p == 0.0) return q >= 0.0;
    const double t = q / p;
    if (p < 0.0) {
      if (t > t1) return false;
      t0 = std::max(t0, t);
    } else {
      if (t < t0) return false;
      t1 = std::min(t1, t);
    }
    return true;
  };
  if (!edge(-dx, a[0] - r.min_x) || !edge(dx, r.max_x - a[0]) || !edge(-dy, a[1] - r.min_y) ||
      !edge(dy, r.max_y - a[1]))
    return std::nullopt;
  return std::array{t0, t1};
}

P along(P a, P b, double t) { return {a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t}; }

// Points of the circle (c, r) from angle `from` to `to`.
void arc(std::vector<ImVec2>& out, P c, double r, double from, double to, int steps) {
  for (int i = 0; i <= steps; ++i) {
    const double a = from + (to - from) * i / steps;
    out.push_back(to_point({c[0] + r * std::cos(a), c[1] + r * std::sin(a)}));
  }
}

// Every point within `bound` of the clip's centre: a shape built from coordinates whose
// precision is lost at this zoom is left out rather than drawn wrong.
bool near(const std::vector<ImVec2>& pts, const Clip& k, double bound) {
  return std::all_of(pts.begin(), pts.end(), [&](ImVec2 p) {
    return finite(p) && std::hypot(p.x - k.centre[0], p.y - k.centre[1]) <= bound;
  });
}

}  // namespace

void disc(ImDrawList& dl, const Rect& clip, ImVec2 centre, float radius, ImU32 fill, ImU32 stroke, float width,
          int segments) {
  if (!finite(centre) || !std::isfinite(radius) || !(radius > 0.0f)) return;
  const Clip k = clip_of(clip, width + 1.0f);
  const P c{centre.x, centre.y};
  const double r = radius;
  const double d = std::hypot(c[0] - k.centre[0], c[1] - k.centre[1]);
  if (d - r > k.reach) return;  // wholly outside
  if (r <= std::max(kPlainRadius, 4.0 * k.reach)) {
    if (visible(fill)) dl.AddCircleFilled(centre, radius, fill, segments);
    if (visible(stroke)) dl.AddCircle(centre, radius, stroke, segments, width);
    return;
  }
  if (r - d > k.reach) {  // the clip lies inside: only the fill shows
    if (visible(fill)) dl.AddRectFilled(top_left(clip), bottom_right(clip), fill);
    return;
  }
  // A ring far larger than the clip crossing it: near the clip it is all but straight, so
  // the arc within the clip's reach stands for it. d ≥ r − reach ≥ 3 reach here.
  constexpr int kSteps = 64;
  const double toward = std::atan2(k.centre[1] - c[1], k.centre[0] - c[0]);
  if (visible(fill)) {
    // The disc's part within the clip's reach lies in the sector seen at ±β from the centre
    // and beyond the chord at d − reach: outer arc, then back along that chord.
    const double beta = std::asin(std::min(1.0, k.reach / d));
    const double inner = std::max(d - k.reach - 1.0, 0.0);
    std::vector<ImVec2> pts;
    arc(pts, c, r, toward - beta, toward + beta, kSteps);
    pts.push_back(to_point({c[0] + inner * std::cos(toward + beta), c[1] + inner * std::sin(toward + beta)}));
    pts.push_back(to_point({c[0] + inner * std::cos(toward - beta), c[1] + inner * std::sin(toward - beta)}));
    if (near(pts, k, 4.0 * k.reach)) dl.AddConvexPolyFilled(pts.data(), static_cast<int>(pts.size()), fill);
  }
  if (visible(stroke)) {
    const double cos_alpha = std::clamp((r * r + d * d - k.reach * k.reach) / (2.0 * r * d), -1.0, 1.0);
    const double alpha = std::acos(cos_alpha);
    std::vector<ImVec2> pts;
    arc(pts, c, r, toward - alpha, toward + alpha, kSteps);
    if (near(pts, k, 4.0 * k.reach)) dl.AddPolyline(pts.data(), static_cast<int>(pts.size()), stroke, 0, width);
  }
}

void line(ImDrawList& dl, const Rect& clip, ImVec2 a, ImVec2 b, ImU32 color, float width) {
  if (!finite(a) || !finite(b) || !visible(color)) return;
  const Rect r = clip.expand(width + 1.0f);
  if (r.contains(a.x, a.y) && r.contains(b.x, b.y)) {
    dl.AddLine(a, b, color, width);
    return;
  }
  const P pa{a.x, a.y}, pb{b.x, b.y};
  const auto t = clip_segment(r, pa, pb);
  if (!t) return;
  dl.AddLine(to_point(along(pa, pb, (*t)[0])), to_point(along(pa, pb, (*t)[1])), color, width);
}

void dashes(ImDrawList& dl, const Rect& clip, ImVec2 a, ImVec2 b, float dash, float gap, ImU32 color, float width) {
  if (!finite(a) || !finite(b) || !visible(color) || !(dash > 0.0f) || !(gap >= 0.0f)) return;
  const P pa{a.x, a.y}, pb{b.x, b.y};
  const double len = std::hypot(pb[0] - pa[0], pb[1] - pa[1]);
  if (!(len > 0.0) || !std::isfinite(len)) return;
  const auto t = clip_segment(clip.expand(width + 1.0f), pa, pb);
  if (!t) return;
  // Only the dashes over the part that shows, each placed from its own number so that no
  // running sum loses its step far along a long line.
  const double period = static_cast<double>(dash) + gap, from = (*t)[0] * len, to = (*t)[1] * len;
  for (double k = std::floor(from / period); k * period < to; k += 1.0) {
    const double s = std::max(k * period, from), e = std::min({k * period + dash, to, len});
    if (e > s) dl.AddLine(to_point(along(pa, pb, s / len)), to_point(along(pa, pb, e / len)), color, width);
  }
}

void triangle(ImDrawList& dl, const Rect& clip, ImVec2 a, ImVec2 b, ImVec2 c, ImU32 color) {
  if (!finite(a) || !finite(b) || !finite(c) || !visible(color)) return;
  const Rect box{std::min({a.x, b.x, c.x}), std::min({a.y, b.y, c.y}), std::max({a.x, b.x, c.x}),
                 std::max({a.y, b.y, c.y})};
  if (!box.meets(clip)) return;
  dl.AddTriangleFilled(a, b, c, color);
}

void image(ImDrawList& dl, const Rect& clip, ImTextureID texture, ImVec2 p0, ImVec2 p1) {
  if (!finite(p0) || !finite(p1) || !(p1.x > p0.x) || !(p1.y > p0.y)) return;
  const Rect box{p0.x, p0.y, p1.x, p1.y};
  if (!box.meets(clip)) return;
  if (clip.contains(p0.x, p0.y) && clip.contains(p1.x, p1.y)) {
    dl.AddImage(texture, p0, p1);
    return;
  }
  // The part over the clip, with the matching part of the texture.
  const double w = static_cast<double>(p1.x) - p0.x, h = static_cast<double>(p1.y) - p0.y;
  const double x0 = std::max(p0.x, clip.min_x), y0 = std::max(p0.y, clip.min_y);
  const double x1 = std::min(p1.x, clip.max_x), y1 = std::min(p1.y, clip.max_y);
  const ImVec2 uv0{static_cast<float>((x0 - p0.x) / w), static_cast<float>((y0 - p0.y) / h)};
  const ImVec2 uv1{static_cast<float>((x1 - p0.x) / w), static_cast<float>((y1 - p0.y) / h)};
  dl.AddImage(texture, to_point({x0, y0}), to_point({x1, y1}), uv0, uv1);
}

bool shows(const Rect& clip, const Rect& box) {
  return std::isfinite(box.min_x) && std::isfinite(box.min_y) && std::isfinite(box.max_x) &&
         std::isfinite(box.max_y) && box.meets(clip);
}

}  // namespace zorva::app::kit::shapes
