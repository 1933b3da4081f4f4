#pragma once
// Parallel "first position where a test fails": the lowest index wins whichever
// thread sees it, so messages do not depend on the thread count.
#include <tbb/blocked_range.h>
#include <tbb/parallel_reduce.h>

#include <algorithm>
#include <cstddef>
#include <limits>
#include <optional>

namespace zorva::store::csr::detail {

template <class Bad>
std::optional<std::size_t> first_bad(std::size_t count, std::size_t grain, const Bad& bad) {
  constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
  std::size_t found = tbb::parallel_reduce(
      tbb::blocked_range<std::size_t>(0, count, grain), kNone,
      [&](const tbb::blocked_range<std::size_t>& r, std::size_t best) {
        for (std::size_t i = r.begin(); i < r.end() && i < best; ++i) {
          if (bad(i)) return i;
        }
        return best;
      },
      [](std::size_t a, std::size_t b) { return std::min(a, b); });
  if (found == kNone) return std::nullopt;
  return found;
}

}  // namespace zorva::store::csr::detail
