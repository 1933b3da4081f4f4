#pragma once
// Fringe helpers: dropping connector groups whose anchors fall into different
// components, and the order of the leaves put back around one anchor.
#include <cstdint>
#include <span>
#include <vector>

namespace zorva::layout::fringe {

// Stripped nodes and the core nodes they attach to (at least one anchor).
struct FringeGroup {
  std::vector<std::uint32_t> members;
  std::vector<std::uint32_t> anchors;
};

// Keeps, in order, the groups whose anchors all carry the label of the first anchor;
// removes the others and sets the mask byte of each of their members to 1.
void drop_split_groups(std::vector<FringeGroup>& groups, std::span<const std::uint32_t> labels,
                       std::span<std::uint8_t> member_mask);

// Leaves by increasing key in IEEE total order, nodes without a key (NaN) last, ties
// by node index. `keys` is indexed by node.
struct LeafOrder {
  std::span<const double> keys;
  bool operator()(std::uint32_t a, std::uint32_t b) const;
};

// Stable sort of leaf node indices by LeafOrder.
void sort_leaves(std::span<std::uint32_t> leaves, std::span<const double> keys);

}  // namespace zorva::layout::fringe
