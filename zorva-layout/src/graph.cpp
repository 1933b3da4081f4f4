/*
 * Builds graphs in offset form from validated arrays or from rows of pairs, and derives strengths,
 * packed entries, start positions and a visiting order from them. Node i owns the entries from
 * offsets[i] up to offsets[i + 1], so parallel loops can write disjoint slices without locks. The
 * random positions come from a hash of seed and node id, so they do not depend on how the work is
 * split between threads.
 */
#include "zorva/layout/graph.h"

#include <fmt/format.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_sort.h>

#include <algorithm>
#include <cmath>

namespace zorva::layout {

DatasetResult<LayoutGraph> from_csr(const CsrView& csr, std::span<const float> mass) {
  // n nodes need n + 1 offsets, so even a graph without nodes supplies the single offset 0.
  if (csr.offsets.empty()) {
    return fail(DatasetError::validation("layout graph offsets are empty; expected node count + 1 values"));
  }
  const std::size_t n = csr.offsets.size() - 1;
  if (csr.offsets[0] != 0) {
    return fail(DatasetError::validation(
        fmt::format("layout graph offsets start at {}; expected 0", csr.offsets[0])));
  }
  // Offsets that start at 0, do not decrease and end at the target count keep each row inside the
  // targets. Later loops index on that basis without checks of their own.
  for (std::size_t i = 0; i < n; ++i) {
    if (csr.offsets[i + 1] < csr.offsets[i]) {
      return fail(DatasetError::validation(
          fmt::format("layout graph offsets decrease at node {}", i)));
    }
  }
  const std::uint64_t entries = csr.offsets[n];
  if (entries != csr.targets.size()) {
    return fail(DatasetError::validation(fmt::format(
        "layout graph offsets end at {} but {} targets are given", entries, csr.targets.size())));
  }
  // Empty weights are accepted and stay empty in the result; strength() then counts entries
  // instead.
  if (!csr.weights.empty() && csr.weights.size() != entries) {
    return fail(DatasetError::validation(fmt::format(
        "{} layout graph weights for {} entries", csr.weights.size(), entries)));
  }
  if (!mass.empty() && mass.size() != n) {
    return fail(DatasetError::validation(
        fmt::format("{} layout graph masses for {} nodes", mass.size(), n)));
  }
  if (n > 0) {
    const auto bad = std::find_if(csr.targets.begin(), csr.targets.end(),
                                  [n](std::uint32_t t) { return t >= n; });
    if (bad != csr.targets.end()) {
      return fail(DatasetError::validation(fmt::format(
          "layout graph entry {} targets node {} of {} nodes", bad - csr.targets.begin(), *bad, n)));
    }
  } else if (!csr.targets.empty()) {
    return fail(DatasetError::validation("layout graph without nodes has entries"));
  }
  LayoutGraph g;
  g.offsets.assign(csr.offsets.begin(), csr.offsets.end());
  g.targets.assign(csr.targets.begin(), csr.targets.end());
  g.weights.assign(csr.weights.begin(), csr.weights.end());
  if (mass.empty()) {
    // Without given masses, each node weighs 1.
    g.mass.assign(n, 1.0f);
  } else {
    g.mass.assign(mass.begin(), mass.end());
  }
  return g;
}

}  // namespace zorva::layout

namespace zorva::layout::graph {

LayoutGraph from_rows(std::vector<Row> rows, std::vector<float> mass) {
  LayoutGraph g;
  const std::size_t n = rows.size();
  g.offsets.assign(n + 1, 0);
  // Prefix sum over the row lengths: rows of 2, 0 and 3 pairs give offsets 0, 2, 2, 5.
  for (std::size_t i = 0; i < n; ++i) g.offsets[i + 1] = g.offsets[i] + rows[i].size();
  const std::uint64_t e = g.offsets[n];
  g.targets.assign(e, 0);
  g.weights.assign(e, 0.0f);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 2048),
                    [&](const tbb::blocked_range<std::size_t>& r) {
                      // The offsets at the two ends of the chunk bound the slice its rows fill, so
                      // chunks write side by side without overlap.
                      const std::uint64_t a = g.offsets[r.begin()];
                      const std::uint64_t b = g.offsets[r.end()];
                      split_pairs(std::span<const Row>(rows).subspan(r.begin(), r.size()),
                                  std::span(g.targets).subspan(a, b - a),
                                  std::span(g.weights).subspan(a, b - a));
                    });
  g.mass = std::move(mass);
  return g;
}

// Writes pairs back to back across row borders, starting at index 0 of both outputs. The spans
// must therefore begin at the first row's entries and hold all pairs of the given rows.
void split_pairs(std::span<const Row> rows, std::span<std::uint32_t> first,
                 std::span<float> second) {
  std::size_t k = 0;
  for (const Row& row : rows) {
    for (const auto& [t, w] : row) {
      first[k] = t;
      second[k] = w;
      ++k;
    }
  }
}

bool copy_rows(std::span<const std::vector<std::uint32_t>> rows, std::span<std::uint32_t> out) {
  std::size_t total = 0;
  for (const auto& row : rows) total += row.size();
  // The size is checked before the first write, so a false return leaves the output untouched.
  if (total != out.size()) return false;
  std::size_t k = 0;
  for (const auto& row : rows) {
    std::copy(row.begin(), row.end(), out.begin() + static_cast<std::ptrdiff_t>(k));
    k += row.size();
  }
  return true;
}

std::vector<std::uint64_t> entry_pairs(const LayoutGraph& g) {
  const std::size_t n = g.node_count();
  std::vector<std::uint64_t> pairs(g.entry_count());
  // Each row writes its own slice, so the result is in row order without a join.
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 2048),
                    [&](const tbb::blocked_range<std::size_t>& r) {
                      for (std::size_t i = r.begin(); i != r.end(); ++i) {
                        // The source goes into the high 32 bits and the target into the low 32, so
                        // comparing the integers orders by source, then target. Node 1 with target
                        // 5 gives 0x100000005.
                        const std::uint64_t hi = static_cast<std::uint64_t>(i) << 32;
                        for (std::uint64_t e = g.offsets[i]; e < g.offsets[i + 1]; ++e) {
                          pairs[e] = hi | g.targets[e];
                        }
                      }
                    });
  return pairs;
}

float strength(const LayoutGraph& g, std::size_t i) {
  const std::uint64_t a = g.offsets[i];
  const std::uint64_t b = g.offsets[i + 1];
  // Without weights each entry counts as 1: a row spanning entries 3 to 7 has strength 4.
  if (g.weights.empty()) return static_cast<float>(b - a);
  float s = 0.0f;
  for (std::uint64_t e = a; e < b; ++e) s += g.weights[e];
  return s;
}

std::vector<float> strengths(const LayoutGraph& g) {
  const std::size_t n = g.node_count();
  // Stored strengths are reused only if there is one per node; otherwise all are computed afresh.
  if (g.strength.size() == n) return g.strength;
  std::vector<float> s(n);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 2048),
                    [&](const tbb::blocked_range<std::size_t>& r) {
                      for (std::size_t i = r.begin(); i != r.end(); ++i) s[i] = strength(g, i);
                    });
  return s;
}

namespace {

Position disc_point(std::uint64_t z, float radius) {
  constexpr float kInv32 = 0x1p-32f;
  // The low half of the hash picks the angle and the high half the radius, so the two use separate
  // bits.
  const float angle = static_cast<float>(static_cast<std::uint32_t>(z)) * kInv32 * 6.2831855f;
  // The square root spreads points evenly by area: a fraction of 0.25 lands at half the radius,
  // whose inner disc holds a quarter of the area.
  const float r = std::sqrt(static_cast<float>(static_cast<std::uint32_t>(z >> 32)) * kInv32);
  return {std::cos(angle) * r * radius, std::sin(angle) * r * radius};
}

}  // namespace

std::vector<Position> random_disc(std::uint64_t seed, float radius, std::uint64_t a,
                                  std::uint64_t b) {
  std::vector<Position> out;
  // Returning here also keeps the unsigned b - a from wrapping round.
  if (b <= a) return out;
  out.resize(b - a);
  tbb::parallel_for(tbb::blocked_range<std::uint64_t>(a, b, 4096),
                    [&](const tbb::blocked_range<std::uint64_t>& r) {
                      for (std::uint64_t v = r.begin(); v != r.end(); ++v) {
                        // The hash takes the node id, not the slot, so asking for nodes 10 to 20
                        // gives the same points as that part of a wider range.
                        out[v - a] = disc_point(node_hash(seed, v), radius);
                      }
                    });
  return out;
}

std::vector<Position> random_disc_spread(std::uint64_t seed, float length, std::uint64_t count,
                                         std::uint64_t a, std::uint64_t b) {
  // The radius grows with count, not with the range asked for, so partial ranges share one disc.
  // Length 2 and count 100 give radius 100.
  return random_disc(seed, 0.5f * length * static_cast<float>(count), a, b);
}

void visit_order(std::span<std::uint32_t> nodes, std::span<const std::uint64_t> offsets,
                 std::uint64_t seed) {
  auto key = [&](std::uint32_t v) {
    // Low degrees come first. The cap puts nodes with 64 or more entries into one class, where
    // only the hash decides: degrees 64 and 9000 compare as equal.
    const std::uint64_t deg = std::min<std::uint64_t>(offsets[v + 1] - offsets[v], 64);
    return std::pair<std::uint64_t, std::uint64_t>(deg, node_hash(seed, v));
  };
  tbb::parallel_sort(nodes.begin(), nodes.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return key(a) < key(b); });
}

}  // namespace zorva::layout::graph
