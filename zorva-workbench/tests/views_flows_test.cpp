// The flow diagrams' geometry: the eased ribbon band, the Sankey tab's stacked columns and
// ribbons, the communities-over-time columns with their ribbons, and their colours.
#include <gtest/gtest.h>

#include "zorva/render/style/palette.h"
#include "zorva/workbench/jobs/results.h"
#include "zorva/workbench/views/flows.h"

namespace zorva::workbench::flows {
namespace {

TEST(Flows, RibbonEasesAndKeepsAThickness) {
  const Ribbon r = ribbon(0, 0, 100, 40, 10, 2);
  EXPECT_EQ(r.upper.front(), (std::array<float, 2>{0, 0}));
  EXPECT_EQ(r.upper.back(), (std::array<float, 2>{100, 40}));
  EXPECT_FLOAT_EQ(r.upper[10][1], 20.0f);             // smoothstep of one half
  EXPECT_FLOAT_EQ(r.upper[5][1], 40.0f * 0.15625f);   // t = 0.25: 0.0625 * 2.5
  EXPECT_FLOAT_EQ(r.lower[0][1] - r.upper[0][1], 10.0f);
  EXPECT_FLOAT_EQ(r.lower[20][1] - r.upper[20][1], 2.0f);
  const Ribbon thin = ribbon(0, 0, 10, 0, 0, 0);
  for (std::size_t k = 0; k < kRibbonSamples; ++k) EXPECT_FLOAT_EQ(thin.lower[k][1], 0.5f);
}

jobs::FlowsResult flows(std::size_t values, std::size_t communities, std::vector<std::uint64_t> in,
                        std::vector<std::uint64_t> out) {
  jobs::FlowsResult f;
  for (std::size_t v = 0; v < values; ++v) f.value_names.push_back("v" + std::to_string(v));
  for (std::size_t c = 0; c < communities; ++c) f.communities.push_back(static_cast<std::uint32_t>(c));
  f.value_to_community = std::move(in);
  f.community_to_value = std::move(out);
  return f;
}

TEST(Flows, SankeyStacksColumnsAndCarriesEveryEdge) {
  // Three values and "other / none" (empty), one community and "other".
  const auto f = flows(4, 1, {6, 0, 2, 2, 2, 0, 0, 0}, {4, 4, 0, 0, 2, 0, 0, 0});
  const Sankey s = sankey(f, 0, 600, 0, 112);  // 100 points left once the three gaps are taken
  EXPECT_EQ(s.edges, 12u);
  ASSERT_EQ(s.left.size(), 4u);
  EXPECT_FLOAT_EQ(s.left[0].y1 - s.left[0].y0, 50.0f);
  EXPECT_FLOAT_EQ(s.left[1].y0, 54.0f);
  EXPECT_FLOAT_EQ(s.left[3].y1 - s.left[3].y0, 0.0f);  // every node has one of the values
  ASSERT_EQ(s.middle.size(), 2u);
  EXPECT_FLOAT_EQ(s.middle[0].y1 - s.middle[0].y0, (112.0f - 4.0f) * 10.0f / 12.0f);
  // Left ribbons from each value into the communities, then right ribbons out of them;
  // the bar's thickness is shared out in proportion, and cursors move down.
  ASSERT_EQ(s.bands.size(), 4u + 3u);
  EXPECT_FLOAT_EQ(s.bands[0].x0, 124.0f);
  EXPECT_FLOAT_EQ(s.bands[0].x1, 293.0f);
  EXPECT_FLOAT_EQ(s.bands[0].w0, 50.0f);
  EXPECT_FLOAT_EQ(s.bands[1].y0, 54.0f);
  EXPECT_FLOAT_EQ(s.bands[2].y1, s.middle[1].y0);  // first ribbon into "other"
  EXPECT_EQ(s.bands[2].color_row, 1u);
  EXPECT_FLOAT_EQ(s.bands[4].x0, 307.0f);
  EXPECT_FLOAT_EQ(s.bands[4].x1, 476.0f);
  EXPECT_FLOAT_EQ(s.bands[4].y0, s.middle[0].y0);  // fresh cursors on the right
  EXPECT_FLOAT_EQ(s.bands[5].y0, s.bands[4].y0 + s.bands[4].w0);

  // No edges: every bar is empty, the gaps stay, nothing divides by zero.
  const Sankey none = sankey(flows(2, 1, {0, 0, 0, 0}, {0, 0, 0, 0}), 0, 600, 0, 100);
  EXPECT_EQ(none.edges, 0u);
  EXPECT_TRUE(none.bands.empty());
  EXPECT_FLOAT_EQ(none.left[1].y0, 4.0f);
  EXPECT_FLOAT_EQ(none.left[1].y1, 4.0f);
}

TEST(Flows, CommunityLabels) {
  EXPECT_EQ(community_label("community 4"), "4");
  EXPECT_EQ(community_label("Community 4"), "Community 4");
  EXPECT_EQ(community_label("other"), "other");
}

TEST(Flows, AlluvialColumnsAndRibbons) {
  jobs::TracksResult t;
  t.bars = {{{7, 60}, {9, 40}}, {{3, 50}, {kRestBar, 50}}};
  t.flows = {{{0, 0, 30}, {0, 1, 30}, {1, 0, 20}}};
  const Alluvial a = alluvial(t, 10, 20, 476, 166);  // step 400, 100 points per 100 members
  EXPECT_FLOAT_EQ(a.step, 400.0f);
  ASSERT_EQ(a.bars.size(), 2u);
  EXPECT_FLOAT_EQ(a.bars[0][0].x0, 40.0f);
  EXPECT_FLOAT_EQ(a.bars[1][0].x0, 440.0f);
  EXPECT_FLOAT_EQ(a.bars[0][0].y0, 24.0f);
  EXPECT_FLOAT_EQ(a.bars[0][0].y1, 84.0f);
  EXPECT_FLOAT_EQ(a.bars[0][1].y0, 87.0f);  // 3-point gap
  EXPECT_TRUE(a.bars[1][1].rest);
  ASSERT_EQ(a.bands.size(), 1u);
  const auto& b = a.bands[0];
  ASSERT_EQ(b.size(), 3u);
  EXPECT_FLOAT_EQ(b[0].x0, 56.0f);
  EXPECT_FLOAT_EQ(b[0].x1, 440.0f);
  EXPECT_FLOAT_EQ(b[1].y0, 54.0f);            // the source bar's cursor moved by 30
  EXPECT_FLOAT_EQ(b[2].y1, 24.0f + 30.0f);    // the target bar's cursor too
  EXPECT_EQ(b[2].color_row, 1u);

  // One slice: the whole width less 76 is the step, and there are no ribbons.
  t.bars.resize(1);
  t.flows.clear();
  const Alluvial one = alluvial(t, 0, 0, 476, 166);
  EXPECT_FLOAT_EQ(one.step, 400.0f);
  EXPECT_TRUE(one.bands.empty());
}

// Slice labels that would meet are left out: every k-th from the first, and the last in
// place of the kept one before it when they would meet; the kept ones never come closer
// than the widest label and the gap.
TEST(Flows, SliceLabelsThatWouldMeetAreLeftOut) {
  struct Case {
    const char* name;
    std::size_t count;
    float step, widest;
    std::vector<std::size_t> kept;
  };
  const Case cases[] = {
      {"27 dates in 12 points each", 27, 12.0f, 55.0f, {0, 6, 12, 18, 26}},
      {"the last falls on a k-th", 13, 12.0f, 55.0f, {0, 6, 12}},
      {"room for all", 4, 70.0f, 55.0f, {0, 1, 2, 3}},
      {"one more than fits", 3, 60.0f, 55.0f, {0, 2}},
      {"one slice", 1, 0.0f, 55.0f, {0}},
      {"no slices", 0, 12.0f, 55.0f, {}},
      {"first and last would meet", 2, 30.0f, 55.0f, {0}},
  };
  for (const auto& c : cases) {
    const auto kept = spaced_labels(c.count, c.step, c.widest, 6.0f);
    EXPECT_EQ(kept, c.kept) << c.name;
    for (std::size_t i = 1; i < kept.size(); ++i)
      EXPECT_GE(static_cast<float>(kept[i] - kept[i - 1]) * c.step, c.widest + 6.0f) << c.name;
  }
}

TEST(Flows, TrackAndRibbonColors) {
  const auto table = render::style::palette_table(render::style::Palette::Categorical);
  const auto first = track_color(table, 0, false);
  EXPECT_EQ(track_color(table, 32, false), first);  // colours repeat after 32
  EXPECT_EQ(track_color(table, 3, true), 0xFF6E6E6Eu);
  // Components between bytes round to the nearest like every other colour, not down.
  const std::array<float, 4> between[] = {{0.5f, 0.999f, 0.0021f, 1.0f}};
  EXPECT_EQ(track_color(between, 0, false), 0xFF01FF80u);
  EXPECT_EQ(ribbon_color(0xFF0064C8u, 0.35, 89), 0x59002346u);
  EXPECT_EQ(ribbon_color(0xFFFFFFFFu, 0.45, 115), 0x73737373u);
}

}  // namespace
}  // namespace zorva::workbench::flows
