#include "zorva/base/geometry.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_reduce.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace zorva::geometry {

std::array<float, 4> bounds(std::span<const Position> pts) {
  constexpr float inf = std::numeric_limits<float>::infinity();
  using B = std::array<float, 4>;
  // Minimum and maximum do not depend on the order they are taken in, so the split of the
  // range cannot change the result.
  return tbb::parallel_reduce(
      tbb::blocked_range<std::size_t>(0, pts.size(), 1 << 14), B{inf, inf, -inf, -inf},
      [&](const tbb::blocked_range<std::size_t>& r, B b) {
        for (std::size_t i = r.begin(); i != r.end(); ++i) {
          if (!std::isnan(pts[i][0])) {
            b[0] = std::min(b[0], pts[i][0]);
            b[2] = std::max(b[2], pts[i][0]);
          }
          if (!std::isnan(pts[i][1])) {
            b[1] = std::min(b[1], pts[i][1]);
            b[3] = std::max(b[3], pts[i][1]);
          }
        }
        return b;
      },
      [](B a, const B& b) {
        return B{std::min(a[0], b[0]), std::min(a[1], b[1]), std::max(a[2], b[2]), std::max(a[3], b[3])};
      });
}

}  // namespace zorva::geometry
