#pragma once
// The quads of the host's accumulation passes and the set-up of their triangles: what the
// fills (host_accum.cpp) and the span fill of edge quads (host_spans.cpp) share.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "zorva/render/canvas/raster.h"

namespace zorva::render::renderer::host {

// Rows of a band of the target, which a thread fills alone.
inline constexpr int kBandRows = 32;
inline constexpr std::size_t kVaryings = 8;

// A quad corner in framebuffer pixels with its varyings: edges carry across, half width,
// red, green, blue, weight and the loop offset; groups carry the offset from the centre
// and the colour with its alpha.
// Plain data without member initialisers: the frame's array of a million quads is filled
// on every core without being cleared on one first, and each quad starts as Quad{} (zeros).
struct Corner {
  float x, y;
  std::array<float, kVaryings> v;
};

// Corners in the order (-1,-1), (1,-1), (1,1), (-1,1); triangles (0,1,2) and (0,2,3), as
// the six vertices of the GPU's quad form them.
struct Quad {
  std::array<Corner, 4> c;
  float kind;        // edges: 1 for a self-loop
  float var2, peak;  // groups
  bool live;
};

// Rows and columns of far-off geometry (an edge's end at a deep zoom, or past what a float
// holds) saturate at ±kSaturate before they are rounded or truncated, which would overflow
// there; NaN reads as far before the target. Every caller clamps the result to the target.
inline constexpr double kSaturate = 1 << 30;
inline double saturated(double v) { return v >= kSaturate ? kSaturate : v > -kSaturate ? v : -kSaturate; }
inline int row_ceil(double v) { return static_cast<int>(raster::ceil_fast(saturated(v))); }
inline int row_floor(double v) { return static_cast<int>(raster::floor_fast(saturated(v))); }

// The rows [ry0, ry1) of pixel centres within [y0, y1) that triangle (a, b, c) may hold,
// and the barycentric weight of vertex i: lambda_i(x, y) = A[i] x + B[i] y + C[i]. False
// when the triangle is flat, not finite or holds no row.
struct Planes {
  int ry0 = 0, ry1 = 0;
  double A[3], B[3], C[3];
};
[[gnu::always_inline]] inline bool planes(const Corner& a, const Corner& b, const Corner& c, int y0, int y1,
                                          Planes& pl) {
  const double area = (static_cast<double>(b.x) - a.x) * (static_cast<double>(c.y) - a.y) -
                      (static_cast<double>(b.y) - a.y) * (static_cast<double>(c.x) - a.x);
  if (area == 0.0 || !std::isfinite(area)) return false;
  const double ymin = std::min({a.y, b.y, c.y}), ymax = std::max({a.y, b.y, c.y});
  pl.ry0 = std::max(y0, row_ceil(ymin - 0.5));
  pl.ry1 = std::min(y1, row_floor(ymax - 0.5) + 1);
  if (pl.ry0 >= pl.ry1) return false;
  const Corner* v[3] = {&a, &b, &c};
  const double inv_area = 1.0 / area;
  for (int i = 0; i < 3; ++i) {
    const Corner& p = *v[(i + 1) % 3];
    const Corner& q = *v[(i + 2) % 3];
    pl.A[i] = -(static_cast<double>(q.y) - p.y) * inv_area;
    pl.B[i] = (static_cast<double>(q.x) - p.x) * inv_area;
    pl.C[i] = ((static_cast<double>(q.y) - p.y) * p.x - (static_cast<double>(q.x) - p.x) * p.y) * inv_area;
  }
  return true;
}

// The change of each of the first N varyings from one column (dx) and one row (dy) to the next.
template <std::size_t N>
[[gnu::always_inline]] inline void gradients(const Corner& a, const Corner& b, const Corner& c, const Planes& pl,
                                             float* dx, float* dy) {
  const Corner* v[3] = {&a, &b, &c};
  for (std::size_t k = 0; k < N; ++k) {
    double dxk = 0, dyk = 0;
    for (int i = 0; i < 3; ++i) {
      dxk += pl.A[i] * v[i]->v[k];
      dyk += pl.B[i] * v[i]->v[k];
    }
    dx[k] = static_cast<float>(dxk);
    dy[k] = static_cast<float>(dyk);
  }
}

// The span fill of edge quads (host_spans.cpp): each triangle's rows walked as `triangle`
// walks them (the same bounds, stepped alike, so the same centres are inside), but the
// bounds of four rows at a time in lanes without branches, and the fragments several at a
// time with the lanes past a row's last centre masked out. The varyings come from the
// triangle's planes: at each centre of a wide row, at the first centre of a short one and
// stepped along it from there.
inline constexpr int kRowPad = 7;  // texels after each row that a masked lane may touch
inline constexpr double kFar = 1e9;  // beyond any column; keeps the truncations in range

// The varyings of a triangle (or a whole quad) as planes through its vertex (ax, ay).
template <std::size_t N>
struct Vary {
  float ax, ay;
  std::array<float, N> va, dx, dy;
};

// What of a quad's whole walk does not depend on the band, found once per quad: its
// varyings' planes, its two triangles' rows, and its outer sides (the first triangle's
// sides 0 and 2, the second's 0 and 1), lambda(x, y) = A x + B y + C, each bounding the
// rows from the left (slot 0 or 1, A > 0), from the right (2 or 3, A < 0), or the range
// of rows (4 from above, 5 from below, A = 0). `whole` is false for a quad walked as
// triangles in every band; `loop` marks a self-loop's, which has nothing else set. A band
// reads a quad's corners only when it walks it as triangles.
struct QuadPlanes {
  double B[4], C[4], inv_A[4];
  Vary<6> vy;
  std::int32_t first[2], end[2];  // each triangle's rows of centres, before the band clamps them
  std::int8_t slot[4];
  bool whole, loop;
};

// The planes of quad q; with `edge`, an edge quad's long sides move in to the centres its
// fragments add ink to.
void quad_planes(const Quad& q, QuadPlanes& p, bool edge = false);

// Each of a quad's triangles' rows [r0, r1) within the band [y0, y1); the band walks the
// quad whole only where both have some.
struct TriangleRows {
  int r0[2], r1[2];
  bool both() const { return r0[0] < r1[0] && r0[1] < r1[1]; }
};
inline TriangleRows triangle_rows(const QuadPlanes& p, int y0, int y1) {
  return {{std::max(y0, p.first[0]), std::max(y0, p.first[1])}, {std::min(y1, p.end[0]), std::min(y1, p.end[1])}};
}

// A triangle's (or a whole quad's) rows within a band; every field is set by its set-up.
struct SpanTri {
  int ry0, ry1, live0, live1;
  double left[2], left_step[2], left_strict[2];
  double right[2], right_step[2], right_strict[2];
  int from[4];  // the row (from ry0) each bound (left, left, right, right) is given at
  bool tame;  // no side is strict, and the bounds stay well within ±kFar over the band
};

// An edge quad (not a self-loop) walked whole instead of as its two triangles: most rows
// of a long quad hold centres of both, so the triangles' walks bound and set up each row
// twice. Every varying of such a quad takes one value at its two start corners and one
// at its two end corners (colour, half width, weight), or is the corner's own offset
// across the edge; the quad is a trapezoid whose start and end lie across the edge, so
// each varying is one plane over the whole quad, which both triangles interpolate alike
// (up to rounding): the first triangle's serves for both. A convex quad holds exactly the
// centres of its triangles, each in one of them, so its four outer sides bound its rows,
// each side found from its own triangle's first row in the band and stepped from there
// as that triangle's walk steps it: a centre on a side (an edge's end on a pixel centre,
// say) falls the same way. The rest (not convex by a margin, three sides bounding one
// end of a row, a triangle without a row in the band) is walked as triangles.
enum class QuadWalk : std::uint8_t { whole, none, triangles };

// A quad's rows in the band [y0, y1): each side evaluated at its own triangle's first row
// in the band, as that triangle's walk would.
[[gnu::always_inline]] inline QuadWalk quad_setup(const QuadPlanes& p, int y0, int y1, SpanTri& t) {
  if (!p.whole) return QuadWalk::triangles;
  const TriangleRows rows = triangle_rows(p, y0, y1);
  if (!rows.both()) return QuadWalk::triangles;
  const int (&r0)[2] = rows.r0, (&r1)[2] = rows.r1;
  t.ry0 = std::min(r0[0], r0[1]), t.ry1 = std::max(r1[0], r1[1]);
  t.live0 = t.ry0, t.live1 = t.ry1;
  double bound[4] = {-kFar, -kFar, kFar, kFar}, step[4] = {0, 0, 0, 0};
  int from[4] = {0, 0, 0, 0};
  for (int s = 0; s < 4; ++s) {
    const int ry = r0[s >> 1];
    const double k = p.B[s] * (ry + 0.5) + p.C[s];
    const int slot = p.slot[s];
    if (slot >= 4) {
      const double y_zero = ry - k / p.B[s];
      if (slot == 4) t.live0 = std::max(t.live0, row_ceil(y_zero));
      else t.live1 = std::min(t.live1, row_floor(y_zero) + 1);
      continue;
    }
    from[slot] = ry - t.ry0;
    bound[slot] = -k * p.inv_A[s] - 0.5, step[slot] = -p.B[s] * p.inv_A[s];
  }
  constexpr double kRows = kBandRows + 8, kTame = kFar / 4;
  bool tame = true;
  for (int i = 0; i < 4; ++i) {
    t.from[i] = from[i];
    tame = tame && std::abs(bound[i]) + kRows * std::abs(step[i]) < kTame;
  }
  t.tame = tame;
  for (int i = 0; i < 2; ++i) {
    t.left[i] = bound[i], t.left_step[i] = step[i], t.right[i] = bound[2 + i], t.right_step[i] = step[2 + i];
    t.left_strict[i] = t.right_strict[i] = 0.0;
  }
  return t.live0 < t.live1 ? QuadWalk::whole : QuadWalk::none;
}

// The span fill of an edge quad (edge_quad_spans6) or a self-loop's (edge_quad_spans8) in
// rows [y0, y1) of a band: rows of `stride` texels from row y0 at `acc`.
void edge_quad_spans6(const Quad& q, const QuadPlanes& p, int y0, int y1, int width, std::size_t stride,
                      std::array<float, 4>* acc);
void edge_quad_spans8(const Quad& q, const QuadPlanes& p, int y0, int y1, int width, std::size_t stride,
                      std::array<float, 4>* acc);

}  // namespace zorva::render::renderer::host
