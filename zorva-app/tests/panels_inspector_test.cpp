// The inspector's node and edge detail sections on a small bundle.
#include <gtest/gtest.h>

#include "panels/inspector.h"
#include "panels_fixture.h"
#include "zorva/store/dataset.h"

using namespace zorva;
using InspectorPanel = app::testing::PanelTest;

TEST(InspectorLabels, ResultColumnNames) {
  using L = std::vector<std::optional<std::string>>;
  EXPECT_EQ(app::ui::result_column_labels("pagerank", {"score"}, {true}), (L{"pagerank"}));
  EXPECT_EQ(app::ui::result_column_labels("hits", {"hub", "authority"}, {true, true}), (L{"hits/hub", "hits/authority"}));
  // An edge column first, one node column later: the node column keeps its own name.
  EXPECT_EQ(app::ui::result_column_labels("truss", {"edges", "nodes"}, {false, true}), (L{std::nullopt, "truss/nodes"}));
}

TEST_F(InspectorPanel, NodeRowsAndEndpoints) {
  open_graph(false);
  const auto& ds = *state_->view->dataset;
  ui_.frame([&] { app::ui::node_properties_section(ds, {}, 1); });
  EXPECT_TRUE(ui_.has("Out-degree"));
  EXPECT_TRUE(ui_.has("In-degree"));
  EXPECT_TRUE(ui_.has("label"));
  ui_.frame([&] { app::ui::edge_properties_section(ds, 0); });

  std::optional<std::uint32_t> inspect;
  const auto body = [&] {
    app::ui::edge_endpoints_section(4, 4, [](std::uint32_t n) { return "node " + std::to_string(n); }, inspect);
  };
  ui_.frame(body);
  ui_.click(ui_.centre_of("Target"), body);
  EXPECT_EQ(inspect, 4u);
}
