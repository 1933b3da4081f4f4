#pragma once
// Seeded start positions under the names the layout driver calls them by; see
// zorva/layout/graph.h.
#include "zorva/layout/graph.h"

namespace zorva::layout::init {

// radius * disc_point(node_hash(seed, i)) for i in [a, b).
inline std::vector<Position> disc_positions(std::uint64_t seed, float radius, std::uint64_t a,
                                            std::uint64_t b) {
  return graph::random_disc(seed, radius, a, b);
}

// disc_positions with radius 0.5 * length * count.
inline std::vector<Position> disc_positions_scaled(std::uint64_t seed, float length,
                                                   std::uint64_t count, std::uint64_t a,
                                                   std::uint64_t b) {
  return graph::random_disc_spread(seed, length, count, a, b);
}

}  // namespace zorva::layout::init
