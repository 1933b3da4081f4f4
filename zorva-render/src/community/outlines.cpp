/*
 * Extracts contour lines from a scalar grid stored row by row. The mask is first averaged over
 * neighbouring cells, which gives the contour step intermediate values to interpolate between. The
 * contour step then emits loose segments in grid units, with cell c spanning c to c + 1, and
 * leaves scaling to the caller.
 */
#include "zorva/render/community/outlines.h"

#include <algorithm>

namespace zorva::render::community {

std::vector<float> smooth_mask(std::span<const float> field, std::uint64_t cols, std::uint64_t rows) {
  std::vector<float> out(field.size(), 0.0f);
  // Dividing avoids overflow in cols * rows; a field too short for the grid yields zeros.
  if (cols == 0 || rows == 0 || field.size() / cols < rows) return out;
  for (std::uint64_t r = 0; r < rows; ++r)
    for (std::uint64_t c = 0; c < cols; ++c) {
      float sum = 0.0f;
      int count = 0;
      // The window is cut at the border and the mean uses the real count: 4 cells in a corner, 9
      // inside. The test on r keeps the unsigned subtraction from wrapping.
      for (std::uint64_t rr = r == 0 ? 0 : r - 1; rr <= std::min(rows - 1, r + 1); ++rr)
        for (std::uint64_t cc = c == 0 ? 0 : c - 1; cc <= std::min(cols - 1, c + 1); ++cc) {
          sum += field[cc + cols * rr];
          ++count;
        }
      out[c + cols * r] = sum / static_cast<float>(count);
    }
  return out;
}

std::vector<Segment> marching_squares(std::span<const float> field, std::uint64_t cols, std::uint64_t rows,
                                      float level) {
  std::vector<Segment> out;
  if (cols < 2 || rows < 2 || field.size() / cols < rows) return out;
  enum Edge { kTop, kRight, kBottom, kLeft };
  for (std::uint64_t row = 0; row + 1 < rows; ++row)
    for (std::uint64_t col = 0; col + 1 < cols; ++col) {
      const float v00 = field[col + cols * row], v10 = field[col + 1 + cols * row];
      const float v11 = field[col + 1 + cols * (row + 1)], v01 = field[col + cols * (row + 1)];
      // One bit per corner, clockwise from v00. Indexes 0 and 15 have no crossing, and an index
      // and its complement share the same segment.
      const int index = (v00 >= level ? 1 : 0) | (v10 >= level ? 2 : 0) | (v11 >= level ? 4 : 0) |
                        (v01 >= level ? 8 : 0);
      if (index == 0 || index == 15) continue;
      // Samples sit at cell centres, hence the half-cell offset.
      const float x = static_cast<float>(col) + 0.5f, y = static_cast<float>(row) + 0.5f;
      auto at = [level](float a, float b) {
        // Only edges whose ends lie on different sides of the level are interpolated, so a and b
        // differ.
        const float t = (level - a) / (b - a);
        return std::clamp(t, 0.0f, 1.0f);
      };
      auto point = [&](Edge e) -> geometry::Position {
        switch (e) {
          case kTop: return {x + at(v00, v10), y};
          case kRight: return {x + 1.0f, y + at(v10, v11)};
          case kBottom: return {x + at(v01, v11), y + 1.0f};
          default: return {x, y + at(v00, v01)};
        }
      };
      auto emit = [&](Edge a, Edge b) {
        const auto p = point(a), q = point(b);
        out.push_back({p[0], p[1], q[0], q[1]});
      };
      // Indexes 5 and 10 are saddles with two possible pairings. A high mean joins the two high
      // corners: values 1, 0, 1, 0 at level 0.5 average 0.5, so the low corners are cut off.
      const bool mean_high = (v00 + v10 + v11 + v01) / 4.0f >= level;
      switch (index) {
        case 1: case 14: emit(kLeft, kTop); break;
        case 2: case 13: emit(kTop, kRight); break;
        case 3: case 12: emit(kLeft, kRight); break;
        case 4: case 11: emit(kRight, kBottom); break;
        case 6: case 9: emit(kTop, kBottom); break;
        case 7: case 8: emit(kLeft, kBottom); break;
        case 5:
          if (mean_high) { emit(kLeft, kBottom); emit(kTop, kRight); }
          else { emit(kLeft, kTop); emit(kRight, kBottom); }
          break;
        case 10:
          if (mean_high) { emit(kLeft, kTop); emit(kRight, kBottom); }
          else { emit(kTop, kRight); emit(kLeft, kBottom); }
          break;
        default: break;
      }
    }
  return out;
}

}  // namespace zorva::render::community
