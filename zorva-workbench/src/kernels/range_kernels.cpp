/*
 * Folds ranges of edges or nodes into counts and bounds for the meta-node view and the charts, and
 * holds a few small lookups beside them. A range kernel takes its accumulator by value and returns
 * it, so ranges can run on different threads without sharing writable state. meta_edge_counts does
 * its own splitting and merging with TBB; for the chart kernels both are left to the caller.
 * Masks, columns and edge lists are only read.
 */
#include "kernels/range_kernels.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include <tbb/blocked_range.h>
#include <tbb/parallel_reduce.h>

namespace zorva::workbench::kernels {

namespace {

// Bit i is set when set i holds the node, so membership of sets 0 and 2 gives 5. There may be at
// most 64 sets, as a wider shift is undefined. Nodes past a set's length are outside it and are
// not tested.
std::uint64_t membership_mask(std::span<const BitSet* const> members, std::uint32_t node) {
  std::uint64_t m = 0;
  for (std::size_t i = 0; i < members.size(); ++i)
    if (node < members[i]->len && members[i]->test(node)) m |= std::uint64_t{1} << i;
  return m;
}

// The usable value of an axis: finite, and above 0 on a logarithmic axis (then its log10).
std::optional<double> axis_value(double v, bool log_axis) {
  if (!std::isfinite(v)) return std::nullopt;
  if (log_axis) {
    if (!(v > 0.0)) return std::nullopt;
    return std::log10(v);
  }
  return v;
}

// Maps lo..hi onto cells 0 to n - 1. For 0..10 and n = 4, the value 5 lands in cell 2, and 10
// gives 4, which is held to cell 3. n must be at least 1, since n - 1 would wrap.
std::uint32_t grid_cell(double v, double lo, double hi, std::uint32_t n) {
  // The floor on the width avoids a division by zero when lo equals hi: a value equal to both goes
  // to cell 0, a larger one to the last.
  const double t = (v - lo) / std::max(hi - lo, 1e-300) * static_cast<double>(n);
  if (!(t > 0.0)) return 0;
  const double c = std::trunc(t);
  // The bound is tested on the double, because casting one too large for the integer is undefined.
  return c >= static_cast<double>(n - 1) ? n - 1 : static_cast<std::uint32_t>(c);
}

}  // namespace

// The accumulator's k must be at least the number of member sets, since set numbers index its k by
// k matrix.
MetaEdgeAccumulator count_meta_edges(std::uint64_t begin, std::uint64_t end, std::span<const std::uint32_t> sources,
                                     std::span<const std::uint32_t> targets, std::span<const BitSet* const> members,
                                     MetaEdgeAccumulator acc) {
  const std::uint32_t k = acc.k;
  for (std::uint64_t e = begin; e < end; ++e) {
    const std::uint64_t sm = membership_mask(members, sources[e]);
    if (sm == 0) continue;
    const std::uint64_t tm = membership_mask(members, targets[e]);
    if (tm == 0) continue;
    // a &= a - 1 clears the lowest set bit, so the loops visit only sets that hold the ends. With
    // the source in sets 0 and 2 and the target in set 2, only the pair 0 to 2 is counted.
    for (std::uint64_t a = sm; a != 0; a &= a - 1) {
      const auto i = static_cast<std::uint32_t>(std::countr_zero(a));
      for (std::uint64_t b = tm; b != 0; b &= b - 1) {
        const auto j = static_cast<std::uint32_t>(std::countr_zero(b));
        if (i != j) ++acc.counts[std::size_t{i} * k + j];
      }
    }
  }
  return acc;
}

std::vector<std::uint64_t> meta_edge_counts(std::span<const std::uint32_t> sources,
                                            std::span<const std::uint32_t> targets,
                                            std::span<const BitSet* const> members) {
  // Sets past the 64th are left out, and the result has k * k entries for the reduced k: 100 sets
  // give 4096 counts.
  const auto k = static_cast<std::uint32_t>(std::min<std::size_t>(members.size(), 64));
  members = members.first(k);
  const std::uint64_t m = std::min(sources.size(), targets.size());
  // The zero matrix is the identity of the reduction, and adding counts gives the same total
  // however TBB splits the edges.
  MetaEdgeAccumulator total = tbb::parallel_reduce(
      tbb::blocked_range<std::uint64_t>(0, m, 65536), MetaEdgeAccumulator(k),
      [&](const tbb::blocked_range<std::uint64_t>& r, MetaEdgeAccumulator acc) {
        return count_meta_edges(r.begin(), r.end(), sources, targets, members, std::move(acc));
      },
      [](MetaEdgeAccumulator a, const MetaEdgeAccumulator& b) {
        for (std::size_t i = 0; i < a.counts.size(); ++i) a.counts[i] += b.counts[i];
        return a;
      });
  return std::move(total.counts);
}

ChartDomain chart_domain(std::uint64_t begin, std::uint64_t end, const BitSet* mask, std::span<const double> validity,
                         bool log_axis, std::span<const double> values, ChartDomain acc) {
  for (std::uint64_t v = begin; v < end; ++v) {
    if (mask && !mask->test(v)) continue;
    // `validity` decides whether a node takes part, while the bounds come from `values`, so both
    // must reach up to `end`.
    const double check = validity[v];
    if (!std::isfinite(check) || (log_axis && !(check > 0.0))) continue;
    const double y = values[v];
    if (y > acc.max) acc.max = y;
    if (y < acc.min) acc.min = y;
    if (!(y - std::trunc(y) == 0.0)) acc.all_whole = false;
  }
  return acc;
}

ChartBins chart_bins(std::uint64_t begin, std::uint64_t end, const BitSet* mask, const BitSet* highlight,
                     const ChartSettings& settings, std::span<const double> xs, std::span<const double> ys,
                     ChartBins acc) {
  const bool histogram = !settings.edges.empty();
  // n + 1 edges bound n bins. A single edge gives 0 bins, and then each visited node is counted as
  // skipped.
  const std::size_t bins = histogram ? settings.edges.size() - 1 : std::size_t{settings.grid} * settings.grid;
  // A fresh accumulator is sized here, even for an empty range, so merged parts have equal
  // lengths. One already sized keeps its counts.
  if (acc.counts.size() != bins) {
    acc.counts.assign(bins, 0);
    acc.highlighted_counts.assign(bins, 0);
  }
  for (std::uint64_t v = begin; v < end; ++v) {
    if (mask && !mask->test(v)) continue;
    // Counted before the values are checked: for a fresh accumulator, visited equals skipped plus
    // the sum of counts, and highlighted includes skipped nodes.
    ++acc.visited;
    const bool lit = highlight && highlight->test(v);
    if (lit) ++acc.highlighted;
    const auto x = axis_value(xs[v], settings.x_log);
    std::size_t cell = 0;
    if (histogram) {
      if (!x || bins == 0) {
        ++acc.skipped;
        continue;
      }
      const auto at = std::upper_bound(settings.edges.begin(), settings.edges.end(), *x) - settings.edges.begin();
      // With edges 0, 10, 20 the value 10 falls in bin 1, since a bin includes its lower edge. The
      // clamp puts 20 into bin 1 as well, and -5 into bin 0.
      const std::ptrdiff_t b = std::clamp<std::ptrdiff_t>(at - 1, 0, static_cast<std::ptrdiff_t>(bins) - 1);
      cell = static_cast<std::size_t>(b);
    } else {
      // `ys` is read only for a scatterplot, so a histogram does not need it.
      const auto y = axis_value(ys[v], settings.y_log);
      if (!x || !y || settings.grid == 0) {
        ++acc.skipped;
        continue;
      }
      const std::uint32_t bx = grid_cell(*x, settings.x_min, settings.x_max, settings.grid);
      const std::uint32_t by = grid_cell(*y, settings.y_min, settings.y_max, settings.grid);
      // Cells run row by row along x: with a grid of 4, bx 1 and by 2 give cell 9.
      cell = std::size_t{by} * settings.grid + bx;
    }
    ++acc.counts[cell];
    if (lit) ++acc.highlighted_counts[cell];
  }
  return acc;
}

void collect_members(std::uint32_t begin, std::uint32_t end, std::span<const std::uint32_t> codes,
                     std::uint32_t target, std::vector<std::uint32_t>& out) {
  for (std::uint32_t v = begin; v < end; ++v)
    if (codes[v] == target) out.push_back(v);
}

std::unordered_map<std::uint32_t, std::uint64_t> position_index(std::span<const std::uint32_t> nodes,
                                                                std::uint64_t first) {
  std::unordered_map<std::uint32_t, std::uint64_t> map;
  map.reserve(nodes.size());
  for (std::size_t k = 0; k < nodes.size(); ++k) map[nodes[k]] = first + k;
  return map;
}

std::optional<std::uint32_t> largest_drawn_group(std::span<const DrawnGroup> groups) {
  if (groups.empty()) return std::nullopt;
  // The total order of floats: the bit pattern, sign-folded.
  const auto key = [](float f) {
    std::int32_t b;
    std::memcpy(&b, &f, sizeof b);
    // The bits of negative floats, read as integers, order backwards, so their lower 31 bits are
    // flipped: -2 then sorts below -1, and -0 just below +0. A plain float comparison would give
    // no order for NaN.
    return b < 0 ? b ^ std::int32_t{0x7FFFFFFF} : b;
  };
  std::size_t best = 0;
  for (std::size_t i = 1; i < groups.size(); ++i) {
    const auto a = key(groups[i].weight), b = key(groups[best].weight);
    if (a >= b) best = i;
  }
  return groups[best].group;
}

std::string params_error(std::string_view error_text) { return "params: " + std::string(error_text); }

}  // namespace zorva::workbench::kernels
