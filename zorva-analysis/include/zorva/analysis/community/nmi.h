#pragma once
// Normalised mutual information of two memberships (arithmetic-mean normalisation,
// natural logarithms), the one agreement measure of partitions.
#include <cstdint>
#include <span>

namespace zorva::analysis::community {

// Over the positions below the shorter length where neither code is 4294967295:
// 2·I(a;b) / (H(a) + H(b)), or 1 when H(a) + H(b) is 0 (no position counted included).
double nmi(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b);

}  // namespace zorva::analysis::community
