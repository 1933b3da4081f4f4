#pragma once
// Helpers of the community-first layout: the rows of a community's own subgraph and
// the out-share role value of a node.
#include <cstdint>
#include <span>
#include <utility>

#include "zorva/layout/graph.h"

namespace zorva::layout::community {

// (local index, 1.0) for every neighbour found in the sorted member list, in the
// given order; neighbours outside the community are dropped.
graph::Row local_row(std::span<const std::uint32_t> neighbours,
                     std::span<const std::uint32_t> members);

// Share of outgoing entries (out / (out + in), 0.5 for a node without edges) and the
// total degree, from the out- and in-direction offsets of the topology.
std::pair<float, float> out_share(std::span<const std::uint64_t> out_offsets,
                                  std::span<const std::uint64_t> in_offsets, std::uint32_t node);

}  // namespace zorva::layout::community
