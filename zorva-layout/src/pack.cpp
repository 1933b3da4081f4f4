/*
 * Splits component indices by radius against a threshold and collects the radii of a chosen list.
 * Component 0 counts as large whatever its radius, so the small list starts at 1. With threshold
 * 2, radii 1, 3, 2 give large 0, 1 and small 2.
 */
#include "zorva/layout/pack.h"

namespace zorva::layout::pack {

std::vector<std::uint32_t> large_components(std::span<const float> radii, float threshold) {
  std::vector<std::uint32_t> out;
  for (std::uint32_t c = 0; c < radii.size(); ++c) {
    if (c == 0 || radii[c] > threshold) out.push_back(c);
  }
  return out;
}

std::vector<std::uint32_t> small_components(std::span<const float> radii, float threshold) {
  std::vector<std::uint32_t> out;
  for (std::uint32_t c = 1; c < radii.size(); ++c) {
    if (radii[c] <= threshold) out.push_back(c);
  }
  return out;
}

std::vector<float> gather_radii(std::span<const std::uint32_t> components,
                                std::span<const float> radii) {
  std::vector<float> out;
  out.reserve(components.size());
  for (const std::uint32_t c : components) out.push_back(radii[c]);
  return out;
}

}  // namespace zorva::layout::pack
