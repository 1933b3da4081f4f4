#pragma once
// Parallel "first position where a test fails": the lowest index wins whichever
// thread sees it, so messages do not depend on the thread count. The parallel loop lives
// in parallel_scan.cpp, so that the files that check arrays do not compile the thread
// library's templates; the test runs inline, one block of indexes per call.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>

namespace zorva::store::csr::detail {

// `scan(context, begin, end, best)`: the first index in [begin, min(end, best)) whose test
// fails, else `best`.
using BlockScan = std::size_t (*)(const void* context, std::size_t begin, std::size_t end, std::size_t best);
std::optional<std::size_t> first_bad_in_blocks(std::size_t count, std::size_t grain, BlockScan scan,
                                               const void* context);

template <class Bad>
std::optional<std::size_t> first_bad(std::size_t count, std::size_t grain, const Bad& bad) {
  const BlockScan scan = [](const void* context, std::size_t begin, std::size_t end, std::size_t best) {
    const Bad& test = *static_cast<const Bad*>(context);
    // A run of indexes is tested without stopping at the first failure, so that a simple
    // test becomes vector code; only a run that fails is searched for its first index.
    // The flag is an integer: the compiler leaves a loop that ors into a bool scalar.
    constexpr std::size_t kRun = 1024;
    if (best < end) end = best;
    for (std::size_t lo = begin; lo < end; lo += kRun) {
      const std::size_t hi = end - lo < kRun ? end : lo + kRun;
      unsigned any = 0;
      for (std::size_t i = lo; i < hi; ++i) any |= test(i) ? 1u : 0u;
      if (!any) continue;
      for (std::size_t i = lo; i < hi; ++i) {
        if (test(i)) return i;
      }
    }
    return best;
  };
  return first_bad_in_blocks(count, grain, scan, &bad);
}

// The first of `values` at or above `limit`. The values are compared in 32 bits (a limit
// past every 32-bit value finds none): widened to 64 bits, the test stays scalar code.
inline std::optional<std::size_t> first_at_or_above(std::span<const std::uint32_t> values, std::uint64_t limit,
                                                    std::size_t grain) {
  if (limit > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  const auto below = static_cast<std::uint32_t>(limit);
  const std::uint32_t* v = values.data();
  return first_bad(values.size(), grain, [v, below](std::size_t i) { return v[i] >= below; });
}

}  // namespace zorva::store::csr::detail
