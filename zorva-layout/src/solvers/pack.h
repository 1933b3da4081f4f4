#pragma once
// Split of laid-out components into large ones (placed by the packer from their
// radii) and small ones (laid out separately). Component 0 is always large.
#include <array>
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

namespace zorva::layout::pack {

// Centre of every component: large components (radius > small_radius) on rings around
// the first, small ones in rows of a square block to their right; a NaN radius stays at
// the origin.
std::vector<std::array<float, 2>> pack_components(std::span<const float> radii, float gap, float small_radius);

}  // namespace zorva::layout::pack
