/*
 * Finds which nodes can be reached from the seeds through edges that are active over time
 * intervals, and when. Forward it computes the earliest arrival at each node from t0 on; backward
 * it computes the latest time one can leave a node and still be at a seed by t0. Passes over the
 * sorted timed edges repeat until none improves a time, and the reached nodes are then listed with
 * the edge that gave each its time.
 */
#include "zorva/analysis/query/reach.h"

#include <algorithm>
#include <limits>
#include <optional>

#include "query/common.h"
#include "temporal/temporal.h"
#include "zorva/core/progress.h"
#include "zorva/store/csr.h"
#include "zorva/store/dataset.h"
#include "zorva/store/semantics.h"

namespace zorva::analysis::query {

namespace {

// Keeps the edge's index, since sorting by time loses its place and the index is needed to look up
// its ends.
struct TimedEdge {
  std::uint32_t edge;
  std::int64_t start;
  std::int64_t end;
};

// The timed edges, ascending by index.
std::vector<TimedEdge> timed_edges(const Dataset& d) {
  const std::vector<temporal::EdgeInterval> times = temporal::edge_times(d);
  std::vector<TimedEdge> out;
  for (std::size_t e = 0; e < times.size(); ++e)
    if (times[e].timed()) out.push_back({static_cast<std::uint32_t>(e), times[e].start, times[e].end});
  return out;
}

}  // namespace

DatasetResult<ReachSet> reachable(const Dataset& d, std::span<const std::uint32_t> seeds, std::int64_t t0,
                                  bool forward, const std::atomic<bool>* cancel) {
  const auto& time = d.manifest.edge_semantics.time;
  if (!time || !d.t0 || !d.t0->present())
    return fail(DatasetError::validation("this dataset declares no time role"));
  for (std::uint32_t s : seeds)
    if (auto ok = detail::check_node(d, s); !ok) return fail(std::move(ok.error()));

  std::vector<TimedEdge> edges = timed_edges(d);
  // The order lets most chains settle in few passes; the result does not rest on it, as the passes
  // go on until nothing changes.
  if (forward)
    std::stable_sort(edges.begin(), edges.end(), [](const TimedEdge& a, const TimedEdge& b) { return a.start < b.start; });
  else
    std::stable_sort(edges.begin(), edges.end(), [](const TimedEdge& a, const TimedEdge& b) { return a.end > b.end; });

  const std::int64_t unreached = forward ? std::numeric_limits<std::int64_t>::max() : temporal::kNoTime;
  std::vector<std::int64_t> best(d.node_count(), unreached);
  std::vector<std::uint32_t> pred(d.node_count(), view::kNone);
  // Seeds keep t0 and no predecessor edge: no step forward gives a time before t0 and none
  // backward a time after it, so relax cannot improve them.
  for (std::uint32_t s : seeds) best[s] = t0;

  const std::uint32_t* src = d.src.values().data();
  const std::uint32_t* dst = d.dst.values().data();
  const bool undirected = !d.directed();
  const std::uint64_t n = d.node_count();
  // a -> b along edge e active [start, end].
  auto relax = [&](std::uint32_t a, std::uint32_t b, const TimedEdge& e) {
    // Forward, with a reached at 5: an edge active [3, 8] brings b to 5, one active [7, 9] makes
    // it wait until 7, and one active [1, 4] has already ended.
    if (forward) {
      if (best[a] == unreached || best[a] > e.end) return false;
      const std::int64_t t = std::max(best[a], e.start);
      if (t >= best[b]) return false;
      best[b] = t;
      pred[b] = e.edge;
    } else {
      // Backward, with b at 10: an edge active [3, 8] lets a leave as late as 8, while one active
      // [12, 15] starts too late to be used.
      if (best[b] == unreached || best[b] < e.start) return false;
      const std::int64_t t = std::min(best[b], e.end);
      if (t <= best[a]) return false;
      best[a] = t;
      pred[a] = e.edge;
    }
    return true;
  };

  // Every improvement moves a node to a better time drawn from a finite set (t0 and the
  // edge times), so the passes end.
  ReachSet out;
  // One pass may not be enough. Forward from a at 0, with b to c active [1, 9] sorted before a to
  // b active [2, 9], the first pass reaches b at 2 and the second takes c to 2. Cancelling is
  // looked at once a pass.
  for (bool changed = true; changed;) {
    if (zorva::progress::cancelled(cancel)) return fail(DatasetError::cancelled());
    changed = false;
    for (const TimedEdge& e : edges) {
      const std::uint32_t x = store::csr::index_below(src[e.edge], n), y = store::csr::index_below(dst[e.edge], n);
      changed |= relax(x, y, e);
      if (undirected) changed |= relax(y, x, e);
    }
  }

  for (std::uint32_t v = 0; v < d.node_count(); ++v)
    if (best[v] != unreached) out.records.push_back({best[v], v, pred[v]});
  // Equal times by node ID: which nodes a cut list shows does not follow the file's order.
  std::stable_sort(out.records.begin(), out.records.end(), [&](const ReachRecord& a, const ReachRecord& b) {
    if (a.time != b.time) return forward ? a.time < b.time : a.time > b.time;
    return store::dataset::id_before(d, a.node, b.node);
  });
  out.upper_bound = time->semantics != store::semantics::TimeSemantics::Event;
  return out;
}

}  // namespace zorva::analysis::query
