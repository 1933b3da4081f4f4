/*
 * Encodes scaled values as halves; a NaN scale also fails the test, giving zeros.
 */
#include "embedding/half.h"

namespace zorva::analysis::half {

void to_f16(std::span<const float> values, float scale, std::vector<std::uint16_t>& out) {
  for (float x : values) out.push_back(scale > 0.0f ? f16_bits(x / scale) : std::uint16_t{0});
}

}  // namespace zorva::analysis::half
