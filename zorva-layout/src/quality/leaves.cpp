/*
 * Measures how leaves, the nodes of degree 1, sit in a layout: the share with another node too
 * close, and their distance from the hub they hang on. Both figures use the same sampled leaves
 * and the same mean spacing as unit of length, so they are relative to the layout's own scale.
 */
#include "zorva/layout/quality/leaves.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_reduce.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "zorva/base/determinism.h"
#include "zorva/base/geometry.h"
#include "zorva/store/dataset.h"
#include "zorva/store/csr.h"

namespace zorva::layout::quality {

float mean_spacing(std::span<const Position> positions) {
  const geometry::Rect box = geometry::bounds(positions);
  const float w = box.width();
  const float h = box.height();
  // The side of the square each node would get if the box were shared equally: 100 nodes in a 20
  // by 20 box give 2. The floors keep the result above zero, since leaf_reach divides by it.
  return std::sqrt(std::max(w * h, 1e-12f) / std::max(static_cast<float>(positions.size()), 1.0f));
}

double leaf_reach(const store::dataset::Dataset& ds, std::span<const Position> positions, float spacing,
                  std::uint32_t leaf) {
  const auto& sym = ds.sym_projection;
  const std::uint64_t n = ds.node_count();
  // A file changed under the map since the leaf was sampled may leave its row empty.
  const auto row = sym.row_neighbours(leaf);
  if (row.empty()) return 0.0;
  // A leaf has a single neighbour, so the first entry of its row is the hub.
  const std::uint32_t hub = store::csr::index_below(row[0], n);
  std::uint64_t c = 0;
  // Counts the leaves that share this hub, the given one included.
  for (std::uint32_t v : sym.row_neighbours(hub)) c += sym.degree(store::csr::index_below(v, n)) == 1 ? 1 : 0;
  const float dx = positions[leaf][0] - positions[hub][0];
  const float dy = positions[leaf][1] - positions[hub][1];
  const float d = std::sqrt(dx * dx + dy * dy);
  // The distance is divided by the side of a square with room for c leaves at mean spacing, so
  // hubs with many leaves may hold them farther out. With 9 leaves, spacing 2 and distance 12 the
  // result is 12 / (3 * 2) = 2.
  return static_cast<double>(d / (std::sqrt(static_cast<float>(std::max<std::uint64_t>(c, 1))) * spacing));
}

DatasetResult<LeafMetrics> leaf_metrics(const store::dataset::Dataset& ds, std::span<const Position> positions,
                                        std::uint64_t sample, std::uint64_t seed, float radius,
                                        const budget::SharedBudget& budget) {
  const std::uint64_t n = ds.node_count();
  if (auto ok = check_positions(n, positions); !ok) return fail(std::move(ok.error()));
  const std::uint64_t bytes =
      sample_bytes(sample, n) + std::min(sample, n) * 8 + PointGrid::bytes_for(positions.size());
  auto held = budget::MemoryBudget::admit(budget, bytes, "leaf occlusion");
  if (!held) return fail(std::move(held.error()));

  const auto& sym = ds.sym_projection;
  const std::vector<std::uint32_t> leaves =
      sample_nodes(sample, n, [&](std::uint32_t v) { return sym.degree(v) == 1; }, seed);
  const PointGrid grid = PointGrid::build(positions);
  const float s = mean_spacing(positions);
  // The radius argument is a multiple of the mean spacing, while the grid expects layout units.
  const float r = radius * s;
  // The partial results are integer counts, so how the range is split and joined does not affect
  // the sum.
  const std::uint64_t occluded = tbb::parallel_reduce(
      tbb::blocked_range<std::size_t>(0, leaves.size(), 256), std::uint64_t{0},
      [&](const tbb::blocked_range<std::size_t>& range, std::uint64_t c) {
        for (std::size_t a = range.begin(); a != range.end(); ++a) c += grid.any_within(leaves[a], r) ? 1 : 0;
        return c;
      },
      [](std::uint64_t a, std::uint64_t b) { return a + b; });
  std::vector<double> reach(leaves.size());
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, leaves.size(), 256), [&](const tbb::blocked_range<std::size_t>& range) {
    for (std::size_t a = range.begin(); a != range.end(); ++a) reach[a] = leaf_reach(ds, positions, s, leaves[a]);
  });
  // A total order keeps the sort valid even if some reach is NaN.
  std::sort(reach.begin(), reach.end(), determinism::total_less);
  const auto at = [&](double share) {
    // The index is truncated, with no interpolation: of 4 values, share 0.5 picks index 2, the
    // upper of the middle two. With no leaves, index 0 is already out of range and the result is
    // NaN.
    const auto idx = static_cast<std::size_t>(share * static_cast<double>(reach.size()));
    return idx < reach.size() ? reach[idx] : std::numeric_limits<double>::quiet_NaN();
  };
  LeafMetrics m;
  m.leaves = leaves.size();
  // Without leaves the share is 0 / 1 = 0, unlike the two reach figures, which are then NaN.
  m.occlusion = static_cast<double>(occluded) / static_cast<double>(std::max<std::size_t>(leaves.size(), 1));
  m.radius = radius;
  m.reach_median = at(0.5);
  m.reach_p90 = at(0.9);
  return m;
}

}  // namespace zorva::layout::quality
