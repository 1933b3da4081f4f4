/*
 * Maps a node's neighbours to unit-weight entries indexed by their place in a community, and
 * splits a node's degree into its outgoing share and its total, as two independent functions that
 * keep no state.
 */
#include "zorva/layout/community.h"

#include <algorithm>

namespace zorva::layout::community {

graph::Row local_row(std::span<const std::uint32_t> neighbours,
                     std::span<const std::uint32_t> members) {
  graph::Row row;
  for (const std::uint32_t v : neighbours) {
    if (members.size() == 1) {
      if (members[0] == v) row.emplace_back(0u, 1.0f);
      continue;
    }
    // The search relies on ascending members: with members {3, 7, 9}, neighbour 7 becomes index 1
    // and neighbour 8 adds nothing.
    const auto it = std::lower_bound(members.begin(), members.end(), v);
    if (it != members.end() && *it == v) {
      row.emplace_back(static_cast<std::uint32_t>(it - members.begin()), 1.0f);
    }
  }
  return row;
}

std::pair<float, float> out_share(std::span<const std::uint64_t> out_offsets,
                                  std::span<const std::uint64_t> in_offsets, std::uint32_t node) {
  const std::uint64_t out = out_offsets[node + 1] - out_offsets[node];
  const std::uint64_t in = in_offsets[node + 1] - in_offsets[node];
  const auto total = static_cast<float>(out + in);
  const float share = total > 0.0f ? static_cast<float>(out) / total : 0.5f;
  return {share, total};
}

}  // namespace zorva::layout::community
