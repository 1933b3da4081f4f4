// The Arrangement window's layouts without drawing: hive axes and places, the bend of an
// edge along one axis, BioFabric rows, columns and spans, and the row under the pointer.
#include <gtest/gtest.h>

#include <cmath>

#include "zorva/workbench/jobs/results.h"
#include "zorva/workbench/views/arrange.h"

namespace zorva::workbench::arrange {
namespace {

jobs::ArrangementResult subgraph(std::size_t n, std::vector<jobs::ArrangementEdge> edges) {
  jobs::ArrangementResult g;
  for (std::size_t i = 0; i < n; ++i) g.items.push_back("n" + std::to_string(i));
  g.colors.assign(n, 0xFFFFFFFFu);
  g.edges = std::move(edges);
  return g;
}

TEST(Arrange, HiveAxesAndPlaces) {
  struct Case {
    const char* what;
    jobs::ArrangementResult g;
    std::vector<std::uint8_t> axis;
    std::vector<float> place;
  };
  const Case cases[] = {
      {"one node without edges: transit at 0.1", subgraph(1, {}), {1}, {0.1f}},
      {"one edge: source up, target down right", subgraph(2, {{0, 1, 1}}), {0, 2}, {0.1f, 0.1f}},
      {"degree rank along the axis, ties by list order", subgraph(4, {{0, 3, 5}, {1, 3, 1}, {2, 3, 1}}),
       {0, 0, 0, 2}, {1.0f, 0.1f, 0.55f, 0.1f}},
      {"both ways", subgraph(2, {{0, 1, 1}, {1, 0, 1}}), {1, 1}, {0.1f, 1.0f}},
  };
  for (const auto& c : cases) {
    const Hive h = hive(c.g);
    EXPECT_EQ(h.axis, c.axis) << c.what;
    ASSERT_EQ(h.place.size(), c.place.size()) << c.what;
    for (std::size_t i = 0; i < c.place.size(); ++i) EXPECT_FLOAT_EQ(h.place[i], c.place[i]) << c.what << " " << i;
  }
}

TEST(Arrange, HivePointsAndCurves) {
  const std::array<float, 2> c{100, 100};
  const auto up = hive_point(c, 50, 0, 1.0f);
  EXPECT_NEAR(up[0], 100.0f, 1e-4f);
  EXPECT_NEAR(up[1], 50.0f, 1e-4f);  // screen y grows downwards
  const auto left = hive_point(c, 50, 1, 1.0f);
  EXPECT_LT(left[0], 100.0f);
  EXPECT_GT(left[1], 100.0f);
  const auto right = hive_point(c, 50, 2, 1.0f);
  EXPECT_GT(right[0], 100.0f);

  // Different axes: 0.35 of the two offsets; one axis: 0.35 radians counter-clockwise.
  const auto g = subgraph(3, {{0, 2, 1}, {1, 2, 1}, {0, 1, 1}});
  const Hive h = hive(g);  // 0 on axis 0, 1 on axis 1 (sends and receives), 2 on axis 2
  const auto p0 = hive_point(c, 50, h.axis[0], h.place[0]), p2 = hive_point(c, 50, h.axis[2], h.place[2]);
  const auto k = hive_control(c, 50, h, 0, 2);
  EXPECT_NEAR(k[0], 100.0f + 0.35f * ((p0[0] - 100.0f) + (p2[0] - 100.0f)), 1e-4f);
  Hive same{{2, 2}, {0.1f, 1.0f}};
  const auto bend = hive_control(c, 50, same, 0, 1);
  const double a = (330.0 * 3.14159265358979 / 180.0) + 0.35;
  EXPECT_NEAR(bend[0], 100.0 + 27.5 * std::cos(a), 1e-3);
  EXPECT_NEAR(bend[1], 100.0 - 27.5 * std::sin(a), 1e-3);
}

TEST(Arrange, FabricRowsColumnsSpansAndPointer) {
  // Degrees 3, 1, 3, 1, 0 (a self-loop counts twice); equal degrees keep list order.
  const auto g = subgraph(5, {{0, 2, 1}, {3, 0, 1}, {1, 0, 1}, {2, 2, 1}});
  const Fabric f = fabric(g);
  EXPECT_EQ(f.row, (std::vector<std::uint32_t>{0, 2, 1, 3, 4}));
  // (top, bottom): (0,1) (0,3) (0,2) (1,1) -> columns 0, 2, 1, 3.
  EXPECT_EQ(f.column, (std::vector<std::uint32_t>{0, 2, 1, 3}));
  ASSERT_TRUE(f.span[0] && f.span[2]);
  EXPECT_EQ(*f.span[0], (std::pair<std::uint32_t, std::uint32_t>{0, 2}));
  EXPECT_EQ(*f.span[2], (std::pair<std::uint32_t, std::uint32_t>{0, 3}));
  EXPECT_FALSE(f.span[4]);  // no edges: no line

  // Side 216: rows of 40 points from 8 below the top.
  EXPECT_EQ(fabric_row_at(8.0f, 0.0f, 216.0f, 5), 0u);
  EXPECT_EQ(fabric_row_at(207.0f, 0.0f, 216.0f, 5), 4u);
  EXPECT_EQ(fabric_row_at(-20.0f, 0.0f, 216.0f, 5), 0u);  // less than a row above: still the first
  EXPECT_FALSE(fabric_row_at(-40.0f, 0.0f, 216.0f, 5));
  EXPECT_FALSE(fabric_row_at(208.0f, 0.0f, 216.0f, 5));
  EXPECT_FALSE(fabric_row_at(10.0f, 0.0f, 216.0f, 0));
}

TEST(Arrange, WeightFraction) {
  EXPECT_FLOAT_EQ(weight_fraction(7, 7), 1.0f);
  EXPECT_FLOAT_EQ(weight_fraction(0, 7), 0.0f);
  EXPECT_NEAR(weight_fraction(1, 3), std::log(2.0f) / std::log(4.0f), 1e-6);
  EXPECT_EQ(largest_weight(subgraph(2, {})), 1u);
  EXPECT_EQ(largest_weight(subgraph(2, {{0, 1, 9}, {1, 0, 4}})), 9u);
}

}  // namespace
}  // namespace zorva::workbench::arrange
