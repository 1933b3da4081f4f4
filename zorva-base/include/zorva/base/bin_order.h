#pragma once
// Items sorted into bins with each bin's items in item order: counted per chunk of items on
// every core, then placed, so the order never depends on the number of threads. Part of the
// determinism toolkit (determinism.h), in a header of its own as it includes oneTBB.
#include <cstdint>
#include <vector>

#include <tbb/parallel_for.h>

namespace zorva::determinism {

// `bins_of(i, to)` calls `to(bin)` for each bin item i reaches. Fills `refs` with item
// indices bin after bin and returns where each bin's run starts (bins + 1 entries).
template <class BinsOf>
std::vector<std::uint64_t> order_in_bins(std::size_t items, std::size_t bins, std::size_t chunks, BinsOf&& bins_of,
                                         std::vector<std::uint32_t>& counts, std::vector<std::uint32_t>& refs) {
  counts.assign(chunks * bins, 0);
  tbb::parallel_for(std::size_t{0}, chunks, [&](std::size_t c) {
    std::uint32_t* cnt = counts.data() + c * bins;
    for (std::size_t i = items * c / chunks; i < items * (c + 1) / chunks; ++i) bins_of(i, [&](std::size_t b) { ++cnt[b]; });
  });
  // Offsets bin-major, chunk-minor, so a bin's references run in item order.
  std::vector<std::uint64_t> at(chunks * bins), bin_at(bins + 1);
  std::uint64_t total = 0;
  for (std::size_t b = 0; b < bins; ++b) {
    bin_at[b] = total;
    for (std::size_t c = 0; c < chunks; ++c) {
      at[c * bins + b] = total;
      total += counts[c * bins + b];
    }
  }
  bin_at[bins] = total;
  // Replaced rather than grown: growing would copy what is overwritten, and could keep
  // twice the entries.
  if (refs.capacity() < total) refs = std::vector<std::uint32_t>();
  refs.resize(total);
  tbb::parallel_for(std::size_t{0}, chunks, [&](std::size_t c) {
    std::uint64_t* pos = at.data() + c * bins;
    for (std::size_t i = items * c / chunks; i < items * (c + 1) / chunks; ++i) {
      bins_of(i, [&](std::size_t b) { refs[pos[b]++] = static_cast<std::uint32_t>(i); });
    }
  });
  return bin_at;
}

}  // namespace zorva::determinism
