#pragma once
// Scratch arrays of the index and aggregate builds: tens of megabytes each, on huge pages,
// and left unfilled on resize (huge_pages::Scratch) so that the parallel pass writing them
// first faults their pages in on the pool instead of one thread zeroing them.
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <cstdint>
#include <vector>

#include "zorva/base/huge_pages.h"

namespace zorva::render::spatial {

using huge_pages::Scratch;

// Reserves room for n elements and advises huge pages under it before the vector is filled:
// a fresh block then faults in a few 2 MiB pages instead of thousands of 4 KiB ones, which
// a resize would take one by one on its own thread. Memory already in use is unaffected.
template <class T, class A>
void reserve_on_huge_pages(std::vector<T, A>& v, std::size_t n) {
  v.reserve(n);
  const auto [lo, hi] = huge_pages::whole_huge_pages(v.data(), v.capacity() * sizeof(T));
  if (hi > lo) (void)::madvise(reinterpret_cast<void*>(lo), hi - lo, MADV_HUGEPAGE);
}

}  // namespace zorva::render::spatial

namespace zorva::render::spatial {

// The write positions of a counting sort done in blocks: counts[b][k] is block b's count of
// key k and becomes its first position, keys ascending and blocks in order within a key.
// Returns each key's start, then the total. The per-key sums and positions are found on
// the pool; only the prefix over the keys' totals is sequential.
inline std::vector<std::uint32_t> block_positions(std::vector<std::vector<std::uint32_t>>& counts, std::size_t keys) {
  std::vector<std::uint32_t> start(keys + 1);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, keys, 4096), [&](const tbb::blocked_range<std::size_t>& r) {
    for (std::size_t k = r.begin(); k != r.end(); ++k) {
      std::uint32_t total = 0;
      for (const auto& c : counts) total += c[k];
      start[k] = total;
    }
  });
  std::uint32_t running = 0;
  for (std::size_t k = 0; k < keys; ++k) {
    const std::uint32_t n = start[k];
    start[k] = running;
    running += n;
  }
  start[keys] = running;
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, keys, 4096), [&](const tbb::blocked_range<std::size_t>& r) {
    for (std::size_t k = r.begin(); k != r.end(); ++k) {
      std::uint32_t at = start[k];
      for (auto& c : counts) {
        const std::uint32_t n = c[k];
        c[k] = at;
        at += n;
      }
    }
  });
  return start;
}

}  // namespace zorva::render::spatial
