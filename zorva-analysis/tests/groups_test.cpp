/*
 * Checks how a text naming a node property or a stored result column is turned into one group code
 * per node and a list of group names. The fixture builds a small dataset for each of its tests,
 * stores columns beside its properties, and offers one helper for expected groups and another for
 * expected error text. The small kernels for codes, names and sizes are then called directly,
 * without a dataset. A last test measures the heap while a grouping is resolved and compares it
 * with the figure that resolve_bytes gives beforehand.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <fmt/core.h>

#include "zorva/testkit/graph_fixture.h"
#include "zorva/testkit/heap_peak.h"
#include "zorva/analysis/community/groups.h"

namespace zorva::analysis::groups {
namespace {

using store::props::PropValue;
using store::schema::PropType;
using testkit::TempDir;
using K = PropType::Kind;
// The largest 32-bit value marks a node without a group, such as one whose property is null.
constexpr std::uint32_t kNone = 4294967295u;

// Four nodes with properties of every kind that matters, and stored columns beside them.
class Resolve : public ::testing::Test {
 protected:
  // The dataset has to exist before any column is stored, since store_column takes its id from
  // ds_. A failed assertion on the build leaves SetUp before that happens.
  void SetUp() override {
    testkit::TestGraph g = testkit::plain(4, false, {{0, 1}, {1, 2}, {2, 3}});
    // The names are chosen to collide: "a:b" holds the separator used by prop:, and "leiden" is
    // also the name of a stored result below.
    g.node_props = {
        {"level", PropType::of(K::I64), {PropValue::i64(7), PropValue::i64(-3), PropValue::i64(7), PropValue::null()}},
        {"a:b", PropType::of(K::Bool),
         {PropValue::boolean(true), PropValue::boolean(false), PropValue::null(), PropValue::boolean(true)}},
        {"score", PropType::of(K::F64), {PropValue::f64(1), PropValue::f64(2), PropValue::f64(3), PropValue::f64(4)}},
        {"leiden", PropType::of(K::Categorical),
         {PropValue::str("south"), PropValue::str("north"), PropValue::null(), PropValue::str("south")}},
        {"big", PropType::of(K::U64),
         {PropValue::u64(5000000000ull), PropValue::u64(0), PropValue::u64(5000000000ull), PropValue::u64(1)}},
    };
    ds_ = build_graph(dir_ / "g", g);
    ASSERT_TRUE(ds_);
    store_column("leiden", "community", result::Partition{3, 0}, std::vector<std::uint32_t>{2, 0, 1, kNone});
    store_column("flags", "member", result::Mask{}, std::vector<std::uint8_t>{1, 0, 0, 1});
    // The last code, 2^40, does not fit in 32 bits. Cut down to its low half it would be 0 and
    // pass for "x"; the tests expect it to mean no group.
    store_column("kinds", "kind", result::Categorical{{"x", "y"}}, std::vector<std::uint64_t>{1, 1, 0, 1ull << 40});
    store_column("pagerank", "score", result::Numeric{}, std::vector<double>{0.1, 0.2, 0.3, 0.4});
    // The values are small and valid as groups, but the signed column type is refused.
    store_column("signed", "part", result::Partition{2, 0}, std::vector<std::int64_t>{0, 1, 0, 1});
    store_column("stray", "community", result::Partition{2, 0}, std::vector<std::uint32_t>{0, 4000000000u, 1, 0});
    // Code 3 is below the node count of 4 but beyond the single name, so it meets a different
    // check from the one "stray" meets.
    store_column("short", "kind", result::Categorical{{"x"}}, std::vector<std::uint8_t>{0, 3, 0, 0});
  }
  // Each call stores a result of its own with one node column, which is why a text like "flags"
  // can leave the column out. A failed assertion here ends just this helper, and SetUp carries on.
  void store_column(std::string name, std::string column, result::ColumnKind kind, result::ColumnData data) {
    auto r = result::AnalysisResult::make(name, "test", "undirected");
    r.meta.dataset_id = ds_->manifest.dataset_id;
    r.add_column(std::move(column), result::EntityKind::Node, std::move(kind), "", std::move(data));
    ASSERT_TRUE(result::write(*ds_, r));
  }
  struct Case {
    const char* text;
    std::vector<std::uint32_t> codes;
    std::vector<std::string> names;
  };
  void expect_groups(const Case& c) const {
    auto g = resolve(*ds_, c.text);
    ASSERT_TRUE(g) << c.text << ": " << g.error().text();
    EXPECT_EQ(g->codes, c.codes) << c.text;
    EXPECT_EQ(g->names, c.names) << c.text;
  }
  // EXPECT is used because gtest's fatal assertions need a function returning void. The
  // conditional then keeps a success from being asked for its error.
  std::string error_of(std::string_view text) const {
    auto g = resolve(*ds_, text);
    EXPECT_FALSE(g) << text;
    return g ? std::string() : g.error().text();
  }

  // Members are destroyed in reverse order, so the dataset handle goes before the directory object
  // that holds its files.
  TempDir dir_;
  store::dataset::DatasetHandle ds_;
};

TEST_F(Resolve, PropertiesGiveCodesAndNames) {
  // Integer groups are ordered by value, not by first appearance: 7, -3, 7, null has the names
  // "-3" and "7", hence the codes 1, 0, 1 and none. The strings of "leiden" are not sorted, and
  // "south" stays first.
  const Case cases[] = {
      {"level", {1, 0, 1, kNone}, {"-3", "7"}},
      {"prop:level", {1, 0, 1, kNone}, {"-3", "7"}},
      {"a:b", {1, 0, kNone, 1}, {"0", "1"}},
      {"prop:a:b", {1, 0, kNone, 1}, {"0", "1"}},
      // the first ':' decides: "leiden" stays the property even spelled with prop:
      {"leiden", {0, 1, kNone, 0}, {"south", "north"}},
      // codes of large integers are positions, never the values themselves
      {"big", {2, 0, 2, 1}, {"0", "1", "5000000000"}},
  };
  for (const Case& c : cases) expect_groups(c);
}

TEST_F(Resolve, StoredColumnsGiveCodesAndNames) {
  // Partition names are made from the column name and the group number, and mask values 0 and 1
  // become "no" and "yes".
  const Case cases[] = {
      // analysis: reaches the stored result even where a property of that name exists
      {"analysis:leiden", {2, 0, 1, kNone}, {"community #0", "community #1", "community #2"}},
      {"analysis:leiden/community", {2, 0, 1, kNone}, {"community #0", "community #1", "community #2"}},
      {"flags", {1, 0, 0, 1}, {"no", "yes"}},
      {"kinds/kind", {1, 1, 0, kNone}, {"x", "y"}},
  };
  for (const Case& c : cases) expect_groups(c);
}

TEST_F(Resolve, RefusalsNameTheText) {
  EXPECT_EQ(error_of("prop:region"), "validation error: no node property `region`");
  // without prop: an unknown name is a result reference, and the result reader says why
  const std::string bare = error_of("region");
  // The wording belongs to the result reader, so the test asks only that the name appears and that
  // the property message does not.
  EXPECT_EQ(bare.find("no node property"), std::string::npos) << bare;
  EXPECT_NE(bare.find("region"), std::string::npos) << bare;
  EXPECT_EQ(error_of("score"),
            "validation error: `score` is not categorical; group by a categorical property or a partition");
  EXPECT_EQ(error_of("pagerank"), "validation error: `pagerank` is not a node partition or category");
  EXPECT_EQ(error_of("analysis:signed"), "validation error: `analysis:signed` has no integer codes");
  // No property is called "leiden/none", so the text reaches the stored result even though a
  // property "leiden" exists.
  EXPECT_NE(error_of("leiden/none").find("has no column `none`"), std::string::npos);
}

TEST_F(Resolve, StrayCodesAreRefusedNotSizedBy) {
  // A partition code is held against the node count, not the declared group count of 2; a category
  // code is held against its list of names.
  EXPECT_EQ(error_of("stray"), "validation error: `stray` has the group code 4000000000, not below the node count 4");
  EXPECT_EQ(error_of("short"), "validation error: `short` has the group code 3 but only 1 group names");
}

TEST(GroupKernels, IntegerCodesNamesAndSizes) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<double> values{2.9, -2.9, nan, 1e30, -1e30};
  // Fractions are cut toward zero, NaN is dropped, and values beyond the 64-bit range stop at its
  // ends, so five inputs give four codes.
  EXPECT_EQ(integer_codes(values), (std::vector<std::int64_t>{2, -2, std::numeric_limits<std::int64_t>::max(),
                                                              std::numeric_limits<std::int64_t>::min()}));
  const std::vector<std::int64_t> sorted{-5, 0, 7};
  EXPECT_EQ(decimal_names(sorted), (std::vector<std::string>{"-5", "0", "7"}));
  // 7.5 is cut to 7 first and then looked up, giving position 2 in the sorted values.
  EXPECT_EQ(value_code(7.5, sorted), 2u);
  EXPECT_EQ(value_code(-5.0, sorted), 0u);
  EXPECT_EQ(value_code(nan, sorted), kNone);
  EXPECT_EQ(numbered_names(0, 2, "c"), (std::vector<std::string>{"c #0", "c #1"}));
  EXPECT_TRUE(numbered_names(0, 0, "c").empty());

  std::vector<std::uint64_t> sizes(2500);
  for (std::size_t i = 0; i < sizes.size(); ++i) sizes[i] = 3 * i + 1;
  const result::Table t = size_table(sizes);
  EXPECT_EQ(t.name, "sizes");
  EXPECT_EQ(t.columns, (std::vector<std::string>{"group", "size"}));
  // The table stops at 1000 of the 2500 groups and keeps them in group order, not by size: row 999
  // holds 3 * 999 + 1 = 2998.
  ASSERT_EQ(t.rows.size(), 1000u);
  EXPECT_EQ(t.rows[999], (std::vector<json::Value>{json::Value(std::uint64_t{999}), json::Value(std::uint64_t{2998})}));
  const result::Table none = size_table({});
  EXPECT_EQ(none.columns.size(), 2u);
  EXPECT_TRUE(none.rows.empty());
}

// What resolving a grouping holds is at most what resolve_bytes says before anything is
// read, for every form a grouping takes, and that figure not more than twice it.
TEST(GroupsMemory, ResolvingHoldsNoMoreThanItsFigure) {
  if (!testkit::HeapPeak::available()) GTEST_SKIP() << "needs the address sanitizer's allocation hooks";
  // Large enough that four bytes a node, 160000 in all, far outweigh the fixed allowance of 16384
  // bytes.
  constexpr std::uint32_t n = 40000;
  constexpr std::uint64_t kFloor = 16 * 1024;
  TempDir dir;
  testkit::TestGraph g = testkit::plain(n, true, {{0, 1}});
  std::vector<std::optional<std::string>> team(n);
  std::vector<PropValue> level(n), flag(n);
  for (std::uint32_t i = 0; i < n; ++i) {
    // Names this long do not fit in a string's inline buffer, so their heap storage counts in the
    // measurement.
    team[i] = fmt::format("a team with a long name, number {}", i % 300);
    level[i] = PropValue::i64(i % 40);
    flag[i] = PropValue::boolean(i % 3 == 0);
  }
  g.node_props.push_back(testkit::text_prop("team", K::Categorical, team));
  g.node_props.push_back({"level", PropType::of(K::I64), level});
  g.node_props.push_back({"flag", PropType::of(K::Bool), flag});
  auto ds = build_graph(dir / "g", g);
  ASSERT_TRUE(ds);
  std::vector<std::uint8_t> u8(n), mask(n);
  std::vector<std::uint32_t> u32(n), singletons(n);
  std::vector<std::uint64_t> u64(n);
  std::vector<std::string> names;
  for (std::uint32_t k = 0; k < 200; ++k) names.push_back(fmt::format("a category with a long name, number {}", k));
  for (std::uint32_t i = 0; i < n; ++i) {
    // 200 groups fit in a byte, so the same codes can be stored at three widths and compared with
    // the figure for each.
    u8[i] = static_cast<std::uint8_t>(i % 200);
    u32[i] = static_cast<std::uint32_t>(u64[i] = i % 200);
    singletons[i] = i;
    mask[i] = i % 2;
  }
  auto r = result::AnalysisResult::make("test", "alg", "directed");
  r.meta.name = "parts";
  r.meta.dataset_id = ds->manifest.dataset_id;
  r.add_column("u8", result::EntityKind::Node, result::Partition{200, 0}, "", u8);
  r.add_column("u32", result::EntityKind::Node, result::Partition{200, 0}, "", u32);
  r.add_column("u64", result::EntityKind::Node, result::Partition{200, 0}, "", u64);
  // Its group count says 1; its codes run to the node count, and so do its names.
  r.add_column("singletons", result::EntityKind::Node, result::Partition{1, 0}, "", singletons);
  r.add_column("cat", result::EntityKind::Node, result::Categorical{names}, "", u32);
  r.add_column("mask", result::EntityKind::Node, result::Mask{}, "", mask);
  ASSERT_TRUE(result::write(*ds, r));
  for (const std::string_view text : {"parts/u8", "parts/u32", "analysis:parts/u64", "parts/singletons", "parts/cat",
                                      "parts/mask", "team", "prop:level", "flag"}) {
    // The figure is taken before measuring begins, so whatever resolve_bytes allocates is not
    // counted as held.
    const std::uint64_t figure = resolve_bytes(*ds, text);
    std::uint64_t held = 0;
    {
      // The measurement starts before resolve and is read while the groups are still alive.
      // Closing the block frees them before the next text.
      const testkit::HeapPeak peak;
      auto got = resolve(*ds, text);
      ASSERT_TRUE(got) << text << ": " << got.error().text();
      held = peak.bytes();
    }
    // The floor: the result's metadata, read and let go before the codes are made.
    EXPECT_LE(held, figure + kFloor) << text;
    // An integer property is counted a name a node: only its values tell how many it has.
    if (text != "prop:level") {
      // The lower side of the check: a figure far above the real use would otherwise pass
      // unnoticed.
      EXPECT_LE(figure, 2 * held + kFloor) << text << " holds " << held;
    }
  }
  // A text that cannot be resolved has a figure of zero instead of an error; the refusal is left
  // to resolve.
  EXPECT_EQ(resolve_bytes(*ds, "parts/none"), 0u);
  EXPECT_EQ(resolve_bytes(*ds, "nothing"), 0u);
}

}  // namespace
}  // namespace zorva::analysis::groups
