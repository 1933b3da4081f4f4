/*
 * Writes bytes and integers as hex digits, the most significant digit first.
 */
#include "zorva/base/hex.h"

namespace zorva::hex {

std::string of_bytes(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(2 * bytes.size());
  for (const std::uint8_t b : bytes) append_byte(out, b);
  return out;
}

void append_u64(std::string& out, std::uint64_t v, int digits) {
  // With digits = 4 the shifts are 12, 8, 4, 0.
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out.push_back(kLower[(v >> shift) & 15]);
}

}  // namespace zorva::hex
