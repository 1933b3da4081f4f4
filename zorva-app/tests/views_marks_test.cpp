// The marks widgets drawn without a display on a real bundle: "New mark" for the selected
// node, the row's commands, "Save as analysis column", and the colour popup's ring.
#include "views/marks_ui.h"
#include "views/paint.h"
#include "views/views.h"
#include "views_fixture.h"
#include "zorva/store/dataset.h"
#include "zorva/workbench/state/focus.h"

namespace zorva::app::views::testing {
namespace {

class MarksWidgets : public ViewsTest {
 protected:
  // Draws the Marks body, keeps the last widget's rectangle, and returns the commands.
  workbench::marks::Commands body() {
    workbench::marks::Commands out;
    frame([&] {
      marks_body(*state_, out);
      last_min_ = ImGui::GetItemRectMin();
      last_max_ = ImGui::GetItemRectMax();
    });
    return out;
  }
  // Clicks the last widget of the body; the commands of the click frame.
  workbench::marks::Commands click_last() {
    mouse((last_min_.x + last_max_.x) / 2, (last_min_.y + last_max_.y) / 2);
    body();
    button(true);
    auto a = body();
    button(false);
    auto b = body();
    a.insert(a.end(), b.begin(), b.end());
    return a;
  }
  ImVec2 last_min_, last_max_;
};

TEST_F(MarksWidgets, NewMarkForTheSelectionAndSaveAsColumn) {
  open_coloured();
  // No target: the New mark button is disabled and a click issues nothing.
  body();
  EXPECT_TRUE(click_last().empty());

  ws::select(*state_, ws::selection::Node{5});
  body();
  auto out = click_last();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(script::format_command(out[0]), "mark \"Mark 1\"");
  ws::apply_commands(*state_, std::move(out));
  ASSERT_EQ(state_->view->style.marks.size(), 1u);
  EXPECT_EQ(state_->view->style.marks[0].nodes.items(),
            (std::vector<std::string>{store::ids::node_id_text(*state_->view->dataset, 5)}));

  // With a mark, the body ends with "Save as analysis column".
  body();
  out = click_last();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(script::format_command(out[0]), "save-marks marks");
}

TEST_F(MarksWidgets, ColourPopupRingsTheCurrentColourOnly) {
  const auto ring_vertices = [&](const std::optional<render::style::Rgb>& current) {
    frame([&] { colour_choices(current, nullptr); });
    return vertices_of(ImGui::GetDrawData(), pm(kText));
  };
  const auto first = workbench::marks::from_bytes(workbench::marks::kHighlight[0]);
  EXPECT_GT(ring_vertices(first), 0);
  EXPECT_EQ(ring_vertices(std::nullopt), 0);
}

}  // namespace
}  // namespace zorva::app::views::testing
