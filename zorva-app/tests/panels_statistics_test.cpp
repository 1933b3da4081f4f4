// The graph overview figures and their wording.
#include <gtest/gtest.h>

#include "panels/statistics.h"
#include "panels_fixture.h"
#include "zorva/store/dataset.h"

namespace panels_statistics_test {

using namespace zorva;
using StatisticsPanel = app::testing::PanelTest;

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
  EXPECT_EQ(nodes.min_y, edges.min_y);
  EXPECT_EQ(edges.min_x - nodes.max_x, 6.0f);
  EXPECT_EQ(nodes.height(), 46.0f);
}

}  // namespace panels_statistics_test
