#pragma once
// Level-synchronous breadth-first search from a set of sources within a view, the frontier
// expanded in parallel: hop distances forwards, backwards or both ways.
#include <atomic>
#include <cstdint>
#include <span>
#include <vector>

#include "zorva/analysis/view.h"
#include "zorva/core/error.h"

namespace zorva::analysis::bfs {

// 0 follows out-edges, 1 in-edges, anything else both (out-edges first).
enum class BfsDirection : std::uint8_t { Forward = 0, Backward = 1, Both = 2 };

// The class value of nodes the restricted search may reach.
inline constexpr std::uint8_t kUnassigned = 6;

// The hop distance of every dataset node from the nearest source (view::kNone = unreached).
// What one search holds over n nodes: its distances, the current frontier, and the next one
// in per-task parts grown by doubling and joined.
constexpr std::uint64_t search_bytes(std::uint64_t n) { return 4 * n + 4 * n + 2 * 4 * n + 4 * n; }

DatasetResult<std::vector<std::uint32_t>> levels(const view::GraphView& view, std::span<const std::uint32_t> sources,
                                                 BfsDirection direction, const std::atomic<bool>* cancel);

// As levels, but only nodes whose class is kUnassigned are reached or passed through.
DatasetResult<std::vector<std::uint32_t>> levels_through_unassigned(const view::GraphView& view,
                                                                    std::span<const std::uint32_t> sources,
                                                                    BfsDirection direction,
                                                                    std::span<const std::uint8_t> classes,
                                                                    const std::atomic<bool>* cancel);

}  // namespace zorva::analysis::bfs
