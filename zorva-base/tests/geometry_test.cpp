#include "zorva/base/geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace zorva::geometry {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(Bounds, SmallestAndLargestOfEachAxisWithNaNLeftOut) {
  struct Case {
    const char* what;
    std::vector<Position> points;
    std::array<float, 4> want;
  };
  const Case cases[] = {
      {"none", {}, {kInf, kInf, -kInf, -kInf}},
      {"one", {{1.5f, -2.0f}}, {1.5f, -2.0f, 1.5f, -2.0f}},
      {"several", {{0, 0}, {-3, 4}, {2, -1}}, {-3, -1, 2, 4}},
      {"NaN coordinates", {{kNaN, 7}, {1, kNaN}, {2, 3}}, {1, 3, 2, 7}},
      {"only NaN", {{kNaN, kNaN}}, {kInf, kInf, -kInf, -kInf}},
  };
  for (const Case& c : cases) EXPECT_EQ(bounds(c.points), c.want) << c.what;
}

TEST(Bounds, LargeInputsGiveTheSerialAnswer) {
  std::vector<Position> pts(200'003);
  for (std::size_t i = 0; i < pts.size(); ++i)
    pts[i] = {static_cast<float>((i * 7919) % 100'003) - 50'000.0f, i % 13 == 0 ? kNaN : static_cast<float>(i % 977)};
  std::array<float, 4> want{kInf, kInf, -kInf, -kInf};
  for (const Position& p : pts) {
    if (!std::isnan(p[0])) want[0] = std::min(want[0], p[0]), want[2] = std::max(want[2], p[0]);
    if (!std::isnan(p[1])) want[1] = std::min(want[1], p[1]), want[3] = std::max(want[3], p[1]);
  }
  EXPECT_EQ(bounds(pts), want);
}

TEST(Rect, ContainsIsClosedAndNeverHoldsNaN) {
  const Rect r{-1, 2, 3, 5};
  const struct {
    Position p;
    bool inside;
  } cases[] = {{{0, 3}, true},      {{-1, 2}, true},   {{3, 5}, true},    {{-1, 5}, true},
               {{-1.001f, 3}, false}, {{0, 5.001f}, false}, {{kNaN, 3}, false}, {{0, kNaN}, false},
               {{-kInf, 3}, false}};
  for (const auto& c : cases) EXPECT_EQ(r.contains(c.p), c.inside) << c.p[0] << ", " << c.p[1];
  // A rectangle shrunk to a point holds that point only.
  const Rect dot{4, 4, 4, 4};
  EXPECT_TRUE(dot.contains(4, 4));
  EXPECT_FALSE(dot.contains(4, 4.0001f));
  EXPECT_EQ(r.width(), 4.0f);
  EXPECT_EQ(r.height(), 3.0f);
}

}  // namespace
}  // namespace zorva::geometry
