#include "zorva/base/half.h"

#include <algorithm>
#include <bit>

#include <emmintrin.h>

namespace zorva::half {

std::uint16_t f16_bits(float x) {
  const std::uint32_t u = std::bit_cast<std::uint32_t>(x);
  const auto sign = static_cast<std::uint16_t>((u >> 16) & 0x8000u);
  const std::uint32_t a = u & 0x7fffffffu;
  if (a >= 0x7f800000u) {
    if (a == 0x7f800000u) return sign | 0x7c00u;
    return static_cast<std::uint16_t>(sign | 0x7e00u | ((a >> 13) & 0x3ffu));
  }
  // 65520 lies halfway between the largest half (65504) and the next power of two; the
  // tie goes to the even side, which is infinity.
  if (a >= 0x477ff000u) return sign | 0x7c00u;
  if (a < 0x38800000u) {
    // Below the smallest normal half: a multiple of 2^-24. 2^-25 itself ties to 0.
    if (a <= 0x33000000u) return sign;
    const std::uint32_t mant = (a & 0x7fffffu) | 0x800000u;
    const std::uint32_t shift = 126u - (a >> 23);
    std::uint32_t r = mant >> shift;
    const std::uint32_t rem = mant & ((1u << shift) - 1u), half = 1u << (shift - 1u);
    if (rem > half || (rem == half && (r & 1u))) ++r;
    return static_cast<std::uint16_t>(sign | r);
  }
  std::uint32_t r = (a >> 13) - (112u << 10);
  const std::uint32_t rem = a & 0x1fffu;
  if (rem > 0x1000u || (rem == 0x1000u && (r & 1u))) ++r;
  return static_cast<std::uint16_t>(sign | r);
}

float f16_value(std::uint16_t h) {
  const std::uint32_t sign = static_cast<std::uint32_t>(h & 0x8000u) << 16;
  const std::uint32_t exp = (h >> 10) & 0x1fu, mant = h & 0x3ffu;
  if (exp == 0x1fu) return std::bit_cast<float>(sign | 0x7f800000u | (mant << 13));
  if (exp != 0) return std::bit_cast<float>(sign | ((exp + 112u) << 23) | (mant << 13));
  // A subnormal is mant * 2^-24, exact in single precision.
  const float mag = static_cast<float>(mant) * 0x1p-24f;
  return sign ? -mag : mag;
}

// Four lanes at a time, as the scalar f16_bits rounds: to nearest, ties to even, through the
// subnormals (an add that lets the FPU round), to infinity past the largest half, NaN
// with its payload's top bits.
void f16_bits(std::span<const float> in, std::span<std::uint16_t> out) {
  const __m128i sign_bit = _mm_set1_epi32(static_cast<int>(0x80000000u));
  const __m128i inf = _mm_set1_epi32(0x7f800000), half_inf = _mm_set1_epi32(0x7c00);
  const __m128i small = _mm_set1_epi32(0x38800000), big = _mm_set1_epi32(0x477fffff);
  const __m128i magic_bits = _mm_set1_epi32(((127 - 15) + (23 - 10) + 1) << 23);
  const __m128 magic = _mm_castsi128_ps(magic_bits);
  const __m128i rebias = _mm_set1_epi32(static_cast<int>((static_cast<std::uint32_t>(15 - 127) << 23) + 0xfffu));
  const __m128i one = _mm_set1_epi32(1);
  auto four = [&](__m128 v) {
    const __m128i u = _mm_castps_si128(v);
    const __m128i sign = _mm_and_si128(u, sign_bit);
    const __m128i a = _mm_xor_si128(u, sign);
    const __m128i sub = _mm_sub_epi32(_mm_castps_si128(_mm_add_ps(_mm_castsi128_ps(a), magic)), magic_bits);
    const __m128i odd = _mm_and_si128(_mm_srli_epi32(a, 13), one);
    const __m128i normal = _mm_srli_epi32(_mm_add_epi32(_mm_add_epi32(a, rebias), odd), 13);
    const __m128i payload = _mm_and_si128(_mm_srli_epi32(a, 13), _mm_set1_epi32(0x3ff));
    const __m128i nan = _mm_or_si128(_mm_set1_epi32(0x7e00), payload);
    const __m128i is_nan = _mm_cmpgt_epi32(a, inf), is_big = _mm_cmpgt_epi32(a, big);
    const __m128i is_small = _mm_cmplt_epi32(a, small);
    __m128i h = _mm_or_si128(_mm_and_si128(is_small, sub), _mm_andnot_si128(is_small, normal));
    const __m128i special = _mm_or_si128(_mm_and_si128(is_nan, nan), _mm_andnot_si128(is_nan, half_inf));
    h = _mm_or_si128(_mm_and_si128(is_big, special), _mm_andnot_si128(is_big, h));
    h = _mm_or_si128(h, _mm_srli_epi32(sign, 16));
    return _mm_srai_epi32(_mm_slli_epi32(h, 16), 16);  // as int16, so the pack keeps the bits
  };
  const std::size_t n = std::min(in.size(), out.size());
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m128i h = _mm_packs_epi32(four(_mm_loadu_ps(&in[i])), four(_mm_loadu_ps(&in[i + 4])));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&out[i]), h);
  }
  for (; i < n; ++i) out[i] = f16_bits(in[i]);
}

}  // namespace zorva::half
