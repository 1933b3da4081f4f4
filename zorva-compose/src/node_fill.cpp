#include "node_fill.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <emmintrin.h>
#include <tbb/parallel_for.h>

#include "zorva/base/half.h"
#include "zorva/render/style/color.h"

namespace zorva::compose {
namespace {

// Rows and columns of a bin: its texels (64 KB) stay in a core's cache while its squares
// are drawn.
constexpr std::int32_t kGlowBinH = 8, kGlowBinW = 512;

// Eight lanes: one AVX2 register in that build, a pair of SSE2 registers in the default one
// (passed by reference, as the ABIs differ).
using F8 = float __attribute__((vector_size(32)));
using M8 = std::int32_t __attribute__((vector_size(32)));
using G4 = float __attribute__((vector_size(16)));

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
  const M8 scale = (__builtin_convertvector(kf, M8) + 127) << 23;
  out = reinterpret_cast<F8>(reinterpret_cast<M8>(p * reinterpret_cast<F8>(scale)) & (in >= lo));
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

// Vertices snap to 1/256 pixel, as the rasteriser's fixed point does.
double glow_snap(float v) { return static_cast<double>(_mm_cvtsd_si64(_mm_set_sd(static_cast<double>(v) * 256.0))) / 256.0; }

// The first pixel whose centre is at or right of (below) the snapped side v.
std::int32_t first_centre(double v, std::int32_t size) {
  const double c = std::clamp(v - 0.5, -1.0, static_cast<double>(size));
  const auto i = static_cast<std::int32_t>(c);
  return i + (static_cast<double>(i) < c ? 1 : 0);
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
[[gnu::always_inline]] inline void glow_emit(const Glow& k, const F8& d2, const M8& keep, F8& e) {
  const G4 lo = _mm_sqrt_ps(__builtin_shufflevector(d2, d2, 0, 1, 2, 3));
  const G4 hi = _mm_sqrt_ps(__builtin_shufflevector(d2, d2, 4, 5, 6, 7));
  const F8 d = __builtin_shufflevector(lo, hi, 0, 1, 2, 3, 4, 5, 6, 7);
  const F8 zero{}, one = zero + 1.0f;
  F8 a = (k.r - d) + 0.5f;
  // exp(-(dout / s)^2 / 2) as 2^-(dout · c)^2.
  F8 t = d - k.r;
  t = (t > zero ? t : zero) * k.c;
  F8 halo;
  exp2_neg(zero - t * t, halo);
  const M8 on_disc = a > zero;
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
  e = reinterpret_cast<F8>(reinterpret_cast<M8>(e) & (e > 1e-6f) & keep);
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
  const M8 lane{0, 1, 2, 3, 4, 5, 6, 7};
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

}  // namespace

void NodeFill::clear(std::uint32_t width, std::uint32_t height) {
  w_ = width;
  h_ = height;
  const std::size_t n = std::size_t{width} * height * 4;
  if (acc_.size() != n) {
    acc_.assign(n, 0.0f);
    lit_ = false;
  }
  // Tiles without nodes are common at a frame's borders: their texels are zero already.
  if (!lit_) return;
  lit_ = false;
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, height, 16), [&](const auto& r) {
    for (std::size_t k = 0; k < 4; ++k) {
      std::memset(acc_.data() + k * width * height + r.begin() * width, 0, (r.end() - r.begin()) * width * sizeof(float));
    }
  });
}

void NodeFill::add(std::span<const NodeInst> batch, const NodeFillParams& p) {
  if (w_ == 0 || h_ == 0 || batch.empty()) return;
  const auto W = static_cast<std::int32_t>(w_), H = static_cast<std::int32_t>(h_);
  // Each node's square as the vertex rule makes it; none where no fragment can emit.
  squares_.resize(batch.size());
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, batch.size(), 4096), [&](const auto& rg) {
    for (std::size_t i = rg.begin(); i < rg.end(); ++i) {
      const NodeInst& n = batch[i];
      Square& q = squares_[i];
      q = {};
      const float glow = p.glow + 2.0f * twinkle(p, n.seed);
      // A fragment emits at most 0.45 · glow: below 2·10^-6 every one is thrown away.
      if (!(glow > 2e-6f)) continue;
      const float r = std::max(n.r, p.min_half * 1.4f), ext = 3.0f * r + 1.0f;
      q.x0 = first_centre(glow_snap(n.p[0] - ext), W);
      q.x1 = first_centre(glow_snap(n.p[0] + ext), W);
      q.y0 = first_centre(glow_snap(n.p[1] - ext), H);
      q.y1 = first_centre(glow_snap(n.p[1] + ext), H);
      q.x0 = std::max(q.x0, 0), q.y0 = std::max(q.y0, 0);
      q.px = n.p[0], q.py = n.p[1], q.r = r, q.s = 0.8f * std::max(r, 1.5f), q.glow = glow;
      const float share = n.r / r;
      q.alpha = static_cast<float>(n.color >> 24) / 255.0f * share * share;
      for (int c = 0; c < 3; ++c) {
        q.rgb[c] = zorva::render::style::srgb_decode(static_cast<float>((n.color >> (8 * c)) & 0xff) / 255.0f);
      }
    }
  });

  // Each bin's squares in batch order: counted per chunk, then placed.
  const std::size_t nq = squares_.size();
  const std::int32_t rows = (H + kGlowBinH - 1) / kGlowBinH, cols = (W + kGlowBinW - 1) / kGlowBinW;
  const std::size_t bins = static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols);
  const std::size_t chunks = std::clamp<std::size_t>(nq / 16384, 1, 256);
  const auto bins_of = [&](const Square& q, auto&& to) {
    if (q.x0 >= q.x1 || q.y0 >= q.y1) return;
    for (std::int32_t r = q.y0 / kGlowBinH; r <= (q.y1 - 1) / kGlowBinH; ++r)
      for (std::int32_t c = q.x0 / kGlowBinW; c <= (q.x1 - 1) / kGlowBinW; ++c)
        to(static_cast<std::size_t>(r) * static_cast<std::size_t>(cols) + static_cast<std::size_t>(c));
  };
  counts_.assign(chunks * bins, 0);
  tbb::parallel_for(std::size_t{0}, chunks, [&](std::size_t c) {
    std::uint32_t* cnt = counts_.data() + c * bins;
    for (std::size_t i = nq * c / chunks; i < nq * (c + 1) / chunks; ++i) bins_of(squares_[i], [&](std::size_t b) { ++cnt[b]; });
  });
  // Offsets bin-major, chunk-minor, so a bin's references run in batch order.
  std::vector<std::uint64_t> at(chunks * bins), bin_at(bins + 1);
  std::uint64_t total = 0;
  for (std::size_t b = 0; b < bins; ++b) {
    bin_at[b] = total;
    for (std::size_t c = 0; c < chunks; ++c) {
      at[c * bins + b] = total;
      total += counts_[c * bins + b];
    }
  }
  bin_at[bins] = total;
  if (total == 0) return;
  lit_ = true;
  refs_.resize(total);
  tbb::parallel_for(std::size_t{0}, chunks, [&](std::size_t c) {
    std::uint64_t* pos = at.data() + c * bins;
    for (std::size_t i = nq * c / chunks; i < nq * (c + 1) / chunks; ++i) {
      bins_of(squares_[i], [&](std::size_t b) { refs_[pos[b]++] = static_cast<std::uint32_t>(i); });
    }
  });

  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, bins, 1), [&](const auto& rg) {
    for (std::size_t b = rg.begin(); b < rg.end(); ++b) {
      const std::int32_t by0 = static_cast<std::int32_t>(b / static_cast<std::size_t>(cols)) * kGlowBinH;
      const std::int32_t bx0 = static_cast<std::int32_t>(b % static_cast<std::size_t>(cols)) * kGlowBinW;
      const std::int32_t by1 = std::min(H, by0 + kGlowBinH), bx1 = std::min(W, bx0 + kGlowBinW);
      for (std::uint64_t k = bin_at[b]; k < bin_at[b + 1]; ++k) {
        const Square& q = squares_[refs_[k]];
        const std::int32_t x0 = std::max(q.x0, bx0), x1 = std::min(q.x1, bx1);
        const std::int32_t y0 = std::max(q.y0, by0), y1 = std::min(q.y1, by1);
        fill_square({q.px, q.py, q.r, q.s, q.glow, q.alpha, {q.rgb[0], q.rgb[1], q.rgb[2]}}, x0, x1, bx1, y0, y1, acc_.data(), w_,
                    std::size_t{w_} * h_);
      }
    }
  });
}

void NodeFill::to_halves(std::span<std::uint16_t> out, std::size_t row_halves) const {
  tbb::parallel_for(tbb::blocked_range<std::uint32_t>(0, h_, 16), [&](const auto& r) {
    for (std::uint32_t y = r.begin(); y < r.end(); ++y) {
      const std::size_t plane = std::size_t{w_} * h_, at = std::size_t{y} * w_;
      std::uint16_t* dst = out.data() + y * row_halves;
      for (std::size_t x = 0; x < w_; ++x) {
        for (std::size_t k = 0; k < 4; ++k) dst[4 * x + k] = half::f16_bits(acc_[k * plane + at + x]);
      }
    }
  });
}

}  // namespace zorva::compose
