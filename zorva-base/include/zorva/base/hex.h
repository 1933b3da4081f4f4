#pragma once
// Hexadecimal digits: the one table every hexadecimal text is written with (checksums,
// identifiers and keys, colours, escapes), and the reading of one digit.
#include <cstdint>
#include <span>
#include <string>

namespace zorva::hex {

inline constexpr char kLower[] = "0123456789abcdef";
inline constexpr char kUpper[] = "0123456789ABCDEF";

// Two digits, the high half of the byte first: "0a", or "0A" in upper case.
inline void append_byte(std::string& out, std::uint8_t b, bool upper = false) {
  const char* digits = upper ? kUpper : kLower;
  out.push_back(digits[b >> 4]);
  out.push_back(digits[b & 15]);
}

// Two lower-case digits a byte, in order.
std::string of_bytes(std::span<const std::uint8_t> bytes);

// Exactly `digits` lower-case digits of the low bits of `v`, zero-padded: 16 for the whole
// value ("00000000000000ff").
void append_u64(std::string& out, std::uint64_t v, int digits = 16);

// 0 to 15 for a digit of either case; -1 for any other character.
constexpr int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
constexpr bool is_digit(char c) { return digit_value(c) >= 0; }

}  // namespace zorva::hex
