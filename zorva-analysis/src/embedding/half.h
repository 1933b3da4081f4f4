#pragma once
// IEEE 754 binary16 ("half") conversion for stored embeddings: single to half rounds to
// nearest with ties to even, keeps subnormals, overflows to infinity and keeps NaN quiet;
// half to single is exact.
#include <cstdint>
#include <span>
#include <vector>

namespace zorva::analysis::half {

std::uint16_t f16_bits(float x);
float f16_value(std::uint16_t bits);

// Appends the half encoding of x / scale for every x; +0 for every value when scale is not
// greater than 0.
void to_f16(std::span<const float> values, float scale, std::vector<std::uint16_t>& out);

}  // namespace zorva::analysis::half
