// Column operations of scene and packet building.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "scene/ops.h"

namespace zorva::render::scene {
namespace {

// The three edges form a ring, 0 to 1, 1 to 2 and 2 to 0. A selected edge may sit in either set,
// and a null pointer means that set was not given.
TEST(EdgeDrawn, EndpointsThenFirstThenSecondSet) {
  const std::vector<std::uint32_t> src{0, 1, 2}, dst{1, 2, 0};
  BitSet first(3), second(3);
  first.set(0);
  second.set(1);
  auto all = [](std::uint32_t) { return true; };
  auto not2 = [](std::uint32_t v) { return v != 2; };
  struct Case {
    std::uint32_t edge;
    bool with_first, with_second, any_node;
    bool drawn;
  };
  const Case cases[] = {
      {0, false, false, true, true},  // no selection: endpoints decide
      {1, false, false, false, false},
      {0, true, false, true, true},   // in the first set
      {1, true, false, true, false},  // not in the first, no second set
      {1, true, true, true, true},    // in the second set only
      {2, true, true, true, false},   // in neither
      {1, true, true, false, false},  // endpoint fails whatever the sets
  };
  for (const Case& c : cases) {
    // With any_node false the predicate rejects node 2, so edge 1, which ends there, is not drawn
    // even though the second set holds it.
    const bool got = c.any_node ? edge_drawn(c.edge, src, dst, all, c.with_first ? &first : nullptr,
                                             c.with_second ? &second : nullptr)
                                : edge_drawn(c.edge, src, dst, not2, c.with_first ? &first : nullptr,
                                             c.with_second ? &second : nullptr);
    EXPECT_EQ(got, c.drawn) << c.edge << c.with_first << c.with_second << c.any_node;
  }
  // the target is not tested when the source fails
  std::vector<std::uint32_t> tested;
  // The predicate records each node it is asked about and rejects it. Edge 1 runs from 1 to 2, so
  // only its source, 1, may appear in the list.
  edge_drawn(1, src, dst, [&](std::uint32_t v) { tested.push_back(v); return false; }, nullptr);
  EXPECT_EQ(tested, std::vector<std::uint32_t>{1});
}

// Costs are read through the order, so they arrive as 5, 3, 4. With budget 8 the total runs 5, 8,
// 12: the first two items are taken, and the third breaks the budget but still stays in the total.
TEST(TakeWithinBudget, StopsAtTheFirstOverrunAndKeepsItsCost) {
  const std::vector<std::uint32_t> order{2, 0, 1};
  const std::vector<double> cost{3, 4, 5};
  const std::vector<float> value{10, 11, 12};
  struct Case {
    double start, budget;
    std::vector<float> taken;
    double total;
  };
  const Case cases[] = {
      {0, 4, {}, 5},                // smaller than the first cost: nothing
      {0, 5, {12}, 8},              // exactly the budget is taken
      {0, 8, {12, 10}, 12},
      {0, 100, {12, 10, 11}, 12},
      {95, 100, {12}, 103},         // the running total carries in
  };
  for (const Case& c : cases) {
    // The total is passed by reference and changed by the call, so it needs a fresh copy for each
    // case.
    double total = c.start;
    auto got = take_within_budget<float>(
        order, [&](std::uint32_t i) { return cost[i]; }, total, c.budget, [&](std::uint32_t i) { return value[i]; });
    EXPECT_EQ(got, c.taken) << c.budget;
    EXPECT_EQ(total, c.total) << c.budget;
  }
}

TEST(NodeLists, BitsRectanglesAndRanges) {
  BitSet bits(5);
  bits.set(1);
  bits.set(4);
  // Node 9 lies past the five bits and is dropped. The result keeps the order of the input list,
  // not ascending order.
  EXPECT_EQ(filter_by_bits(std::vector<std::uint32_t>{4, 0, 1, 9}, bits), (std::vector<std::uint32_t>{4, 1}));

  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<geometry::Position> pos{{0, 0}, {1, 1}, {2, 0.5f}, {nan, 0.5f}, {0.5f, 1.0001f}};
  const Rect r{0, 0, 1, 1};
  // The corners (0,0) and (1,1) count as inside, so the bounds are inclusive. A NaN coordinate is
  // outside, and 1.0001 just misses the upper edge.
  EXPECT_EQ(filter_in_rect(std::vector<std::uint32_t>{4, 3, 2, 1, 0}, pos, r), (std::vector<std::uint32_t>{1, 0}));

  EXPECT_EQ(collect_where(3, 9, [](std::uint32_t i) { return i % 2 == 0; }), (std::vector<std::uint32_t>{4, 6, 8}));
  // An empty range yields nothing even when the predicate accepts everything, which shows that the
  // end is exclusive.
  EXPECT_TRUE(collect_where(5, 5, [](std::uint32_t) { return true; }).empty());
}

TEST(Groups, LargeCodesMeansAndNotes) {
  // The limit is inclusive at 16 nodes: 15 is left out and 16 is kept. The codes are sorted before
  // the comparison, so the test does not depend on the order they come back in.
  auto large = large_group_codes({{1, 15}, {2, 16}, {3, 400}, {4, 0}});
  std::sort(large.begin(), large.end());
  EXPECT_EQ(large, (std::vector<std::uint32_t>{2, 3}));

  auto means = group_means(std::vector<std::uint64_t>{2, 0, 3}, std::vector<double>{3, 0, 1});
  ASSERT_EQ(means.size(), 3u);
  EXPECT_EQ(means[0], 1.5f);
  // A group with a count of zero has no mean, so a division by zero never shows up as a value.
  EXPECT_FALSE(means[1]);
  // The division is done in double and narrowed afterwards, so the expected value takes the same
  // route to match exactly.
  EXPECT_EQ(means[2], static_cast<float>(1.0 / 3.0));

  struct Case {
    bool communities;
    std::uint32_t min_size;
    std::uint64_t groups, shown, other;
    const char* text;
  };
  const Case cases[] = {
      {false, 1, 1, 0, 1, "1 category: 0 in colour (largest first), 1 grouped as Other"},
      {false, 5, 40, 32, 8, "40 categories: 32 in colour (largest first), 8 grouped as Other"},
      {true, 1, 3, 2, 1, "3 communities: 2 in colour (largest first), 1 grouped as Other"},
      {true, 2, 120, 12, 108,
       "120 communities: 12 in colour (largest first), 108 grouped as Other (single nodes always are)"},
      {true, 25, 1, 0, 1,
       "1 community: 0 in colour (largest first), 1 grouped as Other (those under 25 nodes always are)"},
  };
  // The minimum size affects the text only for communities and only above 1; the category case
  // with minimum 5 gets no suffix.
  for (const Case& c : cases) EXPECT_EQ(grouping_note(c.communities, c.min_size, c.groups, c.shown, c.other), c.text);
}

TEST(SamplePairs, EveryStepPlusOneRecord) {
  std::vector<std::array<std::uint32_t, 5>> recs;
  for (std::uint32_t i = 0; i < 7; ++i) recs.push_back({0, 0, i, 100 + i, 0});
  using P = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
  // A step of 2 skips two records between picks, a stride of three. With true the picks start at
  // record 0 and give 0, 3, 6; with false they start at record 2 and give 2, 5. Each pair holds
  // field 3, then field 2.
  EXPECT_EQ(renderer::sample_pairs(recs, 2, true), (P{{100, 0}, {103, 3}, {106, 6}}));
  EXPECT_EQ(renderer::sample_pairs(recs, 2, false), (P{{102, 2}, {105, 5}}));
  EXPECT_EQ(renderer::sample_pairs(recs, 0, false).size(), 7u);
  // The first pick would be record 9, past the seven records, so nothing is returned.
  EXPECT_TRUE(renderer::sample_pairs(recs, 9, false).empty());
}

}  // namespace
}  // namespace zorva::render::scene
