#pragma once
// Level-of-detail walk: for one view, which nodes are drawn singly and which cells are
// drawn as groups standing for their members, within an item budget (one item per node
// emitted, filtered or not, and one per group).
#include <atomic>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "zorva/render/spatial/index.h"
#include "zorva/render/spatial/query.h"

namespace zorva::render::spatial {

struct WalkParams {
  Rect region;                // the cells walked
  float px_per_unit = 1.0f;   // a cell's screen size is side * px_per_unit
  float merge_px = 0.0f;      // cells at most this large on screen become groups
  float node_px = 1.0f;       // node size for the crowding test
  float crowd_px = 0.0f;      // cells at most this large become groups when crowded
  float crowd_ratio = 0.0f;   // crowded: members * node_px^2 > crowd_ratio * s^2
};

// What a node must pass before a walk emits it; an empty part passes every node.
struct NodeFilter {
  std::span<const std::uint64_t> node_mask;    // bit per node; clear = skipped
  std::span<const std::uint32_t> group_slot;   // group slot per node, kNoCell for none
  std::span<const std::uint8_t> group_hidden;  // per slot; 1 = the group's members are skipped

  bool passes(std::uint32_t node) const {
    if (!node_mask.empty() && !((node_mask[node >> 6] >> (node & 63)) & 1u)) return false;
    if (!group_slot.empty() && !group_hidden.empty()) {
      const std::uint32_t slot = group_slot[node];
      if (slot != kNoCell && group_hidden[slot] == 1) return false;
    }
    return true;
  }
  bool active() const { return !node_mask.empty() || (!group_slot.empty() && !group_hidden.empty()); }
};

// Appends the nodes drawn singly to `nodes` and the cells drawn as groups to `groups`;
// returns the number of cells drawn as groups only because the budget was reached.
std::uint64_t visible_walk(const SpatialIndex& index, const WalkParams& params, const Rect& focus,
                           std::uint64_t budget, const NodeFilter& filter, std::vector<std::uint32_t>& nodes,
                           std::vector<std::uint32_t>& groups);

// The exact walk of one cell's subtree: every node singly unless the size rules make a
// cell a group. Returns (success, items counted here); items of parallel branches go to
// `shared` instead. Fails once the items pass the budget.
std::pair<bool, std::uint64_t> exact_walk(const SpatialIndex& index, std::uint32_t cell, const WalkParams& params,
                                          std::uint64_t budget, std::atomic<std::uint64_t>& shared,
                                          const NodeFilter& filter, std::vector<std::uint32_t>& nodes,
                                          std::vector<std::uint32_t>& groups);

}  // namespace zorva::render::spatial
