// The colour-scale editor drawn without a display on a bundle coloured by a number
// property in quantile classes: the popup draws the histogram and one handle per break,
// and dragging a handle turns the classes into custom breaks (a restyled `classes`).
#include "views/views.h"
#include "views_fixture.h"

namespace zorva::app::views::testing {
namespace {

class ScaleEditor : public ViewsTest {
 protected:
  void draw() {
    ImGui::GetStateStorage()->SetBool(ImGui::GetID("color-scale-editor"), true);
    scale_editor(*state_);
  }
};

TEST_F(ScaleEditor, DraggingABreakMakesCustomClasses) {
  open_coloured();
  ASSERT_TRUE(ws::apply(*state_, script::cmd::Color{"score"}));
  script::cmd::Classes quantile;
  quantile.method = "quantile";
  quantile.count = 4;
  ASSERT_TRUE(ws::apply(*state_, quantile));
  settle();
  ASSERT_TRUE(state_->view->style_result && state_->view->style_result->legend.stats);
  ASSERT_EQ(state_->view->style_result->legend.classes.size(), 4u);
  frame([&] { draw(); });
  frame([&] { draw(); });
  // Each handle has a black outline; the leftmost one is the first break's.
  const auto outlines = box_of(ImGui::GetDrawData(), IM_COL32(0, 0, 0, 255), 0.0f);
  ASSERT_LT(outlines[0], outlines[2]) << "no handles drawn";
  const ImVec2 handle{outlines[0] + 4.5f, (outlines[1] + outlines[3]) / 2};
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

}  // namespace
}  // namespace zorva::app::views::testing
