// The colour-scale editor drawn without a display on a bundle coloured by a number
// property in quantile classes: the popup draws the histogram and one handle per break,
// and dragging a handle turns the classes into custom breaks (a restyled `classes`).
#include <functional>
#include <utility>
#include <vector>

#include "kit/icons.h"
#include "ui/window_ui.h"
#include "views/views.h"
#include "views_fixture.h"
#include "window/keys.h"
#include "zorva/render/scene/scene.h"

namespace zorva::app::views::testing::views_scale_editor_test {
namespace {

class ScaleEditor : public ViewsTest {
 protected:
  void draw() {
    kit::current().memory.SetBool(ImGui::GetID("color-scale-popup"), true);
    scale_editor(*state_, memory_);
  }
  // The bundle coloured by its number property "score" (0 to 17.5) in quantile classes.
  void quantile_classes(std::uint32_t count) {
    open_colored();
    ASSERT_TRUE(ws::apply(*state_, script::cmd::Color{"score"}));
    script::cmd::Classes quantile;
    quantile.method = "quantile";
    quantile.count = count;
    ASSERT_TRUE(ws::apply(*state_, quantile));
    settle();
  }
  ui::ScaleEditorMemory memory_;
};

TEST_F(ScaleEditor, DraggingABreakMakesCustomClasses) {
  quantile_classes(4);
  ASSERT_TRUE(state_->view->style_result && state_->view->style_result->legend.stats);
  ASSERT_EQ(state_->view->style_result->legend.classes.size(), 4u);
  frame([&] { draw(); });
  frame([&] { draw(); });
  // Each handle has a black outline; the leftmost one is the first break's.
  const auto outlines = box_of(ImGui::GetDrawData(), IM_COL32(0, 0, 0, 255), 0.0f);
  ASSERT_LT(outlines.min_x, outlines.max_x) << "no handles drawn";
  const ImVec2 handle{outlines.min_x + 4.5f, (outlines.min_y + outlines.max_y) / 2};
  mouse(handle.x, handle.y);
  frame([&] { draw(); });
  button(true);
  frame([&] { draw(); });
  mouse(handle.x + 12.0f, handle.y);
  frame([&] { draw(); });
  frame([&] { draw(); });
  button(false);
  frame([&] { draw(); });
  const auto& classes = state_->view->style.color.classes;
  ASSERT_TRUE(classes);
  EXPECT_EQ(classes->method, render::style::ClassMethod::Custom);
  EXPECT_EQ(classes->count, 4u);
  ASSERT_EQ(classes->breaks.size(), 3u);
  EXPECT_GT(classes->breaks[0], state_->view->style_result->legend.classes[0].hi);
  EXPECT_TRUE(state_->view->style_pending || workbench::jobs::any_running(state_->jobs));  // restyled
}

TEST_F(ScaleEditor, ThePopupClosesLikeAnyPopupAndStaysClosed) {
  quantile_classes(4);
  ui::WindowUi ui;
  bool escape = false;
  const auto body = [&] {
    ImGui::GetIO().KeysDown[256] = std::exchange(escape, false);
    ui::route_keys(ui);
    scale_editor(*state_, memory_);
  };
  ImGui::GetIO().KeyMap[ImGuiKey_Escape] = 256;
  const auto open = [] { return ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId); };
  frame(body);
  const auto chip = find("Quantile");
  ASSERT_TRUE(chip);
  const auto open_it = [&] {
    click(kit::middle(*chip), body);
    frame(body);
    ASSERT_TRUE(open());
  };
  struct Case {
    const char* how;
    std::function<void()> close;
  };
  const Case cases[] = {
      {"a click outside", [&] { click({20.0f, 860.0f}, body); }},
      {"a second click on the chip", [&] { click(kit::middle(*chip), body); }},
      {"Escape",
       [&] {
         escape = true;
         frame(body);
       }},
  };
  for (const Case& c : cases) {
    open_it();
    c.close();
    for (int i = 0; i < 3; ++i) frame(body);
    EXPECT_FALSE(open()) << c.how;
  }
}

TEST_F(ScaleEditor, ClassRowsStepperAndAddBreak) {
  quantile_classes(3);
  const auto body = [&] { draw(); };
  const auto& classes = state_->view->style.color.classes;
  const auto click_and_settle = [&](const char* label) {
    frame(body);
    const auto at = find(label);
    ASSERT_TRUE(at) << label;
    click(kit::middle(*at), body);
    settle();
  };

  // The stepper: "Fewer classes" stops at 2, "More classes" adds one; no merge buttons.
  frame(body);
  EXPECT_FALSE(find("Merge into the class above"));
  EXPECT_FALSE(find("Add break"));
  click_and_settle("More classes");
  ASSERT_TRUE(classes);
  EXPECT_EQ(classes->count, 4u);
  EXPECT_EQ(classes->method, render::style::ClassMethod::Quantile);
  click_and_settle("Fewer classes");
  click_and_settle("Fewer classes");
  EXPECT_EQ(classes->count, 2u);
  click_and_settle("Fewer classes");  // disabled at 2
  EXPECT_EQ(classes->count, 2u);

  // Custom breaks: "Add break" splits the widest class; a merge on the first row removes
  // its upper break.
  script::cmd::Classes custom;
  custom.method = "custom";
  custom.breaks = {5.0, 10.0};
  ASSERT_TRUE(ws::apply(*state_, custom));
  settle();
  ASSERT_EQ(state_->view->style_result->legend.classes.size(), 3u);  // 0-5, 5-10, 10-17.5
  click_and_settle("Add break");
  ASSERT_TRUE(classes);
  EXPECT_EQ(classes->method, render::style::ClassMethod::Custom);
  ASSERT_EQ(classes->breaks.size(), 3u);
  EXPECT_EQ(classes->breaks[1], 10.0);
  EXPECT_NEAR(classes->breaks[2], 13.75, 0.1);  // the widest class's middle, rounded
  EXPECT_EQ(classes->count, 4u);
  ASSERT_EQ(state_->view->style_result->legend.classes.size(), 4u);
  click_and_settle("Merge into the class above");  // the first row's
  ASSERT_EQ(classes->breaks.size(), 2u);
  EXPECT_EQ(classes->breaks[0], 10.0);
}

// Two classes share one break: row 0's upper bound and row 1's lower bound. A drag on one
// moves the value both show; the break takes it only when the drag ends. A typed value is
// taken in the frame it is typed.
TEST_F(ScaleEditor, BothCellsOfABreakFollowItsDragAndTheBreakMovesOnRelease) {
  std::vector<double> breaks{10.0};
  bool changed = false;
  ImVec2 upper_of_first{};
  const auto rows = [&] {
    for (int row = 0; row < 2; ++row) {
      ImGui::PushID(row);
      bound_cell(memory_, row == 1, row == 0 ? 0.0 : 10.0, 0, breaks, 1.0, changed);
      ImGui::SameLine();
      bound_cell(memory_, row == 0, row == 0 ? 10.0 : 20.0, 0, breaks, 1.0, changed);
      if (row == 0) upper_of_first = ImGui::GetItemRectMin();
      ImGui::PopID();
    }
  };
  frame(rows);
  const ImVec2 at{upper_of_first.x + 33.0f, upper_of_first.y + 11.0f};
  mouse(at.x, at.y);
  frame(rows);
  button(true);
  frame(rows);
  mouse(at.x + 30.0f, at.y);
  frame(rows);
  frame(rows);
  const auto dragged = bound_being_dragged(memory_, 0);
  ASSERT_TRUE(dragged) << "the other cell of the break must not drop the drag's value";
  EXPECT_GT(*dragged, 10.0);
  EXPECT_EQ(breaks[0], 10.0);
  EXPECT_FALSE(changed);
  button(false);
  frame(rows);
  EXPECT_TRUE(changed);
  EXPECT_EQ(breaks[0], *dragged);
  EXPECT_FALSE(bound_being_dragged(memory_, 0));

  // A press without a move changes nothing.
  changed = false;
  click(at, rows);
  EXPECT_FALSE(changed);
  EXPECT_EQ(breaks[0], *dragged);

  // Ctrl+click turns the field into a text box: a typed digit is the break at once.
  ImGui::GetIO().KeyCtrl = true;
  click(at, rows);
  ImGui::GetIO().KeyCtrl = false;
  frame(rows);
  ImGui::GetIO().AddInputCharacter('4');
  frame(rows);
  EXPECT_TRUE(changed);
  EXPECT_EQ(breaks[0], 4.0);
  EXPECT_FALSE(bound_being_dragged(memory_, 0));
}

// The method rows end in a check for the current method and in their notes for the others.
TEST_F(ScaleEditor, TheCurrentMethodIsChecked) {
  kit_->hooks.paint_icon = kit::paint_icon_shape;
  quantile_classes(4);
  const auto body = [&] { draw(); };
  frame(body);
  frame(body);
  // The rows' own rectangles: the chip above them is noted by the method's title too.
  const auto checked_in = [&](const char* label) {
    std::optional<kit::Rect> r;
    for (const auto& [l, rect] : probe_)
      if (l == label) r = rect;
    EXPECT_TRUE(r) << label;
    if (!r) return 0;
    int n = 0;
    for (int l = 0; l < ImGui::GetDrawData()->CmdListsCount; ++l)
      for (const ImDrawVert& v : ImGui::GetDrawData()->CmdLists[l]->VtxBuffer)
        n += v.col == kit::color(kit::ink::bright) && v.pos.x > r->max_x - 20.0f && v.pos.x <= r->max_x &&
             v.pos.y > r->min_y && v.pos.y < r->max_y;
    return n;
  };
  EXPECT_GT(checked_in("Quantile"), 0);
  EXPECT_EQ(checked_in("Continuous"), 0);
  EXPECT_EQ(checked_in("Jenks natural breaks"), 0);
}

// Handles of close breaks are drawn apart, as little moved as the gap allows, in order and
// inside the strip.
TEST(BreakHandles, CloseBreaksAreDrawnApart) {
  const struct {
    const char* name;
    float right;
    std::vector<float> xs, want;
  } cases[] = {
      {"apart already", 100.0f, {10.0f, 50.0f, 90.0f}, {10.0f, 50.0f, 90.0f}},
      {"two on one spot", 100.0f, {50.0f, 50.0f}, {50.0f, 60.0f}},
      {"a pile in the middle", 100.0f, {40.0f, 41.0f, 42.0f, 80.0f}, {40.0f, 50.0f, 60.0f, 80.0f}},
      {"a pile at the right edge", 100.0f, {99.0f, 100.0f, 100.0f}, {80.0f, 90.0f, 100.0f}},
      {"a pile at the left edge", 100.0f, {0.0f, 0.0f, 3.0f}, {0.0f, 10.0f, 20.0f}},
      {"more than fit", 15.0f, {50.0f, 50.0f, 50.0f}, {0.0f, 10.0f, 20.0f}},
      {"none", 100.0f, {}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(spread_handles(c.xs, 10.0f, 0.0f, c.right), c.want) << c.name;
  }
}

}  // namespace
}  // namespace zorva::app::views::testing::views_scale_editor_test
