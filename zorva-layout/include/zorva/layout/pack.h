#pragma once
// Split of laid-out components into large ones (placed by the packer from their
// radii) and small ones (laid out separately). Component 0 is always large.
#include <cstdint>
#include <span>
#include <vector>

namespace zorva::layout::pack {

// 0, then every other component whose radius is greater than the threshold.
std::vector<std::uint32_t> large_components(std::span<const float> radii, float threshold);
// Every component other than 0 whose radius is at most the threshold. A NaN radius
// is in neither list.
std::vector<std::uint32_t> small_components(std::span<const float> radii, float threshold);
// The radii of the listed components, in list order.
std::vector<float> gather_radii(std::span<const std::uint32_t> components,
                                std::span<const float> radii);

}  // namespace zorva::layout::pack
