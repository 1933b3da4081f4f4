// Scene building from a style: column resolution, marks, and the per-node helpers.
#include <gtest/gtest.h>

#include <tbb/task_arena.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <variant>
#include <vector>

#include "render_fixture.h"
#include "zorva/testkit/heap_peak.h"
#include "zorva/render/scene/scene.h"
#include "zorva/render/style/color.h"

namespace zorva::render::scene {
namespace {

using testing::TempDir;

// IDs are text, so a mark may name nodes the dataset lacks. Without a colour the mark leaves its
// nodes their own.
style::Mark mark(std::string name, std::vector<std::string> ids, bool visible = true,
                 std::optional<style::Rgb> color = std::nullopt, float size = 1.0f) {
  style::Mark m;
  m.name = std::move(name);
  m.nodes = style::NodeList(std::move(ids));
  m.visible = visible;
  m.color = color;
  m.size = size;
  return m;
}

class SceneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ds = testkit::build_graph(dir / "g.zorva", testing::mixed_graph());
    ASSERT_TRUE(ds);
  }
  // The spatial index is left empty, as the column and mark checks of this fixture need no
  // positions. The layout key 5 and style generation 3 are arbitrary but unequal, so a swap of the
  // two would show in the scene.
  DatasetResult<Scene> build(const style::Style& s) {
    SceneIndex index;
    index.dataset = ds;
    index.spatial = std::make_shared<const spatial::SpatialIndex>();
    index.layout_key = 5;
    return resolve_style_columns(index, 3, s);
  }
  TempDir dir;
  store::dataset::DatasetHandle ds;
};

TEST_F(SceneTest, ResolutionErrorsComeBackUnchanged) {
  struct Case {
    style::Source color, size;
    std::string text;
  };
  const Case cases[] = {
      {style::Source::property("nope"), style::Source::none(), "validation error: no node property `nope`"},
      {style::Source::property("kind"), style::Source::property("gone"), "validation error: no node property `gone`"},
      {style::Source::property("name"), style::Source::none(),
       "unsupported: `name` is free text; map a categorical or numeric property"},
  };
  for (const Case& c : cases) {
    style::Style s;
    s.color.source = c.color;
    s.size.source = c.size;
    auto r = build(s);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().text(), c.text);
  }
}

TEST_F(SceneTest, NoColorSourceTakesTheNodeColor) {
  style::Style s;
  s.node_color = {0.2f, 0.4f, 0.6f};
  auto r = build(s);
  ASSERT_TRUE(r) << r.error().text();
  // With nothing to map, all 256 palette entries are one colour, so a node gets it whatever its
  // position. The style's node colour has three channels; opacity is filled in as 1.
  EXPECT_EQ(r->palette, std::vector<Rgba>(256, Rgba{0.2f, 0.4f, 0.6f, 1.0f}));
  EXPECT_EQ(r->layout_key, 5u);
  EXPECT_EQ(r->style_generation, 3u);
  s.color.cvd_sim = style::Cvd::Tritan;
  r = build(s);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->palette[9], style::simulate_cvd(Rgba{0.2f, 0.4f, 0.6f, 1.0f}, style::Cvd::Tritan));
}

TEST_F(SceneTest, MarksClaimNodesFirstComeFirstServed) {
  style::Style s;
  s.color.source = style::Source::property("kind");
  s.dim_unmarked = 1.7f;
  s.marks = {mark("a", {"1", "2", "2", "77"}, true, style::Rgb{1, 0, 0}, 0.0f),
             mark("hidden", {"3"}, false),
             mark("b", {"2", "4"}, true, std::nullopt, 25.0f),
             mark("none", {"x", "99"}),
             mark("c", {"5"})};
  auto r = build(s);
  ASSERT_TRUE(r) << r.error().text();
  const Scene& sc = *r;
  // A byte is 0 for an unmarked node, else the mark's slot plus one. Slots count visible marks:
  // "hidden" takes none, so node 3 stays 0, while "none" takes the third slot without drawing
  // anything, so "c" writes 4. Node 2 stays with "a", which comes before "b".
  EXPECT_EQ(*sc.mark_bytes, (std::vector<std::uint8_t>{0, 1, 1, 0, 2, 4}));
  EXPECT_EQ(*sc.marked_nodes, (std::vector<std::uint32_t>{1, 2, 4, 5}));
  ASSERT_EQ(sc.marks.size(), 4u);  // a, b, none (still a slot), c
  // Mark sizes are clamped to the range 0.1 to 10: 0 becomes 0.1 and 25 becomes 10.
  EXPECT_EQ(sc.marks[0].size, 0.1f);
  EXPECT_EQ(sc.marks[1].size, 10.0f);
  EXPECT_FALSE(sc.marks[1].has_color);
  EXPECT_EQ(sc.unmarked_dim, 1.0f);
  struct Counts {
    std::uint64_t present, missing, drawn;
  };
  // Present counts list entries, so the repeated "2" of "a" gives 3, with "77" missing; drawn
  // counts the nodes a mark gained, here 2. "b" finds both of its nodes but draws one, since node
  // 2 is taken.
  const Counts want[] = {{3, 1, 2}, {1, 0, 0}, {2, 0, 1}, {0, 2, 0}, {1, 0, 1}};
  // The legend keeps the hidden mark, unlike the scene's marks, so the two lists are indexed
  // differently: "c" is entry 4 here and slot 3 there.
  ASSERT_EQ(sc.legend.marks.size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(sc.legend.marks[i].present, want[i].present) << i;
    EXPECT_EQ(sc.legend.marks[i].missing, want[i].missing) << i;
    EXPECT_EQ(sc.legend.marks[i].drawn, want[i].drawn) << i;
  }
}

TEST_F(SceneTest, OnlySixtyFourVisibleMarksAreDrawn) {
  style::Style s;
  s.dim_unmarked = -0.5f;
  // The first six marks claim all six nodes; the later ones gain no node but still use up slots,
  // which is why all 64 fill.
  for (int i = 0; i < 70; ++i) s.marks.push_back(mark("m" + std::to_string(i), {std::to_string(i % 6)}));
  auto r = build(s);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->marks.size(), 64u);
  EXPECT_EQ(r->legend.marks[64].drawn, 0u);
  EXPECT_EQ(r->legend.notes.back(), "only the first 64 visible marks are drawn");
  EXPECT_EQ(r->unmarked_dim, 0.0f);

  style::Style idle;
  idle.dim_unmarked = 0.8f;
  // The mark is visible but its one node is absent. The byte table then stays empty instead of
  // holding zeros, and the dimming of 0.8 drops to 0; otherwise the whole graph would be dimmed
  // with nothing standing out.
  idle.marks = {mark("ghost", {"404"})};
  r = build(idle);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->mark_bytes->empty());
  EXPECT_TRUE(r->marked_nodes->empty());
  EXPECT_EQ(r->unmarked_dim, 0.0f);
}

TEST(NodeHelpers, ColorSizeAndLabel) {
  Scene s;
  s.palette.resize(256);
  // Entry i has red i/255, so a returned colour tells which entry was picked.
  for (std::size_t i = 0; i < 256; ++i) s.palette[i] = Rgba{i / 255.0f, 0, 0, 1};
  // Positions scale by 255: 0.5 gives 127.5 and 0.2 gives 51, while 1.5 and -1 are held at the
  // palette's ends. Node 3 has no value and gets its colour from its mark.
  s.color_values = std::make_shared<const std::vector<float>>(std::vector<float>{0.5f, 1.5f, -1, NAN, 0.2f});
  s.size_values = std::make_shared<const std::vector<float>>(std::vector<float>{0.5f, NAN, 0, 1, 2});
  s.mark_bytes = std::make_shared<const std::vector<std::uint8_t>>(std::vector<std::uint8_t>{0, 0, 0, 1, 2});
  s.marks = {DrawnMark{"red", true, {0, 1, 0, 1}, 2.0f, false}, DrawnMark{"plain", false, {}, 0.5f, false}};
  EXPECT_EQ(node_color(s, 0), s.palette[128]);  // 127.5 rounds up
  EXPECT_EQ(node_color(s, 1), s.palette[255]);
  EXPECT_EQ(node_color(s, 2), s.palette[0]);
  EXPECT_EQ(node_color(s, 3), (Rgba{0, 1, 0, 1}));  // mark colour wins over a missing value
  EXPECT_EQ(node_color(s, 4), s.palette[51]);

  s.unmarked_dim = 1.0f;
  const Rgba base = s.palette[128];
  // Full dimming turns an unmarked colour into a darkened grey. Entry 128 has red alone, 128/255 =
  // 0.502, so its luminance is 0.2126 x 0.502 = 0.1067, and 0.55 of that gives 0.0587 in red and
  // green alike; opacity drops from 1 to 0.3.
  const float grey = 0.55f * 0.2126f * base[0];
  const Rgba dimmed = node_color(s, 0);
  EXPECT_FLOAT_EQ(dimmed[0], grey);
  EXPECT_FLOAT_EQ(dimmed[1], grey);
  EXPECT_NEAR(dimmed[3], 0.3f, 1e-6);
  EXPECT_EQ(node_color(s, 4), s.palette[51]);  // marked without colour: never dimmed

  Scene none;
  none.color_values = std::make_shared<const std::vector<float>>(std::vector<float>{0.3f});
  EXPECT_EQ(node_color(none, 0), kNullNodeColor);
  // With fewer than 256 entries the index has to stay inside the palette: 0.9 picks the last of
  // two.
  Scene short_palette;
  short_palette.palette = {Rgba{1, 1, 1, 1}, Rgba{0, 0, 0, 1}};
  short_palette.color_values = std::make_shared<const std::vector<float>>(std::vector<float>{0.9f});
  EXPECT_EQ(node_color(short_palette, 0), (Rgba{0, 0, 0, 1}));

  // After the node come the size for a missing value and then the range. Sizes are interpolated by
  // area: position 0.5 between 2 and 10 gives sqrt(4 + 0.5 x (100 - 4)) = sqrt(52), about 7.2, not
  // the midpoint 6.
  EXPECT_NEAR(node_size(s, 0, 1, 2, 10), std::sqrt(52.0f), 1e-5);
  EXPECT_EQ(node_size(s, 1, 4, 2, 10), 4.0f);
  EXPECT_EQ(node_size(s, 2, 4, 2, 10), 2.0f);
  EXPECT_EQ(node_size(s, 3, 4, 2, 10), 20.0f);  // times the mark's factor
  EXPECT_EQ(node_size(s, 4, 4, 2, 10), 5.0f);   // position clamped to 1, times 0.5

  const std::vector<std::string> labels(10, "x");
  EXPECT_EQ(node_label(labels, 3), "x");
  EXPECT_EQ(node_label(labels, 12), "#12");
}

// The number of alternatives of a variant type, or of a type built on one.
template <class... T>
constexpr std::size_t alternatives(const std::variant<T...>*) {
  // The parameter is a pointer so that callers can pass a typed null: no object is needed, and a
  // class derived from a variant still converts to that base during deduction.
  return sizeof...(T);
}

// What resolving a style holds on the heap stays within resolve_bytes: a text colour
// column of many long names (copied into the column and its lookup, with the tables of
// its codes), a mark naming every node and ten times as many the dataset lacks (each ID
// found or not, then the nodes), and stored results: a partition of singletons (codes
// counted per thread over the whole code range), one whose codes run past its group
// count, a categorical result of long names read from its metadata, a mask and a score.
TEST(SceneMemory, ResolvingAStyleHoldsNoMoreThanAsked) {
  if (!testkit::HeapPeak::available()) GTEST_SKIP() << "needs the address sanitizer's allocation hooks";
  namespace result = analysis::result;
  constexpr std::uint32_t n = 20000;
  testkit::TestGraph g = testkit::plain(n, true, {{0, 1}});
  auto texts = std::make_shared<std::vector<std::string>>();
  std::vector<store::props::PropValue> cells;
  // The fixed text alone has 40 characters, too long for the inline buffer of common string
  // implementations, so each name costs a heap block of its own and copies of the names weigh in
  // the measurement.
  for (std::uint32_t i = 0; i < n; ++i) texts->push_back("a category named at some length, number " + std::to_string(i));
  for (const std::string& t : *texts) cells.push_back(store::props::PropValue::str(t));
  g.node_props.push_back(testing::prop("kind", testing::Kind::Categorical, std::move(cells), texts));
  TempDir dir;
  auto ds = testkit::build_graph(dir / "g.zorva", g);
  ASSERT_TRUE(ds);
  std::vector<std::uint32_t> singletons(n), sparse(n);
  std::vector<double> wide(n);
  for (std::uint32_t i = 0; i < n; ++i) {
    singletons[i] = i;
    // Odd nodes get distinct codes up to 19999 x 50 = 999950 and even nodes share 0, which makes n
    // / 2 + 1 = 10001 categories, the count its row expects.
    sparse[i] = i % 2 ? i * 50 : 0;  // codes up to 50 n, in a result claiming two groups
    wide[i] = i;
  }
  testing::store_column(*ds, "parts", "community", result::EntityKind::Node, result::Partition{n, 0}, singletons);
  testing::store_column(*ds, "stray", "community", result::EntityKind::Node, result::Partition{2, 0}, sparse);
  testing::store_column(*ds, "floats", "community", result::EntityKind::Node, result::Partition{n, 0}, wide);
  testing::store_column(*ds, "score", "value", result::EntityKind::Node, result::Numeric{}, wide);
  std::vector<std::uint8_t> flags(n);
  for (std::uint32_t i = 0; i < n; ++i) flags[i] = i % 3 == 0;
  testing::store_column(*ds, "picked", "mask", result::EntityKind::Node, result::Mask{}, flags);
  std::vector<std::uint32_t> kinds(n);
  for (std::uint32_t i = 0; i < n; ++i) kinds[i] = i % (n / 2);
  testing::store_column(*ds, "kinds", "kind", result::EntityKind::Node,
                        result::Categorical{std::vector<std::string>(texts->begin(), texts->begin() + n / 2)}, kinds);
  auto pos = std::make_shared<std::vector<geometry::Position>>();
  for (std::uint32_t i = 0; i < n; ++i) pos->push_back({static_cast<float>(i % 150), static_cast<float>(i / 150)});
  const SceneIndex index = build_spatial_index(5, ds, pos);
  std::vector<std::string> every;
  for (std::uint32_t i = 0; i < n; ++i) every.push_back(std::to_string(i));
  for (std::uint32_t i = 0; i < 10 * n; ++i) every.push_back("gone " + std::to_string(i));

  const style::Source none = style::Source::none();
  struct Case {
    std::string name;
    style::Source color, size;
    bool marked = false;
    std::uint64_t categories = 0;  // in the legend's lookup
  };
  std::set<std::size_t> sources, column_kinds;  // the variants' alternatives the rows use
  const style::Source text = style::Source::property("kind");
  const style::Source parts = style::Source::analysis("parts/community");
  const style::Source named = style::Source::analysis("kinds/kind");
  for (const Case& c : {Case{"a text colour column", text, none, false, n}, Case{"a mark of every node", none, none, true},
                        Case{"both", text, none, true, n}, Case{"a partition of singletons", parts, none, false, n},
                        Case{"codes past the group count", style::Source::analysis("stray/community"), none, false,
                             n / 2 + 1},
                        Case{"a partition stored as numbers", style::Source::analysis("floats/community"), none,
                             false, n},
                        Case{"a categorical result", named, none, false, n / 2},
                        Case{"sized by results too", parts, named, false, n},
                        Case{"a mask result sized by a score", style::Source::analysis("picked/mask"),
                             style::Source::analysis("score/value"), false, 2},
                        Case{"degrees", style::Source::in_degree(), style::Source::out_degree()}}) {
    for (const style::Source* source : {&c.color, &c.size}) {
      sources.insert(source->index());
      if (const auto* a = std::get_if<style::AnalysisRef>(source)) {
        const auto [name, column] = result::split_column_ref(a->reference);
        auto meta = result::open_meta(*ds, name);
        ASSERT_TRUE(meta) << a->reference;
        column_kinds.insert(result::find_column(*meta, column)->kind.index());
      }
    }
    style::Style s;
    s.color.source = c.color;
    s.size.source = c.size;
    if (c.marked) s.marks.push_back(mark("all", every));
    std::uint64_t held = 0;
    {
      // Measuring starts after the style and index exist, so the marked row's 220000 IDs are not
      // charged. The peak is read while the scene still lives, and it covers temporaries freed
      // before resolving ends as well as what is returned.
      const testkit::HeapPeak peak;
      auto scene = resolve_style_columns(index, 1, s);
      ASSERT_TRUE(scene) << c.name << ": " << scene.error().text();
      if (c.marked) { EXPECT_EQ(scene->marked_nodes->size(), n) << c.name; }
      if (c.categories) { EXPECT_EQ(scene->categories->counts.size(), c.categories) << c.name; }
      held = peak.bytes();
    }
    // The estimate is computed outside the measured block, so anything it allocates itself is not
    // counted.
    EXPECT_LE(held, resolve_bytes(index, s)) << c.name;
  }
  // Every kind of source a style names and every kind of stored column is a row: a new
  // kind fails here until it has one.
  EXPECT_EQ(sources.size(), alternatives(static_cast<const style::Source*>(nullptr)));
  EXPECT_EQ(column_kinds.size(), alternatives(static_cast<const result::ColumnKind*>(nullptr)));
}

// Codes are counted in a table per thread while the tables are small, else sorted: both
// give the same legend, lookup and positions. The code range here takes the tables on one
// thread and the sort on two or more.
TEST(SceneMemory, CountingCodesEitherWayGivesOneScene) {
  namespace result = analysis::result;
  constexpr std::uint32_t n = 20000;
  TempDir dir;
  auto ds = testkit::build_graph(dir / "g.zorva", testkit::plain(n, true, {{0, 1}}));
  ASSERT_TRUE(ds);
  std::vector<std::uint32_t> codes(n);
  // The squares stay below 2^32 (19999 squared is about 4.0e8), so nothing wraps. Nodes i and
  // 29989 - i get the same square code, such as 9992 and 19997, which gives counts above one;
  // every third node has no code.
  for (std::uint32_t i = 0; i < n; ++i) codes[i] = i % 3 == 0 ? columns::kNoCode : (i * i) % 29989;
  testing::store_column(*ds, "parts", "community", result::EntityKind::Node, result::Partition{29989, 0}, codes);
  auto pos = std::make_shared<std::vector<geometry::Position>>();
  for (std::uint32_t i = 0; i < n; ++i) pos->push_back({static_cast<float>(i % 150), static_cast<float>(i / 150)});
  const SceneIndex index = build_spatial_index(5, ds, pos);
  // The second round adds a top five and a view over part of the 150-wide grid; its result must
  // not depend on the thread count either.
  for (const bool top_in_view : {false, true}) {
    style::Style s;
    s.color.source = style::Source::analysis("parts/community");
    if (top_in_view) {
      s.color.top_k = 5;
      s.color.view = geometry::Rect{0, 0, 60, 60};
    }
    auto resolve = [&](int threads) {
      // The arena bounds how many threads the parallel work inside execute can use, and with it
      // which way of counting is taken, without changing a process-wide setting.
      tbb::task_arena arena(threads);
      return arena.execute([&] { return resolve_style_columns(index, 1, s); });
    };
    auto one = resolve(1);
    // At least two even on a machine with one core; otherwise both runs would count in tables and
    // the comparison would prove nothing.
    auto many = resolve(std::max(2, tbb::this_task_arena::max_concurrency()));
    ASSERT_TRUE(one && many);
    EXPECT_EQ(one->legend, many->legend) << top_in_view;
    EXPECT_EQ(one->categories->counts, many->categories->counts) << top_in_view;
    EXPECT_EQ(one->categories->colors, many->categories->colors) << top_in_view;
    // Missing positions are NaN, which is unequal to itself, so comparing the vectors directly
    // would fail on identical scenes. The four-iterator std::equal below also fails on different
    // lengths.
    auto same = [](float a, float b) { return a == b || (std::isnan(a) && std::isnan(b)); };
    EXPECT_TRUE(std::equal(one->color_values->begin(), one->color_values->end(), many->color_values->begin(),
                           many->color_values->end(), same))
        << top_in_view;
    EXPECT_EQ(one->cell_colors, many->cell_colors) << top_in_view;
  }
}

}  // namespace
}  // namespace zorva::render::scene

namespace zorva::render::style {
namespace {

// A reference counts up to its first slash, so "cores/core/x" gives "cores". Names come out sorted
// and once each, though the colour source and a filter both use leiden.
TEST(ReferencedResults, ResultNamesOfSourcesAndFilters) {
  Style s;
  s.color.source = Source::analysis("leiden/community");
  s.size.source = Source::analysis("pagerank");
  const std::vector<Predicate> filters{{AnalysisRef{"leiden/community"}, Op::Gt, "1"},
                                       {PropName{"pagerank"}, Op::Gt, "1"},
                                       {AnalysisRef{"cores/core/x"}, Op::Gt, "1"}};
  EXPECT_EQ(referenced_results(s, filters), (std::vector<std::string>{"cores", "leiden", "pagerank"}));
  EXPECT_EQ(referenced_results(s, {}), (std::vector<std::string>{"leiden", "pagerank"}));
  EXPECT_TRUE(referenced_results(Style{}, {}).empty());
}

}  // namespace
}  // namespace zorva::render::style
