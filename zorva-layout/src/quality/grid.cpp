/*
 * Answers nearest-neighbour and within-radius questions on 2D points with a uniform grid of square
 * cells. Building counts the points per cell, turns the counts into start offsets and files the
 * node ids, so a query reads a cell as one contiguous slice. Nearest queries walk outward in rings
 * and hold the best k in a heap; radius queries scan a block of cells and stop at the first hit.
 */
#include "zorva/layout/quality/grid.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "zorva/base/geometry.h"

namespace zorva::layout::quality {

namespace {

// A signed key whose integer order is the IEEE total order of the floats.
std::int32_t total_key(float v) {
  const auto bits = std::bit_cast<std::int32_t>(v);
  // Negative floats have their lower 31 bits flipped, so a larger magnitude gives a smaller
  // integer; others stay as they are. -0.0 becomes -1, just below 0.0 at 0.
  return bits ^ static_cast<std::int32_t>(static_cast<std::uint32_t>(bits >> 31) >> 1);
}

// Leaves out the square root, so callers compare with squared lengths.
float squared(const Position& a, const Position& b) {
  const float dy = b[1] - a[1];
  const float dx = b[0] - a[0];
  return dy * dy + dx * dx;
}

}  // namespace

std::uint64_t saturating_u64(float v) {
  // The negated test also sends NaN to 0. Together with the upper bound it keeps the cast in
  // range, as casting a float outside the integer's range is undefined.
  if (!(v > 0.0f)) return 0;
  if (v >= 18446744073709551616.0f) return UINT64_MAX;
  return static_cast<std::uint64_t>(v);
}

std::uint64_t PointGrid::bytes_for(std::uint64_t n) {
  const std::uint64_t cells = std::min(kMaxSide * kMaxSide, std::max<std::uint64_t>(n, 1) * 4 + kMaxSide);
  return (cells + 1) * 4 + n * 4;
}

PointGrid PointGrid::build(std::span<const Position> positions) {
  PointGrid g;
  g.points_ = positions;
  const geometry::Rect box = geometry::bounds(positions);
  // The floor keeps the area and the cell side positive when the points coincide or lie on a line
  // parallel to an axis.
  const float ext_x = std::max(box.width(), 1e-6f);
  const float ext_y = std::max(box.height(), 1e-6f);
  const float half = std::max(0.5f * static_cast<float>(positions.size()), 1.0f);
  // Aims at about two points per cell: 200 points in a 10 by 10 box give sqrt(100 / 100) = 1 as
  // the cell side.
  float cell = std::sqrt(ext_x * ext_y / half);
  const float floor_cell = std::max(ext_x, ext_y) * 0x1.0p-12f;
  // For long, thin boxes this floor limits the longer side to about 4096 cells. The negated
  // comparison also replaces a NaN side.
  if (!(cell > floor_cell)) cell = floor_cell;
  g.min_x_ = box.min_x;
  g.min_y_ = box.min_y;
  g.cell_ = cell;
  g.cols_ = std::min(saturating_u64(ext_x / cell) + 1, kMaxSide);
  g.rows_ = std::min(saturating_u64(ext_y / cell) + 1, kMaxSide);
  const std::uint64_t cells = g.cols_ * g.rows_;
  g.cell_start_.assign(cells + 1, 0);
  std::vector<std::uint32_t> cell_of(positions.size());
  for (std::size_t v = 0; v < positions.size(); ++v) {
    const auto [cx, cy] = g.cell_of(positions[v]);
    cell_of[v] = static_cast<std::uint32_t>(cx + cy * g.cols_);
    // Counts go one slot higher, so the prefix sum below leaves the start of cell c at index c and
    // its end at c + 1. Counts 2, 0, 1 become 0, 2, 2, 3.
    ++g.cell_start_[cell_of[v] + 1];
  }
  for (std::uint64_t c = 0; c < cells; ++c) g.cell_start_[c + 1] += g.cell_start_[c];
  g.cell_nodes_.resize(positions.size());
  // Write cursors are a copy because the starts must survive the filling. The last entry is the
  // total, not a cell, and is left out.
  std::vector<std::uint32_t> next(g.cell_start_.begin(), g.cell_start_.end() - 1);
  for (std::size_t v = 0; v < positions.size(); ++v) g.cell_nodes_[next[cell_of[v]]++] = static_cast<std::uint32_t>(v);
  return g;
}

std::pair<std::uint64_t, std::uint64_t> PointGrid::cell_of(const Position& p) const {
  // Points left of the grid fall to column 0 through the saturating cast, and points beyond the
  // right edge go to the last column.
  const std::uint64_t cx = std::min(saturating_u64((p[0] - min_x_) / cell_), cols_ - 1);
  const std::uint64_t cy = std::min(saturating_u64((p[1] - min_y_) / cell_), rows_ - 1);
  return {cx, cy};
}

std::vector<PointGrid::Pair> PointGrid::nearest_pairs(std::uint32_t i, std::uint64_t k) const {
  std::vector<Pair> heap;
  if (k == 0) return heap;
  heap.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(k, points_.size())) + 1);
  // Max-heap on (total order of d, node): the top is the farthest held pair.
  const auto less = [](const Pair& a, const Pair& b) {
    const auto ka = total_key(a.d), kb = total_key(b.d);
    return ka != kb ? ka < kb : a.node < b.node;
  };
  const Position& p = points_[i];
  const auto [ucx, ucy] = cell_of(p);
  const auto cx = static_cast<std::int64_t>(ucx), cy = static_cast<std::int64_t>(ucy);
  const auto cols = static_cast<std::int64_t>(cols_), rows = static_cast<std::int64_t>(rows_);
  const std::int64_t last = std::max(cols, rows);
  const auto visit = [&](std::int64_t x, std::int64_t y) {
    for (std::uint32_t j : cell_nodes(static_cast<std::uint64_t>(x + y * cols))) {
      if (j == i) continue;
      const float d = squared(p, points_[j]);
      if (heap.size() < k) {
        heap.push_back({d, j});
        std::push_heap(heap.begin(), heap.end(), less);
      } else if (total_key(d) < total_key(heap.front().d)) {
        std::pop_heap(heap.begin(), heap.end(), less);
        // pop_heap has moved the farthest pair to the back, where it is overwritten before
        // push_heap restores the order.
        heap.back() = {d, j};
        std::push_heap(heap.begin(), heap.end(), less);
      }
    }
  };
  // Ring r holds the cells exactly r steps away, so no cell is visited twice. Its top and bottom
  // rows are scanned in full, the rows between only at their two ends: ring 1 has 3 + 2 + 3 cells.
  for (std::int64_t r = 0; r <= last; ++r) {
    std::uint64_t inside = 0;
    for (std::int64_t y = std::max<std::int64_t>(cy - r, 0); y <= std::min(cy + r, rows - 1); ++y) {
      if (y == cy - r || y == cy + r) {
        for (std::int64_t x = std::max<std::int64_t>(cx - r, 0); x <= std::min(cx + r, cols - 1); ++x) {
          visit(x, y);
          ++inside;
        }
      } else {
        if (cx - r >= 0) {
          visit(cx - r, y);
          ++inside;
        }
        if (cx + r < cols) {
          visit(cx + r, y);
          ++inside;
        }
      }
    }
    const float fr = static_cast<float>(r);
    // Cells beyond ring r are at least r cell sides away, so no closer point can follow once the
    // farthest held pair is within that. With side 2 and r = 1 the search stops at a squared
    // distance of 4 or less.
    if (heap.size() == k && heap.front().d <= fr * cell_ * fr * cell_) break;
    if (r >= last && r > 0 && inside == 0) break;
  }
  return heap;
}

// Ids come back in heap order, not by distance; nearest_sorted gives them nearest first. Both
// return fewer than k ids if there are too few other points.
std::vector<std::uint32_t> PointGrid::nearest(std::uint32_t i, std::uint64_t k) const {
  std::vector<Pair> heap = nearest_pairs(i, k);
  std::vector<std::uint32_t> out(heap.size());
  for (std::size_t a = 0; a < heap.size(); ++a) out[a] = heap[a].node;
  return out;
}

std::vector<std::uint32_t> PointGrid::nearest_sorted(std::uint32_t i, std::uint64_t k) const {
  std::vector<Pair> heap = nearest_pairs(i, k);
  std::sort(heap.begin(), heap.end(), [](const Pair& a, const Pair& b) {
    const auto ka = total_key(a.d), kb = total_key(b.d);
    return ka != kb ? ka < kb : a.node < b.node;
  });
  std::vector<std::uint32_t> out(heap.size());
  for (std::size_t a = 0; a < heap.size(); ++a) out[a] = heap[a].node;
  return out;
}

bool PointGrid::any_within(std::uint32_t i, float r) const {
  const Position& p = points_[i];
  const auto [ucx, ucy] = cell_of(p);
  // Rounding up covers partly overlapped cells: radius 2.5 with side 1 looks 3 cells each way.
  const std::uint64_t w = saturating_u64(std::ceil(r / cell_));
  // Both ends are clamped before the arithmetic can wrap: w may be as large as UINT64_MAX, so at
  // most rows_ is added.
  const std::uint64_t y0 = ucy > w ? ucy - w : 0, y1 = std::min(rows_ - 1, ucy + std::min(w, rows_));
  const std::uint64_t x0 = ucx > w ? ucx - w : 0, x1 = std::min(cols_ - 1, ucx + std::min(w, cols_));
  const float rr = r * r;
  for (std::uint64_t y = y0; y <= y1; ++y) {
    for (std::uint64_t x = x0; x <= x1; ++x) {
      for (std::uint32_t j : cell_nodes(x + y * cols_)) {
        // The comparison is strict, so a point exactly at distance r does not count.
        if (j != i && rr > squared(p, points_[j])) return true;
      }
    }
  }
  return false;
}

}  // namespace zorva::layout::quality
