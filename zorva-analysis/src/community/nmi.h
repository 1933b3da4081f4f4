#pragma once
// Normalised mutual information of two partitions (arithmetic-mean normalisation, natural
// logarithms), used to compare runs, rungs and revisions.
#include <cstdint>
#include <span>

namespace zorva::analysis::community {

// Positions up to the shorter length where neither code is 4294967295 are compared; 1.0
// when none is, or when both partitions are single communities.
double nmi(std::span<const std::uint32_t> first, std::span<const std::uint32_t> second);
// What `nmi` holds for `len` positions at most: an entry of the joint counts and of each
// side's a position, each a hash node and up to two buckets.
std::uint64_t nmi_bytes(std::uint64_t len);

}  // namespace zorva::analysis::community
