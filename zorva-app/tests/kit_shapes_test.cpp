// Shapes placed by the camera, cut to an 800 × 600 canvas before the painter takes them:
// at ordinary sizes the painter's own shape, far out only the part that shows (or nothing),
// and never a coordinate far from the canvas. Lines and fills are drawn without
// anti-aliasing, so each segment is 4 vertices and a filled rectangle 4.
#include <gtest/gtest.h>
#include <imgui.h>

#include <cmath>
#include <algorithm>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "kit/shapes.h"
#include "kit_headless.h"

namespace zorva::app::kit_shapes_test {
namespace {

namespace shapes = kit::shapes;
using testing::Headless;

constexpr kit::Rect kCanvas{0.0f, 0.0f, 800.0f, 600.0f};
constexpr ImU32 kInk = IM_COL32(237, 237, 237, 255), kFill = IM_COL32(62, 232, 251, 46);
constexpr float kInf = std::numeric_limits<float>::infinity();

// The vertices `paint` adds to the panel's list.
std::vector<ImDrawVert> drawn(Headless& ui, const std::function<void(ImDrawList&)>& paint) {
  std::vector<ImDrawVert> out;
  ui.frame([&] {
    ImDrawList& dl = *ImGui::GetWindowDrawList();
    dl.Flags &= ~(ImDrawListFlags_AntiAliasedLines | ImDrawListFlags_AntiAliasedLinesUseTex | ImDrawListFlags_AntiAliasedFill);
    const int from = dl.VtxBuffer.Size;
    paint(dl);
    out.assign(dl.VtxBuffer.begin() + from, dl.VtxBuffer.end());
  });
  return out;
}

int count(const std::vector<ImDrawVert>& v, ImU32 color) {
  int n = 0;
  for (const ImDrawVert& p : v) n += p.col == color;
  return n;
}
bool near_canvas(const std::vector<ImDrawVert>& v) {
  for (const ImDrawVert& p : v)
    if (!std::isfinite(p.pos.x) || !std::isfinite(p.pos.y) || std::hypot(p.pos.x - 400.0f, p.pos.y - 300.0f) > 2500.0f)
      return false;
  return true;
}
bool passes(const std::vector<ImDrawVert>& v, ImU32 color, ImVec2 at, float within) {
  for (const ImDrawVert& p : v)
    if (p.col == color && std::hypot(p.pos.x - at.x, p.pos.y - at.y) < within) return true;
  return false;
}

TEST(KitShapes, DiscsFromOrdinaryToFarPastTheCanvas) {
  Headless ui({900.0f, 700.0f});
  const auto disc = [&](ImVec2 c, float r) {
    return drawn(ui, [&](ImDrawList& dl) { shapes::disc(dl, kCanvas, c, r, kFill, kInk, 2.0f); });
  };
  // An ordinary disc is the painter's own: the same vertices as its two calls.
  const auto own = drawn(ui, [&](ImDrawList& dl) {
    dl.AddCircleFilled({300, 200}, 40.0f, kFill, 0);
    dl.AddCircle({300, 200}, 40.0f, kInk, 0, 2.0f);
  });
  const auto same = disc({300, 200}, 40.0f);
  ASSERT_EQ(same.size(), own.size());
  for (std::size_t i = 0; i < own.size(); ++i) EXPECT_TRUE(same[i].pos.x == own[i].pos.x && same[i].pos.y == own[i].pos.y);

  struct Case {
    std::string name;
    ImVec2 centre;
    float radius;
    int fill_vertices;  // -1: some
    std::optional<ImVec2> ring_through;
  };
  // 2^30 + 384 and 2^30 are floats: that ring runs through x = 384.
  const Case cases[] = {
      {"beside the canvas", {2000, 300}, 100.0f, 0, std::nullopt},
      {"far beside it", {1e12f, 300}, 10.0f, 0, std::nullopt},
      {"holding the canvas", {400, 300}, 1e12f, 4, std::nullopt},  // its fill is the canvas's rectangle
      {"holding it from afar", {400 + 1e9f, 300}, 2e9f, 4, std::nullopt},
      {"its ring across the canvas", {1073742208.0f, 300}, 1073741824.0f, -1, ImVec2{384, 300}},
      // Far past what double precision places to a pixel: left out rather than drawn wrong.
      {"a ring near a float's largest", {400, 3e38f}, 3e38f, 0, std::nullopt},
      {"at infinity", {kInf, 300}, 10.0f, 0, std::nullopt},
      {"of infinite radius", {400, 300}, kInf, 0, std::nullopt},
      {"of NaN radius", {400, 300}, std::nanf(""), 0, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto v = disc(c.centre, c.radius);
    EXPECT_TRUE(near_canvas(v));
    if (c.fill_vertices >= 0) {
      EXPECT_EQ(count(v, kFill), c.fill_vertices);
    } else {
      EXPECT_GT(count(v, kFill), 0);
    }
    if (c.ring_through) {
      EXPECT_TRUE(passes(v, kInk, *c.ring_through, 1.5f));
    } else {
      EXPECT_EQ(count(v, kInk), 0);
    }
  }
}

TEST(KitShapes, LinesAndDashesKeepToTheCanvas) {
  Headless ui({900.0f, 700.0f});
  // An ordinary dashed line: dashes of 6 from its start every 10, the last cut at its end.
  const auto ordinary = drawn(ui, [](ImDrawList& dl) { shapes::dashes(dl, kCanvas, {10, 50}, {105, 50}, 6, 4, kInk, 1.5f); });
  EXPECT_EQ(count(ordinary, kInk), 10 * 4);
  float first = 1e9f, last = -1e9f;
  for (const ImDrawVert& p : ordinary) first = std::min(first, p.pos.x), last = std::max(last, p.pos.x);
  EXPECT_FLOAT_EQ(first, 10.5f);  // the painter draws through pixel centres
  EXPECT_FLOAT_EQ(last, 105.5f);

  struct Case {
    std::string name;
    ImVec2 a, b;
    bool dashed;
    int segments_at_least, segments_at_most;
  };
  const Case cases[] = {
      {"a line from the canvas to far away", {400, 300}, {1e20f, 300}, false, 1, 1},
      {"a line across from afar", {-1e15f, 300}, {1e15f, 300}, false, 1, 1},
      {"a line beside the canvas", {-1e15f, -50}, {1e15f, -50}, false, 0, 0},
      {"a line to infinity", {400, 300}, {kInf, 300}, false, 0, 0},
      // A dash every 10 points over the 800 that show (two more for the margin), no more.
      {"dashes across from afar", {-1e15f, 300}, {1e15f, 300}, true, 78, 82},
      {"dashes from the canvas to far away", {400, 300}, {3e38f, 300}, true, 39, 42},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto v = drawn(ui, [&](ImDrawList& dl) {
      if (c.dashed) shapes::dashes(dl, kCanvas, c.a, c.b, 6, 4, kInk, 1.5f);
      else shapes::line(dl, kCanvas, c.a, c.b, kInk, 1.5f);
    });
    EXPECT_TRUE(near_canvas(v));
    EXPECT_GE(count(v, kInk), 4 * c.segments_at_least);
    EXPECT_LE(count(v, kInk), 4 * c.segments_at_most);
  }
  // A triangle far out is left out; one on the canvas is the painter's.
  EXPECT_TRUE(drawn(ui, [](ImDrawList& dl) { shapes::triangle(dl, kCanvas, {1e12f, 0}, {1e12f, 10}, {1e12f + 10, 5}, kInk); }).empty());
  EXPECT_EQ(drawn(ui, [](ImDrawList& dl) { shapes::triangle(dl, kCanvas, {10, 0}, {10, 10}, {20, 5}, kInk); }).size(), 3u);
}

}  // namespace
}  // namespace zorva::app::kit_shapes_test
