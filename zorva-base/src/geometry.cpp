#include "zorva/base/geometry.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_reduce.h>

#include <algorithm>
#include <cmath>

namespace zorva::geometry {

Rect bounds(std::span<const Position> pts) {
  // Minimum and maximum do not depend on the order they are taken in, so the split of the
  // range cannot change the result.
  return tbb::parallel_reduce(
      tbb::blocked_range<std::size_t>(0, pts.size(), 1 << 14), Rect::none(),
      [&](const tbb::blocked_range<std::size_t>& r, Rect b) {
        for (std::size_t i = r.begin(); i != r.end(); ++i) {
          if (!std::isnan(pts[i][0])) {
            b.min_x = std::min(b.min_x, pts[i][0]);
            b.max_x = std::max(b.max_x, pts[i][0]);
          }
          if (!std::isnan(pts[i][1])) {
            b.min_y = std::min(b.min_y, pts[i][1]);
            b.max_y = std::max(b.max_y, pts[i][1]);
          }
        }
        return b;
      },
      [](const Rect& a, const Rect& b) {
        return Rect{std::min(a.min_x, b.min_x), std::min(a.min_y, b.min_y), std::max(a.max_x, b.max_x),
                    std::max(a.max_y, b.max_y)};
      });
}

}  // namespace zorva::geometry
