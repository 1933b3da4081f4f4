// The inspector's, node table's and timeline's texts and computations, from the examples
// their users see.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "inspect/inspector.h"
#include "inspect/table.h"
#include "inspect/timeline.h"
#include "ui/format.h"
#include "zorva/render/scene/scene.h"
#include "zorva/render/spatial/aggregate.h"
#include "zorva/render/style/color.h"

namespace inspect_texts_test {

using namespace zorva;
namespace in = app::inspect;

TEST(InspectTexts, CellsCaptionsAndNames) {
  const std::string forty(40, 'x');
  struct Cut {
    std::string text, shown;
  };
  const Cut cuts[] = {
      {forty, forty},
      {forty + "y", forty + "…"},
      // Byte 40 falls inside "é" (bytes 39 and 40): the cut moves back to its start.
      {std::string(39, 'x') + "é" + "z", std::string(39, 'x') + "…"},
      {"", ""},
      // A NUL would end the cell where the toolkit reads a C string: it shows as U+FFFD.
      {std::string("\xF0\x9F\x98\x80 emoji \0 nul", 16), "\xF0\x9F\x98\x80 emoji \xEF\xBF\xBD nul"},
  };
  for (const Cut& c : cuts) EXPECT_EQ(in::cell_text(c.text), c.shown) << c.text;

  const std::vector<std::string> matched{"id", "label"};
  EXPECT_EQ(in::table_caption(1234, 0, {}), "1\u2009234 rows");
  EXPECT_EQ(in::table_caption(1234, 2, matched), "2 matches in id, label");
  EXPECT_EQ(in::table_caption(1234, 1, matched), "1 match in id, label");
  EXPECT_EQ(in::table_caption(1, 0, {}), "1 row");

  EXPECT_EQ(in::node_caption(7, "0123456789abcdef"), "row 7 · dataset 0123456789ab");
  EXPECT_EQ(in::node_caption(0, "abc"), "row 0 · dataset abc");  // shorter than 12 bytes: whole
  EXPECT_EQ(in::node_caption(1, "0123456789aé"), "row 1 · dataset 0123456789a");

  EXPECT_EQ(in::meta_node_name("  ", 3), "group 4");
  EXPECT_EQ(in::meta_node_name("", 0), "group 1");
  EXPECT_EQ(in::meta_node_name("  hubs ", 3), "hubs");
  EXPECT_EQ(in::focus_caption(1200, 3, false), "1\u2009200 nodes, 3 edges");
  EXPECT_EQ(in::focus_caption(5, 4, true), "5 nodes, 4 edges (truncated by work or record limits)");
  render::spatial::SpatialIndex groups;
  groups.cells.resize(2);
  groups.cells[1].node_start = 5;
  groups.cells[1].node_end = 12350;
  EXPECT_EQ(in::spatial_cell_label(1, groups), "group of 12\u2009345 nodes (spatial cell)");
  EXPECT_EQ(in::spatial_cell_label(2, groups), "");  // not a group of this index
}

TEST(InspectGroups, EdgeSumsAndDominantShare) {
  // Pairs of the cut at one depth; the counts saturate at 32 bits, the sums must not.
  render::spatial::AggregatedEdges agg;
  agg.pairs = {{3, 4, 4294967295u}, {3, 5, 2}, {4, 3, 7}, {5, 4, 1}, {6, 3, 4294967295u}};
  agg.internal = {{3, 9}, {4, 1}};
  const struct {
    std::uint32_t group;
    in::GroupEdgeCounts want;
  } cases[] = {
      {3, {9, 4294967297u, 4294967302u}},
      {4, {1, 7, 4294967296u}},
      {5, {0, 1, 2}},   // no internal entry: 0
      {7, {0, 0, 0}},   // in no pair
  };
  for (const auto& c : cases) EXPECT_EQ(in::group_edge_counts(agg, c.group), c.want) << c.group;

  render::scene::Scene scene;
  scene.cell_shares = {0.25f, 1.0f};
  EXPECT_FALSE(in::dominant_share(scene, 0));  // not categorical
  scene.categorical = true;
  EXPECT_EQ(in::dominant_share(scene, 0), 0.25);
  ASSERT_TRUE(in::dominant_share(scene, 2));
  EXPECT_TRUE(std::isnan(*in::dominant_share(scene, 2)));  // past the list
}

TEST(InspectTexts, SetOperationLinesCutAtNinetyCharacters) {
  // "set replace nodes " is 18 characters; the rest is one node ID of multibyte characters.
  const auto line_of = [](std::size_t id_chars) {
    std::string id;
    for (std::size_t i = 0; i < id_chars; ++i) id += "é";
    script::cmd::Set op{script::SetOp::Replace, script::cmd::source::Nodes{{id}}};
    return in::set_op_line(op);
  };
  const std::string whole = line_of(72);
  EXPECT_EQ(whole.find("…"), std::string::npos) << whole;
  const std::string cut = line_of(73);
  ASSERT_GE(cut.size(), std::string("…").size());
  EXPECT_EQ(cut.substr(cut.size() - std::string("…").size()), "…");
  EXPECT_EQ(cut.substr(0, cut.size() - std::string("…").size()), whole);  // 90 characters, then the ellipsis
}

TEST(InspectTexts, SetOperationLinesShowMeasuredCoordinates) {
  // Lasso corners and range bounds come from the pointer with every digit of a double; the
  // line shows them as measured values. Other sources print as their script line.
  namespace src = script::cmd::source;
  const struct {
    script::cmd::Set op;
    std::string line;
  } cases[] = {
      {{script::SetOp::Replace, src::Lasso{{{12.345678901234567, -0.0012345678901234}, {1234.5678901234, 3.0}, {0.000123456789, -98765432.1}}}},
       "set replace lasso 12.35 -0.0012 1235 3 1.23e-4 -9.88e7"},
      {{script::SetOp::Add, src::Range{{{"followers", 96.99999999999997, 1000000.0000000001}, {"follower count", 2.5, 0.5}}}},
       "set add range followers 97.00 1.00e6 \"follower count\" 2.50 0.5000"},
      {{script::SetOp::Sub, src::Where{"platform", "=", "Reddit"}}, "set sub where platform = Reddit"},
      {{script::SetOp::Intersect, src::Search{}}, "set intersect search"},
  };
  for (const auto& c : cases) EXPECT_EQ(in::set_op_line(c.op), c.line);
}

TEST(InspectRanking, FirstMembersByValueStableInTotalOrder) {
  // Values per node: equal values keep the member-list order; NaN ranks above every number,
  // -0 below +0.
  const std::vector<float> values{1.0f, 3.0f, 1.0f, std::nanf(""), -0.0f, 0.0f, -2.0f};
  const std::vector<std::uint32_t> members{6, 2, 0, 4, 5, 1, 3};
  EXPECT_EQ(in::rank_members(members, values), (std::vector<std::uint32_t>{3, 1, 2, 0, 5, 4, 6}));

  // Past 200 000 members only the first 200 000 in list order are ranked: the best of all
  // (the last member) is left out.
  std::vector<std::uint32_t> many(in::kRankedMembers + 1);
  std::vector<float> value(many.size(), 1.0f);
  for (std::uint32_t i = 0; i < many.size(); ++i) many[i] = i;
  value.back() = 9.0f;
  const auto ranked = in::rank_members(many, value);
  ASSERT_EQ(ranked.size(), in::kRankedMembers);
  EXPECT_EQ(ranked.front(), 0u);
  EXPECT_EQ(ranked.back(), in::kRankedMembers - 1);
}

TEST(TimelineTexts, WidthsCaptionsAndAxisEnd) {
  struct Width {
    std::int64_t us;
    std::string text;
  };
  const Width widths[] = {
      {1, app::display::number(0.000001) + " s"},  // a range of 0: one microsecond per bin
      {86'400'000'000, "1 days"},                  // the plural letter is always added
      {7'200'000'000, "2 hours"},
      {90'000'000, "1.50 minutes"},
      {59'000'000, "59 s"},
  };
  for (const Width& w : widths) EXPECT_EQ(in::bin_width_text(w.us), w.text) << w.us;
  EXPECT_EQ(in::timeline_caption(86'400'000'000, std::nullopt), "edges active per 1 days");
  EXPECT_EQ(in::timeline_caption(3'600'000'000, "Event"), "edges active per 1 hours (Event times)");

  // 2024-03-01T00:00:00Z minus 240 hours, with one-hour bins: the end is a midnight.
  const std::int64_t midnight = 1'709'251'200'000'000;
  EXPECT_EQ(app::ui::format_timestamp(in::axis_end(midnight - 240 * 3'600'000'000LL, 240, 3'600'000'000)), "2024-03-01");
  EXPECT_EQ(in::axis_end(midnight + 1, 0, 3'600'000'000), midnight + 1);  // no bins: the start again

  struct Round {
    double v;
    std::int64_t out;
  };
  const Round rounds[] = {{2.5, 3}, {-2.5, -3}, {std::nan(""), 0}, {1e30, std::numeric_limits<std::int64_t>::max()},
                          {-1e30, std::numeric_limits<std::int64_t>::min()}};
  for (const Round& r : rounds) EXPECT_EQ(in::saturating_round(r.v), r.out) << r.v;
}

TEST(TimelineBrush, SnapsOutwardsToBins) {
  const std::int64_t start = 1'000'000, width = 10;  // 240 bins of 10 µs
  const auto bin_of = [](float f) { return (static_cast<float>(f) + 0.5f) / 240.0f; };
  // Inside one bar: exactly that bin.
  EXPECT_EQ(in::brush_window(bin_of(5) - 0.001f, bin_of(5) + 0.001f, start, width),
            (in::TimeSpan{start + 50, start + 60}));
  // Right to left selects what left to right does.
  EXPECT_EQ(in::brush_window(bin_of(30), bin_of(10), start, width), in::brush_window(bin_of(10), bin_of(30), start, width));
  EXPECT_EQ(in::brush_window(bin_of(10), bin_of(30), start, width), (in::TimeSpan{start + 100, start + 310}));
  // Past both ends (fractions clamped to 0 and 1): the widest window.
  EXPECT_EQ(in::brush_window(0.0f, 1.0f, start, width), (in::TimeSpan{start, start + 2400}));
  // Both ends on the same boundary: nothing.
  EXPECT_EQ(in::brush_window(0.5f, 0.5f, start, width), std::nullopt);
}

TEST(TimelineBars, ColorsByWindowAndBaseline) {
  using S = std::optional<in::TimeSpan>;
  const std::uint32_t plus = render::style::diverging_color(1.0f), minus = render::style::diverging_color(-1.0f);
  const auto grey = [](std::uint32_t v) { return v | v << 8 | v << 16 | 0xff000000u; };
  // Bins of 10 from 0: bin 2 is [20, 30).
  struct Case {
    std::int64_t bin;
    S window, baseline;
    std::uint32_t color;
  };
  const Case cases[] = {
      {2, std::nullopt, std::nullopt, grey(120)},
      {2, in::TimeSpan{25, 26}, std::nullopt, grey(237)},
      {2, in::TimeSpan{30, 40}, std::nullopt, grey(70)},  // half-open: touches only
      {2, in::TimeSpan{0, 30}, in::TimeSpan{0, 30}, plus},  // window first when both hold it
      {2, in::TimeSpan{40, 50}, in::TimeSpan{0, 30}, minus},
      {2, std::nullopt, in::TimeSpan{0, 30}, minus},  // window cleared, comparison kept
      {5, std::nullopt, in::TimeSpan{0, 30}, grey(120)},
  };
  for (const Case& c : cases) EXPECT_EQ(in::bar_color(c.bin, 0, 10, c.window, c.baseline), c.color) << c.bin;
  EXPECT_EQ(in::bin_tooltip(0, 1'709'251'200'000'000, 86'400'000'000, 1234), "2024-03-01 – 2024-03-02: 1\u2009234 edges active");
}

}  // namespace inspect_texts_test
