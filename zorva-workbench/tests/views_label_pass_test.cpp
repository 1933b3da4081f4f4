// The one pass that places a frame's labels: overlay labels claimed or placed first, node
// labels kept off them on a 64-point grid, and labels spread along a column.
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "zorva/workbench/views/label_pass.h"

namespace zorva::workbench::labels {
namespace {

// Each step claims (drawn whatever it meets) or places (kept only where free and inside) a box
// on a 200 × 100 canvas, in order; `kept` is what place answers (claims are always kept).
struct Step {
  enum Kind { Claim, Place } kind;
  geometry::Rect box;
  // Read for Place steps alone: the loop moves on after a claim, so a claim's value here only
  // documents the case.
  bool kept;
  // Set on the box being stored, not on the one being tested. With 1.0f on a box ending at x = 50,
  // a later label starting at 50.5 is refused and one starting at 51.5 is kept, though both pass
  // no margin themselves.
  float margin = 0.0f;
};
struct Case {
  const char* name;
  // Run in order against one pass, so each step meets the boxes that earlier steps left behind.
  std::vector<Step> steps;
};

TEST(LabelPass, KeepsLabelsOffEachOtherInTurn) {
  const std::vector<Case> cases{
      {"an overlay label wins over the node label placed under it",
       {{Step::Claim, {40, 40, 120, 56}, true}, {Step::Place, {100, 50, 150, 62}, false}}},
      {"a node label beside an overlay's stays",
       {{Step::Claim, {40, 40, 120, 56}, true}, {Step::Place, {121, 40, 160, 56}, true}}},
      {"touching counts as meeting",
       {{Step::Claim, {40, 40, 120, 56}, true}, {Step::Place, {120, 56, 150, 70}, false}}},
      {"a claim is kept over an earlier label, and later labels keep off both",
       {{Step::Place, {10, 10, 50, 20}, true}, {Step::Claim, {30, 15, 60, 25}, true}, {Step::Place, {55, 22, 70, 30}, false}}},
      {"a margin keeps the next label a point away",
       {{Step::Place, {10, 10, 50, 20}, true, 1.0f}, {Step::Place, {50.5f, 10, 80, 20}, false}, {Step::Place, {51.5f, 10, 80, 20}, true}}},
      {"a wide overlay label blocks every grid cell it spans",
       {{Step::Claim, {-30, 60, 230, 70}, true}, {Step::Place, {150, 62, 160, 68}, false}, {Step::Place, {5, 71, 20, 80}, true}}},
      {"a label leaving the canvas is not placed, but a claim past the edge still counts",
       {{Step::Place, {190, 10, 201, 20}, false}, {Step::Place, {-1, 10, 20, 20}, false},
        {Step::Claim, {180, 80, 260, 120}, true}, {Step::Place, {170, 81, 185, 90}, false}}},
      {"boxes far apart in different cells never meet",
       {{Step::Place, {0, 0, 63, 63}, true}, {Step::Place, {64, 64, 127, 99}, true}, {Step::Place, {128, 0, 200, 63}, true}}},
  };
  // A new pass for each case, since boxes stay in a pass once claimed or placed.
  for (const auto& c : cases) {
    LabelPass pass({0, 0, 200, 100});
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& s = c.steps[i];
      if (s.kind == Step::Claim) {
        pass.claim(s.box, s.margin);
        continue;
      }
      EXPECT_EQ(pass.place(s.box, s.margin), s.kept) << c.name << ", step " << i;
    }
  }
}

TEST(LabelPass, NodeLabelsTakeTheFirstFreeSideOrNone) {
  // A 40 × 10 label beside the point (100, 50) at distance 5: right, left, above, below.
  const auto spots = beside({100, 50}, 5, 40, 10);
  // The corner is the label's top left. Right is 100 + 5 and 50 - 10 / 2; left is 100 - 5 - 40;
  // above is 100 - 40 / 2 and 50 - 5 - 10; below starts at 50 + 5. The order of the array is the
  // order of preference.
  ASSERT_EQ(spots[0], (std::array<float, 2>{105, 45}));
  ASSERT_EQ(spots[1], (std::array<float, 2>{55, 45}));
  ASSERT_EQ(spots[2], (std::array<float, 2>{80, 35}));
  ASSERT_EQ(spots[3], (std::array<float, 2>{80, 55}));
  struct Blocked {
    const char* name;
    std::vector<geometry::Rect> overlays;
    std::optional<std::array<float, 2>> want;
  };
  // The badge at y 46 to 52 cuts the right spot (105 to 145 by 45 to 55) but stays a point below
  // the upper one, which ends at y = 45. The last overlay covers the span of all four spots, 55 to
  // 145 by 35 to 65, so none is left.
  const std::vector<Blocked> cases{
      {"nothing in the way: right", {}, spots[0]},
      {"a badge on the right: left", {{110, 46, 130, 52}}, spots[1]},
      {"both sides taken: above", {{110, 46, 130, 52}, {60, 48, 70, 52}}, spots[2]},
      {"a region label across the node: none", {{40, 30, 160, 70}}, std::nullopt},
  };
  for (const auto& c : cases) {
    LabelPass pass({0, 0, 200, 100});
    // Overlays go in before the node label is tried; in the other order the label would take the
    // right side each time.
    for (const geometry::Rect& b : c.overlays) pass.claim(b);
    EXPECT_EQ(pass.place_first(spots, 40, 10), c.want) << c.name;
  }
  // Next to the canvas's right edge the right side does not fit.
  LabelPass edge({0, 0, 140, 100});
  // The right spot would end at 105 + 40 = 145, past the edge at 140, so the left one is taken
  // with nothing claimed at all.
  EXPECT_EQ(edge.place_first(spots, 40, 10), spots[1]);
}

TEST(LabelPass, ColumnLabelsMoveApartOrGiveWay) {
  struct Column {
    const char* name;
    std::vector<float> centres, heights;
    std::vector<double> weights;
    float top, bottom;
    std::vector<std::optional<float>> want;
  };
  // With a gap of 2, labels 10 high need centres 12 apart: 20, 32, 44. Against the bottom at 100
  // the last centre is 95 and the one before it 83. A height of 34 holds exactly three (3 * 10 + 2
  // * 2), so the label of weight 1 goes. Weights count only when there is too little room.
  const std::vector<Column> cases{
      {"apart already: each where it was wanted", {10, 40, 70}, {10, 10, 10}, {1, 1, 1}, 0, 100, {10, 40, 70}},
      {"three on one spot stack downwards", {20, 20, 20}, {10, 10, 10}, {5, 1, 1}, 0, 100, {20, 32, 44}},
      {"at the bottom they are pushed back up", {95, 95}, {10, 10}, {1, 1}, 0, 100, {83, 95}},
      {"past the top they start at it", {0, 2}, {10, 10}, {1, 1}, 0, 100, {5, 17}},
      {"too many: the lightest give way", {10, 12, 14, 16}, {10, 10, 10, 10}, {4, 1, 3, 2}, 0, 34,
       {5, std::nullopt, 17, 29}},
      {"equal weights: the later gives way", {10, 12}, {10, 10}, {1, 1}, 0, 15, {10, std::nullopt}},
      {"nothing fits", {10}, {20}, {1}, 0, 15, {std::nullopt}},
  };
  for (const auto& c : cases) {
    const auto got = spread_column(c.centres, c.heights, c.weights, c.top, c.bottom, 2.0f);
    ASSERT_EQ(got.size(), c.want.size()) << c.name;
    for (std::size_t i = 0; i < got.size(); ++i) {
      // An empty entry is a label that gave way. The results keep the input's indices, and this
      // stops the test before an empty wanted value could be dereferenced below.
      ASSERT_EQ(got[i].has_value(), c.want[i].has_value()) << c.name << ", label " << i;
      if (got[i]) {
        EXPECT_FLOAT_EQ(*got[i], *c.want[i]) << c.name << ", label " << i;
      }
    }
  }
}

}  // namespace
}  // namespace zorva::workbench::labels
