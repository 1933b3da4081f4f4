#pragma once
// Test and benchmark support: a digest of a membership (or any list of 32-bit codes), so
// that runs can be compared for byte-identical results by one number.
#include <cstdint>
#include <span>

namespace zorva::testkit {

// FNV-style over whole codes: equal lists give equal digests.
inline std::uint64_t code_digest(std::span<const std::uint32_t> codes) {
  std::uint64_t h = 1469598103934665603ull;
  for (std::uint32_t x : codes) h = (h ^ x) * 1099511628211ull;
  return h;
}

}  // namespace zorva::testkit
