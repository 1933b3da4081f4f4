#pragma once
// Fringe helpers: dropping connector groups whose anchors fall into different
// components, and the order of the leaves put back around one anchor.
#include <cstdint>
#include <span>
#include <vector>

namespace zorva::store::dataset {
struct Dataset;
}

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

#include <optional>

#include "zorva/core/budget.h"
#include "zorva/core/error.h"
#include "zorva/layout/solvers/graph.h"
#include "zorva/layout/driver/params.h"

namespace zorva::layout::fringe {

inline constexpr std::uint32_t kNoAnchor = 0xFFFFFFFFu;

// What strip takes out of the force problem.
struct FringePlan {
  std::vector<std::uint8_t> in_core;         // 1: laid out by the solvers
  std::vector<std::uint32_t> leaf_anchor;    // the node a stripped leaf hangs from
  std::vector<FringeGroup> connector_groups; // accepted groups, in acceptance order
  std::optional<std::vector<double>> leaf_values;
};

// Leaves of every anchor, ascending: leaves[offsets[a] .. offsets[a + 1]).
struct LeafLists {
  std::vector<std::uint64_t> offsets;
  std::vector<std::uint32_t> leaves;
};

// Leaves (degree one in the symmetric projection; of an isolated edge the higher end)
// and connector groups (identical neighbour lists), with the leaf order values, whose
// property's read admits what it copies in `memory`.
DatasetResult<FringePlan> strip(const store::dataset::Dataset& ds, const FringeParams& params,
                                const budget::SharedBudget& memory = {});

LeafLists leaf_lists(std::span<const std::uint32_t> leaf_anchor);

// Places the stripped members of one component around its core. `positions` holds one
// pair per member (core first, solved); `local` is every node's slot in its component.
void reinsert(const store::dataset::Dataset& ds, const FringePlan& plan, const LeafLists& lists,
              std::span<Position> positions, std::span<const std::uint32_t> local,
              std::span<const std::uint32_t> core, std::span<const std::uint32_t> groups, float leaf_spacing);

// Start angle of the spiral around node x: fixed, whatever the request's seed.
float start_angle(std::uint32_t x);

}  // namespace zorva::layout::fringe
