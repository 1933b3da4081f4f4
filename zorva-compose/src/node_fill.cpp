#include "node_fill.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <tbb/parallel_for.h>

#include "zorva/render/style/color.h"

namespace zorva::compose {
namespace {

// Rows and columns of a bin: its texels (64 KB) stay in a core's cache while its squares
// are drawn.
constexpr std::int32_t kGlowBinH = 8, kGlowBinW = 512;

using raster::F8;
using raster::I8;

// 2^x for x <= 0 (zero below -125): 2^k · 2^f with |f| <= 1/2, f's polynomial within
// ~2·10^-7 of 2^f, far below a half step (5·10^-4). Adds and multiplies only, each rounded
// on its own, so every build gives the same bits.
[[gnu::always_inline]] inline void exp2_neg(const F8& in, F8& out) {
  const F8 lo = F8{} - 125.0f;
  const F8 x = in > lo ? in : lo;
  // To the nearest integer: adding 1.5 · 2^23 leaves no fraction bits.
  const F8 kf = (x + 12582912.0f) - 12582912.0f;
  const F8 f = x - kf;
  F8 p = f * 1.5403530e-4f + 1.3333558e-3f;
  p = p * f + 9.6181291e-3f;
  p = p * f + 5.5504109e-2f;
  p = p * f + 2.4022651e-1f;
  p = p * f + 6.9314718e-1f;
  p = p * f + 1.0f;
  const I8 scale = (__builtin_convertvector(kf, I8) + 127) << 23;
  out = reinterpret_cast<F8>(reinterpret_cast<I8>(p * reinterpret_cast<F8>(scale)) & (in >= lo));
}

std::uint32_t glow_hash(std::uint32_t x) {
  std::uint32_t h = x * 747796405u + 2891336453u;
  h = ((h >> ((h >> 28u) + 4u)) ^ h) * 277803737u;
  return (h >> 22u) ^ h;
}
float glow_hashf(std::uint32_t x) { return static_cast<float>(glow_hash(x) >> 8u) / 16777216.0f; }

// A node's extra glow as it flickers.
float twinkle(const NodeFillParams& p, std::uint32_t seed) {
  if (p.twinkle <= 0.0f) return 0.0f;
  const float rate = p.twinkle_rate * (0.6f + 0.8f * glow_hashf(seed ^ 0x9e3779b9u));
  float x = p.time * rate + glow_hashf(seed);
  x = x - std::floor(x);
  const float d = (x - 0.5f) / 0.035f;
  F8 e;
  exp2_neg(F8{} - (d * d) * 1.44269504f, e);
  return p.twinkle * e[0];
}

// The first pixel whose centre is at or right of (below) the snapped side v.
std::int32_t first_centre(double v, std::int32_t size) {
  return static_cast<std::int32_t>(raster::ceil_fast(std::clamp(v - 0.5, -1.0, static_cast<double>(size))));
}

// A node's centre and fragment constants.
struct GlowNode {
  float px, py, r, s, glow, alpha, rgb[3];
};

// A node's constants in the fragment rule.
struct Glow {
  F8 r, c, glow, alpha;  // c = sqrt(log2(e) / 2) / s
};

// The light the glow pass adds at centres `d2` (squared) from the node's centre: zero where
// it discards the fragment or `keep` is clear.
[[gnu::always_inline]] inline void glow_emit(const Glow& k, const F8& d2, const I8& keep, F8& e) {
  F8 d;
  raster::sqrt8(d2, d);
  const F8 zero{}, one = zero + 1.0f;
  F8 a = (k.r - d) + 0.5f;
  // exp(-(dout / s)^2 / 2) as 2^-(dout · c)^2.
  F8 t = d - k.r;
  t = (t > zero ? t : zero) * k.c;
  F8 halo;
  exp2_neg(zero - t * t, halo);
  const I8 on_disc = a > zero;
  std::uint64_t any[4];
  std::memcpy(any, &on_disc, sizeof any);
  if ((any[0] | any[1] | any[2] | any[3]) == 0) {
    // Off the disc, as most of a square is: a = 0, and the same sums with it left out.
    e = k.glow * (0.45f * halo);
  } else {
    a = a > zero ? a : zero;
    a = (a < one ? a : one) * k.alpha;
    halo = halo * (1.0f - a);
    e = k.glow * (0.12f * a + 0.45f * halo);
  }
  e = reinterpret_cast<F8>(reinterpret_cast<I8>(e) & (e > 1e-6f) & keep);
}

// Adds v to the eight floats from p.
[[gnu::always_inline]] inline void add_eight(float* p, const F8& v) {
  F8 sum;
  std::memcpy(&sum, p, sizeof sum);
  sum += v;
  std::memcpy(p, &sum, sizeof sum);
}

// Adds the node's light on rows [y0, y1), columns [x0, x1) of the planes (red, green, blue,
// weight; `plane` floats apart), whose columns from x_end on are not this call's to touch.
// Built for AVX2 machines too, whose wider registers and three-operand forms of the same
// instructions take less time; neither build fuses a multiply and an add, so both give the
// same bits.
__attribute__((target_clones("avx2", "default"))) void fill_square(const GlowNode& q, std::int32_t x0, std::int32_t x1,
                                                                   std::int32_t x_end, std::int32_t y0, std::int32_t y1,
                                                                   float* acc, std::size_t width, std::size_t plane) {
  const Glow c{F8{} + q.r, F8{} + 0.8493218f / q.s, F8{} + q.glow, F8{} + q.alpha};
  const F8 ink[3] = {F8{} + q.rgb[0], F8{} + q.rgb[1], F8{} + q.rgb[2]};
  const F8 lanes{0.5f, 1.5f, 2.5f, 3.5f, 4.5f, 5.5f, 6.5f, 7.5f};
  const I8 lane{0, 1, 2, 3, 4, 5, 6, 7};
  for (std::int32_t y = y0; y < y1; ++y) {
    const float uy = (static_cast<float>(y) + 0.5f) - q.py;
    const F8 uy2 = F8{} + uy * uy;
    float* row = acc + static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x0);
    for (std::int32_t x = x0; x < x1; x += 8, row += 8) {
      const F8 ux = ((F8{} + static_cast<float>(x)) + lanes) - q.px;
      F8 e;
      glow_emit(c, ux * ux + uy2, lane < x1 - x, e);
      // Lanes past the square add zero, which leaves a texel as it is; past the bin they
      // are another core's texels and are left alone.
      if (x + 8 <= x_end) {
        for (std::size_t k = 0; k < 3; ++k) add_eight(row + k * plane, ink[k] * e);
        add_eight(row + 3 * plane, e);
        continue;
      }
      for (std::int32_t i = 0; i < x1 - x; ++i) {
        for (std::size_t k = 0; k < 3; ++k) row[k * plane + static_cast<std::size_t>(i)] += q.rgb[k] * e[i];
        row[3 * plane + static_cast<std::size_t>(i)] += e[i];
      }
    }
  }
}

// The disc pass's constants: the ink's alpha, the lighting's share k (0: flat) and the
// light's direction.
struct DiscNode {
  float px, py, r, alpha, k, rgb[3];
};

// Lays the node's disc over rows [y0, y1), columns [x0, x1) of the planes (red, green, blue,
// alpha; premultiplied), whose columns from x_end on are not this call's to touch: a sphere
// lit from the upper left, flat where k is 0. Two builds with the same bits, as fill_square.
__attribute__((target_clones("avx2", "default"))) void fill_disc(const DiscNode& q, std::int32_t x0, std::int32_t x1,
                                                                 std::int32_t x_end, std::int32_t y0, std::int32_t y1,
                                                                 float* img, std::size_t width, std::size_t plane) {
  const F8 zero{}, one = zero + 1.0f;
  const F8 lanes{0.5f, 1.5f, 2.5f, 3.5f, 4.5f, 5.5f, 6.5f, 7.5f};
  const I8 lane{0, 1, 2, 3, 4, 5, 6, 7};
  const float rr = std::max(q.r, 1e-3f);
  // The light's direction, (-0.45, -0.55, 0.7) made a unit vector.
  constexpr float lx = -0.45112924f, ly = -0.55138018f, lz = 0.70175659f;
  for (std::int32_t y = y0; y < y1; ++y) {
    const float uy = (static_cast<float>(y) + 0.5f) - q.py;
    const F8 uy2 = F8{} + uy * uy;
    const F8 qy = F8{} + uy / rr;
    float* row = img + static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x0);
    for (std::int32_t x = x0; x < x1; x += 8, row += 8) {
      const F8 ux = ((F8{} + static_cast<float>(x)) + lanes) - q.px;
      F8 d;
      raster::sqrt8(ux * ux + uy2, d);
      F8 a = (q.r - d) + 0.5f;
      // Lanes past the square and outside the disc lay nothing: alpha 0 leaves a texel as it is.
      const I8 in = (a > zero) & (lane < x1 - x);
      std::uint64_t any[4];
      std::memcpy(any, &in, sizeof any);
      if ((any[0] | any[1] | any[2] | any[3]) == 0) continue;
      a = a < one ? a : one;
      a = reinterpret_cast<F8>(reinterpret_cast<I8>(a * q.alpha) & in);
      F8 c[3] = {zero + q.rgb[0], zero + q.rgb[1], zero + q.rgb[2]};
      if (q.k > 0.0f) {
        const F8 qx = ux / rr;
        const F8 zz = one - (qx * qx + qy * qy);
        F8 z;
        raster::sqrt8(zz > zero ? zz : zero, z);
        const F8 ndl = (qx * lx + qy * ly) + z * lz;
        const F8 lambert = ndl > zero ? ndl : zero;
        // The reflected light's share towards the eye, to the 24th.
        const F8 rz = (ndl * 2.0f) * z - lz;
        const F8 s1 = rz > zero ? rz : zero;
        const F8 s2 = s1 * s1, s4 = s2 * s2, s8 = s4 * s4, s16 = s8 * s8;
        const F8 shine = (s16 * s8) * (0.35f * q.k);
        const F8 shade = one + ((lambert * 0.75f + 0.45f) - 1.0f) * q.k;
        for (F8& v : c) v = v * shade + shine;
      }
      const F8 keep = one - a;
      const F8 src[4] = {c[0] * a, c[1] * a, c[2] * a, a};
      if (x + 8 <= x_end) {
        for (std::size_t k = 0; k < 4; ++k) {
          F8 v;
          std::memcpy(&v, row + k * plane, sizeof v);
          v = src[k] + v * keep;
          std::memcpy(row + k * plane, &v, sizeof v);
        }
        continue;
      }
      for (std::int32_t i = 0; i < std::min(x1, x_end) - x; ++i) {
        for (std::size_t k = 0; k < 4; ++k) {
          float& v = row[k * plane + static_cast<std::size_t>(i)];
          v = src[k][i] + v * keep[i];
        }
      }
    }
  }
}

}  // namespace

void NodeFill::clear(std::uint32_t width, std::uint32_t height) {
  light_.clear(width, height);
  // The discs' image is made when first drawn into.
  discs_.clear(width, height, false);
}

std::uint64_t NodeFill::add_bytes(std::uint64_t nodes, double side, std::uint32_t width, std::uint32_t height) {
  const double wide = std::isfinite(side) ? std::clamp(side, 0.0, 1e6) : 1e6;
  const auto bins = static_cast<std::uint64_t>((wide / kGlowBinH + 2) * (wide / kGlowBinW + 2));
  const auto bw = static_cast<std::uint64_t>(kGlowBinW), bh = static_cast<std::uint64_t>(kGlowBinH);
  const std::uint64_t fill_bins = ((width + bw - 1) / bw) * ((height + bh - 1) / bh);
  return nodes * sizeof(Square) + raster::Bins::sort_bytes(nodes, fill_bins, nodes * std::min(bins, fill_bins));
}

void NodeFill::add(std::span<const NodeInst> batch, const NodeFillParams& p, unsigned layers) {
  const std::uint32_t w = light_.width(), h = light_.height();
  if (w == 0 || h == 0 || batch.empty() || layers == 0) return;
  const auto W = static_cast<std::int32_t>(w), H = static_cast<std::int32_t>(h);
  const bool glow_on = (layers & kNodeGlow) != 0, discs_on = (layers & kNodeDiscs) != 0;
  float* const light = light_.data();
  float* const discs = discs_on ? discs_.data() : nullptr;
  // Each node's squares as the vertex rules make them; none where no fragment can emit or
  // lay ink.
  squares_.resize(batch.size());
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, batch.size(), 4096), [&](const auto& rg) {
    const auto side = [&](float c, float ext, std::int32_t size, std::int32_t& lo, std::int32_t& hi) {
      lo = std::max(first_centre(raster::snap(c - ext), size), 0);
      hi = first_centre(raster::snap(c + ext), size);
    };
    for (std::size_t i = rg.begin(); i < rg.end(); ++i) {
      const NodeInst& n = batch[i];
      const zorva::render::style::Rgba color = zorva::render::style::unpack_rgba(n.color);
      Square& q = squares_[i];
      q = {};
      const float r = std::max(n.r, p.min_half * 1.4f);
      const float share = n.r / r;
      q.px = n.p[0], q.py = n.p[1], q.r = r, q.s = 0.8f * std::max(r, 1.5f);
      q.alpha = color[3] * share * share;
      const float glow = glow_on ? p.glow + 2.0f * twinkle(p, n.seed) : 0.0f;
      // A fragment emits at most 0.45 · glow: below 2·10^-6 every one is thrown away.
      if (glow > 2e-6f) {
        q.glow = glow;
        side(n.p[0], 3.0f * r + 1.0f, W, q.x0, q.x1);
        side(n.p[1], 3.0f * r + 1.0f, H, q.y0, q.y1);
      }
      // Where alpha is 0 the disc pass throws every fragment away.
      if (discs_on && q.alpha > 0.0f) {
        side(n.p[0], r + 1.0f, W, q.dx0, q.dx1);
        side(n.p[1], r + 1.0f, H, q.dy0, q.dy1);
        const float t = std::clamp((r - 2.0f) / 4.0f, 0.0f, 1.0f);
        q.shade = p.shading * (t * t * (3.0f - 2.0f * t));
      }
      if (q.x0 >= q.x1 && q.dx0 >= q.dx1) continue;
      for (int c = 0; c < 3; ++c) q.rgb[c] = zorva::render::style::srgb_decode(color[c]);
    }
  });

  // Each bin's squares in batch order.
  const std::size_t nq = squares_.size();
  bins_.cover(w, h, kGlowBinW, kGlowBinH);
  // A node's glow square holds its disc's; where it glows not, the disc alone counts.
  bins_.sort(nq, [&](std::size_t i, auto&& to) {
    const Square& q = squares_[i];
    const bool lit = q.x0 < q.x1 && q.y0 < q.y1;
    bins_.of_rect(lit ? q.x0 : q.dx0, lit ? q.x1 : q.dx1, lit ? q.y0 : q.dy0, lit ? q.y1 : q.dy1, to);
  });
  if (bins_.empty()) return;
  if (std::ranges::any_of(squares_, [](const Square& q) { return q.x0 < q.x1 && q.y0 < q.y1; })) light_.drew();
  if (std::ranges::any_of(squares_, [](const Square& q) { return q.dx0 < q.dx1 && q.dy0 < q.dy1; })) discs_.drew();

  const std::size_t plane = std::size_t{w} * h;
  bins_.fill(raster::Bins::Order::neighbours, [&](std::size_t b) {
    const raster::Part bin = bins_.rect(b);
    const auto bx0 = static_cast<std::int32_t>(bin.x0), bx1 = static_cast<std::int32_t>(bin.x1);
    const auto by0 = static_cast<std::int32_t>(bin.y0), by1 = static_cast<std::int32_t>(bin.y1);
    bins_.each(b, [](std::uint32_t) {}, [&](std::uint32_t i) {
      const Square& q = squares_[i];
      const std::int32_t x0 = std::max(q.x0, bx0), x1 = std::min(q.x1, bx1);
      const std::int32_t y0 = std::max(q.y0, by0), y1 = std::min(q.y1, by1);
      if (x0 < x1 && y0 < y1) {
        fill_square({q.px, q.py, q.r, q.s, q.glow, q.alpha, {q.rgb[0], q.rgb[1], q.rgb[2]}}, x0, x1, bx1, y0, y1, light, w,
                    plane);
      }
      const std::int32_t dx0 = std::max(q.dx0, bx0), dx1 = std::min(q.dx1, bx1);
      const std::int32_t dy0 = std::max(q.dy0, by0), dy1 = std::min(q.dy1, by1);
      if (dx0 < dx1 && dy0 < dy1) {
        fill_disc({q.px, q.py, q.r, q.alpha, q.shade, {q.rgb[0], q.rgb[1], q.rgb[2]}}, dx0, dx1, bx1, dy0, dy1, discs, w,
                  plane);
      }
    });
  });
}

void NodeFill::to_halves(const raster::Target& out, NodeLayers layer) const {
  (layer == kNodeGlow ? light_ : discs_).to_halves(out);
}

}  // namespace zorva::compose
