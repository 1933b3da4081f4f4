/*
 * Checks the bounding box of a point list and the rectangle type it yields: containment, overlap
 * and JSON form. Tables of cases feed the checks, and a failing case streams its input into the
 * message. Two rules run through them: edges belong to a rectangle, and a NaN coordinate neither
 * widens a box nor lies in one.
 */
#include "zorva/base/geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "zorva/base/json.h"

namespace zorva::geometry {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(Bounds, SmallestAndLargestOfEachAxisWithNaNLeftOut) {
  struct Case {
    const char* what;
    std::vector<Position> points;
    Rect want;
  };
  // Each coordinate is skipped on its own: {NaN, 7}, {1, NaN}, {2, 3} take x from 1 and 2 and y
  // from 7 and 3, giving {1, 3, 2, 7}. With nothing left, the box stays inverted, its minima at
  // +infinity and its maxima at -infinity.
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
  // x takes remainders of 100'003 in scattered order and spans -50000 to 50002; every 13th y, from
  // the first on, is NaN.
  for (std::size_t i = 0; i < pts.size(); ++i)
    pts[i] = {static_cast<float>((i * 7919) % 100'003) - 50'000.0f, i % 13 == 0 ? kNaN : static_cast<float>(i % 977)};
  Rect want = Rect::none();
  for (const Position& p : pts) {
    if (!std::isnan(p[0])) want.min_x = std::min(want.min_x, p[0]), want.max_x = std::max(want.max_x, p[0]);
    if (!std::isnan(p[1])) want.min_y = std::min(want.min_y, p[1]), want.max_y = std::max(want.max_y, p[1]);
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

TEST(Rect, MeetsWhenTheyShareAPointEdgesIncluded) {
  const Rect r{0, 0, 2, 2};
  const struct {
    Rect other;
    bool meets;
  } cases[] = {{{1, 1, 3, 3}, true},         {{2, 0, 3, 2}, true},   {{2, 2, 3, 3}, true},
               {{2.001f, 0, 3, 2}, false},   {{0, -3, 2, -0.001f}, false}, {{0.5f, 0.5f, 1, 1}, true},
               {{-1, -1, 3, 3}, true},       {{kNaN, 0, 1, 1}, false}, {Rect::none(), false}};
  // Overlap has to be symmetric, so the NaN and inverted rectangles are tried on both sides of the
  // call.
  for (const auto& c : cases) {
    EXPECT_EQ(r.meets(c.other), c.meets) << c.other.min_x << ", " << c.other.min_y;
    EXPECT_EQ(c.other.meets(r), c.meets) << "the other way round";
  }
}

TEST(Rect, TravelsInJsonAsItsFourCorners) {
  const Rect r{-1.5f, 0.25f, 3.0f, 1e20f};
  // The float nearest 1e20 is 100000002004087734272, yet the text keeps the short form, which
  // reads back as the same float.
  EXPECT_EQ(json::to_text(r), "[-1.5,0.25,3.0,1e+20]");
  auto back = json::from_text<Rect>("[-1.5, 0.25, 3.0, 1e20]");
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, r);
  EXPECT_EQ(json::debug_text(r), json::debug_text(r.corners()));
  for (const char* bad : {"[1, 2, 3]", "[1, 2, 3, 4, 5]", "{\"min_x\": 1}", "[1, 2, null, 4]"})
    EXPECT_FALSE(json::from_text<Rect>(bad)) << bad;
}

}  // namespace
}  // namespace zorva::geometry
