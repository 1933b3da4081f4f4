#pragma once
// IEEE 754 binary16 ("half") conversion: single to half rounds to nearest with ties to
// even, keeps subnormals, overflows to infinity and keeps NaN quiet; half to single is
// exact. Stored embeddings and the canvas's half-float targets use it.
#include <cstdint>

namespace zorva::half {

std::uint16_t f16_bits(float x);
float f16_value(std::uint16_t bits);

}  // namespace zorva::half
