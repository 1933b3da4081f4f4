#include "zorva/gpu/indices.h"

#include <algorithm>

namespace zorva::gpu::indices {

std::vector<std::uint16_t> ribbon(std::uint32_t pieces) {
  pieces = std::min(pieces, kMaxRibbonPieces);
  std::vector<std::uint16_t> out;
  out.reserve(std::size_t{pieces} * 6);
  for (std::uint32_t k = 0; k < pieces; ++k) {
    const auto a = static_cast<std::uint16_t>(2 * k);
    for (std::uint16_t i : {a, std::uint16_t(a + 1), std::uint16_t(a + 2), std::uint16_t(a + 2), std::uint16_t(a + 1),
                            std::uint16_t(a + 3)})
      out.push_back(i);
  }
  return out;
}

}  // namespace zorva::gpu::indices
