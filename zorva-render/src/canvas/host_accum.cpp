// The accumulation passes on the host: the vertex rules of edge_vs, agg_vs and group_vs,
// triangles rasterised at pixel centres with their varyings interpolated, and the
// fragment rules of edge_acc_fs and group_acc_fs summed per pixel in drawing order.
// Rows are split into bands that run in parallel; within a band every pixel sees its
// fragments in the order the GPU would blend them.
#include "canvas/host_accum.h"

#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>
#include <emmintrin.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "canvas/host_quad.h"
#include "zorva/base/determinism.h"
#include "zorva/base/half.h"
#include "zorva/base/huge_pages.h"
#include "zorva/render/style/color.h"
#include "zorva/render/style/palette.h"

namespace zorva::render::renderer::host {

using raster::Part;
using raster::Target;

namespace {

using raster::ceil_fast;
using raster::D4;
using raster::F8;
using raster::floor_fast;
using raster::I4;
using raster::I8;
using raster::L4;
using raster::pick;

// A zoomed overview puts most of its groups in a few rows: thinner bands share those rows
// out among more threads (a group's quad is a few pixels a side, so few quads cross bands).
constexpr int kGroupBandRows = 16;

// A quad with zeros but for its corners, which every quad made live has all written:
// clearing the whole record first takes longer than building it.
Quad blank_quad() {
  Quad q;
  q.kind = 0, q.var2 = 0, q.peak = 0, q.live = false;
  return q;
}

constexpr std::array<std::array<float, 2>, 4> kCorners{{{-1, -1}, {1, -1}, {1, 1}, {-1, 1}}};

float clampf(float x, float lo, float hi) { return std::min(std::max(x, lo), hi); }
// std::min and std::max without a branch: minss and maxss return their second operand
// when the comparison fails, so with the operands swapped they pick what std does, NaN
// included.
inline float min_of(float a, float b) { return _mm_cvtss_f32(_mm_min_ss(_mm_set_ss(b), _mm_set_ss(a))); }
inline float max_of(float a, float b) { return _mm_cvtss_f32(_mm_max_ss(_mm_set_ss(b), _mm_set_ss(a))); }
float mixf(float a, float b, float t) { return a * (1.0f - t) + b * t; }

// An edge is built over its part within kFarPx of the target's centre only: its varyings
// are stepped in single precision from a corner, which further out would be too far from
// the target's centres to keep a fraction of a pixel. A target is at most 2^15 pixels a
// side, so nothing of it lies near that far.
constexpr double kFarPx = 1 << 16;
// The part of the segment a→b (pixel offsets from the centre) within kFarPx on both axes:
// its ends and where they lie along it, as fractions; a, b, 0 and 1 when it lies within;
// false when it misses. An end on a wall is found from the line's equation
// x·dy − y·dx = a.x·b.y − a.y·b.x, whose products of floats are exact in double precision,
// so that it keeps to the line when a and b lie far out (where a + t·(b − a) would cancel
// away all but the leading digits).
struct NearPart {
  std::array<std::array<float, 2>, 2> ends;
  std::array<float, 2> at{0.0f, 1.0f};
};
bool near_part(std::array<float, 2> a, std::array<float, 2> b, NearPart& out) {
  out = {{a, b}, {0.0f, 1.0f}};
  if (std::abs(a[0]) <= kFarPx && std::abs(a[1]) <= kFarPx && std::abs(b[0]) <= kFarPx && std::abs(b[1]) <= kFarPx)
    return true;
  const double d[2] = {static_cast<double>(b[0]) - a[0], static_cast<double>(b[1]) - a[1]};
  if (!std::isfinite(a[0]) || !std::isfinite(a[1]) || !std::isfinite(d[0]) || !std::isfinite(d[1])) return false;
  // Where each end is cut: the axis and the wall, or none.
  double t[2] = {0.0, 1.0};
  int axis_of[2] = {-1, -1};
  double wall_of[2] = {0.0, 0.0};
  for (int axis = 0; axis < 2; ++axis)
    for (const double wall : {-kFarPx, kFarPx}) {
      const double from = a[axis];
      if (d[axis] == 0.0) {
        if ((wall < 0.0 && from < wall) || (wall > 0.0 && from > wall)) return false;
        continue;
      }
      const double cut = (wall - from) / d[axis];
      const int end = (wall < 0.0) == (d[axis] > 0.0) ? 0 : 1;
      if (end == 0 ? cut > t[0] : cut < t[1]) t[end] = cut, axis_of[end] = axis, wall_of[end] = wall;
    }
  if (!(t[0] < t[1])) return false;
  const double c = static_cast<double>(a[0]) * b[1] - static_cast<double>(a[1]) * b[0];
  for (int end = 0; end < 2; ++end) {
    out.at[end] = static_cast<float>(t[end]);
    if (axis_of[end] < 0) continue;
    const double w = wall_of[end];
    out.ends[end] = axis_of[end] == 0 ? std::array{static_cast<float>(w), static_cast<float>((w * d[1] - c) / d[0])}
                                      : std::array{static_cast<float>((c + w * d[0]) / d[1]), static_cast<float>(w)};
  }
  return true;
}

// The per-node rules of the program.
struct Nodes {
  const Columns& c;
  const G& g;

  unsigned mark(std::uint32_t v) const { return v < c.marks.size() ? c.marks[v] : 0u; }
  style::Rgba mapped(std::uint32_t v) const {
    const float t = c.color_t[v];
    if (std::isnan(t)) return {0.55f, 0.55f, 0.58f, 0.8f};
    return c.palette[style::table_index(t)];
  }
  style::Rgba color(std::uint32_t v) const {
    const unsigned m = mark(v);
    if (m > 0) {
      const style::Rgba& mc = c.palette[kMarkColors + m - 1];
      return mc[3] > 0.0f ? mc : mapped(v);
    }
    style::Rgba col = mapped(v);
    if (g.unmarked_dim > 0.0f) {
      const float k = g.unmarked_dim;
      const float grey = 0.55f * (0.2126f * col[0] + 0.7152f * col[1] + 0.0722f * col[2]);
      col = {mixf(col[0], grey, k), mixf(col[1], grey, k), mixf(col[2], grey, k), col[3] * (1.0f - 0.7f * k)};
    }
    return col;
  }
  float diam(std::uint32_t v) const {
    float d = g.node_px;
    const float s = c.size_t[v];
    if (!std::isnan(s)) {
      const float a = g.size_min * g.size_min, b = g.size_max * g.size_max;
      d = std::sqrt(a + (b - a) * clampf(s, 0.0f, 1.0f));
    }
    if (mark(v) > 0) d *= c.palette[kMarkParams + mark(v) - 1][0];
    return d;
  }
  float mark_weight(std::uint32_t a, std::uint32_t b) const {
    if (g.unmarked_dim <= 0.0f || mark(a) > 0 || mark(b) > 0) return 1.0f;
    return 1.0f - 0.85f * g.unmarked_dim;
  }
};

bool solid(const G& g) { return g.edge_solid[3] > 0.0f; }
unsigned mode(const G& g) { return static_cast<unsigned>(g.edge_mode); }

std::array<float, 2> to_px(const G& g, std::array<float, 2> p) {
  return {((p[0] - g.center[0]) - g.center_lo[0]) * g.zoom, ((p[1] - g.center[1]) - g.center_lo[1]) * g.zoom};
}
// Pixel offset from the target's centre (y up) to framebuffer pixels (y down).
void place(const G& g, Corner& c, float qx, float qy) {
  c.x = g.viewport[0] * 0.5f + qx;
  c.y = g.viewport[1] * 0.5f - qy;
}

std::array<float, 3> stroke(const G& g, const style::Rgba& a, const style::Rgba& b, float t) {
  if (solid(g)) return {g.edge_solid[0], g.edge_solid[1], g.edge_solid[2]};
  std::array<float, 3> out;
  for (int k = 0; k < 3; ++k) out[k] = mixf(mixf(a[k], b[k], t), g.edge_color[k], 0.3f);
  return out;
}

Quad edge_quad(const Nodes& n, std::array<std::uint32_t, 2> e) {
  const G& g = n.g;
  Quad q = blank_quad();
  const std::uint32_t s = e[0], t = e[1];
  const auto pa = to_px(g, n.c.pos[s]), pb = to_px(g, n.c.pos[t]);
  const style::Rgba ca = n.color(s), cb = s == t ? ca : n.color(t);
  const float base_w = 0.5f * g.edge_px;
  const float base_weight = g.edge_weight * n.mark_weight(s, t);
  if (s == t) {
    const float r = 0.5f * n.diam(s), lr = std::max(3.0f, 0.7f * r);
    const float cx = pa[0], cy = pa[1] + (r + 0.6f * lr);
    const float ext = lr + base_w + 1.0f;
    if (!(std::abs(cx) <= kFarPx && std::abs(cy) <= kFarPx)) return Quad{};
    for (int k = 0; k < 4; ++k) {
      const auto [ux, uy] = kCorners[k];
      const auto rgb = stroke(g, ca, cb, (ux + 1.0f) * 0.5f);
      place(g, q.c[k], cx + ux * ext, cy + uy * ext);
      q.c[k].v = {lr, base_w, rgb[0], rgb[1], rgb[2], base_weight, ux * ext, uy * ext};
    }
    q.kind = 1.0f;
    q.live = true;
    return q;
  }
  const float dx = pb[0] - pa[0], dy = pb[1] - pa[1];
  const float len = std::sqrt(dx * dx + dy * dy);
  if (len < 0.5f) return Quad{};
  float weight = base_weight;
  if (mode(g) & 1u) weight *= 2.0f / 3.0f;
  if (mode(g) & 2u) weight *= std::min(1.0f, 24.0f / std::max(len, 1.0f));
  if (mode(g) & 4u) weight *= (mode(g) & 8u) ? 0.5f * (n.c.inv_out[s] + n.c.inv_out[t]) : n.c.inv_out[s];
  const float dirx = dx / len, diry = dy / len;
  const float back = g.arrows > 0.5f ? 0.5f * n.diam(t) : 0.0f;
  const float ex = pb[0] - dirx * back, ey = pb[1] - diry * back;
  const float nx = -diry, ny = dirx;
  // Where the segment reaches far past the target, its quad is the part of the whole one
  // over [lo, hi]: positions and varyings are linear along it.
  NearPart part;
  if (!near_part(pa, {ex, ey}, part)) return Quad{};
  // The start corners share their varyings, and so do the end corners.
  float hw[2];
  std::array<float, 3> rgb[2];
  for (int end = 0; end < 2; ++end) {
    const float tt = static_cast<float>(end);
    hw[end] = (mode(g) & 1u) ? base_w * mixf(3.0f, 0.0f, tt) : base_w;
    rgb[end] = stroke(g, ca, cb, tt);
  }
  for (int k = 0; k < 4; ++k) {
    const auto [ux, uy] = kCorners[k];
    const int end = ux > 0.0f ? 1 : 0;
    const float tt = part.at[end];
    float h = hw[end];
    std::array<float, 3> c = rgb[end];
    if (tt != static_cast<float>(end)) {
      h = mixf(hw[0], hw[1], tt);
      for (int i = 0; i < 3; ++i) c[i] = mixf(rgb[0][i], rgb[1][i], tt);
    }
    const float w = h + 1.0f;
    const std::array<float, 2>& at = part.ends[end];
    place(g, q.c[k], at[0] + nx * (uy * w), at[1] + ny * (uy * w));
    q.c[k].v = {uy * w, h, c[0], c[1], c[2], weight, 0, 0};
  }
  q.live = true;
  return q;
}

Quad agg_quad(const G& g, const scene::AggIn& a) {
  const auto pa = to_px(g, {a.x0, a.y0}), pb = to_px(g, {a.x1, a.y1});
  const float dx = pb[0] - pa[0], dy = pb[1] - pa[1];
  const float len = std::sqrt(dx * dx + dy * dy);
  if (len < 0.5f) return Quad{};
  Quad q = blank_quad();
  const style::Rgba ca = style::unpack_rgba(a.color), cb = style::unpack_rgba(a.color_b);
  const float dirx = dx / len, diry = dy / len, nx = -diry, ny = dirx;
  const float width = g.edge_px * clampf(1.0f + 0.35f * std::log(a.count), 1.0f, 4.0f);
  // The start corners share their varyings, and so do the end corners.
  float hw[2], weight[2];
  std::array<float, 3> rgb[2];
  for (int end = 0; end < 2; ++end) {
    const float tt = static_cast<float>(end);
    hw[end] = 0.5f * width * mixf(1.0f, 0.35f, tt);
    weight[end] = a.count * g.edge_weight * g.edge_px / std::max(2.0f * hw[end], 0.001f);
    if (g.unmarked_dim > 0.0f) weight[end] *= 1.0f - 0.85f * g.unmarked_dim;
    if (mode(g) & 2u) weight[end] *= std::min(1.0f, 24.0f / std::max(len, 1.0f));
    rgb[end] = stroke(g, ca, cb, tt);
  }
  NearPart part;
  if (!near_part(pa, pb, part)) return Quad{};
  for (int k = 0; k < 4; ++k) {
    const auto [ux, uy] = kCorners[k];
    const int end = ux > 0.0f ? 1 : 0;
    const float tt = part.at[end];
    float h = hw[end], wt = weight[end];
    std::array<float, 3> c = rgb[end];
    if (tt != static_cast<float>(end)) {
      h = mixf(hw[0], hw[1], tt), wt = mixf(weight[0], weight[1], tt);
      for (int i = 0; i < 3; ++i) c[i] = mixf(rgb[0][i], rgb[1][i], tt);
    }
    const float across = uy * (h + 1.0f);
    const std::array<float, 2>& at = part.ends[end];
    place(g, q.c[k], at[0] + nx * across, at[1] + ny * across);
    q.c[k].v = {across, h, c[0], c[1], c[2], wt, 0, 0};
  }
  q.live = true;
  return q;
}

Quad group_quad(const G& g, const scene::GroupIn& gr) {
  Quad q = blank_quad();
  const float r0 = g.node_px * 0.5f, s = gr.spread * g.zoom;
  q.var2 = s * s * 0.5f + r0 * r0 * 0.25f;
  q.peak = gr.count * r0 * r0 / (2.0f * q.var2);
  const float hs = 3.0f * std::sqrt(q.var2) + 1.0f;
  const auto p = to_px(g, {gr.cx, gr.cy});
  const style::Rgba col = style::unpack_rgba(gr.color);
  for (int k = 0; k < 4; ++k) {
    const auto [ux, uy] = kCorners[k];
    place(g, q.c[k], p[0] + ux * hs, p[1] + uy * hs);
    q.c[k].v = {ux * hs, uy * hs, col[0], col[1], col[2], col[3], 0, 0};
  }
  q.live = std::isfinite(hs) && std::isfinite(q.peak);
  return q;
}

// Calls row(y, x0, x1, at, step) for each row of pixel centres inside triangle (a, b, c)
// within rows [y0, y1) and columns [0, width): columns x0 to x1 inclusive, `at` the
// varyings at the centre of column x0 and `step` their change from one column to the
// next. A centre on the edge opposite `strict` (the diagonal shared with the quad's
// other triangle, or -1 for none) belongs to the other triangle.
using Varyings = std::array<float, kVaryings>;

// std::max and std::min of doubles without a branch, as min_of and max_of.
inline double max_of(double a, double b) { return _mm_cvtsd_f64(_mm_max_sd(_mm_set_sd(b), _mm_set_sd(a))); }
inline double min_of(double a, double b) { return _mm_cvtsd_f64(_mm_min_sd(_mm_set_sd(b), _mm_set_sd(a))); }
// One where the flag is set and a == b, else zero.
inline double one_if_equal(bool flag, double a, double b) {
  const __m128d eq = _mm_cmpeq_sd(_mm_set_sd(a), _mm_set_sd(b));
  return _mm_cvtsd_f64(_mm_and_pd(eq, _mm_set_sd(flag ? 1.0 : 0.0)));
}

// The column bounds of a triangle's rows and their walk down the rows.
struct Bounds {
  double left[3], left_step[3], right[3], right_step[3];
  bool left_strict[3], right_strict[3];
  int n_left = 0, n_right = 0;
};

// Walks rows [ry0, ry1) with NL bounds from the left and NR from the right (both
// compile-time, so the row loop has no inner loops to mispredict; NL < 0 reads the
// counts from b) and calls live(y, lo, hi) for rows with columns lo..hi inside.
template <int NL, int NR, class Live>
void walk_rows(Bounds& b, int ry0, int ry1, double max_col, Live&& live) {
  const int nl = NL < 0 ? b.n_left : NL, nr = NL < 0 ? b.n_right : NR;
  for (int y = ry0; y < ry1; ++y) {
    double lo = 0.0, hi = max_col;
    for (int i = 0; i < nl; ++i) {
      const double at = saturated(b.left[i]);
      double first = ceil_fast(at);
      first += one_if_equal(b.left_strict[i], first, at);
      lo = max_of(lo, first);
      b.left[i] += b.left_step[i];
    }
    for (int i = 0; i < nr; ++i) {
      const double at = saturated(b.right[i]);
      double last = floor_fast(at);
      last -= one_if_equal(b.right_strict[i], last, at);
      hi = min_of(hi, last);
      b.right[i] += b.right_step[i];
    }
    if (lo <= hi) live(y, lo, hi);
  }
}

template <std::size_t N, class Row>
void triangle(const Corner& a, const Corner& b, const Corner& c, int strict, int y0, int y1, int width, Row&& row) {
  Planes pl;
  if (!planes(a, b, c, y0, y1, pl)) return;
  const int ry0 = pl.ry0, ry1 = pl.ry1;
  const double *A = pl.A, *B = pl.B, *C = pl.C;
  // The first N varyings as planes through vertex a: v(x, y) = v_a + dx (x - a.x) + dy (y - a.y).
  Varyings step{}, at_row{};
  std::array<float, N> dy;
  const double cy0 = ry0 + 0.5;
  gradients<N>(a, b, c, pl, step.data(), dy.data());
  // lambda_i >= 0 (> 0 when strict) along a row bounds the columns from the left where
  // A[i] > 0 and from the right where A[i] < 0, at a column that moves linearly by row;
  // where A[i] = 0 it holds for whole rows or none.
  Bounds bd;
  double* const left = bd.left;
  double* const left_step = bd.left_step;
  double* const right = bd.right;
  double* const right_step = bd.right_step;
  bool* const left_strict = bd.left_strict;
  bool* const right_strict = bd.right_strict;
  int& n_left = bd.n_left;
  int& n_right = bd.n_right;
  int y_first = ry0, y_last = ry1;
  for (int i = 0; i < 3; ++i) {
    const double k = B[i] * cy0 + C[i];
    if (A[i] == 0.0) {
      // k + B[i] (y - ry0) >= 0: a range of rows.
      if (B[i] == 0.0) {
        if (k < 0.0 || (i == strict && k <= 0.0)) return;
      } else {
        const double y_zero = ry0 - k / B[i];
        if (B[i] > 0) y_first = std::max(y_first, i == strict ? row_floor(y_zero) + 1 : row_ceil(y_zero));
        else y_last = std::min(y_last, i == strict ? row_ceil(y_zero) : row_floor(y_zero) + 1);
      }
      continue;
    }
    const double inv = 1.0 / A[i];
    if (A[i] > 0) {
      left_strict[n_left] = i == strict;
      left[n_left] = -k * inv - 0.5, left_step[n_left++] = -B[i] * inv;
    } else {
      right_strict[n_right] = i == strict;
      right[n_right] = -k * inv - 0.5, right_step[n_right++] = -B[i] * inv;
    }
  }
  const double max_col = width - 1.0;
  auto live = [&](int y, double lo, double hi) {
    if (y < y_first || y >= y_last) return;
    const float ox = static_cast<float>(lo + 0.5 - a.x), oy = static_cast<float>(y + 0.5 - a.y);
    for (std::size_t k = 0; k < N; ++k) at_row[k] = a.v[k] + step[k] * ox + dy[k] * oy;
    row(y, static_cast<int>(lo), static_cast<int>(hi), at_row, step);
  };
  // Three edges whose column gradients sum to zero: one or two bound each side.
  if (n_left == 1 && n_right == 2) walk_rows<1, 2>(bd, ry0, ry1, max_col, live);
  else if (n_left == 2 && n_right == 1) walk_rows<2, 1>(bd, ry0, ry1, max_col, live);
  else if (n_left == 1 && n_right == 1) walk_rows<1, 1>(bd, ry0, ry1, max_col, live);
  else walk_rows<-1, -1>(bd, ry0, ry1, max_col, live);
}

// Self-loops read all eight varyings; everything else the first six.
template <class Row>
void quad(const Quad& q, int y0, int y1, int width, Row&& row) {
  if (q.kind > 0.5f) {
    triangle<8>(q.c[0], q.c[1], q.c[2], -1, y0, y1, width, row);
    triangle<8>(q.c[0], q.c[2], q.c[3], 2, y0, y1, width, row);
  } else {
    triangle<6>(q.c[0], q.c[1], q.c[2], -1, y0, y1, width, row);
    triangle<6>(q.c[0], q.c[2], q.c[3], 2, y0, y1, width, row);
  }
}

// Rows [top, bottom) of the written part a quad may touch; none when it lies beside the
// part's columns.
std::pair<int, int> rows_of(const Quad& q, const Part& part) {
  float lo = q.c[0].y, hi = q.c[0].y, left = q.c[0].x, right = q.c[0].x;
  for (const Corner& c : q.c) {
    lo = std::min(lo, c.y), hi = std::max(hi, c.y);
    left = std::min(left, c.x), right = std::max(right, c.x);
  }
  if (!(right >= static_cast<float>(part.x0) && left <= static_cast<float>(part.x1))) return {0, 0};
  const int top = std::max(static_cast<int>(part.y0), row_ceil(lo - 0.5f));
  const int bottom = std::min(static_cast<int>(part.y1), row_floor(hi - 0.5f) + 1);
  return {top, std::max(top, bottom)};
}

// The bands [first, end) a quad may touch, found where it is built: binning reads these
// instead of the quads, which are larger than the caches.
struct BandSpan {
  std::uint32_t first, end;
};
BandSpan band_span(const Quad& q, const Part& part, int band_rows = kBandRows) {
  if (!q.live) return {0, 0};
  const auto [top, bottom] = rows_of(q, part);
  if (top >= bottom) return {0, 0};
  return {static_cast<std::uint32_t>(top / band_rows), static_cast<std::uint32_t>((bottom + band_rows - 1) / band_rows)};
}

}  // namespace

// A band reads its quads from all over the arrays, a page or more apart: on small pages
// nearly every quad it reads would miss the address cache.
struct Scratch::Impl {
  huge_pages::Scratch<Quad> quads;  // at least as many as the frame draws; the rest is stale
  huge_pages::Scratch<QuadPlanes> planes;  // the edge quads' whole walks, beside `quads`
  std::vector<BandSpan> spans;  // each quad's bands, beside `quads`
  raster::Bins bins;  // the target's bands
  tbb::enumerable_thread_specific<std::vector<std::array<float, 4>>> bands;  // one band's sums per thread
};

namespace {

// An edge's ends lie anywhere in the node columns, which are larger than the caches:
// the position, colour and mark entries edge_quad reads are fetched for an edge a few
// ahead of the one whose quad is built.
constexpr std::size_t kEdgesAhead = 16;

// Sums the fragments of the quads (each in the bands of scratch.spans) band by band and
// writes the halves; fill(quad, y0, y1, acc, stride) adds the quad's fragments in rows
// [y0, y1) into the band's texels, rows `stride` texels apart from row y0; fetch(i)
// fetches what fill reads of quad i.
template <class Fill, class Fetch>
void accumulate(std::span<const Quad> quads, const Target& out, Scratch::Impl& scratch, Fill&& fill, Fetch&& fetch,
                int band_rows = kBandRows) {
  const std::size_t stride = std::size_t{out.width} + kRowPad;
  const Part part = out.written();
  raster::Bins& bins = scratch.bins;
  // Bands of whole rows: a band's sums are a thread's own, whatever the target's width.
  bins.cover(std::max(out.width, 1u), out.height, std::max(out.width, 1u), static_cast<std::uint32_t>(band_rows));
  const std::span<const BandSpan> spans = std::span(scratch.spans).first(quads.size());
  bins.sort(quads.size(), [&](std::size_t i, auto&& to) {
    for (std::uint32_t b = spans[i].first; b < spans[i].end; ++b) to(b);
  });
  bins.fill(raster::Bins::Order::busiest_first, [&](std::size_t band) {
    const Part rows = bins.rect(band);
    const int y0 = static_cast<int>(rows.y0), y1 = static_cast<int>(rows.y1);
    // Rows of the band outside the part miss the quads that touch only them: not written.
    const int r0 = std::max(y0, static_cast<int>(part.y0)), r1 = std::min(y1, static_cast<int>(part.y1));
    if (r0 >= r1) return;
    std::vector<std::array<float, 4>>& acc = scratch.bands.local();
    acc.resize(stride * static_cast<std::size_t>(band_rows));
    std::fill(acc.begin(), acc.end(), std::array<float, 4>{0, 0, 0, 0});
    bins.each(band, fetch, [&](std::uint32_t i) { fill(quads[i], y0, y1, acc.data(), stride); });
    const std::size_t x0 = part.x0, cols = part.x1 - part.x0;
    for (int y = r0; y < r1; ++y)
      half::f16_bits(std::span(acc[static_cast<std::size_t>(y - y0) * stride + x0].data(), cols * 4),
                     out.halves.subspan(static_cast<std::size_t>(y) * out.row_halves + x0 * 4, cols * 4));
  });
}
template <class Fill>
void accumulate(std::span<const Quad> quads, const Target& out, Scratch::Impl& scratch, Fill&& fill,
                int band_rows = kBandRows) {
  accumulate(quads, out, scratch, fill, [&](std::uint32_t i) { raster::prefetch(quads[i]); }, band_rows);
}

// Calls row as quad does, for a quad whose varyings are one plane over both triangles
// (see quad_setup), a row at a time instead of a triangle row at a time: a group's quad,
// a square along the axes whose varyings are the offset from its centre and its colour.
// Quads whose sides step along the rows from different first rows go through quad.
template <class Row>
void whole_quad(const Quad& q, int y0, int y1, int width, Row&& row) {
  QuadPlanes p;
  quad_planes(q, p);
  SpanTri t;
  const QuadWalk walk = quad_setup(p, y0, y1, t);
  if (walk == QuadWalk::none) return;
  if (walk == QuadWalk::triangles) return quad(q, y0, y1, width, row);
  bool together = true;
  for (int i = 0; i < 4; ++i) {
    const double step = i < 2 ? t.left_step[i] : t.right_step[i - 2];
    together = together && (t.from[i] == 0 || step == 0.0);
  }
  if (!together) return quad(q, y0, y1, width, row);
  Bounds bd;
  for (int i = 0; i < 2; ++i) {
    bd.left[i] = t.left[i], bd.left_step[i] = t.left_step[i], bd.left_strict[i] = false;
    bd.right[i] = t.right[i], bd.right_step[i] = t.right_step[i], bd.right_strict[i] = false;
  }
  Varyings step{}, at{};
  const Vary<6>& vy = p.vy;
  for (std::size_t k = 0; k < 6; ++k) step[k] = vy.dx[k];
  walk_rows<2, 2>(bd, t.ry0, t.live1, width - 1.0, [&](int y, double lo, double hi) {
    if (y < t.live0) return;
    const float ox = static_cast<float>(lo + 0.5 - vy.ax), oy = static_cast<float>(y + 0.5 - vy.ay);
    for (std::size_t k = 0; k < 6; ++k) at[k] = vy.va[k] + step[k] * ox + vy.dy[k] * oy;
    row(y, static_cast<int>(lo), static_cast<int>(hi), at, step);
  });
}

// The fill of `quad` with frag(quad, x0, x1, at, step, row) for each triangle row (or
// each row, kWhole, through whole_quad).
template <bool kWhole = false, class Frag>
auto row_fill(int width, Frag&& frag) {
  return [width, frag](const Quad& q, int y0, int y1, std::array<float, 4>* acc, std::size_t stride) {
    auto row = [&](int y, int x0, int x1, const Varyings& at, const Varyings& step) {
      frag(q, x0, x1, at, step, &acc[static_cast<std::size_t>(y - y0) * stride]);
    };
    if constexpr (kWhole) whole_quad(q, y0, y1, width, row);
    else quad(q, y0, y1, width, row);
  };
}

// edge_acc_fs over one triangle row, a texel at a time.
constexpr auto edge_rows = [](const Quad& q, int x0, int x1, Varyings v, const Varyings& d, std::array<float, 4>* row) {
  // across, half width, red, green, blue, weight, loop offset
  if (q.kind > 0.5f) {
    for (int x = x0; x <= x1; ++x) {
      const float cover = clampf(v[1] - std::abs(std::sqrt(v[6] * v[6] + v[7] * v[7]) - v[0]) + 0.5f, 0.0f, 1.0f);
      const float w = cover * v[5] * (1.0f / kAccScale);
      if (w > 0.0f) {
        std::array<float, 4>& t = row[x];
        t[0] += v[2] * w, t[1] += v[3] * w, t[2] += v[4] * w, t[3] += w;
      }
      for (std::size_t k = 0; k < kVaryings; ++k) v[k] += d[k];
    }
    return;
  }
  // Branch-free: a fragment without coverage or weight adds zeros. The colour steps as
  // one vector (red, green, blue, 1) whose lanes add exactly as the scalars would.
  float across = v[0], hw = v[1], weight = v[5];
  __m128 rgb1 = _mm_setr_ps(v[2], v[3], v[4], 1.0f);
  const __m128 step_rgb = _mm_setr_ps(d[2], d[3], d[4], 0.0f);
  float* t = row[x0].data();
  for (int x = x0; x <= x1; ++x, t += 4) {
    const float cover = max_of(min_of(hw - std::abs(across) + 0.5f, 1.0f), 0.0f);
    const float w = max_of(cover * weight * (1.0f / kAccScale), 0.0f);
    _mm_storeu_ps(t, _mm_add_ps(_mm_loadu_ps(t), _mm_mul_ps(rgb1, _mm_set1_ps(w))));
    across += d[0], hw += d[1], weight += d[5];
    rgb1 = _mm_add_ps(rgb1, step_rgb);
  }
};

}  // namespace

Scratch::Scratch() : impl(std::make_unique<Impl>()) {}
Scratch::Scratch(Scratch&&) noexcept = default;
Scratch& Scratch::operator=(Scratch&&) noexcept = default;
Scratch::~Scratch() = default;
std::uint64_t Scratch::bins_held_bytes() const { return impl->bins.held_bytes(); }

namespace {
// The box around `part` of the viewport in pixels from its centre (y up), a margin wider
// each way for the driver's own rounding; a mark whose extent lies wholly beyond it draws
// no pixel in the part. A NaN is never beside.
struct Beside {
  float left, right, bottom, top;
  Beside(const G& g, std::optional<Part> part) {
    const Part p = part.value_or(Part{0, 0, static_cast<std::uint32_t>(g.viewport[0]),
                                      static_cast<std::uint32_t>(g.viewport[1])});
    const float cx = 0.5f * g.viewport[0], cy = 0.5f * g.viewport[1];
    left = static_cast<float>(p.x0) - cx - 2.0f, right = static_cast<float>(p.x1) - cx + 2.0f;
    bottom = cy - static_cast<float>(p.y1) - 2.0f, top = cy - static_cast<float>(p.y0) + 2.0f;
  }
  bool operator()(std::array<float, 2> q, float reach) const {
    return q[0] + reach < left || q[0] - reach > right || q[1] + reach < bottom || q[1] - reach > top;
  }
};
}  // namespace

std::vector<std::uint32_t> shown_nodes(const Columns& columns, const G& g, std::span<const std::uint32_t> ids,
                                       std::optional<Part> part) {
  const Nodes nodes{columns, g};
  // The quad's half side, as node_vs makes it. What is unsure (a NaN, an index past the
  // columns) is kept.
  const Beside beside(g, part);
  auto outside = [&](std::uint32_t v) {
    if (v >= columns.pos.size() || v >= columns.size_t.size()) return false;
    return beside(to_px(g, columns.pos[v]), 0.5f * nodes.diam(v) + 1.0f);
  };
  return determinism::ordered_collect<std::uint32_t>(ids.size(), [&](std::size_t lo, std::size_t hi, auto& out) {
    for (std::size_t i = lo; i < hi; ++i)
      if (!outside(ids[i])) out.push_back(ids[i]);
  });
}

std::vector<std::array<std::uint32_t, 2>> shown_arrows(const Columns& columns, const G& g,
                                                       std::span<const std::array<std::uint32_t, 2>> edges,
                                                       std::optional<Part> part) {
  const Nodes nodes{columns, g};
  const Beside beside(g, part);
  const float most = 4.0f + 3.0f * g.edge_px;  // the largest head
  // The head's tip lies on the target's rim and its corners within 1.2 sizes of the tip.
  // The length is cut half a pixel short of arrow_vs's 18 for the driver's own rounding;
  // what is unsure (a NaN, an index past the columns) is kept.
  auto hidden = [&](std::array<std::uint32_t, 2> e) {
    if (e[0] == e[1]) return true;
    const std::size_t n = std::min(columns.pos.size(), columns.size_t.size());
    if (e[0] >= n || e[1] >= n) return false;
    const auto a = to_px(g, columns.pos[e[0]]), b = to_px(g, columns.pos[e[1]]);
    const float len = std::hypot(b[0] - a[0], b[1] - a[1]);
    if (len < 17.5f) return true;
    return beside(b, 0.5f * std::abs(nodes.diam(e[1])) + 1.2f * std::abs(std::min(0.25f * len, most)) + 1.0f);
  };
  using Pair = std::array<std::uint32_t, 2>;
  return determinism::ordered_collect<Pair>(edges.size(), [&](std::size_t lo, std::size_t hi, auto& out) {
    for (std::size_t i = lo; i < hi; ++i)
      if (!hidden(edges[i])) out.push_back(edges[i]);
  });
}

namespace {

// The bins' entries of `quads` quads that reach `extra` bands beyond their first two
// between them, with each chunk's count and place of every band.
std::uint64_t bin_bytes(std::uint64_t quads, std::uint64_t extra, std::uint32_t height) {
  return raster::Bins::sort_bytes(quads, height / kBandRows + 1, 2 * quads + extra);
}

}  // namespace

std::uint64_t edge_bins_bytes(std::uint64_t edges, double px_length, double reach_px, std::uint64_t aggregates,
                              std::uint32_t height) {
  const std::uint64_t bands = height / kBandRows + 1;
  // An edge spans at most its length and twice its reach in height, and r + 1 rows meet
  // at most 2 + r / kBandRows bands.
  const double length = std::isfinite(px_length) && px_length > 0 ? px_length : 0.0;
  const double across = reach_px >= 0 ? 2.0 * reach_px * static_cast<double>(edges) : HUGE_VAL;
  const double along = (length + across) / kBandRows;
  const std::uint64_t extra =
      static_cast<std::uint64_t>(std::min(along, static_cast<double>(edges * bands))) + aggregates * bands;
  return bin_bytes(edges + aggregates, extra, height);
}

std::uint64_t edge_density_bytes(std::uint64_t edges, double px_length, double reach_px, std::uint64_t aggregates,
                                 std::uint32_t height) {
  return (edges + aggregates) * (sizeof(Quad) + sizeof(QuadPlanes) + sizeof(BandSpan)) +
         edge_bins_bytes(edges, px_length, reach_px, aggregates, height);
}

double edge_reach_px(const DrawParams& p, float mark_scale) {
  const double base_w = 0.5 * std::abs(static_cast<double>(p.edge_px));
  const double diam = std::max({std::abs(static_cast<double>(p.node_px)), std::abs(static_cast<double>(p.size_min)),
                                std::abs(static_cast<double>(p.size_max))}) *
                      std::max(1.0, static_cast<double>(mark_scale));
  // Unsure inputs reach every band.
  if (!std::isfinite(base_w) || !std::isfinite(diam)) return HUGE_VAL;
  // As edge_quad builds them: a line's corners lie its half width and a pixel off it; a
  // loop's square reaches its circle's radius, the half width and a pixel from its centre.
  const double line = base_w * (p.taper ? 3.0 : 1.0) + 1.0;
  const double loop = std::max(3.0, 0.7 * 0.5 * diam) + base_w + 1.0;
  return std::max(line, loop);
}

std::uint64_t group_density_bytes(std::uint64_t groups, std::uint32_t height) {
  const std::uint64_t bands = height / kBandRows + 1;
  return groups * (sizeof(Quad) + sizeof(BandSpan)) + bin_bytes(groups, groups * bands, height);
}

void edge_density(const Columns& columns, std::span<const Layer> layers, const Target& out, Scratch& scratch,
                  Walk walk) {
  std::size_t total = 0;
  for (const Layer& l : layers) total += l.aggs.size() + l.edges.size();
  // Every record read is assigned whole first.
  const std::span<Quad> quads = huge_pages::resize_discarding(scratch.impl->quads, total);
  // The span fill reads a quad's whole walk from its planes, found here once per quad.
  const bool whole = walk != Walk::rows;
  const std::span<QuadPlanes> planes =
      whole ? huge_pages::resize_discarding(scratch.impl->planes, total) : std::span<QuadPlanes>();
  std::vector<BandSpan>& spans = scratch.impl->spans;
  if (spans.size() < total) spans.resize(total);
  const int h = static_cast<int>(out.height);
  const Part part = out.written();
  // A quad that every band walks whole is read from its planes alone: only the others
  // are kept (a band that holds rows of one of a quad's triangles walks that triangle).
  auto keep = [&](std::size_t i, const Quad& q) {
    const BandSpan span = band_span(q, part);
    spans[i] = span;
    if (whole && q.live) {
      const QuadPlanes& p = planes[i];
      quad_planes(q, planes[i], true);
      bool in_planes = p.whole;
      for (std::uint32_t band = span.first; in_planes && band < span.end; ++band) {
        const int y0 = static_cast<int>(band) * kBandRows;
        in_planes = triangle_rows(p, y0, std::min(h, y0 + kBandRows)).both();
      }
      if (in_planes) return;
    }
    quads[i] = q;
  };
  std::size_t base = 0;
  for (const Layer& l : layers) {
    const Nodes nodes{columns, *l.g};
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, l.aggs.size(), 4096), [&](const auto& r) {
      for (std::size_t i = r.begin(); i != r.end(); ++i) keep(base + i, agg_quad(*l.g, l.aggs[i]));
    });
    const std::size_t at = base + l.aggs.size();
    // Marks are optional: without them the fetch reads a byte of its own.
    static const std::uint8_t no_marks = 0;
    const std::uint8_t* const marks = columns.marks.empty() ? &no_marks : columns.marks.data();
    const std::size_t last_mark = columns.marks.empty() ? 0 : columns.marks.size() - 1;
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, l.edges.size(), 4096), [&](const auto& r) {
      for (std::size_t i = r.begin(); i != r.end(); ++i) {
        if (i + kEdgesAhead < r.end()) {
          const std::array<std::uint32_t, 2> e = l.edges[i + kEdgesAhead];
          __builtin_prefetch(columns.pos.data() + e[0]), __builtin_prefetch(columns.pos.data() + e[1]);
          __builtin_prefetch(columns.color_t.data() + e[0]), __builtin_prefetch(columns.color_t.data() + e[1]);
          __builtin_prefetch(marks + std::min<std::size_t>(e[0], last_mark));
          __builtin_prefetch(marks + std::min<std::size_t>(e[1], last_mark));
        }
        keep(at + i, edge_quad(nodes, l.edges[i]));
      }
    });
    base = at + l.edges.size();
  }
  const int width = static_cast<int>(out.width);
  if (walk == Walk::rows) {
    accumulate(quads, out, *scratch.impl, row_fill(width, edge_rows));
    return;
  }
  const Quad* const first = quads.data();
  accumulate(
      quads, out, *scratch.impl,
      [&](const Quad& q, int y0, int y1, std::array<float, 4>* acc, std::size_t stride) {
        const QuadPlanes& p = planes[static_cast<std::size_t>(&q - first)];
        if (p.loop) edge_quad_spans8(q, p, y0, y1, width, stride, acc);
        else edge_quad_spans6(q, p, y0, y1, width, stride, acc);
      },
      [&](std::uint32_t i) { raster::prefetch(planes[i]); });
}

namespace {
// exp of four lanes, the same bits on every machine (the library's differs between them):
// e = n ln 2 + r with |r| <= ln 2 / 2, exp(r) from its series to r^6 (relative error
// under 3e-7 over the normal floats, far below a half's step), times 2^n in two factors
// so that n may pass the exponent's range. Lanes below -170 give exp(-170) (under any
// threshold), past 89 infinity; NaN stays NaN.
[[gnu::always_inline]] inline __m128 exp4(__m128 e) {
  e = _mm_min_ps(_mm_set1_ps(89.0f), _mm_max_ps(_mm_set1_ps(-170.0f), e));  // a NaN lane passes through
  const __m128i n = _mm_cvtps_epi32(_mm_mul_ps(e, _mm_set1_ps(1.44269504f)));
  const __m128 fn = _mm_cvtepi32_ps(n);
  const __m128 r = _mm_sub_ps(_mm_sub_ps(e, _mm_mul_ps(fn, _mm_set1_ps(0.693145751953125f))),
                              _mm_mul_ps(fn, _mm_set1_ps(1.428606765330187e-6f)));
  __m128 p = _mm_set1_ps(1.0f / 720.0f);
  for (const float c : {1.0f / 120.0f, 1.0f / 24.0f, 1.0f / 6.0f, 0.5f, 1.0f, 1.0f})
    p = _mm_add_ps(_mm_mul_ps(p, r), _mm_set1_ps(c));
  const __m128i a = _mm_srai_epi32(n, 1), b = _mm_sub_epi32(n, a);
  const __m128i bias = _mm_set1_epi32(127);
  const __m128 two_a = _mm_castsi128_ps(_mm_slli_epi32(_mm_add_epi32(a, bias), 23));
  const __m128 two_b = _mm_castsi128_ps(_mm_slli_epi32(_mm_add_epi32(b, bias), 23));
  return _mm_mul_ps(_mm_mul_ps(p, two_a), two_b);
}
// Below the cut the exponent leaves a group's cover under the threshold with room to
// spare (a factor e), so those fragments are passed over without the exp. The cut follows
// from k and inv alone, which most rows share with the row before: that row's is taken
// instead of a log per row.
float group_cut(float k, float inv) {
  thread_local float last_k = std::numeric_limits<float>::quiet_NaN(), last_inv = 0.0f, last_cut = 0.0f;
  if (!(k == last_k && inv == last_inv)) {
    last_cut = -std::numeric_limits<float>::infinity();
    if (k > 0.0f && std::isfinite(k) && inv < 0.0f)
      last_cut = static_cast<float>(std::log(0.001 / (static_cast<double>(k) * kGroupScale)) - 1.0);
    last_k = k, last_inv = inv;
  }
  return last_cut;
}

// What group_acc_fs reads of one row of a group's quad (offset from the centre, red,
// green, blue, alpha, constant over a group): the row's exponent along it is at most
// vv * inv.
struct GroupRow {
  float u0, du, vv, inv, cut, k;
  std::array<float, 3> rgb;
  int x0, x1;
  float* texels;  // the row's texel at x0
  static GroupRow of(const Quad& q, int x0, int x1, const Varyings& v, const Varyings& d, std::array<float, 4>* row) {
    GroupRow r{v[0], d[0], v[1] * v[1], -1.0f / (2.0f * q.var2), 0.0f, q.peak * v[5] / kGroupScale,
               {v[2], v[3], v[4]}, x0, x1, row[x0].data()};
    r.cut = group_cut(r.k, r.inv);
    return r;
  }
  bool dark() const { return vv * inv < cut; }
};

// group_acc_fs over one row, four columns at a time; lanes past the row's end, under the
// cut or under the threshold add zeros (the texels hold no -0 for a +0 to change).
void group_row(const GroupRow& r) {
  const __m128 u0 = _mm_set1_ps(r.u0), du = _mm_set1_ps(r.du), vv4 = _mm_set1_ps(r.vv), inv4 = _mm_set1_ps(r.inv);
  const __m128 cut4 = _mm_set1_ps(r.cut), k4 = _mm_set1_ps(r.k), least = _mm_set1_ps(0.001f);
  const __m128 rgb1 = _mm_setr_ps(r.rgb[0], r.rgb[1], r.rgb[2], 1.0f);
  const __m128 last = _mm_set1_ps(static_cast<float>(r.x1 - r.x0));
  float* t = r.texels;
  for (int x = r.x0; x <= r.x1; x += 4, t += 16) {
    const __m128 col = _mm_add_ps(_mm_set1_ps(static_cast<float>(x - r.x0)), _mm_setr_ps(0, 1, 2, 3));
    const __m128 u = _mm_add_ps(u0, _mm_mul_ps(du, col));
    const __m128 e = _mm_mul_ps(_mm_add_ps(_mm_mul_ps(u, u), vv4), inv4);
    const __m128 near = _mm_and_ps(_mm_cmple_ps(col, last), _mm_cmpge_ps(e, cut4));
    if (_mm_movemask_ps(near) == 0) continue;
    const __m128 cover = _mm_mul_ps(k4, exp4(e));
    const __m128 keep = _mm_and_ps(near, _mm_cmpgt_ps(_mm_mul_ps(cover, _mm_set1_ps(kGroupScale)), least));
    alignas(16) float c[4];
    _mm_store_ps(c, _mm_and_ps(cover, keep));
    for (int j = 0; j < 4; ++j)
      _mm_storeu_ps(t + 4 * j, _mm_add_ps(_mm_loadu_ps(t + 4 * j), _mm_mul_ps(rgb1, _mm_set1_ps(c[j]))));
  }
}

constexpr auto group_rows = [](const Quad& q, int x0, int x1, const Varyings& v, const Varyings& d,
                               std::array<float, 4>* row) {
  const GroupRow r = GroupRow::of(q, x0, x1, v, d, row);
  if (!r.dark()) group_row(r);
};

void group_quad_rows(const Quad& q, int y0, int y1, int width, std::array<float, 4>* acc, std::size_t stride) {
  row_fill<true>(width, group_rows)(q, y0, y1, acc, stride);
}

// exp4 on eight lanes: the same steps lane by lane, so the same bits.
[[gnu::target("avx2")]] inline __m256 exp8(__m256 e) {
  e = _mm256_min_ps(_mm256_set1_ps(89.0f), _mm256_max_ps(_mm256_set1_ps(-170.0f), e));
  const __m256i n = _mm256_cvtps_epi32(_mm256_mul_ps(e, _mm256_set1_ps(1.44269504f)));
  const __m256 fn = _mm256_cvtepi32_ps(n);
  const __m256 r = _mm256_sub_ps(_mm256_sub_ps(e, _mm256_mul_ps(fn, _mm256_set1_ps(0.693145751953125f))),
                                 _mm256_mul_ps(fn, _mm256_set1_ps(1.428606765330187e-6f)));
  __m256 p = _mm256_set1_ps(1.0f / 720.0f);
  for (const float c : {1.0f / 120.0f, 1.0f / 24.0f, 1.0f / 6.0f, 0.5f, 1.0f, 1.0f})
    p = _mm256_add_ps(_mm256_mul_ps(p, r), _mm256_set1_ps(c));
  const __m256i a = _mm256_srai_epi32(n, 1), b = _mm256_sub_epi32(n, a);
  const __m256i bias = _mm256_set1_epi32(127);
  const __m256 two_a = _mm256_castsi256_ps(_mm256_slli_epi32(_mm256_add_epi32(a, bias), 23));
  const __m256 two_b = _mm256_castsi256_ps(_mm256_slli_epi32(_mm256_add_epi32(b, bias), 23));
  return _mm256_mul_ps(_mm256_mul_ps(p, two_a), two_b);
}

// A group's quad is a few pixels a side in an overview: four columns of a row leave most
// of eight lanes idle, so two rows of the same columns share them, a row in each half. A
// half's texels take its adds only where some lane of it is near, as group_rows does.
[[gnu::target("avx2")]] inline __m256 both(float x, float y) { return _mm256_setr_ps(x, x, x, x, y, y, y, y); }
[[gnu::target("avx2")]] void group_row_pair(const GroupRow& a, const GroupRow& b) {
  const __m256 u0 = both(a.u0, b.u0), du = both(a.du, b.du), vv = both(a.vv, b.vv), inv = both(a.inv, b.inv);
  const __m256 cut = both(a.cut, b.cut), k = both(a.k, b.k), least = _mm256_set1_ps(0.001f);
  const __m256 last = _mm256_set1_ps(static_cast<float>(a.x1 - a.x0));
  const __m256 rgb1[2] = {_mm256_setr_ps(a.rgb[0], a.rgb[1], a.rgb[2], 1, a.rgb[0], a.rgb[1], a.rgb[2], 1),
                          _mm256_setr_ps(b.rgb[0], b.rgb[1], b.rgb[2], 1, b.rgb[0], b.rgb[1], b.rgb[2], 1)};
  float* t[2] = {a.texels, b.texels};
  for (int x = a.x0; x <= a.x1; x += 4, t[0] += 16, t[1] += 16) {
    const __m256 col =
        _mm256_add_ps(_mm256_set1_ps(static_cast<float>(x - a.x0)), _mm256_setr_ps(0, 1, 2, 3, 0, 1, 2, 3));
    const __m256 u = _mm256_add_ps(u0, _mm256_mul_ps(du, col));
    const __m256 e = _mm256_mul_ps(_mm256_add_ps(_mm256_mul_ps(u, u), vv), inv);
    const __m256 near =
        _mm256_and_ps(_mm256_cmp_ps(col, last, _CMP_LE_OQ), _mm256_cmp_ps(e, cut, _CMP_GE_OQ));
    const int live = _mm256_movemask_ps(near);
    if (live == 0) continue;
    const __m256 cover = _mm256_mul_ps(k, exp8(e));
    const __m256 keep =
        _mm256_and_ps(near, _mm256_cmp_ps(_mm256_mul_ps(cover, _mm256_set1_ps(kGroupScale)), least, _CMP_GT_OQ));
    const __m256 c = _mm256_and_ps(cover, keep);
    for (int h = 0; h < 2; ++h) {
      if (((live >> (4 * h)) & 0xF) == 0) continue;
      // Two texels at a time: each lane's cover spread over its texel's four channels.
      for (int j = 0; j < 2; ++j) {
        const int l = 4 * h + 2 * j;
        const __m256 cc = _mm256_permutevar8x32_ps(c, _mm256_setr_epi32(l, l, l, l, l + 1, l + 1, l + 1, l + 1));
        float* at = t[h] + 8 * j;
        _mm256_storeu_ps(at, _mm256_add_ps(_mm256_loadu_ps(at), _mm256_mul_ps(rgb1[h], cc)));
      }
    }
  }
}

[[gnu::target("avx2")]] void group_quad_rows_avx2(const Quad& q, int y0, int y1, int width,
                                                  std::array<float, 4>* acc, std::size_t stride) {
  // The rows with fragments, then two at a time where they span the same columns.
  std::array<GroupRow, kBandRows> rows;
  std::size_t n = 0;
  row_fill<true>(width, [&rows, &n](const Quad& quad, int x0, int x1, const Varyings& v, const Varyings& d,
                                    std::array<float, 4>* row) {
    const GroupRow r = GroupRow::of(quad, x0, x1, v, d, row);
    if (!r.dark()) rows[n++] = r;
  })(q, y0, y1, acc, stride);
  std::size_t i = 0;
  for (; i + 1 < n; i += 2) {
    if (rows[i].x0 == rows[i + 1].x0 && rows[i].x1 == rows[i + 1].x1) {
      group_row_pair(rows[i], rows[i + 1]);
    } else {
      group_row(rows[i]);
      group_row(rows[i + 1]);
    }
  }
  if (i < n) group_row(rows[i]);
}
}  // namespace

void group_density(const G& g, std::span<const scene::GroupIn> groups, const Target& out, Scratch& scratch,
                   Walk walk) {
  const std::span<Quad> quads = huge_pages::resize_discarding(scratch.impl->quads, groups.size());
  std::vector<BandSpan>& spans = scratch.impl->spans;
  if (spans.size() < groups.size()) spans.resize(groups.size());
  const Part part = out.written();
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, groups.size(), 4096), [&](const auto& r) {
    for (std::size_t i = r.begin(); i != r.end(); ++i) {
      quads[i] = group_quad(g, groups[i]);
      spans[i] = band_span(quads[i], part, kGroupBandRows);
    }
  });
  const int width = static_cast<int>(out.width);
  static const bool avx2 = __builtin_cpu_supports("avx2");
  const bool paired = avx2 && walk == Walk::spans;
  if (walk == Walk::rows) accumulate(quads, out, *scratch.impl, row_fill(width, group_rows), kGroupBandRows);
  else
    accumulate(quads, out, *scratch.impl,
               [width, paired](const Quad& q, int y0, int y1, std::array<float, 4>* acc, std::size_t stride) {
                 if (paired) group_quad_rows_avx2(q, y0, y1, width, acc, stride);
                 else group_quad_rows(q, y0, y1, width, acc, stride);
               }, kGroupBandRows);
}

}  // namespace zorva::render::renderer::host
