#pragma once
// Kernels of Correct & Smooth.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace zorva::analysis::cands {

// The names of the first k classes of the (code, count) records the caller sorted: the
// dictionary name of the code, or "#{code}" beyond the dictionary.
std::vector<std::string> class_names(std::span<const std::pair<std::uint32_t, std::uint64_t>> sorted, std::size_t k,
                                     std::span<const std::string> dictionary);

}  // namespace zorva::analysis::cands
