// The visual mapping and its legend on hand-made columns and a hand-made cell tree.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>
#include <vector>

#include "zorva/render/scene/scene.h"
#include "zorva/render/style/color.h"

namespace zorva::render::scene {
namespace {

using columns::Categories;
using columns::kNoCode;
using columns::Numbers;
using columns::ResolvedColumn;
using style::ScaleKind;

// Stands for a missing value in the numeric columns. The mapping counts it as a null and passes
// NaN on as the node's colour value.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// One root whose four leaves hold the nodes in order, `per_leaf` nodes each (the last
// leaf takes the rest).
spatial::SpatialIndex four_leaves(std::uint32_t n, std::uint32_t per_leaf) {
  spatial::SpatialIndex idx;
  // The order is the identity, so a cell's node range can be read directly as node numbers.
  idx.order.resize(n);
  std::iota(idx.order.begin(), idx.order.end(), 0u);
  spatial::SpatialCell root;
  root.node_start = 0;
  root.node_end = n;
  idx.cells.push_back(root);
  for (std::uint32_t k = 0; k < 4; ++k) {
    spatial::SpatialCell leaf;
    // Both ends are clamped to n, which keeps start at or below end when there are few nodes. With
    // n = 1 and one node per leaf, the ranges are 0 to 1 and then three empty ones at 1.
    leaf.node_start = std::min(n, k * per_leaf);
    leaf.node_end = k == 3 ? n : std::min(n, (k + 1) * per_leaf);
    // The child index is the size before the push, so the leaves become cells 1 to 4. The link
    // goes through idx.cells[0] because root was copied into the vector and the local no longer
    // matters.
    idx.cells[0].children[k] = static_cast<std::uint32_t>(idx.cells.size());
    idx.cells.push_back(leaf);
  }
  return idx;
}

// Codes are listed per node and names are indexed by code. Names may be shorter than the codes
// require, and the tests use that to reach the fallback name.
ResolvedColumn cats(std::vector<std::uint32_t> codes, std::vector<std::string> names, bool partition = false) {
  return {Categories{std::move(codes), std::move(names), partition}, "kind"};
}
ResolvedColumn nums(std::vector<double> v) { return {Numbers{std::move(v)}, "value"}; }

// Fills in only the cell tree and the layout key; the other members of the index keep their
// defaults.
SceneIndex cells_only(spatial::SpatialIndex idx, std::uint64_t key) {
  SceneIndex out;
  out.spatial = std::make_shared<const spatial::SpatialIndex>(std::move(idx));
  out.layout_key = key;
  return out;
}

struct Mapped {
  Scene scene;
};

// Runs the mapping with fixed layout key 42 and style generation 9, which the first test looks for
// in the scene. The count n is separate from the column length, so a column may cover fewer nodes
// than the scene has.
Mapped map(std::uint64_t n, const ResolvedColumn* color, const style::ColorMap& cm, const ResolvedColumn* size = nullptr,
        style::SizeMap sm = {}) {
  // The leaf size is at least 1. For n = 3 a plain n / 4 would be 0 and push all nodes into the
  // last leaf; with the minimum, the first three leaves hold one node each.
  const SceneIndex index =
      cells_only(four_leaves(static_cast<std::uint32_t>(n), static_cast<std::uint32_t>(std::max<std::uint64_t>(1, n / 4))), 42);
  return Mapped{compute_visuals(n, color, cm, size, sm, index, 9)};
}

// Red is in the lowest byte and alpha in the highest. Packing rounds to 8 bits, so a colour that
// has been through it may differ slightly from the one that went in.
Rgba unpack(std::uint32_t p) {
  return {(p & 0xff) / 255.0f, ((p >> 8) & 0xff) / 255.0f, ((p >> 16) & 0xff) / 255.0f, (p >> 24) / 255.0f};
}

std::vector<std::string> names_of(const style::Legend& l) {
  std::vector<std::string> out;
  for (const auto& c : l.categories) out.push_back(c.name);
  return out;
}

TEST(CategoricalMapping, RanksByCountThenCodeAndColorsByRank) {
  // codes 3 and 1 tie at 2 nodes: code 1 ranks first; code 7 has no name
  const auto col = cats({3, 1, 3, 1, 7, kNoCode, 0, 0, 0}, {"a", "b", "c", "d"});
  style::ColorMap cm;
  const Mapped r = map(9, &col, cm);
  const Scene& s = r.scene;
  EXPECT_TRUE(s.categorical);
  EXPECT_FLOAT_EQ(s.glow, 0.6f);
  EXPECT_EQ(s.layout_key, 42u);
  EXPECT_EQ(s.style_generation, 9u);
  // Code 2, named "c", has no nodes and is not listed. Code 7 lies past the four names and shows
  // as its number.
  EXPECT_EQ(names_of(s.legend), (std::vector<std::string>{"a", "b", "d", "#7"}));
  EXPECT_EQ(s.legend.category_codes, (std::vector<std::optional<std::uint32_t>>{0, 1, 3, 7}));
  EXPECT_EQ(s.legend.nulls, 1u);
  EXPECT_EQ(s.legend.population, 9u);
  EXPECT_EQ(s.legend.scale, "categorical");
  const auto& v = *s.color_values;
  // A colour value is the palette entry over 255, and the entry is the rank. Node 6 has code 0,
  // the largest with three nodes, so rank 0; node 1 has code 1, rank 1; node 0 has code 3, rank 2;
  // node 4 has code 7, rank 3.
  EXPECT_EQ(v[6], 0.0f);
  EXPECT_EQ(v[1], 1.0f / 255.0f);
  EXPECT_EQ(v[0], 2.0f / 255.0f);
  EXPECT_EQ(v[4], 3.0f / 255.0f);
  EXPECT_TRUE(std::isnan(v[5]));
  ASSERT_TRUE(s.categories);
  EXPECT_EQ(s.categories->counts.at(7), 1u);
}

TEST(CategoricalMapping, ListingLimitsAndMinimumCounts) {
  // 40 categories, category c holding 40 - c nodes
  std::vector<std::uint32_t> codes;
  // The count comes before the value in this insert: category 0 is added 40 times and category 39
  // once, 820 nodes in total. No two categories tie, so the ranking is simply the code order.
  for (std::uint32_t c = 0; c < 40; ++c) codes.insert(codes.end(), 40 - c, c);
  const std::uint64_t n = codes.size();
  struct Case {
    bool partition;
    std::optional<std::uint32_t> top_k;
    std::size_t listed;  // before the Other entry
    std::string last_note;
  };
  // With top_k unset, 32 categories are listed. A given top_k is held between 1 and 12, as the
  // requests for 0 and 40 show.
  const Case cases[] = {
      {false, std::nullopt, 32, "40 categories: 32 in colour (largest first), 8 grouped as Other"},
      {false, 0u, 1, "40 categories: 1 in colour (largest first), 39 grouped as Other"},
      {false, 40u, 12, "40 categories: 12 in colour (largest first), 28 grouped as Other"},
      {true, std::nullopt, 32,
       "40 communities: 32 in colour (largest first), 8 grouped as Other (single nodes always are)"},
  };
  for (const Case& c : cases) {
    const auto col = cats(codes, {}, c.partition);
    style::ColorMap cm;
    cm.top_k = c.top_k;
    const Mapped r = map(n, &col, cm);
    const auto& l = r.scene.legend;
    // One more than the listed count, for the Other entry, which comes last and names how many
    // categories it gathers.
    ASSERT_EQ(l.categories.size(), c.listed + 1);
    EXPECT_EQ(l.categories.back().name, "Other (" + std::to_string(40 - c.listed) + (c.partition ? " communities)" : " categories)"));
    EXPECT_EQ(l.notes.back(), c.last_note);
    // The note about the limit appears first and only when top_k is given; the grouping note stays
    // last either way.
    if (c.top_k) {
      EXPECT_EQ(l.notes.front(), "the " + std::to_string(c.listed) + " largest overall; the rest grey");
    }
  }
}

TEST(CategoricalMapping, PartitionMinimumGrowsWithTheNodeCount) {
  // only the first nodes carry codes: community 0 of 30 nodes, 1 of 24, 2 of 2, 3 of 1
  std::vector<std::uint32_t> codes;
  for (auto [c, k] : std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0, 30}, {1, 24}, {2, 2}, {3, 1}})
    codes.insert(codes.end(), k, c);
  struct Case {
    std::uint64_t n;
    std::size_t colored;
    const char* suffix;
  };
  // The smallest community that gets a colour depends on the node count. At 250,000 nodes it has 2
  // nodes, so the sizes 30, 24 and 2 are coloured; at 2,500,000 it has 25, so only the one of 30
  // is.
  const Case cases[] = {{250'000, 3, " (single nodes always are)"},
                        {2'500'000, 1, " (those under 25 nodes always are)"}};
  for (const Case& c : cases) {
    const auto col = cats(codes, {}, true);
    const Mapped r = map(c.n, &col, {});
    const auto& l = r.scene.legend;
    ASSERT_EQ(l.categories.size(), c.colored + 1) << c.n;
    EXPECT_TRUE(l.notes.back().ends_with(c.suffix)) << l.notes.back();
    // Nodes past the end of the 57 codes count as nulls, so the short column stands in for a huge
    // one.
    EXPECT_EQ(l.nulls, c.n - codes.size());
  }
}

TEST(CategoricalMapping, CustomColorsRecolorRanksAndFillSixteenExtras) {
  // code 0 ranked (3 nodes); codes 1..17 single nodes, unranked under top_k 1
  std::vector<std::uint32_t> codes{0, 0, 0};
  std::vector<std::string> names{"big"};
  style::ColorMap cm;
  // Only "big" can be ranked, so the other categories get their own colour solely through the
  // custom colours set below.
  cm.top_k = 1;
  cm.category_colors["big"] = {0.1f, 0.2f, 0.3f};
  for (std::uint32_t c = 1; c <= 17; ++c) {
    codes.push_back(c);
    names.push_back("n" + std::to_string(c));
    cm.category_colors[names.back()] = {1.0f, 0.0f, c / 100.0f};
  }
  const auto col = cats(codes, names);
  const Mapped r = map(codes.size(), &col, cm);
  const Scene& s = r.scene;
  EXPECT_EQ(s.palette[0], (Rgba{0.1f, 0.2f, 0.3f, 1.0f}));
  // Entry 32 is the grey of Other, and entries 33 to 48 hold the sixteen extras. Code 1 takes 33
  // and code 16 takes 48, which the blue parts 0.01 and 0.16 identify.
  EXPECT_EQ(s.palette[33], (Rgba{1.0f, 0.0f, 0.01f, 1.0f}));
  EXPECT_EQ(s.palette[48], (Rgba{1.0f, 0.0f, 0.16f, 1.0f}));
  // Node 3 is the single node of code 1 and node 19 that of code 17, since the first three nodes
  // belong to code 0.
  EXPECT_EQ((*s.color_values)[3], 33.0f / 255.0f);
  EXPECT_EQ((*s.color_values)[19], 32.0f / 255.0f);  // the seventeenth stays grey
  // ranked, then 16 extras, then Other holding the one left
  ASSERT_EQ(s.legend.categories.size(), 18u);
  EXPECT_EQ(s.legend.categories.back().name, "Other (1 category)");
  EXPECT_EQ(s.legend.categories.back().color, s.palette[32]);
}

TEST(CategoricalMapping, CellsTakeTheDominantEntry) {
  // leaf 1: three nodes each of codes 2 and 4; leaf 2: no codes; leaves 3 and 4: codes 1 and 0
  std::vector<std::uint32_t> codes{2, 4, 2, 4, 2, 4, kNoCode, kNoCode, kNoCode, kNoCode, kNoCode, kNoCode,
                                   1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0};
  // counts: 1 -> 12, 0 -> 4, 2 -> 3, 4 -> 3: ranks 1:0, 0:1, 2:2, 4:3
  const auto col = cats(codes, {});
  // The index is built here rather than through map, which would put 28 / 4 = 7 nodes in a leaf.
  // Leaves of 6 make the second one hold only nodes without a code.
  const SceneIndex idx = cells_only(four_leaves(static_cast<std::uint32_t>(codes.size()), 6), 1);
  const Scene s = compute_visuals(codes.size(), &col, {}, nullptr, {}, idx, 1);
  // One root and four leaves, with the root at index 0.
  ASSERT_EQ(s.cell_colors.size(), 5u);
  EXPECT_FLOAT_EQ(s.cell_shares[1], 0.5f);  // 3:3 tie goes to the lower entry, rank 2
  EXPECT_EQ(s.cell_colors[1], style::pack_rgba(s.palette[2]));
  EXPECT_FLOAT_EQ(s.cell_shares[2], 0.0f);  // no coded member
  EXPECT_EQ(s.cell_colors[2], style::pack_rgba(style::kNoValueColor));
  EXPECT_EQ(s.cell_colors[0], style::pack_rgba(s.palette[0]));  // the root sums its leaves
  // Code 1 has 12 nodes. The share is taken over the 22 nodes that have a code, not over all 28,
  // so missing codes do not dilute it.
  EXPECT_FLOAT_EQ(s.cell_shares[0], 12.0f / 22.0f);
}

TEST(CategoricalMapping, AllMissingCodes) {
  const auto col = cats({kNoCode, kNoCode, kNoCode, kNoCode}, {"a"});
  const Mapped r = map(4, &col, {});
  // Without a single coded node there is no Other entry either; the legend list stays empty.
  EXPECT_TRUE(r.scene.legend.categories.empty());
  for (float v : *r.scene.color_values) EXPECT_TRUE(std::isnan(v));
  for (std::size_t c = 0; c < r.scene.cell_colors.size(); ++c) {
    EXPECT_EQ(r.scene.cell_colors[c], style::pack_rgba(style::kNoValueColor));
    EXPECT_EQ(r.scene.cell_shares[c], 0.0f);
  }
}

TEST(NumericMapping, DomainsScalesAndNotes) {
  style::ColorMap cm;
  cm.scale = ScaleKind::Linear;
  const auto constant = nums({4, 4, kNaN, 4});
  Mapped r = map(4, &constant, cm);
  EXPECT_EQ(r.scene.legend.domain, (std::pair<double, double>{4, 4}));
  // The domain has no width, so scaling by it would divide by zero. Values on such a domain land
  // in the middle, at 0.5.
  EXPECT_EQ((*r.scene.color_values)[0], 0.5f);
  EXPECT_EQ(r.scene.legend.nulls, 1u);
  EXPECT_FLOAT_EQ(r.scene.glow, 0.25f);
  EXPECT_EQ(r.scene.legend.scale, "Linear");

  cm.scale = ScaleKind::Log;
  const auto logs = nums({0, -3, 5, kNaN});
  r = map(4, &logs, cm);
  // Only positive values can set a log domain, which leaves 5 as both ends. The zero and the -3
  // are counted in the note, while the NaN is a null and is not.
  EXPECT_EQ(r.scene.legend.domain, (std::pair<double, double>{5, 5}));
  EXPECT_EQ(r.scene.legend.notes, std::vector<std::string>{"2 values ≤ 0 drawn at the low end (outside the log domain)"});

  cm.scale = ScaleKind::Auto;
  const auto flat = nums({1, 2, 3, 4});
  r = map(4, &flat, cm);
  // The choice is announced only for the automatic scale: the log case above has a single note,
  // and it concerns the values at or below 0.
  EXPECT_EQ(r.scene.legend.notes.front(), "scale chosen automatically: linear");
  EXPECT_EQ(r.scene.legend.aggregate_rule,
            "group color = mean of members' scaled values (sum/count roll-up); nulls excluded");
}

TEST(NumericMapping, StatisticsAndHistograms) {
  style::ColorMap cm;
  cm.scale = ScaleKind::Linear;
  const auto col = nums({1, 2, 3, 4});
  const Mapped r = map(4, &col, cm);
  ASSERT_TRUE(r.scene.legend.stats);
  const auto& st = *r.scene.legend.stats;
  EXPECT_EQ(st.min, 1);
  EXPECT_EQ(st.max, 4);
  EXPECT_EQ(st.mean, 2.5);
  EXPECT_EQ(st.count, 4u);
  EXPECT_EQ(st.pos_min, 1);
  EXPECT_EQ(st.non_positive, 0u);
  std::vector<std::uint64_t> hist(48, 0);
  // The bin is (v - 1) / 3 * 48, giving 0, 16 and 32 for 1, 2 and 3. The maximum would give 48,
  // one past the end, and is put in the last bin, 47.
  hist[0] = hist[16] = hist[32] = hist[47] = 1;
  EXPECT_EQ(st.hist, hist);

  const auto neg = nums({0, -1});
  const Mapped n = map(2, &neg, cm);
  ASSERT_TRUE(n.scene.legend.stats);
  // With no positive value the smallest positive one stays infinite, so a reader must test for
  // that before using it. The log histogram keeps its 48 bins, all zero, and zero itself counts as
  // non-positive.
  EXPECT_TRUE(std::isinf(n.scene.legend.stats->pos_min));
  EXPECT_EQ(n.scene.legend.stats->hist_log, std::vector<std::uint64_t>(48, 0));
  EXPECT_EQ(n.scene.legend.stats->non_positive, 2u);

  const auto none = nums({kNaN});
  // A column with nothing but missing values has no statistics at all, rather than a set of zeros.
  EXPECT_FALSE(map(1, &none, cm).scene.legend.stats);
}

TEST(NumericMapping, ClassesStepValuesCellsAndLegend) {
  style::ColorMap cm;
  cm.scale = ScaleKind::Linear;
  // Two breaks make three classes, whose steps are spread evenly over 0 to 1 as 0, 0.5 and 1. They
  // land on palette entries 0, 128 and 255.
  cm.classes = style::Classes{style::ClassMethod::Custom, 3, {10, 20}};
  cm.class_colors[1] = {0.0f, 1.0f, 0.0f};
  cm.class_colors[7] = {1.0f, 0.0f, 0.0f};  // past the last class: ignored
  const auto col = nums({1, 10, 15, 20, 30, kNaN, 5, 25});
  const Mapped r = map(8, &col, cm);
  const auto& v = *r.scene.color_values;
  EXPECT_EQ(v[0], 0.0f);
  EXPECT_EQ(v[1], 0.5f);  // on a break: the upper class
  EXPECT_EQ(v[3], 1.0f);
  EXPECT_TRUE(std::isnan(v[5]));
  // The custom colour of class 1 is written into the palette at its step, so nodes and cells pick
  // it up by the usual lookup.
  EXPECT_EQ(r.scene.palette[128], (Rgba{0, 1, 0, 1}));
  const auto& classes = r.scene.legend.classes;
  ASSERT_EQ(classes.size(), 3u);
  // The outer bounds come from the data, 1 and 30, and the inner ones from the breaks.
  EXPECT_EQ(classes[0].lo, 1);
  EXPECT_EQ(classes[0].hi, 10);
  EXPECT_EQ(classes[1].lo, 10);
  EXPECT_EQ(classes[2].hi, 30);
  // Class 0 holds 1 and 5, class 1 holds 10 and 15, class 2 holds 20, 30 and 25. The missing value
  // is in no class, so the counts add up to 7 of 8 nodes.
  EXPECT_EQ(classes[0].count, 2u);
  EXPECT_EQ(classes[1].count, 2u);
  EXPECT_EQ(classes[2].count, 3u);
  EXPECT_EQ(classes[1].color, (Rgba{0, 1, 0, 1}));
  // leaves of two nodes: means of class steps snap back onto the steps
  for (std::size_t c = 0; c < r.scene.cell_colors.size(); ++c) {
    bool on_step = false;
    // The first leaf averages steps 0 and 0.5 to 0.25, which belongs to no class. Without
    // snapping, the cell would show a colour that the legend does not have.
    for (std::size_t e : {0u, 128u, 255u}) on_step |= r.scene.cell_colors[c] == style::pack_rgba(r.scene.palette[e]);
    EXPECT_TRUE(on_step) << c;
  }
}

TEST(NumericMapping, MaxRollupAndSizes) {
  style::ColorMap cm;
  cm.scale = ScaleKind::Linear;
  cm.group_rule = style::GroupRule::Max;
  const auto col = nums({0, 1, kNaN, kNaN, 0.5, 0.25, 0, 0});
  const auto size = nums({2, 4, kNaN, 6, 2, 2, 2, 2});
  style::SizeMap sm;
  sm.scale = ScaleKind::Quantile;  // behaves as linear for sizes
  const Mapped r = map(8, &col, cm, &size, sm);
  // The first leaf holds 0 and 1. The maximum puts it at the top entry, where a mean would put it
  // in the middle.
  EXPECT_EQ(r.scene.cell_colors[1], style::pack_rgba(r.scene.palette[255]));
  // A leaf with only missing values gets the no-value colour, and the root above it ignores that
  // leaf.
  EXPECT_EQ(r.scene.cell_colors[2], style::pack_rgba(style::kNoValueColor));
  EXPECT_EQ(r.scene.cell_colors[0], style::pack_rgba(r.scene.palette[255]));
  const auto& sv = *r.scene.size_values;
  // Sizes are scaled over their own domain, 2 to 6, so 4 becomes (4 - 2) / 4 = 0.5. A missing size
  // stays NaN and does not become the smallest.
  EXPECT_EQ(sv[0], 0.0f);
  EXPECT_EQ(sv[1], 0.5f);
  EXPECT_TRUE(std::isnan(sv[2]));
  EXPECT_EQ(sv[3], 1.0f);
  EXPECT_FALSE(r.scene.size_categories);

  const Mapped none = map(8, &col, cm);
  // Without a size column the values are NaN for all nodes, the same as with a categorical one;
  // only size_categories tells the two apart.
  for (float v : *none.scene.size_values) EXPECT_TRUE(std::isnan(v));
  EXPECT_FALSE(none.scene.size_categories);
  // Categories size nothing; the scene names the source so the window can say why.
  const auto catsize = cats({0, 1, 0, 1, 0, 1, 0, 1}, {});
  const Mapped cat = map(8, &col, cm, &catsize);
  for (float v : *cat.scene.size_values) EXPECT_TRUE(std::isnan(v));
  EXPECT_EQ(cat.scene.size_categories, std::optional<std::string>("kind"));
}

TEST(UniformMapping, GreyEverywhere) {
  const Mapped r = map(5, nullptr, {});
  const float g = 219.0f / 255.0f;
  ASSERT_EQ(r.scene.palette.size(), 256u);
  EXPECT_EQ(r.scene.palette[77], (Rgba{g, g, g, 1}));
  // Nodes get 0 and not NaN, because having no colour column is different from having a missing
  // value.
  EXPECT_EQ(*r.scene.color_values, std::vector<float>(5, 0.0f));
  EXPECT_EQ(r.scene.legend.title, "uniform");
  EXPECT_EQ(r.scene.legend.population, 5u);
  EXPECT_TRUE(r.scene.legend.scale.empty());
  // Alpha 255 is in the top byte and the three grey parts are below it, the layout that unpack
  // reads.
  EXPECT_EQ(r.scene.cell_colors[0], 219u | 219u << 8 | 219u << 16 | 255u << 24);
  EXPECT_FLOAT_EQ(r.scene.glow, 1.0f);
}

TEST(CvdSimulation, CategoriesSimulatedClassesNot) {
  const auto col = cats({0, 0, 1}, {"a", "b"});
  style::ColorMap cm;
  const Rgba plain = map(3, &col, cm).scene.legend.categories[0].color;
  cm.cvd_sim = style::Cvd::Deutan;
  const Mapped r = map(3, &col, cm);
  const Rgba sim = style::simulate_cvd(plain, style::Cvd::Deutan);
  EXPECT_EQ(r.scene.legend.categories[0].color, sim);
  EXPECT_EQ(r.scene.palette[0], sim);
  // The stored category colour was packed to 8 bits before the simulation. The expected value
  // makes the same round trip, as simulating the unrounded colour could differ in the last bit.
  EXPECT_EQ(r.scene.categories->colors.at(0), style::pack_rgba(style::simulate_cvd(unpack(style::pack_rgba(plain)), style::Cvd::Deutan)));

  style::ColorMap nm;
  nm.scale = ScaleKind::Linear;
  nm.classes = style::Classes{style::ClassMethod::Custom, 2, {5}};
  nm.cvd_sim = style::Cvd::Protan;
  const auto values = nums({1, 9});
  const Mapped n = map(2, &values, nm);
  const Rgba first = style::palette_table(nm.palette)[0];
  // For classes the legend keeps the plain colour while the palette holds the simulated one. For
  // categories both are simulated, so the two kinds cannot share one check.
  EXPECT_EQ(n.scene.legend.classes[0].color, first);
  EXPECT_EQ(n.scene.palette[0], style::simulate_cvd(first, style::Cvd::Protan));
}

TEST(MappingPieces, ValueDomainAndClassOf) {
  const std::vector<double> v{kNaN, -2, 0, 3, std::numeric_limits<double>::infinity()};
  // NaN and infinity are skipped, leaving -2 to 3. The log domain drops -2 and 0 as well.
  EXPECT_EQ(value_domain(v, ScaleKind::Linear), (std::pair<double, double>{-2, 3}));
  EXPECT_EQ(value_domain(v, ScaleKind::Log), (std::pair<double, double>{3, 3}));
  // With no usable value the lower end is infinite, and callers can recognise an empty domain by
  // that.
  EXPECT_TRUE(std::isinf(value_domain(std::vector<double>{kNaN}, ScaleKind::Linear).first));
  const std::vector<double> breaks{10, 20};
  // The class is the number of breaks at or below the value: none for 9.9, one for 10, two for 25.
  // It can therefore equal the number of breaks, which is the last class.
  EXPECT_EQ(class_of(breaks, 9.9), 0u);
  EXPECT_EQ(class_of(breaks, 10), 1u);
  EXPECT_EQ(class_of(breaks, 25), 2u);
}

}  // namespace
}  // namespace zorva::render::scene
