// The span fill of edge quads on the host: a quad's rows in a band bounded four rows at a
// time in lanes, and their fragments several columns at a time (see host_quad.h).
#include <emmintrin.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "canvas/host_quad.h"
#include "canvas/program.h"

namespace zorva::render::renderer::host {

namespace {

using raster::D4;
using raster::F8;
using raster::I4;
using raster::I8;
using raster::L4;
using raster::pick;

// The set-up of `triangle` for the span fill; false when it has no centre in the rows.
template <std::size_t N>
[[gnu::always_inline]] inline bool span_setup(const Corner& a, const Corner& b, const Corner& c, int strict, int y0,
                                              int y1, SpanTri& t, Vary<N>& vy) {
  t.left[0] = t.left[1] = -kFar, t.right[0] = t.right[1] = kFar;
  for (int i = 0; i < 2; ++i) t.left_step[i] = t.right_step[i] = t.left_strict[i] = t.right_strict[i] = 0.0;
  t.from[0] = t.from[1] = t.from[2] = t.from[3] = 0;
  t.tame = false;
  Planes pl;
  if (!planes(a, b, c, y0, y1, pl)) return false;
  t.ry0 = pl.ry0, t.ry1 = pl.ry1;
  const double *A = pl.A, *B = pl.B, *C = pl.C;
  gradients<N>(a, b, c, pl, vy.dx.data(), vy.dy.data());
  for (std::size_t k = 0; k < N; ++k) vy.va[k] = a.v[k];
  vy.ax = a.x, vy.ay = a.y;
  const double cy0 = t.ry0 + 0.5;
  int n_left = 0, n_right = 0;
  t.live0 = t.ry0, t.live1 = t.ry1;
  for (int i = 0; i < 3; ++i) {
    const double k = B[i] * cy0 + C[i];
    if (A[i] == 0.0) {
      if (B[i] == 0.0) {
        if (k < 0.0 || (i == strict && k <= 0.0)) return false;
      } else {
        const double y_zero = t.ry0 - k / B[i];
        if (B[i] > 0) t.live0 = std::max(t.live0, i == strict ? row_floor(y_zero) + 1 : row_ceil(y_zero));
        else t.live1 = std::min(t.live1, i == strict ? row_ceil(y_zero) : row_floor(y_zero) + 1);
      }
      continue;
    }
    // The three gradients along a row sum to zero, so at most two bound each side.
    const double inv = 1.0 / A[i];
    if (A[i] > 0) {
      t.left_strict[n_left] = i == strict ? 1.0 : 0.0;
      t.left[n_left] = -k * inv - 0.5, t.left_step[n_left++] = -B[i] * inv;
    } else {
      t.right_strict[n_right] = i == strict ? 1.0 : 0.0;
      t.right[n_right] = -k * inv - 0.5, t.right_step[n_right++] = -B[i] * inv;
    }
  }
  t.live1 = std::min(t.live1, t.ry1);
  return t.live0 < t.live1;
}

[[gnu::always_inline]] inline void broadcast(double x, D4& out) { out = D4{x, x, x, x}; }

// The first (lo) and last (hi) centre inside of four rows, from their bounds at the rows
// (l0, l1 from the left, r0, r1 from the right), a row in each lane: each bound kept
// within ±kFar (NaN to -kFar, which leaves a left bound unbinding and a right one empty),
// rounded up or down and moved past a strict tie: what walk_rows finds one row at a time.
// Bounds known to lie well within ±kFar, and sides none of which is strict, skip those steps.
template <bool kWild = true>
[[gnu::always_inline]] inline void four_rows(const D4* l, const D4* r, const D4* l_strict, const D4* r_strict,
                                             double max_col, I4& lo, I4& hi) {
  D4 far, near, one, zero, top;
  broadcast(kFar, far), broadcast(-kFar, near), broadcast(1.0, one), broadcast(0.0, zero), broadcast(max_col, top);
  D4 first[2], last[2];
  for (int i = 0; i < 2; ++i) {
    D4 x = l[i];
    if constexpr (kWild) pick(x > near, x, near, x), pick(x < far, x, far, x);
    D4 c = __builtin_convertvector(__builtin_convertvector(x, I4), D4);
    c += reinterpret_cast<D4>((c < x) & reinterpret_cast<L4>(one));
    first[i] = c;
    if constexpr (kWild) first[i] += reinterpret_cast<D4>((c == x) & reinterpret_cast<L4>(l_strict[i]));
    x = r[i];
    if constexpr (kWild) pick(x > near, x, near, x), pick(x < far, x, far, x);
    c = __builtin_convertvector(__builtin_convertvector(x, I4), D4);
    c -= reinterpret_cast<D4>((c > x) & reinterpret_cast<L4>(one));
    last[i] = c;
    if constexpr (kWild) last[i] -= reinterpret_cast<D4>((c == x) & reinterpret_cast<L4>(r_strict[i]));
  }
  D4 a, b;
  pick(first[0] > first[1], first[0], first[1], a);
  pick(a > zero, a, zero, a);
  pick(last[0] < last[1], last[0], last[1], b);
  pick(b < top, b, top, b);
  lo = __builtin_convertvector(a, I4);
  hi = __builtin_convertvector(b, I4);
}

// A triangle's rows within a band, from its first: the first centre inside of each row
// and the count after it (negative where none is); rows past the triangle's are empty.
struct BandRows {
  alignas(32) double bound[4][kBandRows + 8];  // left, left, right, right; at each row
  alignas(32) std::int32_t lo[kBandRows + 8], len[kBandRows + 8];
  int n = 0;  // rows, a multiple of `group`
};

// The rows of the triangle: the bounds stepped down them one add a row from the row each
// is given at, as walk_rows steps them (and back up above it), then the centres of four
// rows at a time.
[[gnu::always_inline]] inline void band_rows(const SpanTri& t, int width, int group, BandRows& out) {
  const int n = t.live1 - t.ry0;
  out.n = (n + group - 1) / group * group;
  double b[4] = {t.left[0], t.left[1], t.right[0], t.right[1]};
  const double step[4] = {t.left_step[0], t.left_step[1], t.right_step[0], t.right_step[1]};
  // Bounds given at the first row are stepped in registers, a bound in each lane, four
  // rows at a time (the lanes' adds are the scalar ones); the others through memory.
  const bool together = (t.from[0] | t.from[1] | t.from[2] | t.from[3]) == 0;
  D4 chain = {b[0], b[1], b[2], b[3]};
  const D4 chain_step = {step[0], step[1], step[2], step[3]};
  if (!together) {
    for (int i = 0; i < 4; ++i) {
      double back = b[i];
      for (int j = t.from[i] - 1; j >= 0; --j) back -= step[i], out.bound[i][j] = back;
      for (int j = t.from[i]; j < out.n; ++j) out.bound[i][j] = b[i], b[i] += step[i];
    }
  }
  D4 l_strict[2], r_strict[2];
  for (int i = 0; i < 2; ++i) broadcast(t.left_strict[i], l_strict[i]), broadcast(t.right_strict[i], r_strict[i]);
  const I4 minus_one = {-1, -1, -1, -1};
  for (int j = 0; j < out.n; j += 4) {
    D4 l[2], r[2];
    if (together) {
      const D4 r0 = chain, r1 = r0 + chain_step, r2 = r1 + chain_step, r3 = r2 + chain_step;
      chain = r3 + chain_step;
      const D4 a = __builtin_shufflevector(r0, r1, 0, 4, 2, 6), c = __builtin_shufflevector(r2, r3, 0, 4, 2, 6);
      const D4 e = __builtin_shufflevector(r0, r1, 1, 5, 3, 7), f = __builtin_shufflevector(r2, r3, 1, 5, 3, 7);
      l[0] = __builtin_shufflevector(a, c, 0, 1, 4, 5), r[0] = __builtin_shufflevector(a, c, 2, 3, 6, 7);
      l[1] = __builtin_shufflevector(e, f, 0, 1, 4, 5), r[1] = __builtin_shufflevector(e, f, 2, 3, 6, 7);
    } else {
      std::memcpy(&l[0], &out.bound[0][j], sizeof(D4)), std::memcpy(&l[1], &out.bound[1][j], sizeof(D4));
      std::memcpy(&r[0], &out.bound[2][j], sizeof(D4)), std::memcpy(&r[1], &out.bound[3][j], sizeof(D4));
    }
    I4 lo, hi;
    if (t.tame) four_rows<false>(l, r, l_strict, r_strict, width - 1.0, lo, hi);
    else four_rows(l, r, l_strict, r_strict, width - 1.0, lo, hi);
    const I4 row = I4{0, 1, 2, 3} + (t.ry0 + j);
    const I4 live = (row >= t.live0) & (row < t.live1) & (lo <= hi);
    const I4 len = (live & (hi - lo)) | (~live & minus_one);
    std::memcpy(&out.lo[j], &lo, sizeof lo), std::memcpy(&out.len[j], &len, sizeof len);
  }
}

// The fragments of edge_acc_fs at four centres, varyings v, added to the texels at t0 to
// t3; lanes outside `inside` add +0 whatever their varyings are.
template <std::size_t N>
[[gnu::always_inline]] inline void add_fragments(const __m128* v, __m128 inside, float* t0, float* t1, float* t2,
                                                 float* t3) {
  __m128 w;
  if constexpr (N == 8) {
    // across, half width, red, green, blue, weight, loop offset
    const __m128 r = _mm_sqrt_ps(_mm_add_ps(_mm_mul_ps(v[6], v[6]), _mm_mul_ps(v[7], v[7])));
    const __m128 off = _mm_andnot_ps(_mm_set1_ps(-0.0f), _mm_sub_ps(r, v[0]));
    __m128 cover = _mm_add_ps(_mm_sub_ps(v[1], off), _mm_set1_ps(0.5f));
    cover = _mm_min_ps(_mm_max_ps(cover, _mm_setzero_ps()), _mm_set1_ps(1.0f));
    w = _mm_mul_ps(_mm_mul_ps(cover, v[5]), _mm_set1_ps(1.0f / kAccScale));
    w = _mm_and_ps(w, _mm_and_ps(inside, _mm_cmpgt_ps(w, _mm_setzero_ps())));
  } else {
    const __m128 across = _mm_andnot_ps(_mm_set1_ps(-0.0f), v[0]);
    __m128 cover = _mm_add_ps(_mm_sub_ps(v[1], across), _mm_set1_ps(0.5f));
    cover = _mm_max_ps(_mm_setzero_ps(), _mm_min_ps(_mm_set1_ps(1.0f), cover));
    w = _mm_max_ps(_mm_setzero_ps(), _mm_mul_ps(_mm_mul_ps(cover, v[5]), _mm_set1_ps(1.0f / kAccScale)));
    w = _mm_and_ps(w, inside);
  }
  __m128 r = _mm_and_ps(_mm_mul_ps(v[2], w), inside), g = _mm_and_ps(_mm_mul_ps(v[3], w), inside);
  __m128 b = _mm_and_ps(_mm_mul_ps(v[4], w), inside);
  _MM_TRANSPOSE4_PS(r, g, b, w);
  _mm_storeu_ps(t0, _mm_add_ps(_mm_loadu_ps(t0), r));
  _mm_storeu_ps(t1, _mm_add_ps(_mm_loadu_ps(t1), g));
  _mm_storeu_ps(t2, _mm_add_ps(_mm_loadu_ps(t2), b));
  _mm_storeu_ps(t3, _mm_add_ps(_mm_loadu_ps(t3), w));
}

// The fragments of four consecutive rows from row y of a triangle, a row in each lane,
// column by column from each row's first (lo) up to its count (len, negative for none),
// into the band's texels (rows of `stride` texels from row y0 of the band).
template <std::size_t N>
[[gnu::always_inline]] inline void fill_rows(const Vary<N>& vy, float* band, std::size_t stride, int y0, int y,
                                             const std::int32_t* lo, const std::int32_t* len, int longest) {
  alignas(16) float sink[4 * (kRowPad + 1)];  // where lanes without a row add their zeros
  float* p[4];
  for (int i = 0; i < 4; ++i)
    p[i] = len[i] >= 0 ? band + (static_cast<std::size_t>(y + i - y0) * stride + static_cast<std::size_t>(lo[i])) * 4
                       : sink;
  const __m128i los = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lo));
  const __m128 oxv = _mm_sub_ps(_mm_add_ps(_mm_cvtepi32_ps(los), _mm_set1_ps(0.5f)), _mm_set1_ps(vy.ax));
  const __m128 oyv = _mm_sub_ps(_mm_add_ps(_mm_cvtepi32_ps(_mm_add_epi32(_mm_set1_epi32(y), _mm_setr_epi32(0, 1, 2, 3))),
                                           _mm_set1_ps(0.5f)), _mm_set1_ps(vy.ay));
  __m128 v[N], dx[N];
  for (std::size_t k = 0; k < N; ++k) {
    dx[k] = _mm_set1_ps(vy.dx[k]);
    v[k] = _mm_add_ps(_mm_add_ps(_mm_set1_ps(vy.va[k]), _mm_mul_ps(dx[k], oxv)), _mm_mul_ps(_mm_set1_ps(vy.dy[k]), oyv));
  }
  const __m128 lens = _mm_cvtepi32_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(len)));
  for (int c = 0; c <= longest; ++c) {
    const std::size_t at = static_cast<std::size_t>(c) * 4;
    add_fragments<N>(v, _mm_cmple_ps(_mm_set1_ps(static_cast<float>(c)), lens), p[0] + at, p[1] + at, p[2] + at,
                     p[3] + at);
    for (std::size_t k = 0; k < N; ++k) v[k] = _mm_add_ps(v[k], dx[k]);
  }
}

[[gnu::always_inline]] inline void add_texel(float* t, const F8& two, bool high) {
  const __m128 x = high ? __builtin_shufflevector(two, two, 4, 5, 6, 7) : __builtin_shufflevector(two, two, 0, 1, 2, 3);
  _mm_storeu_ps(t, _mm_add_ps(_mm_loadu_ps(t), x));
}

// The fragments of edge_acc_fs (not a self-loop) at eight centres, varyings v, added to
// the texels p[i] + at: add_fragments<6> lane by lane, with its minimum and maximum.
[[gnu::always_inline]] inline void add_eight_fragments(const F8* v, const I8& inside, float* const* p,
                                                       std::size_t at) {
  const F8 zero = {}, one = zero + 1.0f;
  const F8 across = reinterpret_cast<F8>(reinterpret_cast<I8>(v[0]) & 0x7fffffff);
  F8 cover = (v[1] - across) + 0.5f, w;
  pick(one < cover, one, cover, cover);
  pick(zero > cover, zero, cover, cover);
  w = (cover * v[5]) * (1.0f / kAccScale);
  pick(zero > w, zero, w, w);
  w = reinterpret_cast<F8>(reinterpret_cast<I8>(w) & inside);
  const F8 r = reinterpret_cast<F8>(reinterpret_cast<I8>(v[2] * w) & inside);
  const F8 g = reinterpret_cast<F8>(reinterpret_cast<I8>(v[3] * w) & inside);
  const F8 b = reinterpret_cast<F8>(reinterpret_cast<I8>(v[4] * w) & inside);
  // Texel i in the low half of one of four vectors and texel i + 4 in its high half.
  const F8 rg_lo = __builtin_shufflevector(r, g, 0, 8, 1, 9, 4, 12, 5, 13);
  const F8 bw_lo = __builtin_shufflevector(b, w, 0, 8, 1, 9, 4, 12, 5, 13);
  const F8 rg_hi = __builtin_shufflevector(r, g, 2, 10, 3, 11, 6, 14, 7, 15);
  const F8 bw_hi = __builtin_shufflevector(b, w, 2, 10, 3, 11, 6, 14, 7, 15);
  const F8 t0 = __builtin_shufflevector(rg_lo, bw_lo, 0, 1, 8, 9, 4, 5, 12, 13);
  const F8 t1 = __builtin_shufflevector(rg_lo, bw_lo, 2, 3, 10, 11, 6, 7, 14, 15);
  const F8 t2 = __builtin_shufflevector(rg_hi, bw_hi, 0, 1, 8, 9, 4, 5, 12, 13);
  const F8 t3 = __builtin_shufflevector(rg_hi, bw_hi, 2, 3, 10, 11, 6, 7, 14, 15);
  add_texel(p[0] + at, t0, false), add_texel(p[4] + at, t0, true);
  add_texel(p[1] + at, t1, false), add_texel(p[5] + at, t1, true);
  add_texel(p[2] + at, t2, false), add_texel(p[6] + at, t2, true);
  add_texel(p[3] + at, t3, false), add_texel(p[7] + at, t3, true);
}

// fill_rows over eight consecutive rows, for edges that are not self-loops.
[[gnu::always_inline]] inline void fill_eight_rows(const Vary<6>& vy, float* band, std::size_t stride, int y0,
                                                   int y, const std::int32_t* lo, const std::int32_t* len,
                                                   int longest) {
  alignas(16) float sink[4 * (kRowPad + 1)];
  float* p[8];
  for (int i = 0; i < 8; ++i)
    p[i] = len[i] >= 0 ? band + (static_cast<std::size_t>(y + i - y0) * stride + static_cast<std::size_t>(lo[i])) * 4
                       : sink;
  I8 los, lens_i;
  std::memcpy(&los, lo, sizeof los), std::memcpy(&lens_i, len, sizeof lens_i);
  const I8 rows = I8{0, 1, 2, 3, 4, 5, 6, 7} + y;
  const F8 ox = (__builtin_convertvector(los, F8) + 0.5f) - vy.ax;
  const F8 oy = (__builtin_convertvector(rows, F8) + 0.5f) - vy.ay;
  F8 v[6], dx[6];
  for (std::size_t k = 0; k < 6; ++k) {
    const F8 zero = {};
    dx[k] = zero + vy.dx[k];
    v[k] = ((zero + vy.va[k]) + dx[k] * ox) + (zero + vy.dy[k]) * oy;
  }
  const F8 lens = __builtin_convertvector(lens_i, F8);
  for (int c = 0; c <= longest; ++c) {
    const F8 col = F8{} + static_cast<float>(c);
    add_eight_fragments(v, col <= lens, p, static_cast<std::size_t>(c) * 4);
    for (std::size_t k = 0; k < 6; ++k) v[k] += dx[k];
  }
}

// The fragments of edge_acc_fs over one triangle: rows of `stride` texels from row y0.
// Most rows of a long edge are a few texels wide, so consecutive rows are filled together
// (fill_rows, fill_eight_rows); a row wider than kRowPad + 1 texels is filled four columns
// at a time.
template <std::size_t N>
[[gnu::always_inline]] inline void edge_spans(const SpanTri& t, const Vary<N>& vy, int y0, int width, std::size_t stride,
                                              std::array<float, 4>* acc) {
  float* const band = acc[0].data();
  auto row_span = [&](int y, int lo, int hi) __attribute__((always_inline)) {
    const float oy = static_cast<float>(y + 0.5 - vy.ay);
    __m128 base[N], dx[N];
    for (std::size_t k = 0; k < N; ++k) {
      base[k] = _mm_set1_ps(vy.va[k] + vy.dy[k] * oy);
      dx[k] = _mm_set1_ps(vy.dx[k]);
    }
    const __m128 last = _mm_set1_ps(static_cast<float>(hi));
    const __m128 ax = _mm_set1_ps(vy.ax);
    float* p = band + (static_cast<std::size_t>(y - y0) * stride + static_cast<std::size_t>(lo)) * 4;
    for (int x = lo; x <= hi; x += 4, p += 16) {
      const __m128 col = _mm_cvtepi32_ps(_mm_set1_epi32(x));
      const __m128 inside = _mm_cmple_ps(_mm_add_ps(col, _mm_setr_ps(0, 1, 2, 3)), last);
      const __m128 ox = _mm_sub_ps(_mm_add_ps(col, _mm_setr_ps(0.5f, 1.5f, 2.5f, 3.5f)), ax);
      __m128 v[N];
      for (std::size_t k = 0; k < N; ++k) v[k] = _mm_add_ps(base[k], _mm_mul_ps(dx[k], ox));
      add_fragments<N>(v, inside, p, p + 4, p + 8, p + 12);
    }
  };
  // Self-loops (a square root per fragment) four rows at a time, other edges eight.
  constexpr int kGroup = N == 6 ? 8 : 4;
  auto fill = [&](int y, const std::int32_t* lo, const std::int32_t* len, int longest) __attribute__((always_inline)) {
    if constexpr (N == 6) fill_eight_rows(vy, band, stride, y0, y, lo, len, longest);
    else fill_rows(vy, band, stride, y0, y, lo, len, longest);
  };
  BandRows rows;
  band_rows(t, width, kGroup, rows);
  for (int j = 0; j < rows.n; j += kGroup) {
    std::int32_t* len = &rows.len[j];
    int longest = len[0];
    for (int i = 1; i < kGroup; ++i) longest = std::max(longest, len[i]);
    if (longest < 0) continue;
    const int y = t.ry0 + j;
    if (longest > kRowPad) {
      // The wide rows on their own; the others stay together.
      int rest = -1;
      for (int i = 0; i < kGroup; ++i) {
        if (len[i] > kRowPad) row_span(y + i, rows.lo[j + i], rows.lo[j + i] + len[i]), len[i] = -1;
        rest = std::max(rest, len[i]);
      }
      if (rest >= 0) fill(y, &rows.lo[j], len, rest);
    } else {
      fill(y, &rows.lo[j], len, longest);
    }
  }
}

// Only centres with |across| < half width + 1/2 take cover from edge_acc_fs; the rest of
// an edge quad's (a pixel on either side) adds zeros. Its long sides (1 and 2 of
// QuadPlanes) can move in to those lines, with a margin past the rounding of the
// varyings at a centre, so that its rows hold only the centres that add ink; its ends
// keep their sides, which decide centre by centre where it stops. Not where a zero
// fragment could add anything but a zero (a colour or weight that is not finite), nor
// where the margin grows past half a pixel (a quad reaching far beyond the target).
bool cover_sides(const Quad& q, const Vary<6>& vy, double* A, double* B, double* C) {
  double spread = 0;  // of the corners from vertex (ax, ay)
  for (const Corner& c : q.c) {
    for (std::size_t k = 1; k < 6; ++k)
      if (!std::isfinite(c.v[k])) return false;
    spread = std::max(spread, std::abs(static_cast<double>(c.x) - vy.ax) + std::abs(static_cast<double>(c.y) - vy.ay));
  }
  const double margin = 1.0 / 16 + 1e-6 * (std::abs(vy.ax) + std::abs(vy.ay) + spread);
  if (!(margin < 0.4)) return false;
  double nA[2], nB[2], nC[2];
  for (int i = 0; i < 2; ++i) {
    // Side 1 (across < 0) keeps across + hw + 1/2 + margin >= 0, side 2 hw - across + 1/2 + margin >= 0.
    const double sign = i == 0 ? 1.0 : -1.0;
    nA[i] = sign * vy.dx[0] + vy.dx[1], nB[i] = sign * vy.dy[0] + vy.dy[1];
    nC[i] = sign * vy.va[0] + vy.va[1] + 0.5 + margin - nA[i] * vy.ax - nB[i] * vy.ay;
    if (!std::isfinite(nA[i]) || !std::isfinite(nB[i]) || !std::isfinite(nC[i])) return false;
  }
  for (int i = 0; i < 2; ++i) A[1 + i] = nA[i], B[1 + i] = nB[i], C[1 + i] = nC[i];
  return true;
}

// The sides' slots (see QuadPlanes); false when one end of a row has three sides or a side
// bounds nothing.
bool side_slots(const double* A, const double* B, const double* C, QuadPlanes& p) {
  int n_left = 0, n_right = 0;
  for (int s = 0; s < 4; ++s) {
    p.B[s] = B[s], p.C[s] = C[s];
    if (A[s] == 0.0) {
      if (B[s] == 0.0) return false;
      p.slot[s] = B[s] > 0 ? 4 : 5;
      p.inv_A[s] = 0.0;
      continue;
    }
    int& n = A[s] > 0 ? n_left : n_right;
    if (n == 2) return false;
    p.slot[s] = static_cast<std::int8_t>((A[s] > 0 ? 0 : 2) + n++);
    p.inv_A[s] = 1.0 / A[s];
  }
  return true;
}

}  // namespace

void quad_planes(const Quad& q, QuadPlanes& p, bool edge) {
  p.whole = false;
  p.loop = q.kind > 0.5f;
  if (p.loop) return;
  Planes pa, pb;
  // The whole target's rows: a band only clamps them further.
  constexpr int kAll = std::numeric_limits<int>::max();
  if (!planes(q.c[0], q.c[1], q.c[2], -kAll, kAll, pa) || !planes(q.c[0], q.c[2], q.c[3], -kAll, kAll, pb)) return;
  // Every corner turns the same way, by more than rounding can change (NaN fails too).
  double turns = 0;
  for (int k = 0; k < 4; ++k) {
    const Corner &a = q.c[k], &b = q.c[(k + 1) % 4], &c = q.c[(k + 2) % 4];
    const double ux = static_cast<double>(b.x) - a.x, uy = static_cast<double>(b.y) - a.y;
    const double vx = static_cast<double>(c.x) - b.x, vy = static_cast<double>(c.y) - b.y;
    const double turn = ux * vy - uy * vx;
    const double margin = 1e-6 * (std::abs(ux) + std::abs(uy)) * (std::abs(vx) + std::abs(vy));
    if (!(std::abs(turn) > margin) || turn * turns < 0) return;
    turns = turn;
  }
  p.first[0] = pa.ry0, p.end[0] = pa.ry1, p.first[1] = pb.ry0, p.end[1] = pb.ry1;
  const Planes* const of[4] = {&pa, &pa, &pb, &pb};
  const int index[4] = {0, 2, 0, 1};
  double A[4], B[4], C[4];
  for (int s = 0; s < 4; ++s) A[s] = of[s]->A[index[s]], B[s] = of[s]->B[index[s]], C[s] = of[s]->C[index[s]];
  gradients<6>(q.c[0], q.c[1], q.c[2], pa, p.vy.dx.data(), p.vy.dy.data());
  for (std::size_t k = 0; k < 6; ++k) p.vy.va[k] = q.c[0].v[k];
  p.vy.ax = q.c[0].x, p.vy.ay = q.c[0].y;
  if (edge) {
    double cA[4], cB[4], cC[4];
    std::copy_n(A, 4, cA), std::copy_n(B, 4, cB), std::copy_n(C, 4, cC);
    if (cover_sides(q, p.vy, cA, cB, cC) && side_slots(cA, cB, cC, p)) {
      p.whole = true;
      return;
    }
  }
  p.whole = side_slots(A, B, C, p);
}

namespace {

template <std::size_t N>
[[gnu::always_inline]] inline void edge_quad_spans(const Quad& q, const QuadPlanes& p, int y0, int y1, int width,
                                                   std::size_t stride, std::array<float, 4>* acc) {
  // Walked whole, or as triangles: a centre belongs to one triangle of the quad, so they
  // may be filled one after the other and each texel still sees the quad's fragment in
  // the quad's turn.
  SpanTri t;
  if constexpr (N == 6) {
    const QuadWalk walk = quad_setup(p, y0, y1, t);
    if (walk == QuadWalk::whole) edge_spans(t, p.vy, y0, width, stride, acc);
    if (walk != QuadWalk::triangles) return;
  }
  Vary<N> vy;
  if (span_setup<N>(q.c[0], q.c[1], q.c[2], -1, y0, y1, t, vy)) edge_spans(t, vy, y0, width, stride, acc);
  if (span_setup<N>(q.c[0], q.c[2], q.c[3], 2, y0, y1, t, vy)) edge_spans(t, vy, y0, width, stride, acc);
}

}  // namespace

// The span fill is built for AVX2 machines too, whose wider registers and three-operand
// forms of the same instructions take less time; neither build fuses a multiply and an
// add, so both give the same bits.
__attribute__((target_clones("avx2", "default"))) void edge_quad_spans6(const Quad& q, const QuadPlanes& p, int y0,
                                                                        int y1, int width, std::size_t stride,
                                                                        std::array<float, 4>* acc) {
  edge_quad_spans<6>(q, p, y0, y1, width, stride, acc);
}
__attribute__((target_clones("avx2", "default"))) void edge_quad_spans8(const Quad& q, const QuadPlanes& p, int y0,
                                                                        int y1, int width, std::size_t stride,
                                                                        std::array<float, 4>* acc) {
  edge_quad_spans<8>(q, p, y0, y1, width, stride, acc);
}

}  // namespace zorva::render::renderer::host
