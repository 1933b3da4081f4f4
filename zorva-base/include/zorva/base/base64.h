#pragma once
// Base64 (RFC 4648): the standard alphabet (A-Z, a-z, 0-9, "+", "/") with "=" padding, and
// the URL- and file-name-safe alphabet ("-" and "_" for 62 and 63) without padding, which
// the agents' paging cursors use.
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

// The URL-safe alphabet, no padding: n bytes give 4 * (n / 3) characters, plus 2 or 3 for
// a remainder of 1 or 2 bytes.
std::string encode_url(std::span<const std::uint8_t> bytes);
inline std::string encode_url(std::string_view bytes) {
  return encode_url({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}
// Strict decoding of that form: no "=", no character outside the alphabet ("+" and "/"
// included), no single dangling character, zero bits after the last byte.
std::optional<std::vector<std::uint8_t>> decode_url(std::string_view text);

}  // namespace zorva::base64
