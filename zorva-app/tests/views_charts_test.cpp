// The Charts window drawn without a display on a real bundle: it asks for both charts,
// draws their bars and cells, brushes a range into the node set and swaps its axes.
#include "views/paint.h"
#include "views/views.h"
#include "toolkit_estimate.h"
#include "views_fixture.h"

namespace zorva::app::views::testing::views_charts_test {
namespace {

class ChartsWindow : public ViewsTest {
 protected:
  void draw() { charts_window(*state_); }
  bool both_results() const { return state_->panels.charts.histogram && state_->panels.charts.scatter; }
  // A chart's key without the dataset it starts with.
  static std::string columns_of(const std::string& key) { return key.substr(key.find('|') + 1); }
};

TEST_F(ChartsWindow, ChartsTheDefaultColumnsAndBrushesTheNodeSet) {
  open_colored();
  state_->panels.charts_shown = true;
  frames_until([&] { draw(); }, [&] { return both_results(); });
  const auto& charts = state_->panels.charts;
  EXPECT_EQ(columns_of(charts.histogram->key), "in-degree:true|0|0");
  EXPECT_EQ(columns_of(charts.scatter->key), "in-degree:true,out-degree:true|0|0");
  EXPECT_EQ(charts.histogram->node_count, 36u);
  // Two more frames with the same state start nothing new.
  frame([&] { draw(); });
  frame([&] { draw(); });
  EXPECT_TRUE(charts.in_flight.empty());

  // The bars (no node set yet: grey 110, like the legend's swatch above them) give the
  // plot's place; drag across all of it.
  const auto bars = box_of(ImGui::GetDrawData(), pm(110, 110, 110, 110), 100.0f);
  ASSERT_LT(bars.min_x, bars.max_x) << "no bars drawn";
  const float y = (bars.min_y + bars.max_y) / 2;
  mouse(bars.min_x + 1, y);
  frame([&] { draw(); });
  button(true);
  frame([&] { draw(); });
  mouse(bars.max_x + 1, y);
  frame([&] { draw(); });
  frame([&] { draw(); });
  button(false);
  frame([&] { draw(); });
  ASSERT_TRUE(state_->view->node_set) << (state_->notices.empty() ? "" : state_->notices.back().text);
  EXPECT_EQ(state_->view->node_set->count, 36u);  // every node has an in-degree of 2 or 3
  ASSERT_FALSE(state_->view->set_ops.empty());
  EXPECT_EQ(script::format_command(state_->view->set_ops.back()).rfind("set replace range indeg ", 0), 0u)
      << script::format_command(state_->view->set_ops.back());

  // The node set changes both keys: both charts are asked again and draw the set.
  frames_until([&] { draw(); }, [&] {
    const std::string h = columns_of(charts.histogram->key);
    return both_results() && h != "in-degree:true|0|0" && charts.scatter->key.ends_with(h.substr(h.find('|')));
  });
  EXPECT_EQ(charts.histogram->in_set, 36u);
  EXPECT_GT(vertices_of(ImGui::GetDrawData(), pm(237, 237, 237, 255)), 0);
}

TEST_F(ChartsWindow, BrushesTheScatterplotAloneIntoTheNodeSet) {
  open_colored();
  frames_until([&] { draw(); }, [&] { return both_results(); });
  const auto plot = find("scatterplot plot");
  const auto bars = find("histogram plot");
  ASSERT_TRUE(plot && bars);
  // From its top-right corner across the whole plot and beyond it, the button held: the
  // brush is drawn on the scatterplot only, not on the histogram above it.
  mouse(plot->max_x - 1, plot->min_y + 1);
  frame([&] { draw(); });
  button(true);
  frame([&] { draw(); });
  mouse(plot->min_x - 20, plot->max_y + 20);
  frame([&] { draw(); });
  frame([&] { draw(); });
  // The outline is a 1-point line whose centre the toolkit puts half a point inside the
  // plot's edge; its antialiased fringe reaches 1.5 points out from there along the corner
  // normals, so a point past the edge.
  const auto outline = box_of(ImGui::GetDrawData(), grey(150));
  ASSERT_LT(outline.min_x, outline.max_x) << "no brush drawn";
  EXPECT_GE(outline.min_y, plot->min_y - 1 - app::testing::estimate_slack(1.5f, plot->min_y))
      << "a brush drawn above the scatterplot";
  EXPECT_LE(outline.max_y, plot->max_y + 1 + app::testing::estimate_slack(1.5f, plot->max_y));
  button(false);
  frame([&] { draw(); });
  ASSERT_TRUE(state_->view->node_set) << (state_->notices.empty() ? "" : state_->notices.back().text);
  EXPECT_EQ(state_->view->node_set->count, 36u);
  const std::string op = script::format_command(state_->view->set_ops.back());
  EXPECT_EQ(op.rfind("set replace range indeg ", 0), 0u) << op;
  EXPECT_NE(op.find(" outdeg "), std::string::npos) << op;
}

TEST_F(ChartsWindow, SwapsTheAxesAndAsksOnlyForTheScatterplot) {
  open_colored();
  state_->panels.charts.columns[0] = "prop:score";
  state_->panels.charts.log[0] = false;
  frames_until([&] { draw(); }, [&] { return both_results() && columns_of(state_->panels.charts.histogram->key) == "prop:score:false|0|0"; });
  EXPECT_TRUE(state_->panels.charts.histogram->axes[0].integer == false);
  const auto histogram = state_->panels.charts.histogram;
  // The swap button sits at the scatterplot's top-right corner: find it by the chart's
  // cells (grey from 55 up) is fragile, so swap through the state as the button does and
  // check that only slot 1 is asked again.
  std::swap(state_->panels.charts.columns[1], state_->panels.charts.columns[2]);
  frames_until([&] { draw(); }, [&] { return columns_of(state_->panels.charts.scatter->key) == "out-degree:true,in-degree:true|0|0"; });
  EXPECT_EQ(state_->panels.charts.histogram, histogram);
}

TEST_F(ChartsWindow, BarsAndValueChipsStayInsideThePlotAndTheWindow) {
  open_colored();
  state_->panels.charts_shown = true;
  // `score` starts at 0, which a log axis puts at minus infinity: the first bin reaches out
  // of the plot on the left.
  state_->panels.charts.columns[0] = "prop:score";
  state_->panels.charts.log[0] = true;
  frames_until([&] { draw(); }, [&] { return both_results() && columns_of(state_->panels.charts.histogram->key) == "prop:score:true|0|0"; });
  const auto plot = find("histogram plot");
  ASSERT_TRUE(plot);
  const auto bars = box_of(ImGui::GetDrawData(), pm(110, 110, 110, 110), plot->min_y - 1);
  ASSERT_LT(bars.min_x, bars.max_x) << "no bars drawn";
  EXPECT_GE(bars.min_x, plot->min_x) << "a bar over the count axis's labels";
  EXPECT_LE(bars.max_x, plot->max_x);

  // A value chip right-aligned at the window's left edge is moved in whole.
  frame([&] { value_chip(ImGui::GetWindowDrawList(), 2.0f, 400.0f, ChipAlign::Right, true, "0.0033"); });
  const auto chip = box_of(ImGui::GetDrawData(), pm(28, 28, 31, 255));
  ASSERT_LT(chip.min_x, chip.max_x) << "no chip drawn";
  EXPECT_GE(chip.min_x, -0.5f);
}

TEST_F(ChartsWindow, WithoutADatasetSaysThereIsNothingToChart) {
  frame([&] { draw(); });
  EXPECT_FALSE(state_->panels.charts.histogram);
  EXPECT_TRUE(state_->panels.charts.in_flight.empty());
}

}  // namespace
}  // namespace zorva::app::views::testing::views_charts_test
