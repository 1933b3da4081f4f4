// The busy indicator's arc points: the range of steps, the turn of 1.2 pi over sixteen
// steps of equal length, and the centre and radius they sit on.
#include <gtest/gtest.h>

#include <cmath>

#include "kit/look.h"

namespace zorva::app::views_helpers_test {
namespace {

TEST(SpinnerArcPoints, RangesCentreAndTurn) {
  struct Case {
    std::int32_t first, last;
    std::size_t points;
  };
  for (const Case c : {Case{0, 16, 17}, Case{3, 3, 1}, Case{5, 4, 0}, Case{-2, 2, 5}})
    EXPECT_EQ(kit::spinner_arc_points(c.first, c.last, 0.0f, {0.0f, 0.0f}, 1.0f).size(), c.points) << c.first;

  const std::array<float, 2> centre{40.0f, 30.0f};
  const float start = 0.7f, radius = 8.8f;
  const auto p = kit::spinner_arc_points(0, 16, start, centre, radius);
  ASSERT_EQ(p.size(), 17u);
  const auto angle = [&](const std::array<float, 2>& q) { return std::atan2(q[1] - centre[1], q[0] - centre[0]); };
  for (const auto& q : p) EXPECT_NEAR(std::hypot(q[0] - centre[0], q[1] - centre[1]), radius, 1e-4f);
  EXPECT_NEAR(angle(p[0]), start, 1e-5f);
  // 1.2 pi in all, so the last point lies 0.8 pi short of a full turn.
  EXPECT_NEAR(std::remainder(angle(p[16]) - start - 1.2 * 3.14159265358979, 2 * 3.14159265358979), 0.0, 1e-4);
  const float step = std::hypot(p[1][0] - p[0][0], p[1][1] - p[0][1]);
  for (std::size_t i = 2; i < p.size(); ++i)
    EXPECT_NEAR(std::hypot(p[i][0] - p[i - 1][0], p[i][1] - p[i - 1][1]), step, 1e-4f) << i;
  // The first point of the range -2..2 is two steps before the start.
  const auto around = kit::spinner_arc_points(-2, 2, start, centre, radius);
  EXPECT_NEAR(angle(around[2]), start, 1e-5f);
  EXPECT_NEAR(angle(around[0]), start - 2 * 0.0625 * 1.2 * 3.14159265358979, 1e-5);
}

}  // namespace
}  // namespace zorva::app::views_helpers_test
