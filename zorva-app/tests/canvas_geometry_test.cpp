// The lens' arithmetic, the placement of node labels, and the rings and badges over the canvas.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <string>

#include "lens/geometry.h"
#include "ui/label_place.h"
#include "window/overlays.h"
#include "zorva/workbench/views/label_pass.h"

namespace canvas_geometry_test {

using namespace zorva::app;

TEST(LensGeometry, EdgesAreClippedToTheCircle) {
  const lens::Vec2 c{100, 100};
  // Through the lens with both ends outside: the chord.
  auto chord = lens::clip_to_circle({0, 100}, {200, 100}, c, 50);
  ASSERT_TRUE(chord);
  EXPECT_NEAR(chord->first[0], 50, 1e-3);
  EXPECT_NEAR(chord->second[0], 150, 1e-3);
  // One end inside: from that end to the rim.
  auto half = lens::clip_to_circle({100, 100}, {100, 300}, c, 50);
  ASSERT_TRUE(half);
  EXPECT_NEAR(half->first[1], 100, 1e-3);
  EXPECT_NEAR(half->second[1], 150, 1e-3);
  // Missing the circle, or pointing away from it.
  EXPECT_FALSE(lens::clip_to_circle({0, 0}, {200, 0}, c, 50));
  EXPECT_FALSE(lens::clip_to_circle({160, 100}, {300, 100}, c, 50));
  // Both ends on one point: drawn only inside.
  EXPECT_TRUE(lens::clip_to_circle({110, 100}, {110, 100}, c, 50));
  EXPECT_FALSE(lens::clip_to_circle({170, 100}, {170, 100}, c, 50));
}

TEST(LensGeometry, StridesKeepTheSampleBounded) {
  EXPECT_EQ(lens::node_stride(0), 1u);
  EXPECT_EQ(lens::node_stride(40000), 1u);
  EXPECT_EQ(lens::node_stride(40001), 2u);
  EXPECT_EQ(lens::node_stride(100000), 3u);
  EXPECT_EQ(lens::edge_stride(30000), 1u);
  EXPECT_EQ(lens::edge_stride(30001), 2u);
}

TEST(LensGeometry, FisheyeMagnifiesTheMiddleAndKeepsTheRim) {
  lens::Fisheye f;
  f.world_centre = {10, 20};
  f.world_radius = 5;
  f.screen_centre = {300, 200};
  f.radius = 100;
  f.magnify = 3;
  const auto centre = f.local({10, 20});
  EXPECT_EQ(f.screen(centre), (lens::Vec2{300, 200}));
  EXPECT_FLOAT_EQ(f.node_radius(centre), 3.0f);  // 1.5 · sqrt(m + 1)
  const auto rim = f.local({15, 20});
  EXPECT_TRUE(lens::Fisheye::inside(rim));
  EXPECT_NEAR(f.screen(rim)[0], 400, 1e-3);
  EXPECT_FLOAT_EQ(f.node_radius(rim), 1.5f);
  // World y up, screen y down; the middle is pushed out: g(0.1) = 0.4 / 1.3.
  const auto up = f.local({10, 20.5});
  EXPECT_NEAR(f.screen(up)[1], 200 - 100 * 0.4 / 1.3, 1e-3);
  EXPECT_FALSE(lens::Fisheye::inside(f.local({15.1, 20})));
  // An edge leaving the lens is drawn up to its last sample inside; one starting outside not at all.
  EXPECT_EQ(f.edge({10, 20}, {20, 20}).size(), 5u);
  EXPECT_TRUE(f.edge({20, 20}, {10, 20}).empty());
  EXPECT_EQ(f.edge({9, 20}, {11, 20}).size(), 9u);
}

TEST(LensGeometry, Captions) {
  EXPECT_EQ(lens::raw_caption(0, 0, 1, 1), "original edges: 0 nodes, 0 edges");
  EXPECT_EQ(lens::raw_caption(33334, 12, 3, 1), "original edges: 33334 nodes, 12 edges (1 in 3 nodes, 1 in 1 edges)");
  EXPECT_EQ(lens::category_caption("Rivers", 4, 10), "Rivers: 4 of 10 nodes here");
  const struct {
    float m;
    const char* text;
  } factors[] = {{1.0f, "fisheye \u00d72: 7 nodes"}, {10.0f, "fisheye \u00d711: 7 nodes"}, {2.5f, "fisheye \u00d73.5: 7 nodes"}};
  for (const auto& c : factors) EXPECT_EQ(lens::fisheye_caption(c.m, 7, 1), c.text);
  EXPECT_EQ(lens::fisheye_caption(3.0f, 40000, 2), "fisheye \u00d74: 40000 nodes (1 in 2)");
  EXPECT_EQ(lens::categories_by_size({5, 9, 5, 1, 9}), (std::vector<std::uint32_t>{1, 4, 0, 2, 3}));
  EXPECT_EQ(lens::premultiplied({255, 100, 0}, 114), (std::array<std::uint8_t, 4>{114, 45, 0, 114}));
}

TEST(LabelPlacement, BudgetFollowsTheCanvasAreaAndCrowding) {
  const double area = 1400.0 * 900.0;
  EXPECT_EQ(ui::label_budget(area, 2100), 90u);
  EXPECT_EQ(ui::label_budget(area, 2101), 31u);
  EXPECT_EQ(ui::label_budget(100.0 * 100.0, 0), 8u);
  EXPECT_EQ(ui::label_budget(1e9, 0), 1000u);
}

TEST(LabelPlacement, LongTextsAreCutByCharacters) {
  const std::string k32(32, 'k');
  EXPECT_EQ(ui::label_text(k32), k32);
  EXPECT_EQ(ui::label_text(k32 + "x"), std::string(31, 'k') + "\u2026");
  // Characters, not bytes: 32 two-byte letters stay whole.
  std::string accents;
  for (int i = 0; i < 32; ++i) accents += "\u00e9";
  EXPECT_EQ(ui::label_text(accents), accents);
  EXPECT_EQ(ui::label_text(accents + "\u00e9"), accents.substr(0, 62) + "\u2026");
}

// A node label as the canvas places it: the first free side of four, stored a point larger.
struct NodeLabels {
  explicit NodeLabels(zorva::geometry::Rect canvas) : pass(canvas) {}
  zorva::workbench::labels::LabelPass pass;
  std::size_t count = 0;
  std::optional<std::array<float, 2>> place(std::array<float, 2> p, float o, float w, float h) {
    const auto spot = pass.place_first(zorva::workbench::labels::beside(p, o, w, h), w, h, 1.0f);
    count += spot ? 1 : 0;
    return spot;
  }
};

TEST(LabelPlacement, SpotsAreTriedRightLeftAboveBelowAndNeverTouch) {
  NodeLabels p({0, 0, 400, 300});
  // Right.
  EXPECT_EQ(p.place({100, 100}, 10, 50, 10), (std::array<float, 2>{110, 95}));
  // The same spot again: right is taken, so left.
  EXPECT_EQ(p.place({100, 100}, 10, 50, 10), (std::array<float, 2>{40, 95}));
  // Then above and below.
  EXPECT_EQ(p.place({100, 100}, 10, 50, 10), (std::array<float, 2>{75, 80}));
  EXPECT_EQ(p.place({100, 100}, 10, 50, 10), (std::array<float, 2>{75, 110}));
  EXPECT_FALSE(p.place({100, 100}, 10, 50, 10));
  EXPECT_EQ(p.count, 4u);
  // At the right edge the label goes left; in a corner where nothing fits, no label.
  EXPECT_EQ(p.place({390, 250}, 5, 50, 10), (std::array<float, 2>{335, 245}));
  NodeLabels tiny({0, 0, 20, 20});
  EXPECT_FALSE(tiny.place({10, 10}, 5, 50, 10));
  // One point of air is kept: a label ending 1 point before another touches it.
  NodeLabels q({0, 0, 400, 300});
  ASSERT_TRUE(q.place({0, 100}, 0, 50, 10));        // x 0..50
  EXPECT_FALSE(q.place({51, 100}, 0, 50, 10));
  EXPECT_EQ(q.place({52, 100}, 0, 50, 10), (std::array<float, 2>{52, 95}));
}

TEST(LabelPlacement, SparseViewsGrowTheNodeOffset) {
  EXPECT_EQ(ui::sparse_factor(true, 4, 1, 1e6, 1, 10), 1.0f);
  EXPECT_EQ(ui::sparse_factor(false, 0, 1, 1e6, 1, 10), 1.0f);
  // sqrt(1e4 · 1 / 100) = 10, over 6 · 1 · 1: 1.67.
  EXPECT_NEAR(ui::sparse_factor(false, 1, 1, 1e4, 1, 100), 10.0 / 6.0, 1e-5);
  EXPECT_EQ(ui::sparse_factor(false, 1, 1, 1e8, 1, 1), 3.5f);
  EXPECT_EQ(ui::sparse_factor(false, 1, 1, 1, 1, 1000), 1.0f);
}

TEST(CanvasOverlays, RingOpacityAndRadius) {
  const struct {
    std::uint64_t members, nodes;
    int alpha;
  } cases[] = {
      {100, 100, 255},  // every node in the set
      {1, 100, 97},     // 97.5 truncated
      {1, 0, 255},      // an empty range counts as one node
      {1, 1000000, 80}, // never fainter than 80
      {25, 100, 167},   // 0.5 · 175 + 80
  };
  for (const auto& c : cases) EXPECT_EQ(ui::ring_alpha(c.members, c.nodes), c.alpha) << c.members << "/" << c.nodes;
  // At least 6 physical pixels, then 2 points more; the zoom and the node size grow it.
  EXPECT_FLOAT_EQ(ui::ring_radius(1.0, 0.1f, 4.0f, 2.0f), 5.0f);
  EXPECT_FLOAT_EQ(ui::ring_radius(10.0, 1.0f, 4.0f, 1.0f), static_cast<float>(10.0 * std::sqrt(2.0) + 2.0 + 2.0));
}

// The legend card keeps to the canvas, and the toolbar card stays clear of it: beside it
// where the canvas is wide enough, above it where it is not (the legend's card then ends
// 8 points under the toolbar, its header whole however short the canvas).
TEST(CanvasOverlays, TheLegendAndTheToolbarNeverMeet) {
  using zorva::geometry::Rect;
  const std::array<float, 2> toolbar{30.0f, 156.0f};
  const struct {
    const char* what;
    Rect canvas;
    bool legend;
    float width, max_height;
    std::array<float, 2> corner;
  } cases[] = {
      {"a wide canvas", {0, 0, 1000, 600}, true, 232, 576, {988, 588}},
      // 12 + 20 + 232 + 8 + 30 + 12: the two just fit side by side.
      {"just wide enough", {0, 0, 314, 600}, true, 232, 576, {302, 588}},
      {"a point narrower", {0, 0, 313, 600}, true, 232, 600 - 12 - (12 + 156 + 8), {301, 12 + 156}},
      // The smallest window's canvas with both side panels open.
      {"narrow and short", {370, 62, 510, 330}, true, 96, 330 - 12 - (62 + 12 + 156 + 8), {498, 62 + 12 + 156}},
      // The toolbar stays on the canvas; the legend keeps its header.
      {"too short for both", {0, 0, 200, 150}, true, 156, 38, {188, 138}},
      {"narrower than the margins", {0, 0, 30, 600}, true, 0, 600 - 12 - (12 + 156 + 8), {18, 168}},
      {"no legend", {0, 0, 200, 600}, false, 156, 576, {188, 588}},
  };
  for (const auto& c : cases) {
    const ui::CanvasCards got = ui::place_canvas_cards(c.canvas, toolbar, c.legend);
    EXPECT_FLOAT_EQ(got.legend_width, c.width) << c.what;
    EXPECT_FLOAT_EQ(got.legend_max_height, c.max_height) << c.what;
    EXPECT_FLOAT_EQ(got.toolbar_corner[0], c.corner[0]) << c.what;
    EXPECT_FLOAT_EQ(got.toolbar_corner[1], c.corner[1]) << c.what;
  }
}

// Badges: the most hidden neighbours first (ties in list order), 60 considered, off-canvas
// ones using up their place, and no badge touching an earlier one.
TEST(CanvasOverlays, BadgesTakeTheLargestCountsAndNeverTouch) {
  const zorva::geometry::Rect canvas{0, 0, 1000, 1000};
  const auto measure = [](std::string_view t) { return std::array<float, 2>{6.0f * static_cast<float>(t.size()), 10.0f}; };
  std::vector<ui::BadgeCandidate> list{
      {1, 5, {100, 100}}, {2, 0, {300, 100}}, {3, 9, {500, 100}}, {4, 5, {700, 100}},
      {5, 1234, {2000, 100}},  // its corner lies off the canvas
      {6, 9, {505, 105}},      // would touch node 3's badge
  };
  const auto got = ui::place_badges(list, canvas, measure);
  std::vector<std::uint32_t> nodes;
  for (const auto& b : got) nodes.push_back(b.node);
  EXPECT_EQ(nodes, (std::vector<std::uint32_t>{3, 1, 4}));
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got[0].text, "+9");
  // The text corner is 7 points right of and above the node; the box grows 5 and 2 points.
  EXPECT_EQ(got[0].text_at, (std::array<float, 2>{507, 93}));
  EXPECT_EQ(got[0].box, (zorva::geometry::Rect{502, 91, 524, 105}));
  EXPECT_EQ(ui::place_badges(std::vector<ui::BadgeCandidate>{{7, 1234567, {10, 100}}}, canvas, measure)[0].text,
            "+1\u2009234\u2009567");

  // 61 far-apart nodes: the one with the fewest hidden neighbours is not considered, and an
  // off-canvas node among the first 60 still takes a place.
  std::vector<ui::BadgeCandidate> many;
  for (std::uint32_t i = 0; i < 61; ++i)
    many.push_back({i, 100u - i, {10.0f + 15.0f * static_cast<float>(i % 8) * 8.0f, 20.0f + 40.0f * static_cast<float>(i / 8)}});
  EXPECT_EQ(ui::place_badges(many, canvas, measure).size(), 60u);
  many[0].point = {-50, -50};
  const auto placed = ui::place_badges(many, canvas, measure);
  EXPECT_EQ(placed.size(), 59u);
  EXPECT_EQ(placed.back().node, 59u);
  for (std::size_t i = 0; i < placed.size(); ++i)
    for (std::size_t j = i + 1; j < placed.size(); ++j) {
      const auto &a = placed[i].box, &b = placed[j].box;
      EXPECT_FALSE(a.meets(b)) << i << " " << j;
    }
}

// Leaf discs: the 5000 largest drawn smallest first, the hub's colour scaled, a connector
// only from a hub outside its disc; counts from the largest down, on discs of 7 points or
// more, never touching.
TEST(CanvasOverlays, LeafDiscsAndTheirCounts) {
  using ui::LeafDisc;
  // 200 × 100 pixels at 2 pixels per point, the camera on the origin at 4 pixels a unit:
  // a world unit is 2 points and the origin sits at (50, 25).
  const ui::CanvasFrame f{{0, 0}, {200, 100}, 2.0f};
  const ui::CameraView c{{0, 0}, 4.0};
  const std::vector<std::array<float, 2>> pos{{0, 0}, {10, 0}, {-10, 0}};
  const std::vector<LeafDisc> discs{
      {0, 0, 0, 5, 40},    // hub at its centre
      {1, 20, 0, 0.5, 3},  // hub 10 units left of it: a connector
      {2, -10, 0, 4, 40},  // ties with disc 0 on members
      {9, 0, 0, 1, 1},     // hub without a position: no connector
  };
  const auto base = [](std::uint32_t hub) { return std::array<std::uint8_t, 3>{200, static_cast<std::uint8_t>(hub == 1 ? 100 : 0), 10}; };
  const auto marks = ui::leaf_disc_marks(discs, f, c, pos, base);
  ASSERT_EQ(marks.size(), 4u);
  std::vector<std::uint32_t> members;
  for (const auto& m : marks) members.push_back(m.members);
  EXPECT_EQ(members, (std::vector<std::uint32_t>{1, 3, 40, 40}));
  EXPECT_EQ(marks[2].centre, (std::array<float, 2>{50, 25}));  // disc 0 before disc 2: list order
  EXPECT_EQ(marks[2].radius, 10.0f);
  EXPECT_EQ(marks[1].radius, 2.0f);  // 1 point across, raised to 2
  EXPECT_EQ(marks[1].world_px, 1.0f);
  EXPECT_FALSE(marks[0].connector);
  EXPECT_FALSE(marks[2].connector);
  ASSERT_TRUE(marks[1].connector);
  EXPECT_EQ(marks[1].line, (std::array<float, 4>{70, 25, 88, 25}));  // hub (70, 25) to the rim at 88
  EXPECT_EQ(marks[1].fill, (kit::Rgba{70, 35, 4, 89}));
  EXPECT_EQ(marks[1].outline, (kit::Rgba{180, 90, 9, 230}));
  EXPECT_EQ(marks[1].line_color, (kit::Rgba{140, 70, 7, 179}));

  const auto measure = [](float size, std::string_view t) {
    return std::array<float, 2>{size * 0.5f * static_cast<float>(t.size()), size};
  };
  // Disc 2 (8 points) is counted first, from the largest down; disc 0 (10 points) lies
  // 20 points to its right, far enough; discs under 7 points get none.
  const auto counts = ui::leaf_disc_counts(marks, measure);
  ASSERT_EQ(counts.size(), 2u);
  EXPECT_EQ(counts[0].text, "+40");
  EXPECT_EQ(counts[0].size, 9.0f);  // 0.6 × 8 points, raised to 9
  EXPECT_EQ(counts[1].box.min_x, 41.25f);
  EXPECT_EQ(counts[1].box, (zorva::geometry::Rect{50 - 8.75f, 25 - 5.5f, 50 + 8.75f, 25 + 5.5f}));
  EXPECT_EQ(counts[1].text_at, (std::array<float, 2>{50 - 6.75f, 25 - 4.5f}));

  // Two equal discs on one spot: the second count would touch the first.
  const std::vector<LeafDisc> twins{{0, 0, 0, 10, 5}, {0, 0, 0, 10, 6}};
  const auto tm = ui::leaf_disc_marks(twins, f, c, pos, base);
  const auto tc = ui::leaf_disc_counts(tm, measure);
  ASSERT_EQ(tc.size(), 1u);
  EXPECT_EQ(tc[0].text, "+6");
  EXPECT_EQ(tc[0].size, 12.0f);  // 0.6 × 20 points

  // 6000 listed discs: the 5000 largest drawn; 300 counts at most.
  std::vector<LeafDisc> many;
  for (std::uint32_t i = 0; i < 6000; ++i)
    many.push_back({0, 100.0f * static_cast<float>(i % 80), 100.0f * static_cast<float>(i / 80), 5, i + 2});
  const auto mm = ui::leaf_disc_marks(many, f, c, pos, base);
  ASSERT_EQ(mm.size(), 5000u);
  EXPECT_EQ(mm.front().members, 1002u);
  EXPECT_EQ(mm.back().members, 6001u);
  EXPECT_EQ(ui::leaf_disc_counts(mm, measure).size(), 300u);
}

}  // namespace canvas_geometry_test
