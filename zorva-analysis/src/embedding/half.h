#pragma once
// Half-precision rows of stored embeddings; the conversions themselves are the base's.
#include <cstdint>
#include <span>
#include <vector>

#include "zorva/base/half.h"

namespace zorva::analysis::half {

using zorva::half::f16_bits;
using zorva::half::f16_value;

// Appends the half encoding of x / scale for every x; +0 for every value when scale is not
// greater than 0.
void to_f16(std::span<const float> values, float scale, std::vector<std::uint16_t>& out);

}  // namespace zorva::analysis::half
