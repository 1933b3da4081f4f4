#pragma once
// PointGrid: the spatial index of the layout quality metrics. A uniform grid of square
// cells over one drawing (about two points per cell, at most 4096 cells plus one along the
// longer side), built once per metric call and queried from many threads at once. Squared
// distances are computed and compared in 32-bit floats; NaN points fall into the first
// cell of their row or column and count as farthest.
#include <cstdint>
#include <span>
#include <vector>

#include "zorva/layout/quality/sample.h"

namespace zorva::layout::quality {

class PointGrid {
 public:
  // At most this many cells along either side.
  static constexpr std::uint64_t kMaxSide = 4097;

  static PointGrid build(std::span<const Position> positions);
  // Bytes a grid over `n` points holds at most (cell table and node list).
  static std::uint64_t bytes_for(std::uint64_t n);

  // The k nodes other than i nearest to i, in no particular order. Among nodes as far as
  // the k-th, the ones in earlier-visited cells (or of lower index in one cell) stay.
  std::vector<std::uint32_t> nearest(std::uint32_t i, std::uint64_t k) const;
  // The same, by ascending (squared distance in IEEE total order, node index).
  std::vector<std::uint32_t> nearest_sorted(std::uint32_t i, std::uint64_t k) const;
  // Whether some node other than i lies at a squared distance strictly below r * r.
  bool any_within(std::uint32_t i, float r) const;

  float min_x() const { return min_x_; }
  float min_y() const { return min_y_; }
  float cell() const { return cell_; }
  std::uint64_t cols() const { return cols_; }
  std::uint64_t rows() const { return rows_; }
  // The nodes of cell c, ascending.
  std::span<const std::uint32_t> cell_nodes(std::uint64_t c) const {
    return std::span<const std::uint32_t>(cell_nodes_).subspan(cell_start_[c], cell_start_[c + 1] - cell_start_[c]);
  }
  // The (column, row) of a point.
  std::pair<std::uint64_t, std::uint64_t> cell_of(const Position& p) const;

 private:
  struct Pair {
    float d;
    std::uint32_t node;
  };
  std::vector<Pair> nearest_pairs(std::uint32_t i, std::uint64_t k) const;

  std::span<const Position> points_;
  float min_x_ = 0.0f, min_y_ = 0.0f, cell_ = 1.0f;
  std::uint64_t cols_ = 1, rows_ = 1;
  std::vector<std::uint32_t> cell_start_;
  std::vector<std::uint32_t> cell_nodes_;
};

// Float to unsigned integer, truncating; NaN and negatives give 0, too large the maximum.
std::uint64_t saturating_u64(float v);

}  // namespace zorva::layout::quality
