#pragma once
// Base64 in the standard alphabet (A-Z, a-z, 0-9, "+", "/") with "=" padding.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zorva::base64 {

std::string encode(std::span<const std::uint8_t> bytes);
inline std::string encode(std::string_view bytes) {
  return encode({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

// Strict decoding: padded length, no white space, zero bits after the last byte.
// None for anything else.
std::optional<std::vector<std::uint8_t>> decode(std::string_view text);

}  // namespace zorva::base64
