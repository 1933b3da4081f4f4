#pragma once
// Time-respecting reachability: which nodes a seed reaches by edges used in time order
// (forward, earliest arrival), or which nodes reach the seed that way (backward, latest
// departure). Relaxation passes over the time-sorted edges run to a fixed point, so the
// answer is complete whatever the order of the edges; the cancel flag is read between passes.
#include <atomic>
#include <cstdint>
#include <span>
#include <vector>

#include "zorva/analysis/query/paths.h"

namespace zorva::analysis::query {

struct ReachRecord {
  std::int64_t time = 0;                // earliest arrival (forward) or latest departure (backward), µs
  std::uint32_t node = 0;
  std::uint32_t edge = view::kNone;  // edge of the last improvement; none for a seed
  friend bool operator==(const ReachRecord&, const ReachRecord&) = default;
};

struct ReachSet {
  std::vector<ReachRecord> records;  // forward: time ascending; backward: descending; ties by node ID
  bool upper_bound = false;          // edge times are not event times
};

// Fails (validation) with "this dataset declares no time role", and with the cancelled error
// when `cancel` is set between passes.
DatasetResult<ReachSet> reachable(const Dataset& dataset, std::span<const std::uint32_t> seeds, std::int64_t t0,
                                  bool forward, const std::atomic<bool>* cancel = nullptr);

}  // namespace zorva::analysis::query
