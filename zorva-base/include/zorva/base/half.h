#pragma once
// IEEE 754 binary16 ("half") conversion: single to half rounds to nearest with ties to
// even, keeps subnormals, overflows to infinity and keeps NaN quiet; half to single is
// exact. Stored embeddings and the canvas's half-float targets use it.
#include <cstdint>
#include <span>

namespace zorva::half {

std::uint16_t f16_bits(float x);
// f16_bits of each value of `in` into `out`, as far as both reach, four at a time.
void f16_bits(std::span<const float> in, std::span<std::uint16_t> out);
float f16_value(std::uint16_t bits);

}  // namespace zorva::half
