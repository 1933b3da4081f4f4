// The small computations of the state, the kernels of the view jobs and the geometry the
// views hand off: tables of cases.
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <random>

#include "zorva/testkit/graph_fixture.h"
#include "zorva/import/dialect.h"
#include "zorva/testkit/temp_dir.h"
#include "zorva/workbench/drawing.h"
#include "zorva/workbench/state/fitting.h"
#include "zorva/workbench/state/view_queries.h"
#include "zorva/workbench/kernels/graph_reads.h"
#include "kernels/table_text.h"
#include "kernels/range_kernels.h"
#include "zorva/workbench/state/view_operations.h"

namespace zorva::workbench {
namespace {

using analysis::view::BitSet;

// The first argument is the number of nodes the set ranges over, not how many are in it, so each
// member must be below n.
BitSet bits(std::uint64_t n, std::initializer_list<std::uint32_t> members) {
  BitSet b(n);
  for (auto m : members) b.set(m);
  return b;
}

TEST(Kernels, MetaEdgeCountsOrderedPairsOfDistinctMetaNodes) {
  const std::vector<std::uint32_t> src = {0, 0, 2, 3}, dst = {1, 2, 1, 3};
  const BitSet g0 = bits(4, {0, 3}), g1 = bits(4, {0, 1}), g2 = bits(4, {2});
  const BitSet* members[] = {&g0, &g1, &g2};
  // The counts are a flat 3 x 3 table, row by source and column by target, so edge 2 -> 1 lands at
  // 2 * 3 + 1 = 7. Node 3's self-loop would fall on the diagonal, within meta-node 0, and is not
  // counted.
  const auto counts = kernels::meta_edge_counts(src, dst, members);
  // 0 -> 1: node 0 is in 0 and 1, node 1 in 1: (0,1) once, never (1,1).
  const std::vector<std::uint64_t> expected = {0, 1, 1,  // from meta-node 0 (edges 0->1, 0->2)
                                               0, 0, 1,  // from 1 (edge 0->2)
                                               0, 1, 0};  // from 2 (edge 2->1)
  EXPECT_EQ(counts, expected);
}

TEST(Kernels, ChartDomainAndBins) {
  const std::vector<double> v = {1, 2, 2.5, std::nan(""), -1, 0, 10};
  // With the flag set to true, -1 and 0 are left out of the domain along with the NaN, so the
  // minimum is 1. The 2.5 is what makes all_whole false.
  auto d = kernels::chart_domain(0, v.size(), nullptr, v, true, v, {});
  EXPECT_EQ(d.min, 1);
  EXPECT_EQ(d.max, 10);
  EXPECT_FALSE(d.all_whole);
  kernels::ChartSettings hist;
  hist.edges = {0, 2, 4, 10};
  // Bins include their lower edge: 1, -1 and 0 go to the first, 2 and 2.5 to the second, 10 to the
  // third.
  auto b = kernels::chart_bins(0, v.size(), nullptr, nullptr, hist, v, v, {});
  // 10 (the last edge) in the last bin, -1 (below the first edge) in bin 0, NaN skipped.
  EXPECT_EQ(b.counts, (std::vector<std::uint64_t>{3, 2, 1}));
  EXPECT_EQ(b.skipped, 1u);
  hist.x_log = true;
  b = kernels::chart_bins(0, v.size(), nullptr, nullptr, hist, v, v, {});
  EXPECT_EQ(b.skipped, 3u);  // NaN, -1 and 0 are not binned on a log axis
  kernels::ChartSettings scatter;
  scatter.grid = 4;
  scatter.x_min = 0;
  scatter.x_max = 10;
  scatter.y_min = 5;
  scatter.y_max = 5;
  // Point 0 sits on the upper x bound, where a plain scaling gives column 4 of 0 to 3, so it has
  // to be clamped. The equal y bounds leave a range of zero, which must not be divided by.
  const std::vector<double> xs = {10, 0}, ys = {5, 5};
  // Only point 0 is highlighted. It is counted in both tables, not moved from one to the other.
  const BitSet lit = bits(2, {0});
  b = kernels::chart_bins(0, 2, nullptr, &lit, scatter, xs, ys, {});
  EXPECT_EQ(b.counts[3], 1u);  // x at the maximum: the last column; equal y bounds: row 0
  EXPECT_EQ(b.counts[0], 1u);
  EXPECT_EQ(b.highlighted_counts[3], 1u);
}

TEST(Kernels, MembersPositionsAndTheLargestGroup) {
  std::vector<std::uint32_t> out;
  const std::vector<std::uint32_t> codes = {1, 2, 1, 1};
  // Only indices 1 up to but not including 4 are scanned, so index 0 is absent although its code
  // matches.
  kernels::collect_members(1, 4, codes, 1, out);
  EXPECT_EQ(out, (std::vector<std::uint32_t>{2, 3}));
  const std::vector<std::uint32_t> nodes = {5, 7, 5};
  const auto index = kernels::position_index(nodes, 10);
  // Node 5 occurs at 0 and 2. The later position wins, and the offset 10 is added to it: 12.
  EXPECT_EQ(index.at(5), 12u);
  struct Entry {
    std::uint32_t first;
    std::uint32_t pad;
    double value;
  };
  const std::vector<Entry> entries = {{3, 0, 1.0}, {4, 0, 2.0}};
  EXPECT_EQ(kernels::position_index_of_pairs<Entry>(entries, 0).at(4), 1u);
  const kernels::DrawnGroup groups[] = {{1, 2.0f}, {2, 5.0f}, {3, 5.0f}, {4, -1.0f}};
  // Groups 2 and 3 tie at 5, and the later one wins. An empty list gives no group at all.
  EXPECT_EQ(kernels::largest_drawn_group(groups), 3u);
  EXPECT_FALSE(kernels::largest_drawn_group({}));
  const kernels::DrawnGroup negative[] = {{1, -0.0f}, {2, -3.0f}};
  EXPECT_EQ(kernels::largest_drawn_group(negative), 1u);
  EXPECT_EQ(kernels::params_error("bad"), "params: bad");
}

TEST(Helpers, NodeSetsCombine) {
  using script::SetOp;
  // The current set c shares only node 2 with the operand o, so each of the four operations has a
  // different result.
  const auto c = bits(4, {1, 2}), o = bits(4, {2, 3});
  EXPECT_EQ(state::combine_node_sets(SetOp::Add, c, o, 4), bits(4, {1, 2, 3}));
  EXPECT_EQ(state::combine_node_sets(SetOp::Sub, c, o, 4), bits(4, {1}));
  EXPECT_EQ(state::combine_node_sets(SetOp::Intersect, c, o, 4), bits(4, {2}));
  EXPECT_EQ(state::combine_node_sets(SetOp::Replace, c, o, 4), o);
  EXPECT_EQ(state::combine_node_sets(SetOp::Add, std::nullopt, o, 4), o);
  EXPECT_EQ(state::combine_node_sets(SetOp::Replace, std::nullopt, o, 4), o);
  // No current set counts as an empty one, not as all nodes: there is nothing to subtract from or
  // intersect with, and the result is an empty set over 4 nodes.
  EXPECT_EQ(state::combine_node_sets(SetOp::Sub, std::nullopt, o, 4), BitSet(4));
  EXPECT_EQ(state::combine_node_sets(SetOp::Intersect, std::nullopt, o, 4), BitSet(4));
}

TEST(Helpers, DegreesWithAndWithoutTheInDirection) {
  testkit::TempDir dir;
  // Node 0: a self-loop; node 1: four out-edges; node 2: none.
  auto g = testkit::plain(6, true, {{0, 0}, {1, 2}, {1, 3}, {1, 4}, {1, 5}});
  auto ds = testkit::build_graph(dir / "g.zorva", g);
  ASSERT_TRUE(ds);
  // The self-loop adds 2 to node 0, once for each end. Node 2 gets its 1 from the incoming edge
  // alone.
  const auto total = kernels::total_degrees(*ds);
  EXPECT_EQ(total[0], 2.0f);
  EXPECT_EQ(total[1], 4.0f);
  EXPECT_EQ(total[2], 1.0f);
  std::vector<float> inv(6);
  kernels::inverse_out_degrees(*ds, 0, 6, inv);
  EXPECT_EQ(inv[1], 0.25f);
  // Node 2 has no outgoing edge, and the kernel gives 1 there instead of dividing by zero.
  EXPECT_EQ(inv[2], 1.0f);
  // Without the in-direction the in-degrees are counted from the edge targets.
  auto without = *store::dataset::open(dir / "g.zorva");
  // Only this opened copy loses its in-direction; the bundle on disk and ds keep theirs, so the
  // two can be compared.
  without.in_index = {};
  EXPECT_EQ(kernels::total_degrees(without), total);
  EXPECT_EQ(kernels::node_edges(without, 2, 10, 10), kernels::node_edges(*ds, 2, 10, 10));
}

TEST(Helpers, SelectedNodeEdgesAreCappedPerDirection) {
  testkit::TempDir dir;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
  for (std::uint32_t i = 0; i < 3000; ++i) pairs.emplace_back(0, 1 + i % 20);
  for (std::uint32_t i = 0; i < 10; ++i) pairs.emplace_back(1 + i, 0);
  auto ds = testkit::build_graph(dir / "g.zorva", testkit::plain(21, true, pairs));
  ASSERT_TRUE(ds);
  const auto edges = kernels::node_edges(*ds, 0, 2000, 2000);
  // Node 0 has 3000 outgoing edges, cut to 2000, and 10 incoming ones that fit whole: 2010. The
  // incoming edges come after the outgoing, so the last one ends at node 0.
  EXPECT_EQ(edges.size(), 2010u);
  EXPECT_EQ(kernels::edge_endpoints(*ds, edges).back().second, 0u);
}

// An undirected node's capped edges are its lowest ones, each once (its loop too), whichever
// end each edge was written with.
TEST(Helpers, UndirectedNodeEdgesAreTheLowestWhicheverEndWasWritten) {
  testkit::TempDir dir;
  // A fixed seed swaps the same edges in each run, so a failure can be repeated.
  std::mt19937 rng(3);
  std::vector<std::pair<std::uint32_t, std::uint32_t>> written{{0, 0}}, half;
  for (std::uint32_t i = 0; i < 5000; ++i) written.emplace_back(0, 1 + i % 20);
  for (std::uint32_t i = 0; i < 100; ++i) written.emplace_back(1 + i % 20, 0);
  // Only the ends are swapped. Every edge keeps its place in the list, so both graphs must give
  // the same edge numbers.
  for (auto [s, t] : written) half.push_back((rng() & 1u) != 0 ? std::pair{t, s} : std::pair{s, t});
  // In an undirected graph the two caps act as one budget, 2000 + 2000 = 4000 edges, filled from
  // the lowest number up. Filling each side separately would let the result depend on how the ends
  // were written.
  std::vector<std::uint32_t> lowest(4000);
  std::iota(lowest.begin(), lowest.end(), 0u);
  for (const auto& [name, pairs] : {std::pair{"as written", written}, std::pair{"half swapped", half}}) {
    auto ds = testkit::build_graph(dir / (std::string(name) + ".zorva"), testkit::plain(21, false, pairs));
    ASSERT_TRUE(ds);
    EXPECT_EQ(kernels::node_edges(*ds, 0, 2000, 2000), lowest) << name;
    // The self-loop, edge 0, touches the node with both ends but takes one place of the two,
    // leaving room for edge 1.
    EXPECT_EQ(kernels::node_edges(*ds, 0, 1, 1), (std::vector<std::uint32_t>{0, 1})) << name;  // the loop once
  }
}

TEST(Helpers, TextsOfTheExports) {
  // Commas, quotes and line breaks force quoting, and inner quotes are doubled. A field that is
  // exactly \N is quoted as well, while \Nx and the empty field stay as they are.
  const std::pair<std::string, std::string> fields[] = {
      {"plain", "plain"}, {"a,b", "\"a,b\""}, {"say \"x\"", "\"say \"\"x\"\"\""}, {"\\N", "\"\\N\""},
      {"\\Nx", "\\Nx"},   {"", ""},          {"line\nbreak", "\"line\nbreak\""}};
  for (const auto& [in, out] : fields) EXPECT_EQ(kernels::csv_field(in), out) << in;
  using store::schema::PropType;
  EXPECT_EQ(json::to_compact(kernels::property_type_json("t", PropType::timestamp("us")).second),
            "{\"type\":\"timestamp\",\"tz\":null,\"unit\":\"us\"}");
  EXPECT_EQ(json::to_compact(kernels::property_type_json("n", PropType::of(PropType::Kind::I64)).second),
            "{\"type\":\"int64\"}");
  // Tokens are trimmed, and those left empty are dropped, so spaces between commas or trailing
  // commas add no null token.
  EXPECT_EQ(import_dialog::split_null_tokens(" NA, ,null ,,"), (std::vector<std::string>{"NA", "null"}));
  EXPECT_TRUE(import_dialog::split_null_tokens("").empty());
  import::dialect::ColumnPreview preview;
  preview.name = "age";
  preview.proposed = "i64";
  // The proposed type is taken over, and the row's flag starts out true.
  EXPECT_EQ(import_dialog::rows_from_probe(std::span(&preview, 1)),
            (std::vector<import_dialog::ColumnRow>{{"age", "i64", true}}));
}

TEST(Helpers, LayoutEntriesForAgents) {
  layout::meta::LayoutMeta m;
  m.slot = "default";
  m.algorithm = "multilevel";
  // A seed is reported only for a whole number that isn't negative, in an object. Other params
  // still give an entry, just without a seed.
  const std::pair<std::string, std::optional<std::uint64_t>> params[] = {
      {R"({"seed": 7})", 7}, {R"({"seed": -1})", std::nullopt}, {R"({"seed": 1.5})", std::nullopt},
      {"{}", std::nullopt},   {"[7]", std::nullopt}};
  for (const auto& [text, seed] : params) {
    m.params = *json::parse(text);
    EXPECT_EQ(state::layout_entry(m, std::nullopt, std::nullopt).seed, seed) << text;
  }
  // Active and shown are decided separately, each by comparing a slot name with the entry's own;
  // here both match.
  const auto both = state::layout_entry(m, std::string("default"), std::string("default"));
  EXPECT_TRUE(both.active && both.shown);
}

TEST(Utilities, KeywordsCameraLensAndTicks) {
  using namespace render::style;
  EXPECT_EQ(state::layout_algorithm_from_word("default"), layout::meta::AlgorithmId::Multilevel);
  EXPECT_EQ(state::layout_algorithm_from_word("snap-tfdp"), layout::meta::AlgorithmId::SnapTfdp);
  EXPECT_EQ(state::lens_mode_from_word("fisheye"), window::LensMode::Fisheye);
  // Zero width fits with the extent 0.001; 800 x 600 over 100 x 100 gives 6 x 0.92.
  EXPECT_DOUBLE_EQ(state::fit_zoom(geometry::Rect{0, 0, 100, 100}, {800, 600}), 5.52);
  EXPECT_EQ(state::fit_zoom(std::nullopt, {800, 600}), 1.0);
  // The rectangle is given by two corners, so its width here is 0. The height decides: 600 / 100 =
  // 6, times the margin of 0.92.
  EXPECT_DOUBLE_EQ(state::fit_camera({5, 0, 5, 100}, {800, 600}).zoom, 6 * 0.92);
  EXPECT_EQ(state::fit_camera({0, 0, 2, 4}, {800, 600}).center, (std::array<double, 2>{1, 2}));
  const std::vector<geometry::Position> pos = {{0, 0}, {3, 4}, {3, 4.01f}, {1, 1}};
  std::vector<std::uint32_t> nodes = {0, 1, 2, 3};
  // The list is filtered in place and keeps its order; a null set means the radius is the only
  // test. Node 1 lies at exactly 5 (3, 4, 5), node 2 just beyond it.
  lens::keep_within_radius(nodes, nullptr, pos, {0, 0}, 5);
  EXPECT_EQ(nodes, (std::vector<std::uint32_t>{0, 1, 3}));  // on the circle is inside
  const BitSet set = bits(4, {0, 1});
  // This works on what the call above left, nodes 0, 1 and 3. All are within the radius, so it is
  // the set that removes 3.
  lens::keep_within_radius(nodes, &set, pos, {0, 0}, 5);
  EXPECT_EQ(nodes, (std::vector<std::uint32_t>{0, 1}));
}

TEST(Utilities, MetaNodeCentroidAndSpread) {
  const std::vector<geometry::Position> pos = {{0, 0}, {2, 0}, {9, 9}};
  auto two = state::build_meta_node("g", {}, std::make_shared<const BitSet>(bits(3, {0, 1})), &pos);
  EXPECT_EQ(two.count, 2u);
  EXPECT_EQ(two.centroid, (std::array<float, 2>{1, 0}));
  // Both members lie 1 away from the centroid (1, 0). A single member has no spread, and without
  // positions the centroid falls back to the origin.
  EXPECT_FLOAT_EQ(two.spread, 1.0f);
  auto one = state::build_meta_node("g", {}, std::make_shared<const BitSet>(bits(3, {2})), &pos);
  EXPECT_EQ(one.centroid, (std::array<float, 2>{9, 9}));
  EXPECT_EQ(one.spread, 0.0f);
  auto no_layout = state::build_meta_node("g", {}, std::make_shared<const BitSet>(bits(3, {2})), nullptr);
  EXPECT_EQ(no_layout.centroid, (std::array<float, 2>{0, 0}));
}

TEST(Drawing, OutlinesBlocksAndIcons) {
  const geometry::Rect plot{0, 0, 100, 50};
  const float edges[] = {0.0f, 0.5f, 1.0f};
  const std::uint64_t counts[] = {4, 0};
  const auto line = charts::set_outline(plot, edges, counts, 4);
  // Points sit at the middle of each bin, at 25 and 75 of 100. The y axis points down, so the full
  // count is at 0 and an empty bin at 50.
  EXPECT_EQ(line[0], (Point2{25, 0}));
  EXPECT_EQ(line[1], (Point2{75, 50}));
  const std::uint64_t none[] = {0, 0};
  // With a maximum of 0 the heights would be 0 / 0, so the points are checked to be finite.
  for (const auto& p : charts::set_outline(plot, edges, none, 0)) EXPECT_TRUE(std::isfinite(p[1]));
  const std::vector<std::vector<std::pair<std::uint32_t, std::uint64_t>>> slices = {{{1, 10}, {2, 5}}, {}};
  // Ten members at a scale of 2 make a block 20 high, 24 to 44. After a gap of 3 the five members
  // take 10, 47 to 57.
  const auto blocks = alluvial::block_extents(slices, 20, 2, 3);
  EXPECT_EQ(blocks[0][0], (std::pair<float, float>{24, 44}));
  EXPECT_EQ(blocks[0][1], (std::pair<float, float>{47, 57}));
  EXPECT_TRUE(blocks[1].empty());
  const kit::IconPlacement place{2.0f, {10, 10}};
  // The arc's centre and shift are added before the placement scales by 2 and moves by 10. The
  // radius 4 reaches x = 16 at 0 degrees and y = 16 at 90, both drawn at 42.
  const auto arc = kit::icon_arc(0, 90, 6, 0, 6, {12, 12}, {4, 4}, place);
  EXPECT_NEAR(arc.front()[0], (12 + 4) * 2 + 10, 1e-4);
  EXPECT_NEAR(arc.back()[1], (12 + 4) * 2 + 10, 1e-4);
  const std::array<Point2, 4> ctl = {Point2{0, 0}, Point2{1, 5}, Point2{3, 5}, Point2{4, 0}};
  // With these arguments the first point returned is the curve's last control point, (4, 0), not
  // its start.
  EXPECT_EQ(kit::icon_curve(ctl, 12, 12, {1, {0, 0}}).front(), (Point2{4, 0}));
}

}  // namespace
}  // namespace zorva::workbench
