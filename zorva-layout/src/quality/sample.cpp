/*
 * Draws reproducible node samples for the quality metrics and holds the small checks and size
 * estimates they share. A sample depends only on its arguments, because the parallel pass merely
 * counts and the drawing itself is serial.
 */
#include "zorva/layout/quality/sample.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_reduce.h>
#include <tbb/task_arena.h>

#include <fmt/core.h>

#include <algorithm>

#include "zorva/base/rng.h"

namespace zorva::layout::quality {

rng::Xoshiro256 seeded_rng(std::uint64_t seed) { return rng::Xoshiro256(seed); }

// Gives each index a stream of its own that depends on index and seed alone, so parallel work can
// draw without a shared generator. Multiplying by an odd number is one-to-one modulo 2^64, so
// different indices stay different under one seed.
rng::Xoshiro256 item_rng(std::uint64_t index, std::uint64_t seed) {
  return rng::Xoshiro256(rng::splitmix_step(index * 0xD6E8FEB86659FD93ull ^ seed));
}

// accept is called from several threads at once in the counting pass and again while drawing, so
// it must be thread-safe and give the same answer both times.
std::vector<std::uint32_t> sample_nodes(std::uint64_t target, std::uint64_t range,
                                        const std::function<bool(std::uint32_t)>& accept, std::uint64_t seed) {
  const std::uint64_t want = std::min(range, target);
  std::vector<std::uint32_t> out;
  if (want == 0) return out;
  const std::uint64_t eligible = tbb::parallel_reduce(
      tbb::blocked_range<std::uint64_t>(0, range, 16384), std::uint64_t{0},
      [&](const tbb::blocked_range<std::uint64_t>& r, std::uint64_t c) {
        for (std::uint64_t i = r.begin(); i != r.end(); ++i) c += accept(static_cast<std::uint32_t>(i)) ? 1 : 0;
        return c;
      },
      [](std::uint64_t a, std::uint64_t b) { return a + b; });
  // Bounds the search when few nodes are eligible, so fewer than want may come back. Repeats and
  // refused nodes use up draws too.
  const std::uint64_t limit = target > UINT64_MAX / 50 ? UINT64_MAX : 50 * target;
  std::vector<std::uint64_t> held((range + 63) / 64, 0);
  out.reserve(std::min(want, eligible));
  rng::Xoshiro256 stream = seeded_rng(seed);
  // Stopping at eligible spares useless draws: with target 10 and 3 accepted nodes, the loop ends
  // at the third.
  for (std::uint64_t draws = 0; out.size() < want && out.size() < eligible && draws < limit; ++draws) {
    const auto v = static_cast<std::uint32_t>(stream.below(range));
    std::uint64_t& word = held[v >> 6];
    const std::uint64_t bit = std::uint64_t{1} << (v & 63);
    if ((word & bit) != 0 || !accept(v)) continue;
    word |= bit;
    out.push_back(v);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The bitmap plus four bytes per drawn node: target 100 out of 1000 gives 16 * 8 + 400 = 528.
std::uint64_t sample_bytes(std::uint64_t target, std::uint64_t range) {
  return (range + 63) / 64 * 8 + std::min(range, target) * 4;
}

DatasetResult<void> check_positions(std::uint64_t nodes, std::span<const Position> positions) {
  if (positions.size() == nodes) return {};
  return fail(DatasetError::validation(fmt::format("{} positions for {} nodes", positions.size(), nodes)));
}

std::uint64_t worker_count() {
  return static_cast<std::uint64_t>(std::max(1, tbb::this_task_arena::max_concurrency()));
}

}  // namespace zorva::layout::quality
