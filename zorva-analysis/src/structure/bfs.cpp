/*
 * Computes hop distances from a set of sources one level at a time: parallel tasks expand the
 * current frontier, and the nodes they claim become the next one. The tasks share the distance
 * array, where a node is claimed by one atomic change from kNone to the level number, so it joins
 * a frontier once. Both public functions run the same search, with or without a class array that
 * bars nodes.
 */
#include "structure/bfs.h"

#include "zorva/base/determinism.h"
#include "zorva/core/progress.h"

namespace zorva::analysis::bfs {

namespace {

using view::kNone;

constexpr std::size_t kFrontierTask = 256;
constexpr std::size_t kCancelRows = 64;

DatasetResult<std::vector<std::uint32_t>> search(const view::GraphView& view, std::span<const std::uint32_t> sources,
                                                 BfsDirection direction, const std::uint8_t* classes,
                                                 const std::atomic<bool>* cancel) {
  std::vector<std::uint32_t> dist(view.node_count(), kNone);
  auto at = [&](std::uint32_t v) { return std::atomic_ref<std::uint32_t>(dist[v]); };
  std::vector<std::uint32_t> frontier;
  // A source listed twice is queued once, since the second exchange returns 0. Sources are not
  // tested against the classes, so a restricted search can start from nodes it could not enter.
  for (std::uint32_t s : sources)
    if (at(s).exchange(0) == kNone) frontier.push_back(s);
  const bool out = direction != BfsDirection::Backward;
  const bool in = direction != BfsDirection::Forward;
  for (std::uint32_t level = 0; !frontier.empty();) {
    if (zorva::progress::cancelled(cancel)) return fail(DatasetError::cancelled());
    ++level;
    auto claim = [&](std::uint32_t w, std::vector<std::uint32_t>& next) {
      if (classes && classes[w] != kUnassigned) return;
      std::uint32_t expected = kNone;
      // The plain load spares an atomic write for nodes already reached. Of several tasks racing
      // for one node, the one whose exchange succeeds queues it; all of them would write the same
      // level.
      if (at(w).load(std::memory_order_relaxed) == kNone &&
          at(w).compare_exchange_strong(expected, level, std::memory_order_relaxed))
        next.push_back(w);
    };
    frontier = determinism::ordered_collect<std::uint32_t>(
        frontier.size(),
        [&](std::size_t lo, std::size_t hi, std::vector<std::uint32_t>& next) {
          for (std::size_t i = lo; i < hi; ++i) {
            // One level may hold most of the graph: a cancel ends it within a few rows.
            if ((i - lo) % kCancelRows == 0 && zorva::progress::cancelled(cancel)) return;
            const std::uint32_t v = frontier[i];
            if (out)
              for (auto [w, e] : view::out_edges(view, v)) claim(w, next);
            if (in)
              for (auto [w, e] : view::in_edges(view, v)) claim(w, next);
          }
        },
        kFrontierTask);
    // Cancelled tasks return early with a partial frontier. If that happened to be empty, the loop
    // would end and incomplete distances would be returned as a result.
    if (zorva::progress::cancelled(cancel)) return fail(DatasetError::cancelled());
  }
  return dist;
}

}  // namespace

DatasetResult<std::vector<std::uint32_t>> levels(const view::GraphView& view, std::span<const std::uint32_t> sources,
                                                 BfsDirection direction, const std::atomic<bool>* cancel) {
  return search(view, sources, direction, nullptr, cancel);
}

DatasetResult<std::vector<std::uint32_t>> levels_through_unassigned(const view::GraphView& view,
                                                                    std::span<const std::uint32_t> sources,
                                                                    BfsDirection direction,
                                                                    std::span<const std::uint8_t> classes,
                                                                    const std::atomic<bool>* cancel) {
  // Only the pointer is passed on, so the classes need an entry for every node the search can
  // meet.
  return search(view, sources, direction, classes.data(), cancel);
}

}  // namespace zorva::analysis::bfs
