// The graph overview figures and their wording.
#include <gtest/gtest.h>

#include "panels/statistics.h"
#include "panels_fixture.h"
#include "zorva/store/dataset.h"

using namespace zorva;
using StatisticsPanel = app::testing::PanelTest;

TEST(StatisticsTexts, CountsAndNumbers) {
  EXPECT_EQ(app::panels::count_text(0), "0");
  EXPECT_EQ(app::panels::count_text(999), "999");
  EXPECT_EQ(app::panels::count_text(1234), "1\u2009234");
  EXPECT_EQ(app::panels::count_text(1234567), "1\u2009234\u2009567");
  struct Case {
    double v;
    const char* text;
  };
  const Case cases[] = {{0, "0"},          {3, "3"},         {1.5, "1.50"},   {0.33333, "0.3333"},
                        {0.16667, "0.1667"}, {250.4, "250"}, {-2.5, "-2.50"}, {0.0001, "1.00e-4"},
                        {2e6, "2.00e6"}};
  for (const Case& c : cases) EXPECT_EQ(app::panels::number_text(c.v), c.text) << c.v;
}

TEST_F(StatisticsPanel, OverviewFollowsDirection) {
  open_graph(false);
  const auto& ds = *state_->view->dataset;
  const auto f = app::panels::overview_figures(ds);
  EXPECT_DOUBLE_EQ(f.density, 2.0 * 5.0 / (5.0 * 6.0));
  const auto body = [&] { app::panels::overview_body(ds, f); };
  ui_.frame(body);
  EXPECT_TRUE(ui_.has("Mean degree"));
  EXPECT_TRUE(ui_.has("Max neighbours"));
  EXPECT_FALSE(ui_.has("Max out / in"));
  // Two tiles per row, 6 px apart, whatever the width.
  const auto nodes = ui_.find("Nodes"), edges = ui_.find("Edges");
  EXPECT_EQ(nodes.min.y, edges.min.y);
  EXPECT_EQ(edges.min.x - nodes.max.x, 6.0f);
  EXPECT_EQ(nodes.height(), 46.0f);
}
