#pragma once
// What the layout quality metrics share: their seeded streams, the node sampler and the
// memory reservation of their scratch. Every metric starts a fresh stream from its seed,
// so the nodes one metric samples do not depend on which metrics ran before it.
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "zorva/base/rng.h"
#include "zorva/core/budget.h"
#include "zorva/core/error.h"
#include "zorva/layout/solvers/graph.h"

namespace zorva::layout::quality {

// The group code of a node that belongs to no group.
inline constexpr std::uint32_t kNoGroup = 0xFFFFFFFFu;

// The stream a metric draws its sample from.
rng::Xoshiro256 seeded_rng(std::uint64_t seed);

// The stream of one item (a pivot) that must not depend on which worker handles it:
// started from the SplitMix64 step of (index * 0xD6E8FEB86659FD93 XOR seed).
rng::Xoshiro256 item_rng(std::uint64_t index, std::uint64_t seed);

// Up to min(range, target) distinct indices below `range` that `accept` passes, drawn
// uniformly from the seed's stream, at most 50 * target draws (every draw counts),
// ascending. Stops early once every accepted index is held: further draws could add
// nothing, and a large target on a graph with few eligible nodes stays cheap.
std::vector<std::uint32_t> sample_nodes(std::uint64_t target, std::uint64_t range,
                                        const std::function<bool(std::uint32_t)>& accept, std::uint64_t seed);

// Bytes the sampler needs for a target over a range (its membership bits and its list).
std::uint64_t sample_bytes(std::uint64_t target, std::uint64_t range);

// The validation error "{} positions for {} nodes" unless there is one point per node.
DatasetResult<void> check_positions(std::uint64_t nodes, std::span<const Position> positions);

// Workers that may run at once on the data-parallel pool.
std::uint64_t worker_count();

}  // namespace zorva::layout::quality
