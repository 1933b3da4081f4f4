#pragma once
// MIDAS-R edge anomaly scores over the time-ordered stream of a view's timed edges, and the
// time-order check: the share of in-edge/out-edge pairs at a node whose times run forward,
// on the real times and on times shuffled over the edges.
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "temporal/temporal.h"
#include "zorva/base/rng.h"

namespace zorva::analysis::temporal {

struct TimedRecord {
  std::uint32_t source = 0;
  std::uint32_t target = 0;
  std::int64_t start = 0;
  std::uint32_t edge = 0;
};

// The view's timed edges ordered by start time; equal starts by their ends' IDs, then by
// edge index, so the scores that depend on the order repeat however the file listed the
// edges. An undirected edge's record holds its end of the smaller ID as the source.
std::vector<TimedRecord> timed_records(const view::GraphView& view, std::span<const EdgeInterval> times);

inline constexpr double kMidasDecay = 0.5;
// The tick of a slice width: a 24th of it, at least 1 µs.
constexpr std::uint64_t midas_tick(std::int64_t width) {
  return width / 24 > 0 ? static_cast<std::uint64_t>(width / 24) : 1;
}

// One score per record, in record order: the largest of the edge, source and target
// sketch scores (a - s/H)^2 H^2 / ((H - 1) s), 0 in the first tick. Undirected records
// count both ends in one node sketch and score the larger of the two.
std::vector<double> midas_r(std::span<const TimedRecord> records, std::uint64_t tick, double alpha, std::uint64_t seed,
                            bool directed);

// The cell of a sketch key in row 0 or 1 (row 1 lies 65536 cells on).
std::uint32_t midas_cell(std::uint64_t key, std::uint64_t row_seed, int row);

// One start time per dataset edge, kNoTime without one.
std::vector<std::int64_t> start_times(std::span<const EdgeInterval> times);

// (ordered in/out time pairs, all pairs) summed over every dataset node, each pair an
// in-edge time x and an out-edge time y of the node, ordered when y >= x; kNoTime entries
// take no part. Of an undirected dataset, whose edges arrive and leave by either end, the
// pairs are those of two different edge ends of the node.
std::pair<double, double> ordered_two_paths(const Dataset& dataset, std::span<const std::int64_t> start);

// The list shuffled by Fisher-Yates from the last entry down, one 128-bit range draw per
// step from the generator seeded with `seed`.
std::vector<std::int64_t> shuffled(std::vector<std::int64_t> list, std::uint64_t seed);

// The seed of the time shuffle.
inline constexpr std::uint64_t kShuffleSalt = 0x54ff1e;

}  // namespace zorva::analysis::temporal
