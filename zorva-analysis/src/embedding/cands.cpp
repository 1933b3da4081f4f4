#include "zorva/analysis/embedding/cands.h"

#include <algorithm>

#include <fmt/format.h>

namespace zorva::analysis::cands {

std::vector<std::string> class_names(std::span<const std::pair<std::uint32_t, std::uint64_t>> sorted, std::size_t k,
                                     std::span<const std::string> dictionary) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < std::min(k, sorted.size()); ++i) {
    const std::uint32_t code = sorted[i].first;
    out.push_back(code < dictionary.size() ? dictionary[code] : fmt::format("#{}", code));
  }
  return out;
}

}  // namespace zorva::analysis::cands
