/*
 * Picks, averages and words small columns for scene building, and thins record lists into pairs.
 * Work runs serially except the rectangle test, whose parallel pass only fills flags, so the
 * filters' results do not depend on scheduling. Spans are indexed without length checks: an index
 * list must stay within its positions, and the sums must reach as far as the counts.
 */
#include "scene/ops.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

namespace zorva::render::scene {

// The codes come out in the hash map's iteration order, which is unspecified, so a caller that
// needs a stable order has to sort them.
std::vector<std::uint32_t> large_group_codes(const std::unordered_map<std::uint32_t, std::uint32_t>& counts) {
  std::vector<std::uint32_t> out;
  for (const auto& [code, count] : counts)
    if (count > 15) out.push_back(code);
  return out;
}

std::vector<std::uint32_t> filter_by_bits(std::span<const std::uint32_t> indices, const BitSet& bits) {
  std::vector<std::uint32_t> out;
  for (const std::uint32_t i : indices)
    if (i < bits.len && bits.test(i)) out.push_back(i);
  return out;
}

std::vector<std::uint32_t> filter_in_rect(std::span<const std::uint32_t> indices, std::span<const geometry::Position> positions,
                                          const Rect& rect) {
  // Tested on the pool (the positions are read scattered), then compacted in order.
  std::vector<std::uint8_t> inside(indices.size());
  // One byte per index, since tasks may write neighbouring bytes at once, which the packed bits of
  // a vector<bool> would not allow.
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, indices.size(), 4096), [&](const tbb::blocked_range<std::size_t>& r) {
    for (std::size_t k = r.begin(); k != r.end(); ++k) {
      const geometry::Position& p = positions[indices[k]];
      inside[k] = in_rect(p[0], p[1], rect);
    }
  });
  std::vector<std::uint32_t> out;
  for (std::size_t k = 0; k < indices.size(); ++k)
    if (inside[k]) out.push_back(indices[k]);
  return out;
}

std::vector<std::optional<float>> group_means(std::span<const std::uint64_t> counts, std::span<const double> sums) {
  std::vector<std::optional<float>> out(counts.size());
  for (std::size_t g = 0; g < counts.size(); ++g)
    if (counts[g] != 0) out[g] = static_cast<float>(sums[g] / static_cast<double>(counts[g]));
  return out;
}

std::string grouping_note(bool communities, std::uint32_t min_size, std::uint64_t groups, std::uint64_t shown,
                          std::uint64_t other) {
  const char* word = communities ? (groups == 1 ? "community" : "communities") : (groups == 1 ? "category" : "categories");
  // For (true, 5, 40, 32, 8) this gives "40 communities: 32 in colour (largest first), 8 grouped
  // as Other (those under 5 nodes always are)".
  std::string s = std::to_string(groups) + " " + word + ": " + std::to_string(shown) +
                  " in colour (largest first), " + std::to_string(other) + " grouped as Other";
  if (communities && min_size == 2)
    s += " (single nodes always are)";
  else if (communities && min_size > 2)
    s += " (those under " + std::to_string(min_size) + " nodes always are)";
  return s;
}

}  // namespace zorva::render::scene

namespace zorva::render::renderer {

std::vector<std::pair<std::uint32_t, std::uint32_t>> sample_pairs(
    std::span<const std::array<std::uint32_t, 5>> records, std::uint32_t step, bool take_first) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
  const std::size_t stride = std::size_t{step} + 1;
  // With step 2 this visits records 2, 5, 8, or 0, 3, 6 when the first is taken; step 0 visits
  // every record either way.
  for (std::size_t i = take_first ? 0 : step; i < records.size(); i += stride)
    out.emplace_back(records[i][3], records[i][2]);
  return out;
}

}  // namespace zorva::render::renderer
