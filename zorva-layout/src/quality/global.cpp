/*
 * Measures how well distances in a layout follow hop distances in the graph, from sampled pivots
 * and a bounded random sample of the nodes each one reaches. The entry point reserves memory,
 * searches from the pivots in parallel with scratch space per thread, then joins the lists in
 * pivot order and computes a rank correlation and a scaled stress. Each pivot has its own random
 * stream and result slot, so scheduling does not change which pairs are drawn.
 */
#include "zorva/layout/quality/global.h"

#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <numeric>

#include "zorva/base/determinism.h"
#include "zorva/base/rng.h"
#include "zorva/store/dataset.h"
#include "zorva/store/csr.h"

namespace zorva::layout::quality {

std::vector<DistancePair> pivot_pairs(const store::dataset::Dataset& ds, std::span<const Position> positions,
                                      std::uint32_t p, std::uint64_t pairs_per_pivot, std::uint64_t seed,
                                      const std::atomic<bool>& cancel, PivotScratch& scratch) {
  std::vector<DistancePair> out;
  // Cancellation is tested once per pivot; a search that has begun runs to its end.
  if (cancel.load(std::memory_order_relaxed)) return out;
  rng::Xoshiro256 stream = item_rng(p, seed);
  struct Slot {
    std::uint32_t node;
    std::int32_t depth;
  };
  std::vector<Slot> slots;
  slots.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(pairs_per_pivot, 4096)));
  // The scratch must arrive with all bits clear and the queue empty. The cleanup after the search
  // restores that for the next pivot on this thread.
  auto& seen = scratch.reached;
  auto& touched = scratch.touched;
  const auto& sym = ds.sym_projection;
  const std::uint64_t n = ds.node_count();
  // Returns true only on the first sight of a node. Node 70 uses bit 6 of word 1.
  const auto mark = [&seen](std::uint32_t v) {
    std::uint64_t& word = seen[v >> 6];
    const std::uint64_t bit = std::uint64_t{1} << (v & 63);
    const bool fresh = (word & bit) == 0;
    word |= bit;
    return fresh;
  };
  // Marking the pivot keeps it out of its own sample, so depths start at 1 and global_metrics can
  // divide by them.
  mark(p);
  touched.push_back(p);
  std::uint64_t reached = 0;
  // `touched` doubles as the search queue, level by level: [level_start, level_end) holds
  // the nodes at depth `level`.
  std::size_t level_start = 0;
  const std::uint64_t* offsets = sym.offsets.values().data();
  const std::uint32_t* neighbours = sym.neighbours.values().data();
  for (std::int32_t level = 0; level_start < touched.size(); ++level) {
    // The end is fixed before the scan because the queue grows during it; nodes added now belong
    // to the next level.
    const std::size_t level_end = touched.size();
    for (std::size_t head = level_start; head < level_end; ++head) {
      // The queue visits nodes in no memory order: ask for the offsets of a node well
      // ahead and for the neighbour list of a nearer one, so the loads overlap.
      if (head + 32 < touched.size()) __builtin_prefetch(offsets + touched[head + 32]);
      if (head + 12 < touched.size()) __builtin_prefetch(neighbours + offsets[touched[head + 12]]);
      for (const std::uint32_t stored : sym.row_neighbours(touched[head])) {
        const std::uint32_t v = store::csr::index_below(stored, n);
        if (!mark(v)) continue;
        touched.push_back(v);
        ++reached;
        if (slots.size() < pairs_per_pivot) {
          slots.push_back({v, level + 1});
        } else {
          // Reservoir sampling: once the slots are full, a later node replaces a random slot with
          // falling probability, so each reached node is equally likely to be kept. With 2 slots,
          // the third node enters when j is 0 or 1 out of 0 to 2, a chance of 2/3.
          const std::uint64_t j = rng::range_draw(stream.next(), reached);
          if (j < pairs_per_pivot) slots[j] = {v, level + 1};
        }
      }
    }
    level_start = level_end;
  }
  // Whole words can be zeroed because their set bits all belong to nodes in the queue. The cost
  // follows the nodes reached, not the size of the graph.
  for (std::uint32_t v : touched) seen[v >> 6] = 0;
  touched.clear();
  out.reserve(slots.size());
  const Position& a = positions[p];
  for (const Slot& s : slots) {
    const Position& b = positions[s.node];
    const auto dx = static_cast<double>(a[0] - b[0]);
    const auto dy = static_cast<double>(a[1] - b[1]);
    out.push_back({static_cast<double>(s.depth), std::sqrt(dx * dx + dy * dy)});
  }
  return out;
}

std::vector<double> average_ranks(std::span<const double> values) {
  std::vector<std::size_t> order(values.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return determinism::total_less(values[a], values[b]); });
  std::vector<double> ranks(values.size(), 0.0);
  for (std::size_t a = 0; a < order.size();) {
    std::size_t b = a;
    while (b + 1 < order.size() && values[order[b + 1]] == values[order[a]]) ++b;
    // Tied values share the mean of their 1-based ranks: 10, 20, 20, 30 rank 1, 2.5, 2.5, 4.
    const double rank = static_cast<double>(a + b) / 2.0 + 1.0;
    for (std::size_t c = a; c <= b; ++c) ranks[order[c]] = rank;
    a = b + 1;
  }
  return ranks;
}

double spearman(std::span<const double> a, std::span<const double> b) {
  // Only the common prefix is compared when the lengths differ.
  const std::size_t k = std::min(a.size(), b.size());
  if (k == 0) return 0.0;
  const std::vector<double> ra = average_ranks(a.first(k)), rb = average_ranks(b.first(k));
  double sa = 0.0, sb = 0.0;
  for (std::size_t i = 0; i < k; ++i) {
    sa += ra[i];
    sb += rb[i];
  }
  const double ma = sa / static_cast<double>(k), mb = sb / static_cast<double>(k);
  double cov = 0.0, va = 0.0, vb = 0.0;
  for (std::size_t i = 0; i < k; ++i) {
    cov += (rb[i] - mb) * (ra[i] - ma);
    va += (ra[i] - ma) * (ra[i] - ma);
    vb += (rb[i] - mb) * (rb[i] - mb);
  }
  // If all ranks on one side are tied there is no variance to divide by, and the result is 0.
  if (va == 0.0 || vb == 0.0) return 0.0;
  return cov / std::sqrt(va * vb);
}

DatasetResult<GlobalMetrics> global_metrics(const store::dataset::Dataset& ds, std::span<const Position> positions,
                                            std::uint64_t pivots, std::uint64_t pairs_per_pivot, std::uint64_t seed,
                                            const std::atomic<bool>& cancel, const budget::SharedBudget& budget) {
  const std::uint64_t n = ds.node_count();
  if (auto ok = check_positions(n, positions); !ok) return fail(std::move(ok.error()));
  const auto& sym = ds.sym_projection;
  const std::uint64_t taken = std::min(n, pivots);
  // Pairs (16 bytes, kept twice while ranked), and per worker a reached bit and a queue
  // entry per node.
  const std::uint64_t pair_bytes = taken * std::min(pairs_per_pivot, n) * 48;
  const std::uint64_t bytes = sample_bytes(pivots, n) + pair_bytes + worker_count() * (n / 8 + 8 + n * 4);
  auto held = budget::MemoryBudget::admit(budget, bytes, "global distance agreement");
  if (!held) return fail(std::move(held.error()));

  const std::vector<std::uint32_t> chosen =
      sample_nodes(pivots, n, [&](std::uint32_t v) { return sym.degree(v) >= 1; }, seed);
  std::vector<std::vector<DistancePair>> per_pivot(chosen.size());
  tbb::enumerable_thread_specific<PivotScratch> scratch([n] { return PivotScratch(n); });
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, chosen.size(), 1), [&](const tbb::blocked_range<std::size_t>& r) {
    PivotScratch& s = scratch.local();
    for (std::size_t a = r.begin(); a != r.end(); ++a)
      per_pivot[a] = pivot_pairs(ds, positions, chosen[a], pairs_per_pivot, seed, cancel, s);
  });
  // A cancelled run may have left some lists empty, so no metrics are computed from a partial
  // sample.
  if (cancel.load(std::memory_order_relaxed)) return fail(DatasetError::cancelled());

  std::vector<double> d, x;
  for (const auto& list : per_pivot) {
    for (const DistancePair& pr : list) {
      d.push_back(pr.d);
      x.push_back(pr.x);
    }
  }
  GlobalMetrics g;
  g.pairs = d.size();
  g.spearman = spearman(d, x);
  double s1 = 0.0, s2 = 0.0;
  for (std::size_t i = 0; i < d.size(); ++i) {
    // Layout units are arbitrary, so the stress uses the scale that minimises the squared relative
    // errors, sum(q) / sum(q * q). Layout distances 2, 4 against hops 1, 2 give q = 2, 2, scale 4
    // / 8 = 0.5 and stress 0.
    const double q = x[i] / d[i];
    s1 += q;
    s2 += q * q;
  }
  // If all sampled distances are 0, the scale is 0 and each pair contributes an error of 1.
  const double scale = s2 > 0.0 ? s1 / s2 : 0.0;
  double stress = 0.0;
  for (std::size_t i = 0; i < d.size(); ++i) {
    const double e = (scale * x[i] - d[i]) / d[i];
    stress += e * e;
  }
  // Without pairs this is 0 / 1, so the stress is 0 and not NaN.
  g.normalized_stress = stress / static_cast<double>(std::max<std::uint64_t>(g.pairs, 1));
  return g;
}

}  // namespace zorva::layout::quality
