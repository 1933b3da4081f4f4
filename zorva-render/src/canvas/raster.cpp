// The host's rasteriser (raster.h): the target's part, the bins' grid, and the sum images
// with their halves.
#include "zorva/render/canvas/raster.h"

#include <tbb/blocked_range.h>

#include <cstring>

#include "zorva/base/half.h"
#include "zorva/gpu/context.h"

namespace zorva::render::raster {
namespace {

// Four texels' channels, one register a plane, as f16_bits rounds them (to nearest, ties to
// even, subnormals through an add that lets the FPU round; sums are finite and not
// negative), stored interleaved as the target's texels.
[[gnu::always_inline]] inline void four_texels(const float* const src[4], std::size_t x, std::uint16_t* dst) {
  // The bounds are the bits of 2^-14, the smallest normal half, and of the last float below 65520,
  // from where a half rounds to infinity. They are compared as integers, which orders floats
  // correctly as long as none is negative.
  const __m128i small = _mm_set1_epi32(0x38800000), big = _mm_set1_epi32(0x477fefff);
  // The bits of 0.5, whose last place is 2^-24, the step of subnormal halves. Adding it makes the
  // FPU round to that step, and taking the bits away again leaves the half: 2^-24 gives 1.
  const __m128i magic_bits = _mm_set1_epi32(((127 - 15) + (23 - 10) + 1) << 23);
  // Moves the exponent's bias from 127 to 15 and adds just under half a last place. With the odd
  // bit added below, a tie carries only when the kept bits are odd, which rounds to even. For 1.0f
  // the sum shifted by 13 is 0x3c00.
  const __m128i rebias = _mm_set1_epi32(static_cast<int>((static_cast<std::uint32_t>(15 - 127) << 23) + 0xfffu));
  const __m128i one = _mm_set1_epi32(1);
  __m128i h[4];
  for (std::size_t k = 0; k < 4; ++k) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src[k] + x));
    const __m128i sub = _mm_sub_epi32(_mm_castps_si128(_mm_add_ps(_mm_castsi128_ps(a), _mm_castsi128_ps(magic_bits))), magic_bits);
    const __m128i odd = _mm_and_si128(_mm_srli_epi32(a, 13), one);
    const __m128i normal = _mm_srli_epi32(_mm_add_epi32(_mm_add_epi32(a, rebias), odd), 13);
    const __m128i is_small = _mm_cmplt_epi32(a, small), is_big = _mm_cmpgt_epi32(a, big);
    __m128i v = _mm_or_si128(_mm_and_si128(is_small, sub), _mm_andnot_si128(is_small, normal));
    v = _mm_or_si128(_mm_and_si128(is_big, _mm_set1_epi32(0x7c00)), _mm_andnot_si128(is_big, v));
    h[k] = _mm_srai_epi32(_mm_slli_epi32(v, 16), 16);  // as int16, so the pack keeps the bits
  }
  // The packs give r0-r3 g0-g3 and b0-b3 a0-a3; the first interleaving gives r0 b0 r1 b1 and so
  // on, the second r0 g0 b0 a0 r1 g1 b1 a1. Sixteen halves are written from dst on.
  const __m128i rg = _mm_packs_epi32(h[0], h[1]), ba = _mm_packs_epi32(h[2], h[3]);
  const __m128i rb = _mm_unpacklo_epi16(rg, ba), ga = _mm_unpackhi_epi16(rg, ba);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_unpacklo_epi16(rb, ga));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 8), _mm_unpackhi_epi16(rb, ga));
}

}  // namespace

bool on_host(const gpu::GpuContext& ctx) { return gpu::context::host_memory(ctx); }

Part Target::written() const {
  if (!part) return {0, 0, width, height};
  // The far corner is clamped first and the near one to it, so the result is never inverted: a
  // part from x 120 to 150 on a target 100 wide becomes the empty 100 to 100.
  const std::uint32_t x1 = std::min(part->x1, width), y1 = std::min(part->y1, height);
  return {std::min(part->x0, x1), std::min(part->y0, y1), x1, y1};
}

std::uint64_t upload_pitch(std::uint32_t width, bool full) {
  // A texel is four floats (16 bytes) or four halves (8 bytes), and rows are padded to 256 bytes:
  // 100 texels of halves take 800 bytes and get 1024.
  return (std::uint64_t{width} * (full ? 16 : 8) + 255) / 256 * 256;
}

// Rounds up, so a partial bin closes each side: 130 pixels in bins of 64 make 3. The bin sizes
// must not be 0.
void Bins::cover(std::uint32_t width, std::uint32_t height, std::uint32_t bin_w, std::uint32_t bin_h) {
  width_ = width, height_ = height, bin_w_ = bin_w, bin_h_ = bin_h;
  rows_ = (height + bin_h - 1) / bin_h;
  columns_ = (width + bin_w - 1) / bin_w;
}

// Bins are numbered row by row, and the last ones are cut at the edge. With 130 x 130 pixels in
// bins of 64, bin 5 is column 2 of row 1: (128, 64, 130, 128).
Part Bins::rect(std::size_t bin) const {
  const auto x0 = static_cast<std::uint32_t>(bin % columns_) * bin_w_;
  const auto y0 = static_cast<std::uint32_t>(bin / columns_) * bin_h_;
  return {x0, y0, std::min(width_, x0 + bin_w_), std::min(height_, y0 + bin_h_)};
}

void Image::clear(std::uint32_t width, std::uint32_t height, bool make) {
  width_ = width, height_ = height;
  const std::size_t n = std::size_t{width} * height * 4;
  if (values_.size() != n) {
    // Without make a new size only drops the old values, and data() allocates them when something
    // is to be drawn; an image left empty is skipped by to_halves and to_floats.
    if (make) values_.assign(n, 0.0f);
    else values_.clear();
    drawn_ = false;
  }
  // Tiles without ink are common at a frame's borders: their texels are zero already.
  if (!drawn_) return;
  drawn_ = false;
  // Rows of each plane (of the whole image, where a texel holds its four channels).
  const std::size_t planes = layout_ == Layout::planes ? 4 : 1, row = std::size_t{width} * 4 / planes;
  float* const data = values_.data();
  // Each task takes a band of rows and clears it in every plane, so tasks touch separate memory.
  // All-zero bytes are 0.0f.
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, height, 16), [&](const auto& r) {
    for (std::size_t k = 0; k < planes; ++k) {
      std::memset(data + k * (n / planes) + r.begin() * row, 0, (r.end() - r.begin()) * row * sizeof(float));
    }
  });
}

// Makes the values a clear without make left out. The pointer holds until the image changes size.
float* Image::data() {
  const std::size_t n = std::size_t{width_} * height_ * 4;
  if (values_.size() != n) values_.assign(n, 0.0f);
  return values_.data();
}

void Image::to_halves(const Target& out) const {
  // An image that was never made writes nothing, so the target keeps what it had.
  if (values_.empty()) return;
  const Part p = out.written();
  const std::uint32_t x0 = p.x0, x1 = std::min(p.x1, width_), y1 = std::min(p.y1, height_);
  if (x0 >= x1) return;
  const std::size_t w = width_, plane = w * height_;
  // The end is held at or after the start: an image shorter than the part's first row would
  // otherwise give an inverted range.
  tbb::parallel_for(tbb::blocked_range<std::uint32_t>(p.y0, std::max(p.y0, y1), 16), [&](const auto& r) {
    for (std::uint32_t y = r.begin(); y < r.end(); ++y) {
      std::uint16_t* const dst = out.halves.data() + y * out.row_halves;
      const std::size_t at = std::size_t{y} * w;
      if (layout_ == Layout::texels) {
        half::f16_bits(std::span(values_.data() + (at + x0) * 4, std::size_t{x1 - x0} * 4),
                       std::span(dst + std::size_t{x0} * 4, std::size_t{x1 - x0} * 4));
        continue;
      }
      // Channel k of the texel at (x, y) lies at k * plane + y * w + x.
      const float* const src[4] = {&values_[at], &values_[plane + at], &values_[2 * plane + at], &values_[3 * plane + at]};
      std::size_t x = x0;
      for (; x + 4 <= x1; x += 4) four_texels(src, x, dst + 4 * x);
      // The last one to three texels go singly, as a group of four would read and write past x1.
      for (; x < x1; ++x) {
        for (std::size_t k = 0; k < 4; ++k) dst[4 * x + k] = half::f16_bits(src[k][x]);
      }
    }
  });
}

// Writes the whole image, not a part: out needs height_ rows spaced by row_floats, each with room
// for four floats a texel.
void Image::to_floats(std::span<float> out, std::size_t row_floats) const {
  if (values_.empty()) return;
  const std::size_t w = width_, plane = w * height_;
  tbb::parallel_for(tbb::blocked_range<std::uint32_t>(0, height_, 16), [&](const auto& r) {
    for (std::uint32_t y = r.begin(); y < r.end(); ++y) {
      float* const dst = out.data() + y * row_floats;
      const std::size_t at = std::size_t{y} * w;
      if (layout_ == Layout::texels) {
        std::copy_n(values_.data() + at * 4, w * 4, dst);
        continue;
      }
      for (std::size_t x = 0; x < w; ++x) {
        for (std::size_t k = 0; k < 4; ++k) dst[4 * x + k] = values_[k * plane + at + x];
      }
    }
  });
}

}  // namespace zorva::render::raster
