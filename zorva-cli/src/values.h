#pragma once
// Conversion of option texts into typed values, with the exact reasons that usage errors
// quote, and the helpers behind the parser's suggestions.
#include <cstdint>
#include <string>
#include <string_view>

#include "zorva/base/result.h"
#include "command.h"

namespace zorva::cli {

// Each returns the value or the reason of the refusal ("invalid digit found in string", ...).
Result<std::uint64_t, std::string> parse_u64(std::string_view text);
// Read as a signed 64-bit integer, then checked against 0..=4294967295.
Result<std::uint32_t, std::string> parse_u32(std::string_view text);
Result<double, std::string> parse_f64(std::string_view text);
Result<float, std::string> parse_f32(std::string_view text);

// The value reader of `render --center`: "x,y", each half trimmed and read as a float.
Result<Center, std::string> parse_center(std::string_view text);

// Jaro similarity over Unicode code points, 0 to 1.
double jaro_similarity(std::string_view a, std::string_view b);

// Shortest text that reads back to the same value ("1", "0.8", "1e-06").
std::string shortest(double value);

}  // namespace zorva::cli
