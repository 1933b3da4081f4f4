#include "edge_fill.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <type_traits>
#include <utility>

#include <emmintrin.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_reduce.h>

#include "zorva/base/huge_pages.h"
#include "zorva/render/style/color.h"

namespace zorva::compose {
namespace {

using raster::D2;
using raster::F4;
using raster::snap;

// Rows and columns of a bin: a bin's texels (256 KB) stay in a core's cache while its pieces
// are drawn.
constexpr std::uint32_t kBinH = 32, kBinW = 512;

struct V2 {
  float x, y;
};
V2 operator+(V2 a, V2 b) { return {a.x + b.x, a.y + b.y}; }
V2 operator-(V2 a, V2 b) { return {a.x - b.x, a.y - b.y}; }
V2 operator*(float k, V2 a) { return {k * a.x, k * a.y}; }

V2 bez(const EdgeInst& e, float t) {
  const float u = 1.0f - t;
  const V2 p0{e.p0[0], e.p0[1]}, c1{e.c1[0], e.c1[1]}, c2{e.c2[0], e.c2[1]}, p1{e.p1[0], e.p1[1]};
  return (u * u * u) * p0 + (3.0f * u * u * t) * c1 + (3.0f * u * t * t) * c2 + (t * t * t) * p1;
}
V2 dbez(const EdgeInst& e, float t) {
  const float u = 1.0f - t;
  const V2 p0{e.p0[0], e.p0[1]}, c1{e.c1[0], e.c1[1]}, c2{e.c2[0], e.c2[1]}, p1{e.p1[0], e.p1[1]};
  return (3.0f * u * u) * (c1 - p0) + (6.0f * u * t) * (c2 - c1) + (3.0f * t * t) * (p1 - c2);
}

std::array<float, 3> unpack_lin(std::uint32_t c) {
  namespace rs = zorva::render::style;
  const rs::Rgba u = rs::unpack_rgba(c);
  return {rs::srgb_decode(u[0]), rs::srgb_decode(u[1]), rs::srgb_decode(u[2])};
}

struct Pt {
  double x, y;
};

// The straight line through a and b at height y: the same number for an edge whichever
// polygon it bounds, so a pixel centre on a shared edge goes to exactly one side.
// How a line bounds its polygon: from the left (x >= line), from the right (x < line), as a
// level edge, or not at all (a point).
enum class Bound : std::uint8_t { None, Left, Right, Level };
struct Line {
  double x0 = 0, y0 = 0, slope = 0;
  Bound kind = Bound::None;
  double at(double y) const { return x0 + (y - y0) * slope; }
};

// An edge from a to b of a polygon whose inside is on the edge's left (positive area).
Line line_of(Pt a, Pt b) {
  Line l;
  const double dy = b.y - a.y;
  l.kind = dy < 0 ? Bound::Left : dy > 0 ? Bound::Right : Bound::None;
  if (b.y < a.y || (b.y == a.y && b.x < a.x)) std::swap(a, b);
  l.x0 = a.x;
  l.y0 = a.y;
  l.slope = dy != 0 ? (b.x - a.x) / (b.y - a.y) : 0.0;
  // A level edge keeps rows on its inner side: below it (rows from y0 on) or above it.
  if (dy == 0) l.kind = (a.x == b.x) ? Bound::None : Bound::Level;
  return l;
}

// The varyings across, red, green, blue as planes of one triangle.
// Its origin and values are a piece's own single-precision numbers, kept as such.
struct Plane {
  float ox, oy;
  float v[4];
  double dx[4], dy[4];
};

Plane plane_of(const Pt (&p)[3], const float (&a)[3][4]) {
  Plane pl;
  pl.ox = static_cast<float>(p[0].x);
  pl.oy = static_cast<float>(p[0].y);
  const double d1x = p[1].x - p[0].x, d1y = p[1].y - p[0].y, d2x = p[2].x - p[0].x, d2y = p[2].y - p[0].y;
  const double inv = 1.0 / (d1x * d2y - d2x * d1y);
  for (int k = 0; k < 4; ++k) {
    const double da1 = double{a[1][k]} - a[0][k], da2 = double{a[2][k]} - a[0][k];
    pl.v[k] = a[0][k];
    pl.dx[k] = (da1 * d2y - da2 * d1y) * inv;
    pl.dy[k] = (da2 * d1x - da1 * d2x) * inv;
  }
  return pl;
}

// Whether the plane gives the corner's own values: then one plane serves both triangles of a
// piece, within a 1/1024 of a fragment's coverage and colour.
bool planes_agree(const Plane& p, Pt c, const float (&a)[4]) {
  for (int k = 0; k < 4; ++k) {
    if (!(std::abs(p.v[k] + p.dx[k] * (c.x - p.ox) + p.dy[k] * (c.y - p.oy) - a[k]) <= 1.0 / 1024)) return false;
  }
  return true;
}

double signed_area(const Pt* v, int n) {
  double s = 0;
  for (int i = 0; i < n; ++i) s += v[i].x * v[(i + 1) % n].y - v[(i + 1) % n].x * v[i].y;
  return s;
}

struct Span {
  float half, weight, acc_scale;
  float* acc;
  std::uint32_t width;
  std::uint32_t x0, x1;  // the columns drawn
};

// The smallest integer at or above x, kept within ±10^15.
std::int64_t ceil_int(double x) { return static_cast<std::int64_t>(raster::ceil_fast(std::clamp(x, -1e15, 1e15))); }

// A plane's four values and steps two to a register: a row's start costs a few packed
// operations instead of twelve scalar ones and four conversions.
struct RowPlane {
  double ox, oy;
  D2 v[2], dx[2], dy[2];
  __m128 da;
  F4 dc;
};

RowPlane row_plane(const Plane& pl) {
  RowPlane r;
  r.ox = pl.ox;
  r.oy = pl.oy;
  for (int h = 0; h < 2; ++h) {
    r.v[h] = D2{pl.v[2 * h], pl.v[2 * h + 1]};
    r.dx[h] = D2{pl.dx[2 * h], pl.dx[2 * h + 1]};
    r.dy[h] = D2{pl.dy[2 * h], pl.dy[2 * h + 1]};
  }
  r.da = _mm_set_ss(static_cast<float>(pl.dx[0]));
  r.dc = F4{static_cast<float>(pl.dx[1]), static_cast<float>(pl.dx[2]), static_cast<float>(pl.dx[3]), 0.0f};
  return r;
}

// What every fragment of a piece shares, in the low lanes.
struct Ink {
  __m128 edge, ws;  // half + ½; weight × scale
  float* acc;
  std::size_t width;
};

Ink ink_of(const Span& s) {
  return {_mm_set_ss(s.half + 0.5f), _mm_set_ss(s.weight * s.acc_scale), s.acc, s.width};
}

// The plane's values at the centre of pixel (ix, iy): each as v + dx·dx0 + dy·dy in double,
// in that order, then rounded to single; `a` holds the value across in its low lane.
struct Start {
  __m128 a;
  F4 c;  // red, green, blue, 1
};

[[gnu::always_inline]] inline Start start_of(const RowPlane& pl, std::int64_t iy, std::int64_t ix) {
  const double dx0 = static_cast<double>(ix) + 0.5 - pl.ox, dy = static_cast<double>(iy) + 0.5 - pl.oy;
  const D2 lo = pl.v[0] + pl.dx[0] * dx0 + pl.dy[0] * dy, hi = pl.v[1] + pl.dx[1] * dx0 + pl.dy[1] * dy;
  const __m128 a = _mm_cvtpd_ps(lo);
  const F4 fh = reinterpret_cast<F4>(_mm_cvtpd_ps(hi)), fl = reinterpret_cast<F4>(a);
  return {a, F4{fl[1], fh[0], fh[1], 1.0f}};
}

// Adds n > 0 fragments from `px` on, stepping the values along the row.
[[gnu::always_inline]] inline void texels(const Ink& k, const RowPlane& pl, float* px, std::size_t n, Start v) {
  const __m128 one = _mm_set_ss(1.0f), zero = _mm_setzero_ps();
  const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
  float* const end = px + n * 4;
  __m128 a = v.a;
  F4 c = v.c;
  for (; px != end; px += 4, a = _mm_add_ss(a, pl.da), c += pl.dc) {
    // Outside the ink the fragment stage discards: adding zero leaves the sum as it is.
    // min and max as single instructions: as branches they mispredict at the ink's rims.
    const __m128 cov = _mm_max_ss(_mm_min_ss(_mm_sub_ss(k.edge, _mm_and_ps(a, magnitude)), one), zero);
    const __m128 w1 = _mm_mul_ss(cov, k.ws);
    const F4 w = reinterpret_cast<F4>(_mm_shuffle_ps(w1, w1, 0));
    F4 acc;
    std::memcpy(&acc, px, sizeof acc);
    acc += c * w;
    std::memcpy(px, &acc, sizeof acc);
  }
}

std::size_t texel_at(const Ink& k, std::int64_t iy, std::int64_t ix) {
  return (static_cast<std::size_t>(iy) * k.width + static_cast<std::size_t>(ix)) * 4;
}

// Adds the fragments of pixels ix0..ix1 of row iy from the plane.
void run(const Ink& k, const RowPlane& pl, std::int64_t iy, std::int64_t ix0, std::int64_t ix1) {
  if (ix0 > ix1) return;
  texels(k, pl, k.acc + texel_at(k, iy, ix0), static_cast<std::size_t>(ix1 - ix0 + 1), start_of(pl, iy, ix0));
}

// A convex polygon (positive area, 3 or 4 corners) as every bin it reaches reads it: its
// rows and columns before a bin's bounds, and its sides as line_of orients them. Corners
// are snapped single-precision numbers, so floats hold them exactly.
struct Outline {
  std::int32_t iy0, iy1, cx0, cx1;  // rows [iy0, iy1), columns cx0..cx1
  float ax[4], ay[4];               // each side's upper end
  double slope[4];
  std::int8_t side[4];  // +1: bounds from the left, -1: from the right, 0: level or none
};

// Within ±2^30 a bound gives the same rows and columns for any bin of a tile.
std::int32_t narrow(std::int64_t v) { return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, -(1 << 30), 1 << 30)); }

Outline outline_of(const Pt* v, int n) {
  Outline o{};
  double min_y = v[0].y, max_y = v[0].y, min_x = v[0].x, max_x = v[0].x;
  for (int i = 1; i < n; ++i) {
    min_y = std::min(min_y, v[i].y);
    max_y = std::max(max_y, v[i].y);
    min_x = std::min(min_x, v[i].x);
    max_x = std::max(max_x, v[i].x);
  }
  // Rows whose centre lies within the polygon's height, then within its level edges.
  // A centre on the bottom corner counts too.
  std::int64_t iy0 = ceil_int(min_y - 0.5), iy1 = ceil_int(max_y - 0.5);
  if (max_y - 0.5 == static_cast<double>(iy1)) ++iy1;
  for (int i = 0; i < n; ++i) {
    const Pt p = v[i], q = v[(i + 1) % n];
    const double dy = q.y - p.y;
    const bool flip = q.y < p.y || (q.y == p.y && q.x < p.x);
    const double ax = flip ? q.x : p.x, ay = flip ? q.y : p.y, bx = flip ? p.x : q.x, by = flip ? p.y : q.y;
    // Without branches the division runs for level sides too: never by zero.
    o.slope[i] = dy != 0 ? (bx - ax) / (dy != 0 ? by - ay : 1.0) : 0.0;
    o.ax[i] = static_cast<float>(ax);
    o.ay[i] = static_cast<float>(ay);
    o.side[i] = static_cast<std::int8_t>(dy < 0 ? 1 : dy > 0 ? -1 : 0);
    // Walked rightwards a level edge keeps the rows at or below it, leftwards those above.
    const std::int64_t row = ceil_int(ay - 0.5);
    const bool level = dy == 0 && ax != bx;
    iy0 = level && q.x > p.x ? std::max(iy0, row) : iy0;
    iy1 = level && !(q.x > p.x) ? std::min(iy1, row) : iy1;
  }
  o.iy0 = narrow(iy0);
  o.iy1 = narrow(iy1);
  o.cx0 = narrow(ceil_int(min_x - 0.5) - 1);
  o.cx1 = narrow(ceil_int(max_x - 0.5));
  return o;
}

// Fills the outlined polygon on rows [y0, y1): pixel centres inside it; with two planes,
// those on the plane a side of the split line take plane a.
void walk(const Span& s, const Outline& o, const Plane& a, const Plane* b, const Line* split, bool a_left,
          std::uint32_t y0, std::uint32_t y1) {
  // The rows stay the bin's (at most kBinH of them).
  const std::int64_t iy0 = std::max<std::int64_t>(y0, o.iy0), iy1 = std::min<std::int64_t>(y1, o.iy1);
  if (iy0 >= iy1) return;
  const std::int64_t cx0 = std::max<std::int64_t>(s.x0, o.cx0);
  const std::int64_t cx1 = std::min<std::int64_t>(std::int64_t{s.x1} - 1, o.cx1);
  if (cx0 > cx1) return;
  // The sides sorted into those bounding from the left and from the right without branches
  // (their outcome follows the piece's direction); the missing ones lie at ∓10^18, where
  // the bounds start.
  double lxs[5] = {-1e18, -1e18, -1e18, -1e18, -1e18}, lys[5]{}, lss[5]{};
  double rxs[5] = {1e18, 1e18, 1e18, 1e18, 1e18}, rys[5]{}, rss[5]{};
  int nl = 0, nr = 0;
  for (int i = 0; i < 4; ++i) {
    lxs[nl] = o.ax[i], lys[nl] = o.ay[i], lss[nl] = o.slope[i];
    nl += o.side[i] > 0 ? 1 : 0;
    rxs[nr] = o.ax[i], rys[nr] = o.ay[i], rss[nr] = o.slope[i];
    nr += o.side[i] < 0 ? 1 : 0;
  }
  lxs[nl] = -1e18, lys[nl] = 0, lss[nl] = 0;
  rxs[nr] = 1e18, rys[nr] = 0, rss[nr] = 0;
  const Ink ink = ink_of(s);
  const RowPlane lp = row_plane(!b || a_left ? a : *b);
  const RowPlane rp = b ? row_plane(a_left ? *b : a) : lp;
  const bool level_split = b && (split->kind == Bound::Level || split->kind == Bound::None);
  const std::int64_t split_row = level_split ? ceil_int(split->y0 - 0.5) : 0;
  // Two lines to a register.
  D2 lx[2], ly[2], ls[2], rx[2], ry[2], rs[2];
  for (int h = 0; h < 2; ++h) {
    lx[h] = D2{lxs[2 * h], lxs[2 * h + 1]}, ly[h] = D2{lys[2 * h], lys[2 * h + 1]}, ls[h] = D2{lss[2 * h], lss[2 * h + 1]};
    rx[h] = D2{rxs[2 * h], rxs[2 * h + 1]}, ry[h] = D2{rys[2 * h], rys[2 * h + 1]}, rs[h] = D2{rss[2 * h], rss[2 * h + 1]};
  }
  const int pairs = std::max(nl, nr) > 2 ? 2 : 1;
  // Bounds clamped to the columns before rounding give the same runs (and empty rows stay
  // empty) and fit 32 bits.
  const D2 floor_at{static_cast<double>(cx0), static_cast<double>(cx0 - 1)};
  const D2 ceil_at{static_cast<double>(cx1 + 1), static_cast<double>(cx1 + 1)};
  const D2 half{0.5, 0.5};
  // The first and last pixel on row iy (none if first > last).
  const auto bounds = [&](std::int64_t iy) {
    const double py = static_cast<double>(iy) + 0.5;
    const D2 pyv{py, py};
    __m128d lo = _mm_max_pd(_mm_set1_pd(-1e18), lx[0] + (pyv - ly[0]) * ls[0]);
    __m128d hi = _mm_min_pd(_mm_set1_pd(1e18), rx[0] + (pyv - ry[0]) * rs[0]);
    if (pairs == 2) {
      lo = _mm_max_pd(lo, lx[1] + (pyv - ly[1]) * ls[1]);
      hi = _mm_min_pd(hi, rx[1] + (pyv - ry[1]) * rs[1]);
    }
    lo = _mm_max_sd(lo, _mm_unpackhi_pd(lo, lo));
    hi = _mm_min_sd(hi, _mm_unpackhi_pd(hi, hi));
    // ceil(lo − ½) and ceil(hi − ½) together: truncate, then step up where that fell short.
    const __m128d v = _mm_min_pd(_mm_max_pd(_mm_sub_pd(_mm_unpacklo_pd(lo, hi), half), floor_at), ceil_at);
    __m128i t = _mm_cvttpd_epi32(v);
    const __m128i short_of = _mm_shuffle_epi32(_mm_castpd_si128(_mm_cmplt_pd(_mm_cvtepi32_pd(t), v)), _MM_SHUFFLE(2, 0, 2, 0));
    t = _mm_sub_epi32(t, short_of);
    return std::pair<std::int64_t, std::int64_t>{_mm_cvtsi128_si32(t), std::int64_t{_mm_cvtsi128_si32(_mm_shuffle_epi32(t, 1))} - 1};
  };
  if (!b) {
    // Every row's bounds and starting values first, then the fragments: a row's set-up
    // then need not wait for the last row's fragments, whose end is rarely predicted.
    struct Row {
      std::size_t at, n;
      Start v;
    };
    Row rows[kBinH];
    std::size_t m = 0;
    // Two rows to a register: a side's bounds on rows iy and iy + 1 together, the slots
    // past the sides in use holding the start values.
    const int slots = 2 * pairs;
    const D2 first_at{floor_at[0], floor_at[0]}, last_at{floor_at[1], floor_at[1]};
    for (std::int64_t iy = iy0; iy < iy1; iy += 2) {
      const double py = static_cast<double>(iy) + 0.5;
      const D2 pyv{py, py + 1.0};
      __m128d lo = _mm_set1_pd(-1e18), hi = _mm_set1_pd(1e18);
      for (int j = 0; j < slots; ++j) {
        lo = _mm_max_pd(lo, lxs[j] + (pyv - lys[j]) * lss[j]);
        hi = _mm_min_pd(hi, rxs[j] + (pyv - rys[j]) * rss[j]);
      }
      // ceil(lo − ½) and ceil(hi − ½) of both rows: truncate, then step up where that fell short.
      const __m128d a = _mm_min_pd(_mm_max_pd(_mm_sub_pd(lo, half), first_at), ceil_at);
      const __m128d z = _mm_min_pd(_mm_max_pd(_mm_sub_pd(hi, half), last_at), ceil_at);
      const __m128i ta = _mm_cvttpd_epi32(a), tz = _mm_cvttpd_epi32(z);
      const __m128 short_of = _mm_shuffle_ps(_mm_castpd_ps(_mm_cmplt_pd(_mm_cvtepi32_pd(ta), a)),
                                             _mm_castpd_ps(_mm_cmplt_pd(_mm_cvtepi32_pd(tz), z)), _MM_SHUFFLE(2, 0, 2, 0));
      alignas(16) std::int32_t t[4];
      _mm_store_si128(reinterpret_cast<__m128i*>(t), _mm_sub_epi32(_mm_unpacklo_epi64(ta, tz), _mm_castps_si128(short_of)));
      for (int k = 0; k < 2; ++k) {
        const std::int64_t ix0 = t[k], ix1 = std::int64_t{t[2 + k]} - 1;
        rows[m] = {texel_at(ink, iy + k, ix0), static_cast<std::size_t>(ix1 - ix0 + 1), start_of(lp, iy + k, ix0)};
        m += ix0 <= ix1 && iy + k < iy1 ? 1 : 0;
      }
    }
    for (std::size_t r = 0; r < m; ++r) texels(ink, lp, ink.acc + rows[r].at, rows[r].n, rows[r].v);
    return;
  }
  for (std::int64_t iy = iy0; iy < iy1; ++iy) {
    const auto [ix0, ix1] = bounds(iy);
    if (ix0 > ix1) continue;
    std::int64_t cut;  // first pixel right of the split
    if (!level_split) {
      cut = std::clamp(ceil_int(split->at(static_cast<double>(iy) + 0.5) - 0.5), ix0, ix1 + 1);
    } else {
      cut = iy >= split_row ? ix1 + 1 : ix0;  // a level split: the row is on one side
    }
    run(ink, lp, iy, ix0, cut - 1);
    run(ink, rp, iy, cut, ix1);
  }
}

void fill_convex(const Span& s, const Pt* v, int n, const Plane& a, const Plane* b, const Line* split, bool a_left,
                 std::uint32_t y0, std::uint32_t y1) {
  walk(s, outline_of(v, n), a, b, split, a_left, y0, y1);
}

// The planes of a piece's triangles (left, right, next left) and (next left, right, next
// right), from its unsnapped corners.
std::pair<Plane, Plane> planes_of(const Pt (&u)[4], const float (&attr)[4][4]) {
  const Pt ua[3] = {u[0], u[1], u[2]}, ub[3] = {u[2], u[1], u[3]};
  const float aa[3][4] = {{attr[0][0], attr[0][1], attr[0][2], attr[0][3]},
                          {attr[1][0], attr[1][1], attr[1][2], attr[1][3]},
                          {attr[2][0], attr[2][1], attr[2][2], attr[2][3]}};
  const float ab[3][4] = {{attr[2][0], attr[2][1], attr[2][2], attr[2][3]},
                          {attr[1][0], attr[1][1], attr[1][2], attr[1][3]},
                          {attr[3][0], attr[3][1], attr[3][2], attr[3][3]}};
  return {plane_of(ua, aa), plane_of(ub, ab)};
}

// Whether the triangles (of signed areas a and b) are together the convex quad (left, right,
// next right, next left) or its mirror: both turn the same way and no corner turns back.
// `q` is then the quad in positive order.
bool convex_quad(const Pt (&c)[4], double area_a, double area_b, Pt (&q)[4]) {
  if (!((area_a > 0 && area_b > 0) || (area_a < 0 && area_b < 0))) return false;
  q[0] = c[0], q[1] = c[1], q[2] = c[3], q[3] = c[2];
  if (area_a < 0) std::swap(q[1], q[3]);
  for (int i = 0; i < 4; ++i) {
    const Pt p0 = q[i], p1 = q[(i + 1) % 4], p2 = q[(i + 2) % 4];
    if (!((p1.x - p0.x) * (p2.y - p1.y) - (p1.y - p0.y) * (p2.x - p1.x) >= 0)) return false;
  }
  return true;
}

// Most pieces are one convex quad whose first triangle's plane serves both: then that
// plane and the quad's outline are all any bin needs, set up once. False for the others.
bool one_quad(const Pt (&c)[4], const Pt (&u)[4], const float (&attr)[4][4], Outline& o, Plane& pl) {
  const Pt ta[3] = {c[0], c[1], c[2]}, tb[3] = {c[2], c[1], c[3]};
  const double area_a = signed_area(ta, 3), area_b = signed_area(tb, 3);
  Pt q[4];
  if (!std::isfinite(area_a) || !std::isfinite(area_b) || !convex_quad(c, area_a, area_b, q)) return false;
  const auto [pa, pb] = planes_of(u, attr);
  if (!planes_agree(pa, u[3], attr[3]) || !planes_agree(pb, u[0], attr[0])) return false;
  o = outline_of(q, 4);
  pl = pa;
  return true;
}

// One piece of a strip that is not one_quad's, on rows [y0, y1): its two triangles; as one
// quad split along their shared side when it is convex.
void fill_piece(const Span& s, const Pt (&c)[4], const Pt (&u)[4], const float (&attr)[4][4], std::uint32_t y0,
                std::uint32_t y1) {
  // The bins take a pixel's margin around each piece: a piece that crosses no row centre of
  // this bin draws nothing here, and need not set up its planes.
  const double min_y = std::min({c[0].y, c[1].y, c[2].y, c[3].y}), max_y = std::max({c[0].y, c[1].y, c[2].y, c[3].y});
  if (!(max_y >= y0 + 0.5 && min_y <= y1 - 0.5)) return;
  const Pt ta[3] = {c[0], c[1], c[2]}, tb[3] = {c[2], c[1], c[3]};
  const double area_a = signed_area(ta, 3), area_b = signed_area(tb, 3);
  if (!std::isfinite(area_a) || !std::isfinite(area_b)) return;
  const auto [pa, pb] = planes_of(u, attr);
  if (Pt q[4]; convex_quad(c, area_a, area_b, q)) {
    if (planes_agree(pa, u[3], attr[3]) && planes_agree(pb, u[0], attr[0])) {
      fill_convex(s, q, 4, pa, nullptr, nullptr, true, y0, y1);
      return;
    }
    // The shared side, from right to next left; the first triangle holds `left`.
    Line split = line_of(c[1], c[2]);
    const double dy = c[2].y - c[1].y;
    split.kind = dy != 0 ? Bound::Left : Bound::Level;
    // Left of the split line (smaller x on a row) is where the side's edge function has
    // the sign of its rise; the first triangle is on the side of `left`.
    const double e_left = (c[2].x - c[1].x) * (c[0].y - c[1].y) - dy * (c[0].x - c[1].x);
    const bool a_left = dy != 0 ? (e_left > 0) == (dy > 0) : true;
    if (dy == 0) {
      // A level split: rows at or below it hold one triangle, rows above the other.
      Line lvl = split;
      const bool a_below = c[0].y > c[1].y;
      fill_convex(s, q, 4, a_below ? pa : pb, a_below ? &pb : &pa, &lvl, true, y0, y1);
      return;
    }
    fill_convex(s, q, 4, pa, &pb, &split, a_left, y0, y1);
    return;
  }
  for (int t = 0; t < 2; ++t) {
    Pt v[3];
    const Pt* src = t == 0 ? ta : tb;
    const double area = t == 0 ? area_a : area_b;
    if (area == 0) continue;
    for (int i = 0; i < 3; ++i) v[i] = src[i];
    if (area < 0) std::swap(v[1], v[2]);
    fill_convex(s, v, 3, t == 0 ? pa : pb, nullptr, nullptr, true, y0, y1);
  }
}

}  // namespace

// Most pieces' outline and plane, set up once for every bin they reach (192 bytes).
struct alignas(64) EdgeFill::Quad {
  Outline o;
  Plane pl;
  float half, weight;
  bool whole;  // otherwise the bins walk the piece from its corners
};

EdgeFill::EdgeFill(std::size_t run_pieces) : run_pieces_(run_pieces) {
  static_assert(sizeof(Quad) == 192 && std::is_trivially_default_constructible_v<Quad>);
}
EdgeFill::~EdgeFill() = default;

void EdgeFill::clear(std::uint32_t width, std::uint32_t height) { acc_.clear(width, height); }

void EdgeFill::add(std::span<const EdgeInst> batch, const EdgeFillParams& p) {
  if (acc_.width() == 0 || acc_.height() == 0) return;
  // Runs drawn one after the other keep every texel's sum in batch order.
  std::size_t begin = 0, pieces = 0;
  for (std::size_t i = 0; i < batch.size(); ++i) {
    const std::size_t n = batch[i].flags >> 24;
    if (pieces + n > run_pieces_ && i > begin) {
      add_run(batch.subspan(begin, i - begin), p);
      begin = i;
      pieces = 0;
    }
    pieces += n;
  }
  if (begin < batch.size()) add_run(batch.subspan(begin), p);
}

namespace {

// The bins of a width × height fill.
std::uint64_t bins_of_fill(std::uint32_t width, std::uint32_t height) {
  return std::uint64_t{(width + kBinW - 1) / kBinW} * ((height + kBinH - 1) / kBinH);
}

// The most entries a part of a run of `pieces` pieces holds in `bins` bins: a piece alone
// reaches at most every bin.
std::uint64_t part_entries(std::uint64_t pieces, std::uint64_t bins) { return 2 * pieces + bins; }

}  // namespace

std::uint64_t EdgeFill::add_bytes(std::uint64_t edges, std::uint64_t pieces, std::uint32_t width,
                                  std::uint32_t height) const {
  const std::uint64_t run = std::min<std::uint64_t>(pieces, run_pieces_);
  const std::uint64_t bins = bins_of_fill(width, height);
  return run * (sizeof(Piece) + sizeof(Quad)) + raster::Bins::sort_bytes(run, bins, part_entries(run, bins)) +
         (edges + 1) * 4;
}

std::uint64_t EdgeFill::held_bytes() const {
  return pieces_.capacity() * sizeof(Piece) + quads_.capacity() * sizeof(Quad) + starts_.capacity() * 4 +
         bins_.held_bytes();
}

void EdgeFill::add_run(std::span<const EdgeInst> batch, const EdgeFillParams& p) {
  if (batch.empty()) return;
  // The pieces of every edge, in batch order.
  // Replaced rather than grown, so it never keeps more than the largest run's strips.
  if (starts_.capacity() < batch.size() + 1) starts_ = std::vector<std::uint32_t>();
  starts_.resize(batch.size() + 1);
  starts_[0] = 0;
  for (std::size_t i = 0; i < batch.size(); ++i) starts_[i + 1] = starts_[i] + (batch[i].flags >> 24);
  const std::size_t np = starts_.back();
  huge_pages::resize_discarding(pieces_, np);
  huge_pages::resize_discarding(quads_, np);
  // A piece's corners snapped, as drawn, and as they are (the planes' origins), with the
  // varyings across, red, green, blue at each.
  const auto corners = [](const Piece& q, Pt (&c)[4], Pt (&u)[4], float (&attr)[4][4]) {
    for (int j = 0; j < 4; ++j) {
      u[j] = {q.x[j], q.y[j]};
      c[j] = {snap(q.x[j]), snap(q.y[j])};
    }
    for (int j = 0; j < 4; ++j) {
      attr[j][0] = (j & 1) != 0 ? q.ext : -q.ext;
      for (int m = 0; m < 3; ++m) attr[j][m + 1] = q.rgb[j >> 1][m];
    }
  };
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, batch.size(), 1024), [&](const auto& r) {
    for (std::size_t i = r.begin(); i < r.end(); ++i) {
      const EdgeInst& e = batch[i];
      const std::uint32_t own = (e.flags >> 8) & 0xff, first = (e.flags >> 16) & 0xff, drawn = e.flags >> 24;
      const float hw = std::max(e.half_w, p.min_half);
      const bool lit = p.pulses > 0.0f && (e.flags & 1u) != 0u;
      float ext = hw + 0.5f;
      if (lit) ext = std::max(ext, hw + 2.0f * p.pulse_width);
      const auto a = unpack_lin(e.col0), b = unpack_lin(e.col1);
      V2 left{}, right{};
      float rgb[3]{};
      for (std::uint32_t k = 0; k <= drawn; ++k) {
        const float t = static_cast<float>(first + k) / static_cast<float>(own != 0 ? own : 1);
        V2 d = dbez(e, t);
        if (d.x * d.x + d.y * d.y < 1e-8f) d = V2{e.p1[0], e.p1[1]} - V2{e.p0[0], e.p0[1]};
        if (d.x * d.x + d.y * d.y < 1e-8f) d = V2{1.0f, 0.0f};
        const float len = std::sqrt(d.x * d.x + d.y * d.y);
        const V2 n{-d.y / len, d.x / len};
        const V2 c = bez(e, t);
        const V2 l = c - ext * n, rt = c + ext * n;
        float col[3];
        for (int j = 0; j < 3; ++j) {
          const float ab = a[j] + (b[j] - a[j]) * t;
          col[j] = a[j] + (ab - a[j]) * p.gradient;
        }
        if (k > 0) {
          Piece& q = pieces_[starts_[i] + k - 1];
          q.x[0] = left.x, q.y[0] = left.y, q.x[1] = right.x, q.y[1] = right.y;
          q.x[2] = l.x, q.y[2] = l.y, q.x[3] = rt.x, q.y[3] = rt.y;
          std::memcpy(q.rgb[0], rgb, sizeof rgb);
          std::memcpy(q.rgb[1], col, sizeof col);
          q.ext = ext;
          q.half = hw;
          q.weight = e.weight * e.half_w / hw;
          Quad& g = quads_[starts_[i] + k - 1];
          Pt c[4], u[4];
          float attr[4][4];
          corners(q, c, u, attr);
          g.whole = one_quad(c, u, attr, g.o, g.pl);
          g.half = q.half;
          g.weight = q.weight;
        }
        left = l;
        right = rt;
        std::memcpy(rgb, col, sizeof col);
      }
    }
  });

  // Each bin's pieces in batch order.
  const std::uint32_t w = acc_.width(), h = acc_.height();
  bins_.cover(w, h, kBinW, kBinH);
  const std::uint32_t rows = bins_.rows(), cols = bins_.columns();
  // Calls `to(bin)` for each bin the piece (and a pixel around it) reaches: per row of bins,
  // the columns its corners' hull covers within the row's height.
  const auto bins_of = [&](const Piece& q, auto&& to) {
    const double y0 = std::min({q.y[0], q.y[1], q.y[2], q.y[3]}), y1 = std::max({q.y[0], q.y[1], q.y[2], q.y[3]});
    const double x0 = std::min({q.x[0], q.x[1], q.x[2], q.x[3]}), x1 = std::max({q.x[0], q.x[1], q.x[2], q.x[3]});
    if (!(y1 > -1.0 && y0 < h + 1.0 && x1 > -1.0 && x0 < w + 1.0)) return;
    const auto r0 = static_cast<std::int64_t>(std::max(0.0, (y0 - 1) / kBinH));
    const std::int64_t r1 = std::min<std::int64_t>(rows - 1, static_cast<std::int64_t>(std::max(0.0, (y1 + 1) / kBinH)));
    const auto b0 = static_cast<std::int64_t>(std::max(0.0, (x0 - 1) / kBinW));
    const std::int64_t b1 = std::min<std::int64_t>(cols - 1, static_cast<std::int64_t>(std::max(0.0, (x1 + 1) / kBinW)));
    if (r0 == r1 || b0 == b1) {
      for (std::int64_t r = r0; r <= r1; ++r)
        for (std::int64_t c = b0; c <= b1; ++c) to(static_cast<std::size_t>(r * cols + c));
      return;
    }
    for (std::int64_t r = r0; r <= r1; ++r) {
      // The hull's edges are among the six segments between the corners.
      const double lo = static_cast<double>(r * kBinH) - 1, hi = static_cast<double>((r + 1) * kBinH) + 1;
      double a0 = 1e300, a1 = -1e300;
      for (int i = 0; i < 4; ++i) {
        for (int j = i + 1; j < 4; ++j) {
          double ya = q.y[i], yb = q.y[j], xa = q.x[i], xb = q.x[j];
          if (ya > yb) {
            std::swap(ya, yb);
            std::swap(xa, xb);
          }
          if (yb < lo || ya > hi) continue;
          const double k = yb > ya ? (xb - xa) / (yb - ya) : 0.0;
          const double xs = ya < lo ? xa + (lo - ya) * k : xa, xe = yb > hi ? xa + (hi - ya) * k : xb;
          a0 = std::min({a0, xs, xe});
          a1 = std::max({a1, xs, xe});
        }
      }
      if (!(a1 > -1.0 && a0 < w + 1.0)) continue;
      const auto c0 = static_cast<std::int64_t>(std::max(0.0, (a0 - 1) / kBinW));
      const std::int64_t c1 = std::min<std::int64_t>(cols - 1, static_cast<std::int64_t>(std::max(0.0, (a1 + 1) / kBinW)));
      for (std::int64_t c = c0; c <= c1; ++c) to(static_cast<std::size_t>(r * cols + c));
    }
  };
  float* const acc = acc_.data();
  acc_.drew();
  // Pieces [begin, end) sorted into the bins, then drawn: parts drawn one after the other
  // keep every texel's sum in batch order.
  const auto draw = [&](std::size_t begin, std::size_t end) {
    bins_.sort(end - begin, [&](std::size_t i, auto&& to) { bins_of(pieces_[begin + i], to); });
    bins_.fill(raster::Bins::Order::neighbours, [&](std::size_t b) {
      const raster::Part bin = bins_.rect(b);
      bins_.each(b, [&](std::uint32_t i) { raster::prefetch(quads_[begin + i]); }, [&](std::uint32_t i) {
        const Quad& g = quads_[begin + i];
        const Span s{g.half, g.weight, p.acc_scale, acc, w, bin.x0, bin.x1};
        if (g.whole) {
          walk(s, g.o, g.pl, nullptr, nullptr, true, bin.y0, bin.y1);
          return;
        }
        Pt c[4], u[4];
        float attr[4][4];
        corners(pieces_[begin + i], c, u, attr);
        fill_piece(s, c, u, attr, bin.y0, bin.y1);
      });
    });
  };
  const auto reach = [&](std::size_t i) {
    std::uint64_t n = 0;
    bins_of(pieces_[i], [&](std::size_t) { ++n; });
    return n;
  };
  const std::uint64_t most = part_entries(np, bins_.size());
  const std::uint64_t entries = tbb::parallel_reduce(
      tbb::blocked_range<std::size_t>(0, np, 4096), std::uint64_t{0},
      [&](const auto& r, std::uint64_t n) {
        for (std::size_t i = r.begin(); i < r.end(); ++i) n += reach(i);
        return n;
      },
      std::plus<>());
  if (entries <= most) {
    draw(0, np);
    return;
  }
  // Long pieces across the fill: as many pieces a part as keep its entries within what a
  // run is given.
  std::size_t begin = 0;
  std::uint64_t held = 0;
  for (std::size_t i = 0; i < np; ++i) {
    const std::uint64_t n = reach(i);
    if (held + n > most && i > begin) {
      draw(begin, i);
      begin = i;
      held = 0;
    }
    held += n;
  }
  draw(begin, np);
}

void EdgeFill::to_halves(const raster::Target& out) const { acc_.to_halves(out); }

}  // namespace zorva::compose
