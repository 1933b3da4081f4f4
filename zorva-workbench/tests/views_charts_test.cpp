// The Charts window's pure parts: number format, axis and count ticks, binning ranges and
// edges, histogram and scatterplot brushing, tooltips and the summary line.
#include <gtest/gtest.h>

#include <cmath>

#include "jobs/charts.h"
#include "zorva/workbench/views/charts.h"

namespace zorva::workbench::charts {
namespace {

using jobs::ChartAxis;

TEST(ChartFormat, TickLabels) {
  const std::pair<double, const char*> cases[] = {
      {0.0, "0"},      {-0.0, "0"},        {1500, "1.5k"},     {1000, "1k"},      {-1234, "-1.23k"},
      {2.5e9, "2.5B"}, {3e6, "3M"},        {0.00012, "1.2e-4"}, {0.0005, "5.0e-4"}, {12, "12"},
      {-3, "-3"},      {0.5, "0.5"},       {12.5, "12.5"},     {123.45, "123"},   {0.0123, "0.0123"},
      {999.99, "1000"}, {NAN, "NaN"},      {INFINITY, "inf"},  {-INFINITY, "-inf"}};
  for (const auto& [x, text] : cases) EXPECT_EQ(format_tick(x), text) << x;
}

std::vector<std::string> labels(const std::vector<AxisTick>& ticks) {
  std::vector<std::string> out;
  for (const auto& t : ticks)
    if (t.label) out.push_back(*t.label);
  return out;
}

TEST(ChartAxes, TicksOfLinearLogAndIntegerAxes) {
  const auto linear = axis_ticks(ChartAxis{"x", 0, 1, false, false}, 300);
  EXPECT_EQ(labels(linear), (std::vector<std::string>{"0", "0.5", "1"}));
  EXPECT_EQ(linear[1].position, 0.5f);

  // Six decades over 200 points: stride 2, unlabelled majors between, no minor ticks.
  const auto six = axis_ticks(ChartAxis{"x", 0, 6, true, false}, 200);
  EXPECT_EQ(labels(six), (std::vector<std::string>{"1", "100", "10k", "1M"}));
  EXPECT_EQ(six.size(), 7u);
  for (const auto& t : six) EXPECT_TRUE(t.major);

  // Two decades: minor ticks 2..9, labelled at 2 and 5 only; majors before their minors.
  const auto two = axis_ticks(ChartAxis{"x", 0, 2, true, false}, 200);
  EXPECT_EQ(labels(two), (std::vector<std::string>{"1", "2", "5", "10", "20", "50", "100"}));
  EXPECT_EQ(two.size(), 3u + 16u);
  EXPECT_TRUE(two[0].major);
  EXPECT_FALSE(two[1].major);
  EXPECT_FLOAT_EQ(two[1].position, static_cast<float>(std::log10(2.0) / 2));

  // Under a decade: ordinary values placed at their logarithms.
  const auto narrow = axis_ticks(ChartAxis{"x", 0.2, 0.8, true, false}, 256);
  ASSERT_FALSE(narrow.empty());
  for (const auto& t : narrow) {
    const double v = std::stod(*t.label);
    EXPECT_NEAR(t.position, (std::log10(v) - 0.2) / 0.6, 1e-6);
  }
  EXPECT_EQ(labels(narrow), (std::vector<std::string>{"2", "4", "6"}));  // 1.58 .. 6.31, step 2

  // Integer column: the half steps go.
  EXPECT_EQ(labels(axis_ticks(ChartAxis{"x", 0.5, 3.5, false, true}, 400)), (std::vector<std::string>{"1", "2", "3"}));
  // Degenerate spans give no ticks rather than a stuck loop.
  EXPECT_TRUE(axis_ticks(ChartAxis{"x", 1, 1, false, false}, 300).empty());
}

TEST(ChartAxes, CountTicksOnTheSquareRootScale) {
  EXPECT_EQ(count_ticks(0), (std::vector<double>{1}));
  EXPECT_EQ(count_ticks(1000), (std::vector<double>{50, 200, 1000}));
  EXPECT_EQ(count_ticks(3), (std::vector<double>{1, 2}));  // 0.27 dropped, 1.08 -> 1, 3 -> 2
  const auto ticks = count_axis_ticks(1000);
  EXPECT_FLOAT_EQ(ticks[0].position, std::sqrt(0.05f));
  EXPECT_FLOAT_EQ(ticks[1].position, std::sqrt(0.2f));
  EXPECT_EQ(ticks[2].position, 1.0f);
}

TEST(ChartBinning, RangesAndEdges) {
  struct Case {
    const char* name;
    ValueRange range;
    bool log;
    double lo, hi;
    std::vector<double> edges;  // empty: 65 even edges
  };
  const Case cases[] = {
      {"whole 1..5", {1, 5, true, true}, false, 0.5, 5.5, {0.5, 1.5, 2.5, 3.5, 4.5, 5.5}},
      {"all zero", {0, 0, true, true}, false, 0, 0.5, {-0.5, 0.5}},
      // A negative minimum keeps its own bin: the lowest values are not folded into a
      // first bin that starts above them.
      {"negative minimum", {-3, 1, true, true}, false, -3.5, 1.5, {-3.5, -2.5, -1.5, -0.5, 0.5, 1.5}},
      {"all 2.5", {2.5, 2.5, true, false}, false, 2, 3, {}},
      {"no value", {}, false, 0, 1, {}},
      {"log whole 1..100", {1, 100, true, true}, true, std::log10(0.5), std::log10(100.5), {}},
      {"log 2..2", {2, 2, true, false}, true, std::log10(2.0) - 0.5, std::log10(2.0) + 0.5, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ChartAxis axis = axis_from_range("col", c.log, c.range);
    EXPECT_DOUBLE_EQ(axis.lo, c.lo);
    EXPECT_DOUBLE_EQ(axis.hi, c.hi);
    const auto edges = histogram_edges(axis);
    if (!c.edges.empty()) {
      EXPECT_EQ(edges, c.edges);
    } else if (!axis.integer) {
      EXPECT_EQ(edges.size(), 65u);
    }
    EXPECT_LE(edges.size(), 65u);
    for (std::size_t i = 1; i < edges.size(); ++i) EXPECT_LT(edges[i - 1], edges[i]);
  }
  EXPECT_FALSE(axis_from_range("col", false, {}).integer);
  // Every value 2.5: bin 32 of 64.
  const auto edges = histogram_edges(axis_from_range("col", false, {2.5, 2.5, true, false}));
  EXPECT_EQ(std::upper_bound(edges.begin(), edges.end(), 2.5) - edges.begin() - 1, 32);
}

jobs::ChartResult integer_histogram() {
  jobs::ChartResult r;
  r.axes = {ChartAxis{"count", 2.5, 6.5, false, true}};
  r.edges = {2.5, 3.5, 6.5};
  r.counts = {1000, 2};
  r.set_counts = {0, 1};
  return r;
}

TEST(ChartHistogram, HoverDragAndTooltips) {
  const float q[] = {0.0f, 0.25f, 0.5f, 0.75f, 1.0f};
  EXPECT_EQ(hovered_bin(q, -0.1), 0u);
  EXPECT_EQ(hovered_bin(q, 0.3), 1u);
  EXPECT_EQ(hovered_bin(q, 1.0), 3u);  // the last edge belongs to the last bin
  // Within one bin: that whole bin; from bin 1 to bin 3: bins 1..3.
  EXPECT_EQ(brush_edges(q, 0.3, 0.4), (std::pair<std::size_t, std::size_t>{1, 2}));
  EXPECT_EQ(brush_edges(q, 0.8, 0.3), (std::pair<std::size_t, std::size_t>{1, 4}));
  const ChartAxis lin{"x", 0, 100, false, false};
  EXPECT_EQ(brush_range(lin, q, 1, 2), (std::pair<double, double>{25, 50}));
  EXPECT_FALSE(brush_range(lin, q, 2, 2));
  const ChartAxis log{"x", 0, 4, true, false};
  EXPECT_EQ(brush_range(log, q, 0, 4), (std::pair<double, double>{1, 10000}));

  const auto r = integer_histogram();
  EXPECT_EQ(normalised_edges(r), (std::vector<float>{0.0f, 0.25f, 1.0f}));
  EXPECT_EQ(bin_tooltip(r, 0), "3: 1\u2009000 nodes, 0 in the set");
  EXPECT_EQ(bin_tooltip(r, 1), "4 – 6: 2 nodes, 1 in the set");
  auto no_set = r;
  no_set.set_counts = {0, 0};
  EXPECT_EQ(bin_tooltip(no_set, 1), "4 – 6: 2 nodes");
  auto real = r;
  real.axes[0].integer = false;
  EXPECT_EQ(bin_tooltip(real, 1), "3.5 – 6.5: 2 nodes, 1 in the set");
}

TEST(ChartScatter, CellColorsBrushAndTooltip) {
  const double lm = std::log1p(100.0);
  // No set anywhere: bright greys; a set elsewhere dims the cell; members make it white.
  EXPECT_EQ(cell_color(100, 0, lm, 0), 0xFFCDCDCDu);
  EXPECT_EQ(cell_color(100, 0, lm, std::log1p(4.0)), 0xFF646464u);
  EXPECT_EQ(cell_color(100, 4, lm, std::log1p(4.0)), 0xFFEDEDEDu);
  const auto faint = cell_color(1, 1, lm, std::log1p(1e6));
  EXPECT_GE(faint >> 24, 89u);
  EXPECT_LE(faint & 0xFF, faint >> 24);

  // A short drag inside one cell selects exactly that cell; a flat drag selects nothing.
  const GridRect one = grid_brush({0.501, 0.2501}, {0.502, 0.2502});
  EXPECT_EQ(one.lo_x, 64.0 / 128);
  EXPECT_EQ(one.hi_x, 65.0 / 128);
  const ChartAxis x{"x", 0, 128, false, false}, y{"y", 0, 2, true, false};
  const auto sel = grid_selection(x, y, one);
  ASSERT_TRUE(sel);
  EXPECT_EQ((*sel)[0], (std::pair<double, double>{64, 65}));
  EXPECT_DOUBLE_EQ((*sel)[1].first, std::pow(10.0, 0.5));  // row 32 of 128 on two decades
  EXPECT_FALSE(grid_selection(x, y, grid_brush({0.25, 0.5}, {0.75, 0.5})));
  // Beyond the edge the caller clamps; the snap never leaves 0..1.
  const GridRect all = grid_brush({0, 0}, {1, 1});
  EXPECT_EQ(all.hi_x, 1.0);

  EXPECT_EQ(cell_tooltip(12, 0, 3), "12 nodes in this cell, 0 in the set");
  EXPECT_EQ(cell_tooltip(12, 0, 0), "12 nodes in this cell");
}

TEST(ChartRequests, KeysOperationsAndSummary) {
  const jobs::ChartColumn scatter[] = {{"in-degree", true}, {"out-degree", true}};
  EXPECT_EQ(request_key(scatter, 0, 0), "in-degree:true,out-degree:true|0|0");
  const jobs::ChartColumn one[] = {{"prop:age", false}};
  EXPECT_EQ(request_key(one, 3, 12), "prop:age:false|3|12");

  using render::style_edit::SetOp;
  EXPECT_EQ(brush_operation(false, false, false), SetOp::Replace);
  EXPECT_EQ(brush_operation(true, true, true), SetOp::Add);
  EXPECT_EQ(brush_operation(false, true, true), SetOp::Sub);
  EXPECT_EQ(brush_operation(false, false, true), SetOp::Intersect);
  EXPECT_EQ(range_column("in-degree"), "indeg");
  EXPECT_EQ(range_column("out-degree"), "outdeg");
  EXPECT_EQ(range_column("prop:age"), "age");
  EXPECT_EQ(range_column("analysis:pagerank/score"), "analysis:pagerank/score");

  jobs::ChartResult r;
  r.axes = {ChartAxis{"in-degree", 0, 1, true, true}};
  r.node_count = 12345;
  EXPECT_EQ(summary_line(r).text, "12\u2009345 nodes");
  EXPECT_FALSE(summary_line(r).hover);
  r.without_value = 3;
  r.in_set = 2;
  EXPECT_EQ(summary_line(r).text, "12\u2009345 nodes  ·  3 without a value  ·  2 in the node set");
  EXPECT_EQ(summary_line(r).hover, "Nodes with no value, or a value ≤ 0 on a log axis, are not drawn.");
  r.axes[0].log = false;
  r.axes.push_back(ChartAxis{"y", 0, 1, true, false});
  EXPECT_EQ(summary_line(r).hover, "Nodes with no value, or a value ≤ 0 on a log axis, are not drawn.");
  r.axes[1].log = false;
  EXPECT_EQ(summary_line(r).hover, "Nodes with no value are not drawn.");
}

}  // namespace
}  // namespace zorva::workbench::charts
