// The floating scroll bars and the resize corner, driven through a headless toolkit context:
// a drag on a bar scrolls its area and reaches nothing beneath, the wheel still scrolls, the
// content keeps its width, and a window resizes from its 10-point corner only.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cfloat>
#include <functional>
#include <string>
#include <utility>

#include "kit/scroll.h"
#include "kit/theme.h"
#include "kit_headless.h"

namespace zorva::app::kit_scroll_test {
namespace {

using testing::Headless;

// A borderless 200 x 100 area at (22, 22) (the panel's margin) over 400 points of full-width
// buttons, 20 points each: scroll maximum 300, track 22 + 2 .. 122 - 2 (96 long), handle 24.
struct List {
  float scroll = 0, width = 0;
  int clicks = 0;
  bool rewind = false;
  void operator()() {
    ImGui::BeginChild("list", {200, 100}, false);
    if (std::exchange(rewind, false)) ImGui::SetScrollY(0);
    scroll = ImGui::GetScrollY();
    width = ImGui::GetContentRegionAvail().x;
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {0, 0});
    for (int i = 0; i < 20; ++i) clicks += ImGui::Button(("row " + std::to_string(i)).c_str(), {200, 20}) ? 1 : 0;
    ImGui::PopStyleVar();
    ImGui::EndChild();
  }
};

class ScrollBars : public ::testing::Test {
 protected:
  ScrollBars() {
    theme::install_style(ImGui::GetStyle());
    theme::install_scroll_bars(*ImGui::GetCurrentContext());
  }
  Headless ui_;
  List list_;
  std::function<void()> body_ = [this] { list_(); };
};

constexpr float kBarX = 22 + 200 - 2 - 3;  // the middle of the 6-point bar, 2 from the edge

TEST_F(ScrollBars, DragsOnTheBarScrollWithoutReachingTheContent) {
  struct Case {
    const char* what;
    float from_y, to_y, scroll;
  };
  // The handle's middle is at 24 + 12; 72 points of room stand for 300 of scroll.
  for (const Case& c : {Case{"the handle, dragged half its room", 36, 72, 150},
                        Case{"the handle, dragged past the end", 36, 200, 300},
                        Case{"the track below the handle: its middle jumps there", 72, 72, 150}}) {
    SCOPED_TRACE(c.what);
    list_.rewind = true;
    ui_.frame(body_);
    ui_.frame(body_);
    list_.clicks = 0;
    ui_.drag({kBarX, c.from_y}, {kBarX, c.to_y}, body_);
    ui_.frame(body_);
    EXPECT_FLOAT_EQ(list_.scroll, c.scroll);
    EXPECT_EQ(list_.clicks, 0) << "the button under the bar took the press";
    EXPECT_EQ(ImGui::GetCurrentContext()->ActiveId, 0u) << "the drag ended with the release";
  }
  // The same buttons take a click beside the bar.
  ui_.click({100, 60}, body_);
  EXPECT_EQ(list_.clicks, 1);
}

TEST_F(ScrollBars, TheWheelScrollsAndTheContentKeepsItsWidth) {
  ui_.move({100, 60});
  ui_.frame(body_);
  ui_.frame(body_);
  EXPECT_NEAR(list_.width, 200, 0.01) << "no width is taken by the bar";
  ImGui::GetIO().MouseWheel = -1;
  ui_.frame(body_);
  ui_.frame(body_);
  EXPECT_GT(list_.scroll, 0);
}

// Kit rows that end at the area's right edge (a value row's right-aligned value, a slider
// row's value) leave the lane of the floating bar when the area scrolls, so the bar never
// covers the value's last glyph; in an area that does not scroll they reach its edge.
TEST_F(ScrollBars, RightAlignedValuesKeepOutOfTheBarsLane) {
  for (const int rows : {40, 2}) {
    SCOPED_TRACE(rows);
    kit::Rect value_row, slider_row;
    const auto body = [&] {
      ImGui::BeginChild("values", {200, 100}, false);
      for (int i = 0; i < rows; ++i) value_row = kit::value_row("name", "1967").rect;
      float x = 0.5f;
      slider_row = kit::slider_row("Size", x, 0.0f, 1.0f, kit::ValueForm::Decimals2).rect;
      ImGui::EndChild();
    };
    ui_.move({100, 60});
    ui_.frame(body);
    ui_.frame(body);
    // The area's right edge is at 22 + 200; the bar's lane, its inner margin included, starts
    // 2 + 6 + 2 points before it.
    const float lane = rows == 40 ? 22.0f + 200.0f - 10.0f : 22.0f + 200.0f;
    EXPECT_FLOAT_EQ(value_row.max_x, lane);
    EXPECT_LE(slider_row.max_x, lane);
  }
}

// A sized window at (400, 100), 200 x 150 at first, at least 120 x 90, with the corner.
struct Sized {
  ImVec2 pos, size;
  void operator()() {
    ImGui::SetNextWindowPos({400, 100}, ImGuiCond_FirstUseEver);
    ImGui::SetNextWindowSize({200, 150}, ImGuiCond_FirstUseEver);
    ImGui::SetNextWindowSizeConstraints({120, 90}, {FLT_MAX, FLT_MAX});
    ImGui::Begin("sized", nullptr, ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoSavedSettings);
    kit::resize_corner();
    ImGui::TextUnformatted("content");
    pos = ImGui::GetWindowPos();
    size = ImGui::GetWindowSize();
    ImGui::End();
  }
};

TEST(ResizeCorner, ResizesFromItsTenPointsOnly) {
  struct Case {
    const char* what;
    float inset;  // from the bottom-right corner, on both axes
    ImVec2 by, size;
    bool cursor;
  };
  for (const Case& c : {Case{"inside the corner", 4, {40, 30}, {240, 180}, true},
                        Case{"at its inner edge", 9.5f, {40, 30}, {240, 180}, true},
                        Case{"below the minimum size", 4, {-200, -200}, {120, 90}, true},
                        Case{"12 points from the corner", 12, {40, 30}, {200, 150}, false}}) {
    SCOPED_TRACE(c.what);
    Headless ui;
    theme::install_style(ImGui::GetStyle());
    theme::install_scroll_bars(*ImGui::GetCurrentContext());
    Sized w;
    const std::function<void()> body = [&] { w(); };
    ui.frame(body);
    ui.frame(body);
    const ImVec2 at{600 - c.inset, 250 - c.inset};
    ui.move(at);
    ui.frame(body);
    ui.frame(body);
    EXPECT_EQ(ImGui::GetMouseCursor() == ImGuiMouseCursor_ResizeNWSE, c.cursor) << "the pointer's shape";
    ui.drag(at, {at.x + c.by.x, at.y + c.by.y}, body);
    ui.frame(body);
    EXPECT_EQ(w.size.x, c.size.x);
    EXPECT_EQ(w.size.y, c.size.y);
    if (c.cursor) {
      EXPECT_EQ(w.pos.x, 400) << "resizing does not move the window";
      EXPECT_EQ(w.pos.y, 100);
    }
  }
}

}  // namespace
}  // namespace zorva::app::kit_scroll_test
