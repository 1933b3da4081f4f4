// The colour-scale editor's pure parts and the shared helpers: number texts, break
// rounding, the histogram axis, value colours, handle limits, break labels, method
// choices; text cuts, name-value lines, drop order, percentages and
// the framing of a box.
#include <gtest/gtest.h>

#include <cmath>

#include "zorva/analysis/diff.h"
#include "zorva/render/style/palette.h"
#include "zorva/workbench/views/framing.h"
#include "zorva/workbench/views/scale_editor.h"
#include "zorva/workbench/views/texts.h"

namespace zorva::workbench {
namespace {

using namespace scale_editor;

ValueStats stats(double min, double max, double mean = 0, double pos_min = NAN, std::uint64_t non_positive = 0) {
  ValueStats s;
  s.min = min;
  s.max = max;
  s.mean = mean;
  s.pos_min = pos_min;
  s.non_positive = non_positive;
  return s;
}

TEST(ScaleEditor, NumberTextsAndBreakRounding) {
  const std::pair<double, const char*> texts[] = {{0, "0"},        {4e-4, "4.00e-4"}, {2.5e6, "2.50e6"}, {2e-5, "2.00e-5"},
                                                  {42, "42"},      {-7, "-7"},        {123.456, "123.5"}, {5.678, "5.68"},
                                                  {0.125, "0.125"}, {0.5, "0.500"},   {NAN, "NaN"}};
  for (const auto& [x, t] : texts) EXPECT_EQ(format_value(x), t) << x;

  // Linear axes round to a hundredth of the range's order of magnitude; a log axis to a
  // hundredth of the break's own, so a break low on a wide axis stays near where it was put.
  const Axis linear{}, log_axis{0.0, std::log(2e6), true};
  const struct {
    double v;
    ValueStats s;
    Axis axis;
    double want;
  } rounding[] = {
      {4.567, stats(3, 9), linear, 4.57},          // range under 10: hundredths
      {123.4, stats(0, 250), linear, 123.0},       // whole ends, range >= 10
      {1.2345, stats(0.5, 3.2), linear, 1.23},
      {150.4, stats(0, 2e6), linear, 0.0},          // a linear axis that wide has steps of 1e4
      {150.4, stats(1, 2e6, 0, 1), log_axis, 150.0},
      {97.26, stats(1, 2e6, 0, 1), log_axis, 97.0},
      {3.4567, stats(0.5, 2e6, 0, 0.5), log_axis, 3.46},
      {123456.0, stats(1, 2e6, 0, 1), log_axis, 123000.0},
  };
  for (const auto& r : rounding) EXPECT_NEAR(round_break(r.v, r.s, r.axis), r.want, 1e-9) << r.v;
  EXPECT_TRUE(std::isfinite(round_break(1.0, stats(5, 5), linear)));  // an empty range still has a step
}

TEST(ScaleEditor, AxisSwitchAndPositions) {
  EXPECT_TRUE(initial_log_switch(stats(0.5, 1000, 20, 0.5)));   // max / pos_min over 100
  EXPECT_FALSE(initial_log_switch(stats(1, 10, 5, 1)));
  EXPECT_TRUE(initial_log_switch(stats(0, 100, 2, 1)));         // bunched at the low end
  EXPECT_FALSE(initial_log_switch(stats(-5, -1, -3)));          // nothing positive

  const auto lin = editor_axis(stats(0, 10, 5, 1), false);
  EXPECT_FALSE(lin.log);
  EXPECT_EQ(position(lin, 5), 0.5);
  EXPECT_EQ(position(lin, 20), 1.0);
  const auto flat = editor_axis(stats(3, 3), false);
  EXPECT_GT(flat.hi, flat.lo);
  EXPECT_EQ(position(flat, 3), 0.0);

  // Log mode: values <= 0 sit at the left edge.
  const auto log = editor_axis(stats(-2, 1000, 10, 1, 3), true);
  EXPECT_TRUE(log.log);
  EXPECT_EQ(position(log, -1), 0.0);
  EXPECT_EQ(position(log, 0), 0.0);
  EXPECT_DOUBLE_EQ(position(log, std::sqrt(1000.0)), 0.5);
  EXPECT_DOUBLE_EQ(value_at(log, 1.0), 1000.0);
  // The switch on without positive values keeps a linear axis.
  EXPECT_FALSE(editor_axis(stats(-5, -1), true).log);
}

TEST(ScaleEditor, ValueColors) {
  const auto palette = render::style::palette_table(render::style::Palette::Viridis);
  ClassEntry classes[3];
  classes[0].color = {1, 0, 0, 1};
  classes[1].color = {0, 1, 0, 1};
  classes[2].color = {0, 0, 1, 1};
  const double breaks[] = {10, 20};
  ColorInputs in;
  in.classes_shown = true;
  in.breaks = breaks;
  in.classes = classes;
  EXPECT_EQ(value_colour(5, in), 0xFF0000FFu);
  EXPECT_EQ(value_colour(10, in), 0xFF00FF00u);  // a break starts its class
  EXPECT_EQ(value_colour(1e9, in), 0xFFFF0000u);

  ColorInputs ramp;
  ramp.scale = "Linear";
  ramp.domain = {0, 10};
  ramp.palette = palette;
  EXPECT_EQ(value_colour(10, ramp), opaque_packed(palette[255]));
  EXPECT_EQ(value_colour(0, ramp), opaque_packed(palette[0]));
  EXPECT_EQ(value_colour(NAN, ramp), 0xFF695E5Cu);
  ramp.scale = "Log";
  ramp.domain = {0, 10};  // a log scale cannot take a domain end at 0
  EXPECT_EQ(value_colour(5, ramp), 0xFF695E5Cu);
}

TEST(ScaleEditor, HandlesLabelsAndMethods) {
  const Axis axis{0, 100, false};
  const double breaks[] = {20, 50, 80};
  auto [lo0, hi0] = drag_bounds(axis, breaks, 0);
  EXPECT_EQ(lo0, 0.0);
  EXPECT_DOUBLE_EQ(hi0, 0.496);  // stops 0.004 short of the second handle
  auto [lo2, hi2] = drag_bounds(axis, breaks, 2);
  EXPECT_DOUBLE_EQ(lo2, 0.504);
  EXPECT_EQ(hi2, 1.0);
  const double close[] = {50, 50.1, 50.2};
  auto [l, h] = drag_bounds(axis, close, 1);
  EXPECT_EQ(l, h);  // crossed limits collapse
  const auto moved = moved_break(breaks, 0, 47.5);
  EXPECT_EQ(moved.method, render::style::ClassMethod::Custom);
  EXPECT_EQ(moved.count, 4u);
  EXPECT_EQ(moved.breaks, (std::vector<double>{47.5, 50, 80}));

  // Min and max labels win, then earlier breaks over later ones.
  const std::pair<double, double> labels[] = {{10, 20}, {60, 20}, {70, 20}, {185, 20}};
  EXPECT_EQ(break_labels_shown(0, 200, 30, 30, labels), (std::vector<bool>{false, true, false, false}));

  ClassEntry six[6];
  for (int i = 0; i < 6; ++i) {
    six[i].lo = i * 10;
    six[i].hi = (i + 1) * 10;
  }
  const std::optional<Classes> quantile = Classes{render::style::ClassMethod::Quantile, 6, {}};
  EXPECT_EQ(method_of(quantile), Method::Quantile);
  EXPECT_EQ(method_of(std::nullopt), Method::Continuous);
  EXPECT_FALSE(choose_method(quantile, Method::Continuous, six, std::nullopt));
  EXPECT_EQ(choose_method(quantile, Method::Custom, six, std::nullopt)->breaks,
            (std::vector<double>{10, 20, 30, 40, 50}));
  const std::optional<Classes> four = Classes{render::style::ClassMethod::EqualInterval, 4, {}};
  EXPECT_EQ(choose_method(four, Method::Custom, {}, stats(0, 100))->breaks, (std::vector<double>{25, 50, 75}));
  const auto from_continuous = choose_method(std::nullopt, Method::Jenks, {}, std::nullopt);
  EXPECT_EQ(from_continuous->count, 6u);
  EXPECT_TRUE(from_continuous->breaks.empty());

  EXPECT_EQ(custom_classes({30, 10, 30, 20}).breaks, (std::vector<double>{10, 20, 30}));
  EXPECT_EQ(add_break(std::span(six, 3), stats(0, 250), Axis{}).breaks, (std::vector<double>{10, 20, 25}));
  // The widest class of a log axis split low down keeps its midpoint, not the range's step.
  const ClassEntry low[] = {{1, 6, {}, 0}, {6, 8, {}, 0}};
  EXPECT_EQ(add_break(std::span(low, 2), stats(1, 2e6, 0, 1), Axis{0.0, std::log(2e6), true}).breaks,
            (std::vector<double>{4, 6}));
  EXPECT_EQ(class_share_text(1, 3), "33.3% of the nodes with a value");
  EXPECT_EQ(class_share_text(0, 0), "0.0% of the nodes with a value");
}

TEST(ViewHelpers, TextsLinesAndOrder) {
  EXPECT_EQ(text::take_chars("aäb", 2), "aä");
  EXPECT_EQ(text::take_chars("aäb", 10), "aäb");
  EXPECT_EQ(text::take_chars("abc", 0), "");
  const std::string sixty(60, 'y');
  EXPECT_EQ(text::take_chars(sixty, 60), sixty);

  EXPECT_EQ(ui::pair_lines({{"weight", "float32"}}), (std::vector<std::string>{"weight: float32"}));
  EXPECT_TRUE(ui::pair_lines({}).empty());
  EXPECT_EQ(ui::pairs_text({}), "none");
  EXPECT_EQ(ui::pairs_text({{"a", "1"}, {"b", "2"}}), "a: 1 · b: 2");

  std::vector<std::filesystem::path> dropped = {"edges.csv", "Nodes.CSV.GZ", "people.csv", "nodes.csv.Gz"};
  std::stable_sort(dropped.begin(), dropped.end(), [](const auto& a, const auto& b) {
    return import_dialog::drop_order_key(a) < import_dialog::drop_order_key(b);
  });
  EXPECT_EQ(dropped, (std::vector<std::filesystem::path>{"Nodes.CSV.GZ", "nodes.csv.Gz", "edges.csv", "people.csv"}));

}

TEST(ViewHelpers, PercentAndFraming) {
  EXPECT_EQ(text::percent(5, 8, 1), "62.5");
  EXPECT_EQ(text::percent(1, 3, 1), "33.3");
  EXPECT_EQ(text::percent(2, 3, 1), "66.7");
  EXPECT_EQ(text::percent(0, 0, 1), "0.0");  // never "NaN"
  EXPECT_EQ(text::percent(3, 0, 0), "0");

  // A box: padded by 5% of its larger side. A line: framed by its length. A point: centred,
  // the zoom kept.
  const auto box = profile::frame_box({0, 0, 10, 5}, {800, 600}, 3.0);
  EXPECT_EQ(box.centre, (std::array<double, 2>{5, 2.5}));
  EXPECT_DOUBLE_EQ(box.zoom, 0.92 * std::min(800 / 11.0, 600 / 6.0));
  const auto line = profile::frame_box({0, 2, 10, 2}, {800, 600}, 3.0);
  EXPECT_DOUBLE_EQ(line.zoom, 0.92 * 800 / 11.0);
  const auto point = profile::frame_box({4, 4, 4, 4}, {800, 600}, 3.0);
  EXPECT_EQ(point.zoom, 3.0);
  EXPECT_EQ(point.centre, (std::array<double, 2>{4, 4}));
}

TEST(ViewHelpers, VersionSummaryCells) {
  analysis::diff::RevisionDiff d;
  d.older_nodes = 1000;
  d.newer_nodes = 1234567;
  d.nodes_added = 3;
  d.nodes_removed = 2;
  d.older_pairs = 9;
  d.newer_pairs = 8;
  d.pairs_added = 5;
  d.pairs_removed = 6;
  const auto cells = ui::version_summary_cells(d);
  EXPECT_EQ(cells[0], (std::array<std::string, 4>{"", "earlier", "now", "change"}));
  EXPECT_EQ(cells[1], (std::array<std::string, 4>{"nodes", "1000", "1234567", "+3 / \u22122"}));
  EXPECT_EQ(cells[2][3], "+5 (62.5%) / \u22126");
  d.newer_pairs = 0;
  d.pairs_added = 0;
  EXPECT_EQ(ui::version_summary_cells(d)[2][3], "+0 (0.0%) / \u22126");  // no current pairs: no division by zero
  d.newer_pairs = 3;
  d.pairs_added = 2;
  EXPECT_EQ(ui::version_summary_cells(d)[2][3], "+2 (66.7%) / \u22126");
}

}  // namespace
}  // namespace zorva::workbench
