/*
 * Splits an index range among TBB tasks and reduces their answers to the lowest failing index.
 */
#include "csr/parallel_scan.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_reduce.h>

#include <algorithm>
#include <limits>

namespace zorva::store::csr::detail {

std::optional<std::size_t> first_bad_in_blocks(std::size_t count, std::size_t grain, BlockScan scan,
                                               const void* context) {
  // No index below `count` can equal this value, and it leaves the other side of std::min
  // unchanged, so it serves as both "none" and the reduction's identity.
  constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
  const std::size_t found = tbb::parallel_reduce(
      tbb::blocked_range<std::size_t>(0, count, grain), kNone,
      [&](const tbb::blocked_range<std::size_t>& r, std::size_t best) { return scan(context, r.begin(), r.end(), best); },
      [](std::size_t a, std::size_t b) { return std::min(a, b); });
  if (found == kNone) return std::nullopt;
  return found;
}

}  // namespace zorva::store::csr::detail
