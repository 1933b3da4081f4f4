#pragma once
// How far the toolkit's own geometry may differ from one processor to the next. The toolkit
// (a prebuilt library) turns each segment's direction into a unit normal with SSE's
// reciprocal square-root estimate, whose relative error is at most 1.5 * 2^-12 and is not
// the same on every processor maker's chips; every stroke's width, antialiased fringe and
// corner offset is built from such normals. A test that measures them allows for that bound,
// and no more; the estimate lane (cmake/TestLanes.cmake) runs those tests with the estimate
// at either end of it.
#include <cmath>
#include <limits>

namespace zorva::app::testing {

inline constexpr float kRsqrtBound = 1.5f / 4096.0f;

// The farthest a vertex placed `offset` points along such a normal from a point near
// coordinate `at` can land from where exact arithmetic puts it: the estimate scales the
// offset by up to 1 ± bound, or by 1 / (1 ∓ bound) where the toolkit divides by the normal's
// squared length to fix up a corner, and the sum is rounded to a float of `at`'s size.
inline float estimate_slack(float offset, float at) {
  const float ulp = std::nextafter(std::abs(at) + std::abs(offset), std::numeric_limits<float>::infinity()) -
                    (std::abs(at) + std::abs(offset));
  return std::abs(offset) * kRsqrtBound / (1.0f - kRsqrtBound) + ulp;
}

}  // namespace zorva::app::testing
