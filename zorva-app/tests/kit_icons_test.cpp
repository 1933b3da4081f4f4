// The icon set's geometry, read back from the vertices the painter makes with
// anti-aliasing off (so a stroke is a quad exactly the pen wide).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <vector>

#include "kit/icons.h"
#include "kit_headless.h"
#include "toolkit_estimate.h"

namespace kit_icons_test {

using namespace zorva::app;
using zorva::app::testing::estimate_slack;
using zorva::app::testing::Headless;

namespace {

using Points = std::vector<std::array<float, 2>>;

// The vertices of one icon painted into `rect`.
Points painted(Headless& ui, kit::IconKind kind, const kit::Rect& rect) {
  Points out;
  ui.frame([&] {
    ImDrawList& dl = *ImGui::GetWindowDrawList();
    const ImDrawListFlags flags = dl.Flags;
    dl.Flags = ImDrawListFlags_None;
    const int first = dl.VtxBuffer.Size;
    kit::paint_icon_shape(dl, rect, kind, IM_COL32_WHITE);
    for (int i = first; i < dl.VtxBuffer.Size; ++i) out.push_back({dl.VtxBuffer[i].pos.x, dl.VtxBuffer[i].pos.y});
    dl.Flags = flags;
  });
  return out;
}

// The same points in any order, each within a thousandth of a point.
::testing::AssertionResult same_points(const Points& a, Points b) {
  if (a.size() != b.size()) return ::testing::AssertionFailure() << a.size() << " points against " << b.size();
  for (const auto& p : a) {
    const auto hit = std::find_if(b.begin(), b.end(), [&](const auto& q) {
      return std::abs(p[0] - q[0]) < 1e-3f && std::abs(p[1] - q[1]) < 1e-3f;
    });
    if (hit == b.end()) return ::testing::AssertionFailure() << "no point at " << p[0] << ", " << p[1];
    b.erase(hit);
  }
  return ::testing::AssertionSuccess();
}

Points mapped(const Points& p, ImVec2 centre, const std::function<std::array<float, 2>(float, float)>& f) {
  Points out;
  for (const auto& v : p) {
    const auto r = f(v[0] - centre.x, v[1] - centre.y);
    out.push_back({centre.x + r[0], centre.y + r[1]});
  }
  return out;
}

}  // namespace

// Sized by the shorter side and centred along the longer one: a wide and a tall rectangle
// hold exactly the icon of the square in their middle.
TEST(KitIcons, EveryKindKeepsItsProportionsInAnyRectangle) {
  Headless ui;
  const kit::Rect square{112, 100, 136, 124};
  const kit::Rect wide{100, 100, 148, 124};
  const kit::Rect tall{112, 88, 136, 136};
  for (int kind = 0; kind < kit::kIconCount; ++kind) {
    const auto k = static_cast<kit::IconKind>(kind);
    const Points expected = painted(ui, k, square);
    ASSERT_FALSE(expected.empty()) << kind;
    EXPECT_TRUE(same_points(painted(ui, k, wide), expected)) << kind;
    EXPECT_TRUE(same_points(painted(ui, k, tall), expected)) << kind;
  }
}

TEST(KitIcons, PenWidthNeverBelowPointNine) {
  Headless ui;
  struct Case {
    float side, pen;
  };
  const Case cases[] = {{12, 0.9f}, {13, 0.9f}, {24, 1.6f}, {48, 3.2f}};
  for (const Case& c : cases) {
    EXPECT_FLOAT_EQ(kit::icon_pen(c.side / 24.0f), c.pen) << c.side;
    // The minus is one horizontal stroke: its quad is the pen high, as exactly as the
    // toolkit's normals allow.
    const Points p = painted(ui, kit::IconKind::Minus, {100, 100, 100 + c.side, 100 + c.side});
    const auto [lo, hi] = std::minmax_element(p.begin(), p.end(), [](const auto& a, const auto& b) { return a[1] < b[1]; });
    EXPECT_NEAR((*hi)[1] - (*lo)[1], c.pen, estimate_slack(c.pen, 100 + c.side)) << c.side;
  }
}

TEST(KitIcons, KindsOutsideTheSetAreTheBottomPanelIcon) {
  Headless ui;
  const kit::Rect r{100, 100, 124, 124};
  const Points bottom_panel = painted(ui, kit::IconKind::BottomPanel, r);
  for (const int kind : {31, 64, 255})
    EXPECT_TRUE(same_points(painted(ui, static_cast<kit::IconKind>(kind), r), bottom_panel)) << kind;
  EXPECT_FALSE(same_points(painted(ui, kit::IconKind::ControlsPanel, r), bottom_panel));
}

// The four chevrons are one shape turned: a section header's chevron turns from right to
// down as it opens.
TEST(KitIcons, ChevronsAreQuarterTurnsOfOneShape) {
  Headless ui;
  const kit::Rect r{100, 100, 148, 148};
  const ImVec2 c = kit::middle(r);
  const Points down = painted(ui, kit::IconKind::ChevronDown, r);
  using F = std::function<std::array<float, 2>(float, float)>;
  const std::pair<kit::IconKind, F> turns[] = {
      {kit::IconKind::ChevronRight, [](float x, float y) { return std::array{y, -x}; }},
      {kit::IconKind::ChevronLeft, [](float x, float y) { return std::array{-y, x}; }},
      {kit::IconKind::ChevronUp, [](float x, float y) { return std::array{-x, -y}; }},
  };
  for (const auto& [kind, turn] : turns) EXPECT_TRUE(same_points(painted(ui, kind, r), mapped(down, c, turn))) << int(kind);
}

TEST(KitIcons, PlayIsOneFilledTriangleAndTheWidgetTakesItsSquare) {
  Headless ui;
  const Points play = painted(ui, kit::IconKind::Play, {100, 100, 124, 124});
  ASSERT_EQ(play.size(), 3u);
  EXPECT_TRUE(same_points(play, {{106, 104}, {120, 112}, {106, 120}}));

  kit::Response r;
  ImVec2 at;
  ui.frame([&] {
    at = ImGui::GetCursorScreenPos();
    r = kit::icon(kit::IconKind::Check, 14.0f, kit::ink::bright);
  });
  EXPECT_EQ(r.rect.min_x, at.x);
  EXPECT_EQ(r.rect.min_y, at.y);
  EXPECT_EQ(r.rect.width(), 14.0f);
  EXPECT_EQ(r.rect.height(), 14.0f);
}

}  // namespace kit_icons_test
