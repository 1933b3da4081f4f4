#pragma once
// Row orders for the community matrix (spectral) and a community's member matrix
// (reverse Cuthill-McKee): strongly connected rows end up next to each other.
#include <cstdint>
#include <span>
#include <vector>

namespace zorva::render::community {

// The spectral order is quadratic per iteration: beyond this many rows it is not computed.
inline constexpr std::uint64_t kSpectralOrderLimit = 2000;
// The member matrix shows at most this many members.
inline constexpr std::uint64_t kRcmOrderLimit = 3000;

struct Ordering {
  std::vector<std::uint64_t> order;  // every index 0..n-1 once; row p shows order[p]
  bool fell_back = false;            // true when the input was too large and order is 0..n-1
};

// Orders the n x n weight matrix `weights` (row-major, at least n*n values; the diagonal
// takes no part) by the second eigenvector of its normalised symmetrised form.
Ordering spectral_order(std::span<const double> weights, std::uint64_t n);

// Reverse Cuthill-McKee over an adjacency whose entries are all below its size.
Ordering rcm_order(std::span<const std::vector<std::uint64_t>> adjacency);

}  // namespace zorva::render::community
