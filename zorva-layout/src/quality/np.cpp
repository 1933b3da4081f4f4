/*
 * Scores how well a drawing keeps graph neighbourhoods, and how uneven its edge lengths are. For
 * each radius, every sampled node gets a breadth-first search over both edge directions, and the
 * set it reaches is compared with equally many nearest nodes in the drawing. The sample and the
 * point grid are built once and shared by the radii, while each worker thread reuses its own
 * search buffers. Outcomes are stored by sample position and added up serially, so the means do
 * not depend on how the work was scheduled.
 */
#include "zorva/layout/quality/np.h"

#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "quality/node_set.h"

#include "zorva/base/rng.h"
#include "zorva/store/dataset.h"
#include "zorva/store/csr.h"

namespace zorva::layout::quality {

namespace csr = store::csr;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Every node when sample >= n; otherwise that many distinct nodes, drawn without limit.
std::vector<std::uint32_t> np_sample(std::uint64_t n, std::uint64_t sample, std::uint64_t seed) {
  // The result is ascending on both paths. The drawing loop ends because sample < n leaves at
  // least one node not yet held.
  std::vector<std::uint32_t> out;
  if (sample >= n) {
    out.resize(n);
    for (std::uint64_t v = 0; v < n; ++v) out[v] = static_cast<std::uint32_t>(v);
    return out;
  }
  // One bit per node marks what was drawn: node 70 is bit 6 of word 1, since 70 >> 6 is 1 and 70 &
  // 63 is 6. A repeated draw is dropped and drawn again.
  std::vector<std::uint64_t> held((n + 63) / 64, 0);
  out.reserve(sample);
  rng::Xoshiro256 stream = seeded_rng(seed);
  while (out.size() < sample) {
    const auto v = static_cast<std::uint32_t>(stream.below(n));
    std::uint64_t& word = held[v >> 6];
    const std::uint64_t bit = std::uint64_t{1} << (v & 63);
    if ((word & bit) != 0) continue;
    word |= bit;
    out.push_back(v);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Buffers one thread reuses from node to node, so their memory is not allocated anew for each
// search. outcome_with resets them itself before use.
struct Scratch {
  NodeSet visited;
  std::vector<std::uint32_t> frontier, next;
};

// Compares the nodes within r hops of i with the equally many nearest ones in the drawing, as
// shared nodes over the size of the union. With h = 4, four near nodes and two of them shared, the
// value is 2 / (4 + 4 - 2) = 1/3. Isolated and OverCap carry 0.0 only as a filler; the caller must
// look at the kind first.
NpOutcome outcome_with(const Dataset& ds, const PointGrid& grid, std::uint32_t i, std::uint32_t r, std::uint64_t cap,
                       Scratch& s) {
  s.visited.clear();
  s.frontier.assign(1, i);
  s.visited.insert(i);
  // The visited set holds i as well, so cap neighbours mean cap + 1 entries. The largest caps are
  // pinned to UINT64_MAX so that the addition cannot wrap to a tiny limit.
  const std::uint64_t limit = cap >= UINT64_MAX - 1 ? UINT64_MAX : cap + 1;
  for (std::uint32_t step = 0; step < r && !s.frontier.empty(); ++step) {
    s.next.clear();
    for (std::uint32_t u : s.frontier) {
      for (const csr::Csr* index : {&ds.out_index, &ds.in_index}) {
        for (const std::uint32_t stored : index->row_neighbours(u)) {
          const std::uint32_t v = store::csr::index_below(stored, ds.node_count());
          if (s.visited.insert(v)) {
            s.next.push_back(v);
            // Tested after each insert rather than after each level, so one hub cannot grow the
            // set far beyond the cap: the search stops at cap + 2 entries.
            if (s.visited.size() > limit) return {NpOutcome::Kind::OverCap, 0.0};
          }
        }
      }
    }
    std::swap(s.frontier, s.next);
  }
  // The start node is taken off again. Without this guard for h == 0, a node with no neighbours
  // but itself would reach the division below.
  const std::uint64_t h = s.visited.size() - 1;
  if (h == 0) return {NpOutcome::Kind::Isolated, 0.0};
  const std::vector<std::uint32_t> near = grid.nearest(i, h);
  std::uint64_t hits = 0;
  for (std::uint32_t j : near) hits += s.visited.contains(j) ? 1 : 0;
  const auto denom = static_cast<double>(near.size() + h - hits);
  return {NpOutcome::Kind::Value, static_cast<double>(hits) / denom};
}

}  // namespace

// The single-node form, with buffers of its own. It shares outcome_with with the report, so both
// give the same outcome for the same arguments.
NpOutcome np_outcome(const Dataset& ds, const PointGrid& grid, std::uint32_t i, std::uint32_t r, std::uint64_t cap) {
  Scratch s;
  return outcome_with(ds, grid, i, r, cap, s);
}

std::optional<double> edge_length(const Dataset& ds, std::span<const Position> positions, std::uint64_t e) {
  const std::uint32_t s = store::csr::index_below(ds.src[e], positions.size()), t = store::csr::index_below(ds.dst[e], positions.size());
  // A self-loop has no length to speak of, and counting it as 0 would pull the mean down.
  if (s == t) return std::nullopt;
  const auto dx = static_cast<double>(positions[s][0] - positions[t][0]);
  const auto dy = static_cast<double>(positions[s][1] - positions[t][1]);
  return std::sqrt(dx * dx + dy * dy);
}

double edge_length_cv(const Dataset& ds, std::span<const Position> positions) {
  const std::uint64_t m = ds.edge_count();
  // Long edge lists are thinned by a fixed step instead of a random draw: 1,000,000 edges give a
  // stride of 5 and 200,000 measured edges.
  const std::uint64_t stride = std::max<std::uint64_t>(m / 200000, 1);
  std::vector<double> lengths;
  lengths.reserve(static_cast<std::size_t>((m + stride - 1) / stride));
  for (std::uint64_t e = 0; e < m; e += stride) {
    if (auto l = edge_length(ds, positions, e)) lengths.push_back(*l);
  }
  // NaN stands for no measurable spread: no edge besides self-loops, or a mean that is not above
  // zero. Lengths 1 and 3 give mean 2, spread 1 and a result of 0.5.
  if (lengths.empty()) return kNaN;
  const auto c = static_cast<double>(lengths.size());
  double sum = 0.0;
  for (double l : lengths) sum += l;
  const double mean = sum / c;
  double sq = 0.0;
  for (double l : lengths) sq += (l - mean) * (l - mean);
  const double spread = std::sqrt(sq / c);
  return mean > 0.0 ? spread / mean : kNaN;
}

DatasetResult<NpReport> neighbourhood_preservation(const Dataset& ds, std::span<const Position> positions,
                                                   std::span<const std::uint32_t> radii, std::uint64_t sample,
                                                   std::uint64_t seed, std::uint64_t cap,
                                                   const std::atomic<bool>& cancel,
                                                   const budget::SharedBudget& budget) {
  const auto start = std::chrono::steady_clock::now();
  const std::uint64_t n = ds.node_count();
  if (auto ok = check_positions(n, positions); !ok) return fail(std::move(ok.error()));
  const std::uint64_t taken = std::min(n, sample);
  // Per worker: a set of up to cap + 2 nodes (16 bytes a node with its slack and lists).
  const std::uint64_t per_worker = std::min(n, cap > n ? n : cap + 2) * 16;
  // Admitted before the large allocations below, so a refusal costs nothing. The handle stays in
  // scope until the report is returned, and with it the reservation.
  const std::uint64_t bytes = (n + 63) / 64 * 8 + taken * 24 + PointGrid::bytes_for(positions.size()) +
                              worker_count() * per_worker + std::min<std::uint64_t>(ds.edge_count(), 300000) * 8;
  auto held = budget::MemoryBudget::admit(budget, bytes, "neighbourhood preservation");
  if (!held) return fail(std::move(held.error()));

  const std::vector<std::uint32_t> nodes = np_sample(n, sample, seed);
  const PointGrid grid = PointGrid::build(positions);
  tbb::enumerable_thread_specific<Scratch> scratch;
  NpReport report;
  report.sample = nodes.size();
  report.seed = seed;
  report.neighbourhood_cap = cap;
  std::vector<NpOutcome> outcomes(nodes.size());
  for (std::uint32_t r : radii) {
    // Cancelling is noticed between radii only; a radius already started runs to its end.
    if (cancel.load(std::memory_order_relaxed)) return fail(DatasetError::cancelled());
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, nodes.size(), 16),
                      [&](const tbb::blocked_range<std::size_t>& range) {
                        Scratch& s = scratch.local();
                        for (std::size_t a = range.begin(); a != range.end(); ++a)
                          outcomes[a] = outcome_with(ds, grid, nodes[a], r, cap, s);
                      });
    NpRow row;
    row.r = r;
    double sum = 0.0;
    for (const NpOutcome& o : outcomes) {
      switch (o.kind) {
        case NpOutcome::Kind::Value:
          sum += o.value;
          ++row.evaluated;
          break;
        case NpOutcome::Kind::Isolated:
          ++row.skipped_isolated;
          break;
        case NpOutcome::Kind::OverCap:
          ++row.skipped_over_cap;
          break;
      }
    }
    // Skipped nodes are left out of the divisor, so they do not count as zeros; their numbers are
    // reported beside the mean.
    row.mean = row.evaluated == 0 ? kNaN : sum / static_cast<double>(row.evaluated);
    report.np.push_back(row);
  }
  report.edge_length_cv = edge_length_cv(ds, positions);
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
  // Whole seconds and the remainder are converted apart: 2,500,000,000 ns becomes 2 + 0.5.
  report.seconds = static_cast<double>(ns / 1'000'000'000) + static_cast<double>(ns % 1'000'000'000) / 1e9;
  return report;
}

}  // namespace zorva::layout::quality
