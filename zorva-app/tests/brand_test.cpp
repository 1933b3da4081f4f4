// The brand mark: hop distances over its edges, the animation's waves and sparks at chosen
// times, the fitting of the still mark into a rectangle, and the window icon's pixels.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>

#include "brand/brand.h"

namespace brand_test {

using namespace zorva::app;

namespace {

constexpr std::uint32_t U = brand::kUnreached;

bool near(std::array<float, 2> a, std::array<float, 2> b) { return std::abs(a[0] - b[0]) < 1e-3f && std::abs(a[1] - b[1]) < 1e-3f; }

}  // namespace

TEST(Brand, HopDistancesReachEveryNode) {
  const struct {
    std::uint32_t source;
    std::array<std::uint32_t, 5> want;
  } cases[] = {{0, {0, 2, 3, 2, 1}}, {2, {3, 1, 0, 1, 2}}, {4, {1, 1, 2, 1, 0}}, {5, {U, U, U, U, U}}};
  for (const auto& c : cases) EXPECT_EQ(brand::hop_distances(c.source), c.want) << c.source;
}

TEST(Brand, TheAnimationGrowsHoldsAndRetractsFromEachSource) {
  // Node 0 starts: before its first edge's start (0.35 s) nothing but the nodes is drawn.
  EXPECT_TRUE(brand::mark_strokes(0.0).empty());
  EXPECT_TRUE(brand::mark_strokes(0.3).empty());

  // Half way through the first edge's growth (0.35 + 0.4): eased to 0.5, from node 0, tip dot.
  const auto growing = brand::mark_strokes(0.75);
  ASSERT_EQ(growing.size(), 1u);
  EXPECT_FLOAT_EQ(growing[0].width, 3.4f);
  EXPECT_FLOAT_EQ(growing[0].tip_radius, 3.6f);
  EXPECT_FLOAT_EQ(growing[0].factor, 0.95f);
  const auto whole = brand::mark_strokes(5.0);
  // By 5 s every edge holds at full length and width 5, without tip dots, beside the sparks.
  int edges = 0;
  for (const auto& s : whole) {
    if (s.factor != 0.95f) continue;
    ++edges;
    EXPECT_FLOAT_EQ(s.width, 5.0f);
    EXPECT_EQ(s.tip_radius, 0.0f);
  }
  EXPECT_EQ(edges, 5);
  // The growing edge ends half way to node 4, where the held one ends at node 4.
  std::array<float, 2> node4{};
  for (const auto& s : whole)
    if (s.factor == 0.95f && near(s.from, growing[0].from)) node4 = s.to;
  EXPECT_TRUE(near(growing[0].to, {(growing[0].from[0] + node4[0]) / 2, (growing[0].from[1] + node4[1]) / 2}));

  // The episode of node 0 lasts 1.15 × 3 + 6.8 = 10.25 s: the next source starts empty again.
  EXPECT_TRUE(brand::mark_strokes(10.25 + 0.3).empty());
  EXPECT_FALSE(brand::mark_strokes(10.25 + 0.5).empty());
  // The whole cycle is 47.8 s; the second cycle repeats the first cycle's edges.
  const auto again = brand::mark_strokes(47.8 + 0.75);
  ASSERT_EQ(again.size(), 1u);
  EXPECT_TRUE(near(again[0].to, growing[0].to));
}

TEST(Brand, TheStillMarkFillsTheCentredSquare) {
  ImDrawListSharedData shared;
  shared.SetCircleTessellationMaxError(0.3f);
  for (const auto& [rect, ppp] : {std::pair{zorva::geometry::Rect{0, 0, 100, 50}, 1.0f},
                                  std::pair{zorva::geometry::Rect{10, 10, 26, 26}, 1.0f},
                                  std::pair{zorva::geometry::Rect{0, 0, 300, 400}, 2.0f}}) {
    ImDrawList dl(&shared);
    dl._ResetForNewFrame();
    dl.PushClipRect({-1000, -1000}, {1000, 1000});
    brand::paint_glyph(dl, rect, {237, 237, 237, 255}, ppp);
    ASSERT_FALSE(dl.VtxBuffer.empty());
    const float s = std::min(rect.width(), rect.height());
    const float x0 = (rect.min_x + rect.max_x - s) / 2, y0 = (rect.min_y + rect.max_y - s) / 2;
    float lo_x = 1e9f, hi_x = -1e9f, lo_y = 1e9f, hi_y = -1e9f;
    for (const ImDrawVert& v : dl.VtxBuffer) {
      lo_x = std::min(lo_x, v.pos.x), hi_x = std::max(hi_x, v.pos.x);
      lo_y = std::min(lo_y, v.pos.y), hi_y = std::max(hi_y, v.pos.y);
    }
    // Inside the square (one pixel for anti-aliasing fringes), and filling most of it.
    EXPECT_GE(lo_x, x0 - 1.0f);
    EXPECT_LE(hi_x, x0 + s + 1.0f);
    EXPECT_GE(lo_y, y0 - 1.0f);
    EXPECT_LE(hi_y, y0 + s + 1.0f);
    EXPECT_GT(hi_x - lo_x, 0.6f * s);
  }
}

TEST(Brand, WindowIconIsAWhiteMarkOnABlackRoundedSquare) {
  const auto px = brand::window_icon(256);
  ASSERT_EQ(px.size(), 256u * 256u * 4u);
  const auto at = [&](int x, int y) { return &px[(static_cast<std::size_t>(y) * 256 + x) * 4]; };
  // Corners lie outside the rounded square (radius 28/120 of the side); its sides are opaque.
  EXPECT_EQ(at(0, 0)[3], 0) << "corners are clear";
  EXPECT_EQ(at(255, 255)[3], 0);
  EXPECT_EQ(at(128, 1)[3], 255) << "the square reaches the icon's edge at the middle of a side";
  EXPECT_EQ(at(1, 128)[3], 255);
  // Away from the mark the square is black, so the icon shows on a light task bar.
  const std::uint8_t* ground = at(128, 12);
  EXPECT_EQ(ground[0], 0);
  EXPECT_EQ(ground[3], 255);
  // The mark spans 64/120 of the side, centred: the node at (12, 15.5) of its 32 units.
  const float c = 64.0f * 256.0f / 120.0f, origin = (256.0f - c) / 2.0f;
  const std::uint8_t* node = at(static_cast<int>(origin + 12.0f * c / 32.0f), static_cast<int>(origin + 15.5f * c / 32.0f));
  EXPECT_EQ(node[0], 255);
  EXPECT_EQ(node[1], 255);
  EXPECT_EQ(node[3], 255);
  std::size_t white = 0, grey_pixels = 0;
  for (std::size_t i = 0; i < px.size(); i += 4) {
    EXPECT_EQ(px[i], px[i + 1]);
    EXPECT_EQ(px[i], px[i + 2]);
    white += px[i] > 127;
    // Outside the square nothing is lit: the mark stays inside it.
    if (px[i + 3] == 0) grey_pixels += px[i] != 0;
  }
  EXPECT_EQ(grey_pixels, 0u);
  EXPECT_GT(white, 256u * 256u / 40) << "edges and nodes cover a fair part of the icon";
  EXPECT_LT(white, 256u * 256u / 4);
}

}  // namespace brand_test
