// The Communities window without drawing: names, the count matrix and its colours, the
// seriation cache and its key, the pointer's cell, the texts and the member matrix.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "zorva/render/style/color.h"
#include "zorva/workbench/views/communities.h"

namespace zorva::workbench::communities {
namespace {

render::community::MetaNode node(std::uint64_t members, std::uint64_t internal, std::uint64_t out, std::uint64_t in,
                                 std::uint32_t code) {
  render::community::MetaNode m;
  m.members = members;
  m.internal_edges = internal;
  m.out_edges = out;
  m.in_edges = in;
  m.group = code;
  return m;
}

MetaGraph three() {
  MetaGraph g;
  // Largest first; out and in counts include the internal edges.
  g.nodes = {node(50, 40, 45, 44, 17), node(30, 20, 24, 22, 3), node(10, 5, 7, 10, 9)};
  g.edges = {{0, 1, 4, 2}, {1, 2, 0, 3}};
  g.total_edges = 76;
  return g;
}

TEST(CommunityMatrix, NamesCountsAndColors) {
  CategoryLookup coloring;
  coloring.labels = {"zero", "", "two"};
  coloring.colors[0] = 0x800000FFu;  // red, half opaque
  EXPECT_EQ(display_name(coloring, 0), "zero");
  EXPECT_EQ(display_name(coloring, 1), "#1");
  EXPECT_EQ(display_name(coloring, 17), "#17");
  EXPECT_EQ(display_color(coloring, 0), 0xFF0000FFu);
  EXPECT_EQ(display_color(coloring, 5), 0xFF695E5Cu);

  const auto g = three();
  const auto m = count_matrix(g, 30, true);  // the slider beyond the communities: 3 x 3
  ASSERT_EQ(m.size(), 9u);
  EXPECT_EQ(m, (std::vector<double>{40, 4, 0, 2, 20, 0, 0, 3, 5}));
  EXPECT_EQ(count_matrix(g, 2, true), (std::vector<double>{40, 4, 2, 20}));
  EXPECT_EQ(caption(3, 3, true).substr(0, 57), "rows send, columns receive; the 3 largest of 3 communitie");

  EXPECT_DOUBLE_EQ(expected(g, 0, 1, true), 45.0 * 22 / 76);
  MetaGraph empty;
  empty.nodes = {node(1, 0, 0, 0, 0)};
  EXPECT_EQ(expected(empty, 0, 0, true), 1e-9);  // no edges: total taken as 1, floor 1e-9
  EXPECT_EQ(cell_color(0, 5), 0x0A0A0A0Au);
  const std::uint32_t neutral = render::style::diverging_color(0.0f);
  EXPECT_EQ(cell_color(7, 7) & 0xFF, neutral & 0xFF);
  EXPECT_GT(cell_color(100, 1) & 0xFF, cell_color(100, 1) >> 16 & 0xFF);  // above expected: orange
  EXPECT_LT(cell_color(1, 100) & 0xFF, cell_color(1, 100) >> 16 & 0xFF);  // below: blue
}

TEST(CommunityMatrix, OrderCacheFollowsEveryInput) {
  const auto g = three();
  const auto m = count_matrix(g, 3, true);
  OrderCache cache;
  const auto first = ordering(cache, "analysis:leiden", 3, "7|analysis:leiden", m);
  EXPECT_EQ(first.size(), 3u);
  const std::string key = cache.key;
  cache.order = {2, 1, 0};  // a marker: the same inputs keep the cached order
  EXPECT_EQ(ordering(cache, "analysis:leiden", 3, "7|analysis:leiden", m), (std::vector<std::uint64_t>{2, 1, 0}));
  // A new meta-graph under the same source and n is computed again.
  ordering(cache, "analysis:leiden", 3, "8|analysis:leiden", m);
  EXPECT_NE(cache.key, key);
  EXPECT_EQ(cache.order, first);
  // Two rows or fewer keep the meta-graph's own order.
  EXPECT_EQ(ordering(cache, "analysis:leiden", 2, "8|analysis:leiden", count_matrix(g, 2, true)),
            (std::vector<std::uint64_t>{0, 1}));
}

TEST(CommunityMatrix, PointerTooltipAndGeometry) {
  // Grid at x 110, top 0, cells of 10 for 3 rows.
  EXPECT_FALSE(hit(150, 35, 110, 0, 10, 3));  // below the grid
  const auto cell = hit(125, 15, 110, 0, 10, 3);
  ASSERT_TRUE(cell);
  EXPECT_EQ(cell->row, 1u);
  EXPECT_EQ(cell->column, 1u);
  EXPECT_FALSE(cell->label);
  const auto label = hit(30, 25, 110, 0, 10, 3);
  ASSERT_TRUE(label);
  EXPECT_TRUE(label->label);
  EXPECT_EQ(label->column, 2u);  // a row label acts as its diagonal
  EXPECT_FALSE(hit(141, 5, 110, 0, 10, 3));
  EXPECT_FALSE(hit(120, -1, 110, 0, 10, 3));

  // The count is grouped like every count; the measured values keep their fixed decimals.
  EXPECT_EQ(cell_tooltip("a", "b", 41300, 7685.6, true),
            "a → b: 41\u2009300 edges, 7685.6 expected (degree-corrected), ratio 5.37\nclick: node set = both (Ctrl "
            "add); double-click the diagonal: look inside");
  EXPECT_NE(cell_tooltip("a", "b", 0, 0, true).find("0 edges, 0.0 expected"), std::string::npos);
  EXPECT_EQ(grid_side(800, 600), 548);
  EXPECT_EQ(grid_side(100, 50), 120);
}

TEST(MemberMatrixView, CellsHeaderAndTextureKey) {
  EXPECT_EQ(member_cell(0, 0, 0, 0, 200, 4), (std::array<std::uint32_t, 2>{0, 0}));
  EXPECT_EQ(member_cell(149.9, 60, 0, 0, 200, 4), (std::array<std::uint32_t, 2>{1, 2}));
  EXPECT_FALSE(member_cell(200, 10, 0, 0, 200, 4));  // the right edge maps to n
  EXPECT_FALSE(member_cell(10, 200, 0, 0, 200, 4));
  EXPECT_FALSE(member_cell(-1, 10, 0, 0, 200, 4));
  EXPECT_EQ(member_header("Alpha", 3000, 12345), "Alpha · 3\u2009000 members · 12\u2009345 internal edges");
  int a = 0, b = 0;
  EXPECT_EQ(texture_key(4, &a), texture_key(4, &a));
  EXPECT_NE(texture_key(4, &a), texture_key(4, &b));
  EXPECT_NE(texture_key(4, &a), texture_key(5, &a));
}

// A region's other label places: cells it dominates (and that hold samples), nearest the
// anchor first, kept apart from one another.
TEST(RegionLabels, OtherPlacesAreTheRegionsOwnCellsNearestFirst) {
  // A 6 × 2 grid over x 0..12, y 0..4 (cells 2 units wide): group 7 dominates row 0 and the
  // last cell of row 1; cell 2 holds no sample.
  render::community::RegionCells cells;
  cells.cols = 6;
  cells.rows = 2;
  cells.rect = {0, 0, 12, 4};
  cells.stride = 1;
  cells.dominant = {7, 7, 7, 7, 7, 7, 3, 3, 3, 3, 3, 7};
  cells.estimate = {1, 1, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1};
  using P = geometry::Position;
  struct Case {
    const char* name;
    P anchor;
    std::size_t most;
    std::uint64_t apart;
    std::vector<P> want;
  };
  const std::vector<Case> cases{
      {"every cell, nearest first, the empty one left out", {1, 1}, 10, 1, {{1, 1}, {3, 1}, {7, 1}, {9, 1}, {11, 1}, {11, 3}}},
      {"kept two cells apart", {1, 1}, 10, 2, {{1, 1}, {7, 1}, {11, 1}}},
      {"at most two", {11, 3}, 2, 1, {{11, 3}, {11, 1}}},
      {"from an anchor on another group's cell, only its own", {1, 3}, 10, 3, {{1, 1}, {7, 1}}},
  };
  for (const auto& c : cases) EXPECT_EQ(region_label_spots(cells, 7, c.anchor, c.most, c.apart), c.want) << c.name;
  EXPECT_TRUE(region_label_spots(cells, 9, {1, 1}, 10, 1).empty()) << "a group without cells";
}

}  // namespace
}  // namespace zorva::workbench::communities
