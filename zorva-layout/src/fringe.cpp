/*
 * Drops fringe groups whose anchors carry different labels, and orders leaves by a floating-point
 * key with the node id as tie-break.
 */
#include "zorva/layout/fringe.h"

#include <algorithm>
#include <cmath>

#include "total_order.h"

namespace zorva::layout::fringe {

void drop_split_groups(std::vector<FringeGroup>& groups, std::span<const std::uint32_t> labels,
                       std::span<std::uint8_t> member_mask) {
  std::size_t kept = 0;
  for (std::size_t g = 0; g < groups.size(); ++g) {
    FringeGroup& group = groups[g];
    bool same = true;
    // A group without anchors has nothing that could disagree, so it is kept.
    if (!group.anchors.empty()) {
      const std::uint32_t label = labels[group.anchors[0]];
      same = std::all_of(group.anchors.begin(), group.anchors.end(),
                         [&](std::uint32_t a) { return labels[a] == label; });
    }
    if (same) {
      // Kept groups slide down in their old order. The guard avoids moving a group onto itself.
      if (kept != g) groups[kept] = std::move(group);
      ++kept;
    } else {
      for (const std::uint32_t m : group.members) member_mask[m] = 1;
    }
  }
  groups.resize(kept);
}

bool LeafOrder::operator()(std::uint32_t a, std::uint32_t b) const {
  const double ka = keys[a];
  const double kb = keys[b];
  // NaN keys go last and by id among themselves, so they still form a consistent order, which the
  // sort requires.
  if (std::isnan(ka)) return std::isnan(kb) && a < b;
  if (std::isnan(kb)) return true;
  const auto ta = total_order_key(ka);
  const auto tb = total_order_key(kb);
  return ta != tb ? ta < tb : a < b;
}

void sort_leaves(std::span<std::uint32_t> leaves, std::span<const double> keys) {
  std::stable_sort(leaves.begin(), leaves.end(), LeafOrder{keys});
}

}  // namespace zorva::layout::fringe
