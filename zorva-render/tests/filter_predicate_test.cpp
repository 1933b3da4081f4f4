// Predicates over every property type, analysis columns and degrees; window selection.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "render_fixture.h"
#include "zorva/testkit/heap_peak.h"
#include "zorva/render/filter/filter.h"

namespace zorva::render::filter {
namespace {

using testing::mixed_graph;
using testing::TempDir;

// Walks the bits in row order, so the result is ascending and can be compared directly with a
// sorted list of expected row numbers. An empty set gives an empty vector.
std::vector<std::uint32_t> members(const BitSet& set) {
  std::vector<std::uint32_t> out;
  // The bound is the number of rows, not the size of the storage, so padding bits in the last word
  // are not reported as rows.
  for (std::uint64_t i = 0; i < set.len; ++i)
    if (set.test(i)) out.push_back(static_cast<std::uint32_t>(i));
  return out;
}

Predicate prop(std::string name, Op op, std::string value) { return {style::PropName{std::move(name)}, op, std::move(value)}; }

// Members are destroyed in reverse order, so the dataset handle goes before the directory that
// holds its file. Keep dir declared first.
class PredicateTest : public ::testing::Test {
 protected:
  // Each test gets its own dataset. That matters because one test stores analysis columns into it,
  // and those must not be visible to the others.
  void SetUp() override { ds = testkit::build_graph(dir / "g.zorva", mixed_graph()); }
  TempDir dir;
  store::dataset::DatasetHandle ds;
};

TEST_F(PredicateTest, PropertyComparisonsSelectByType) {
  struct Case {
    Predicate p;
    std::vector<std::uint32_t> nodes;
  };
  // The lists also reveal the gaps in the data. Score is null in row 1, because NotNull omits it,
  // and NaN in row 3, because NotNull keeps it while Ne drops it. IsNull takes the operand
  // `ignored` on an integer column without trying to parse it. For text, the leading blank in `
  // alpha` counts: it sorts below `a`, so row 3 passes Lt `alpha`.
  const Case cases[] = {
      // i64: nulls never pass Ne; blanks around a value are trimmed
      {prop("age", Op::Ne, "5"), {0, 1, 3, 4, 5}},
      {prop("age", Op::IsNull, "ignored"), {2}},
      {prop("age", Op::Eq, " 20 "), {1, 4}},
      {prop("age", Op::Lt, "+10"), {3}},
      {prop("age", Op::Ge, "-5"), {0, 1, 3, 4, 5}},
      // u64 compared unsigned: the largest value stays above everything
      {prop("count", Op::Gt, "4"), {4, 5}},
      {prop("count", Op::Eq, "18446744073709551615"), {5}},
      // f64: NaN rows behave as missing in comparisons but are not null cells
      {prop("score", Op::Le, "0.5"), {0, 4}},
      {prop("score", Op::Ne, "nan"), {0, 2, 4, 5}},
      {prop("score", Op::NotNull, ""), {0, 2, 3, 4, 5}},
      // bool
      {prop("flag", Op::Eq, "true"), {0, 3, 5}},
      {prop("flag", Op::Ne, " false "), {0, 3, 5}},
      // utf8: untrimmed operand, byte order, empty operand contained everywhere
      {prop("name", Op::Contains, ""), {0, 1, 3, 4, 5}},
      {prop("name", Op::Contains, " al"), {3}},
      {prop("name", Op::Eq, " alpha"), {3}},
      {prop("name", Op::Lt, "alpha"), {3, 4, 5}},
      {prop("name", Op::Gt, "alp"), {0, 1}},
      // categorical: unknown names match nothing with Eq, every present value with Ne
      {prop("kind", Op::Eq, "y"), {1, 5}},
      {prop("kind", Op::Eq, "w"), {}},
      {prop("kind", Op::Ne, "w"), {0, 1, 2, 4, 5}},
      {prop("kind", Op::Ne, "x"), {1, 4, 5}},
      // timestamps compare their stored counts
      {prop("ts", Op::Lt, "100"), {4, 5}},
  };
  for (const Case& c : cases) {
    // A span of one views the predicate in place, so each row of the table is judged alone and a
    // failure points at a single comparison.
    auto r = select_nodes(*ds, std::span<const Predicate>(&c.p, 1));
    ASSERT_TRUE(r) << field_label(c.p.field) << " " << c.p.value << ": " << r.error().text();
    EXPECT_EQ(members(*r), c.nodes) << field_label(c.p.field) << " op " << int(c.p.op) << " `" << c.p.value << "`";
  }
}

// The comparison is on text(), which puts the error category in front; message() gives the same
// sentence without it. The operand is quoted as it was given, so ` 1.5 ` keeps the blanks that
// parsing ignores.
TEST_F(PredicateTest, RefusesOperandsAndOperatorsWithExactMessages) {
  struct Case {
    Predicate p;
    std::string message;
  };
  const Case cases[] = {
      {prop("missing", Op::Eq, "1"), "validation error: no node property `missing`"},
      {prop("flag", Op::Eq, "True"), "validation error: `True` is not a valid boolean for this comparison"},
      {prop("count", Op::Eq, "-1"), "validation error: `-1` is not a valid uint64 for this comparison"},
      {prop("age", Op::Eq, " 1.5 "), "validation error: ` 1.5 ` is not a valid int64 for this comparison"},
      {prop("age", Op::Eq, "99999999999999999999"),
       "validation error: `99999999999999999999` is not a valid int64 for this comparison"},
      {prop("score", Op::Gt, "three"), "validation error: `three` is not a valid number for this comparison"},
      {prop("kind", Op::Lt, "x"), "validation error: operator < is not defined for this property type"},
      {prop("kind", Op::Ge, "x"), "validation error: operator ≥ is not defined for this property type"},
      {prop("flag", Op::Contains, "true"), "validation error: operator contains is not defined for this property type"},
      // the operand is read before the operator is checked
      {prop("flag", Op::Le, "yes"), "validation error: `yes` is not a valid boolean for this comparison"},
      {prop("age", Op::Contains, "1"), "validation error: `contains` applies to text properties"},
      {prop("ts", Op::Contains, "1"), "validation error: `contains` applies to text properties"},
      {{style::InDegree{}, Op::Contains, "x"}, "validation error: `x` is not a valid number for this comparison"},
  };
  for (const Case& c : cases) {
    auto r = select_nodes(*ds, std::span<const Predicate>(&c.p, 1));
    // Must stop here on success, since a result that holds a value has no error to read in the
    // next check.
    ASSERT_FALSE(r) << c.message;
    EXPECT_EQ(r.error().text(), c.message);
  }
}

TEST_F(PredicateTest, DegreesAndAnalysisColumnsUseTheNumericTest) {
  // One value per node, with NaN in rows 1 and 4. In an analysis column NaN is what IsNull finds,
  // hence {1, 4} below, whereas a NaN cell of a stored property is not null.
  testing::store_column(*ds, "rank", "score", analysis::result::EntityKind::Node, analysis::result::Numeric{},
                        std::vector<double>{1, std::nan(""), 3, 4, std::nan(""), 6});
  // An edge column that really exists, so the refusal further down can come from its kind and not
  // from an unknown name.
  testing::store_column(*ds, "ew", "w", analysis::result::EntityKind::Edge, analysis::result::Numeric{},
                        std::vector<double>{1, 2, 3, 4, 5});
  struct Case {
    Predicate p;
    std::vector<std::uint32_t> nodes;
  };
  // The bare name `rank` reaches the same column as `rank/score`. Contains with a readable number
  // is accepted on a degree and selects nothing; with an unreadable one it is an error, as the
  // refusal test shows.
  const Case cases[] = {
      {{style::InDegree{}, Op::Ge, "2"}, {2}},
      {{style::OutDegree{}, Op::Eq, " 2 "}, {0}},
      {{style::OutDegree{}, Op::Eq, "0"}, {2, 5}},
      {{style::InDegree{}, Op::Contains, "1"}, {}},
      {{style::AnalysisRef{"rank"}, Op::IsNull, ""}, {1, 4}},
      {{style::AnalysisRef{"rank/score"}, Op::Gt, "3"}, {3, 5}},
      {{style::AnalysisRef{"rank"}, Op::Ne, "nan"}, {0, 2, 3, 5}},
  };
  for (const Case& c : cases) {
    auto r = select_nodes(*ds, std::span<const Predicate>(&c.p, 1));
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(members(*r), c.nodes) << field_label(c.p.field) << " " << c.p.value;
  }
  // All five stored weights are above 0, so without the check on the column's kind this would
  // yield a selection of edge rows passed off as nodes.
  const Predicate edge{style::AnalysisRef{"ew/w"}, Op::Gt, "0"};
  auto r = select_nodes(*ds, std::span<const Predicate>(&edge, 1));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "validation error: `ew/w` is not a node column");
  const Predicate none{style::AnalysisRef{"nope"}, Op::Gt, "0"};
  EXPECT_FALSE(select_nodes(*ds, std::span<const Predicate>(&none, 1)));
}

TEST_F(PredicateTest, PredicatesCombineWithAndAndStopAtTheFirstError) {
  // Age at least 10 keeps rows 0, 1, 4 and 5, since row 2 is null and row 3 is below 10. Age under
  // 30 then drops row 5.
  const std::vector<Predicate> range{prop("age", Op::Ge, "10"), prop("age", Op::Lt, "30")};
  auto r = select_nodes(*ds, range);
  ASSERT_TRUE(r);
  EXPECT_EQ(members(*r), (std::vector<std::uint32_t>{0, 1, 4}));
  // The length stays the node count of 6 although three rows are selected.
  EXPECT_EQ(r->len, 6u);

  // The second and third predicates are both invalid. The error names the second, so the order of
  // the list decides which problem is reported.
  const std::vector<Predicate> bad{prop("age", Op::Ge, "10"), prop("nope", Op::Eq, "1"), prop("flag", Op::Eq, "x")};
  auto e = select_nodes(*ds, bad);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().message(), "no node property `nope`");

  // With no predicates and a default edge view, all nodes are selected and the edge and baseline
  // sets are left unset, which differs from sets with no members. The generation passed in comes
  // back unchanged.
  auto all = apply_window(*ds, {}, {}, nullptr, 7);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->selected, 6u);
  EXPECT_EQ(all->generation, 7u);
  // Row i is bit i of a 64-bit word, so six selected rows give 0x3f and the unused high bits stay
  // clear.
  EXPECT_EQ(*all->nodes, (std::vector<std::uint64_t>{0x3f}));
  EXPECT_FALSE(all->edges);
  EXPECT_FALSE(all->baseline);
}

TEST(WindowSelection, TimeWindowsAreHalfOpenAndBaselineCacheWins) {
  TempDir dir;
  testkit::TestGraph g = testkit::plain(3, true, {});
  g.times = true;
  g.end_times = true;
  // (start, end): 199 passes [100, 200), 200 does not, 50..100 passes, 50..99 not, no start never
  g.edges = {{0, 1, {}, {}, 199, {}}, {0, 1, {}, {}, 200, {}}, {1, 2, {}, {}, 50, 100},
             {1, 2, {}, {}, 50, 99},  {2, 0, {}, {}, {}, 150}};
  auto ds = testkit::build_graph(dir / "t.zorva", g);
  ASSERT_TRUE(ds);
  EdgeView view;
  // An edge passes if it starts before 200 and its end, or its start when it has no end, is at
  // least 100. Edge 2 ends exactly at 100 and stays; edge 3 ends at 99 and goes.
  view.window = style::TimeWindow{100, 200};
  auto r = apply_window(*ds, {}, view, nullptr, 1);
  ASSERT_TRUE(r) << r.error().text();
  ASSERT_TRUE(r->edges);
  EXPECT_EQ(members(*r->edges), (std::vector<std::uint32_t>{0, 2}));
  EXPECT_FALSE(r->baseline);

  // Baseline [0, 60) follows the same rule: edges 2 and 3 start at 50 and pass, edges 0 and 1
  // start too late, and edge 4 has no start.
  view.baseline = style::TimeWindow{0, 60};
  r = apply_window(*ds, {}, view, nullptr, 1);
  ASSERT_TRUE(r && r->baseline);
  EXPECT_EQ(members(*r->baseline), (std::vector<std::uint32_t>{2, 3}));

  auto cache = std::make_shared<const BitSet>(BitSet(5));
  EdgeView plain_view;
  r = apply_window(*ds, {}, plain_view, cache, 1);
  ASSERT_TRUE(r);
  // Compares the pointers, so the cached set itself must be handed back, not an equal copy. The
  // view asks for no baseline window here, yet the cache is still returned.
  EXPECT_EQ(r->baseline, cache);

  // Choosing types in a dataset without a type role is an error, not an empty selection.
  EdgeView typed;
  typed.types = std::vector<std::string>{"a"};
  r = apply_window(*ds, {}, typed, nullptr, 1);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "edge types were selected, but this dataset declares no type role");
}

TEST(WindowSelection, EmptyDatasetHasNoWords) {
  TempDir dir;
  auto ds = testkit::build_graph(dir / "e.zorva", testkit::plain(0, true, {}));
  ASSERT_TRUE(ds);
  // No nodes is a valid case: the call succeeds with zero words and not with one zero word.
  auto r = apply_window(*ds, {}, {}, nullptr, 0);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->nodes->empty());
  EXPECT_EQ(r->selected, 0u);
}

}  // namespace
}  // namespace zorva::render::filter

namespace zorva::render::filter {
namespace {

// What a window holds on the heap stays within window_bytes: a predicate on a stored
// column copies it out whole before its values become doubles.
TEST(WindowMemory, ApplyingAWindowHoldsNoMoreThanAsked) {
  if (!testkit::HeapPeak::available()) GTEST_SKIP() << "needs the address sanitizer's allocation hooks";
  namespace result = analysis::result;
  // A column of 20000 eight-byte values takes 160000 bytes, so an extra copy of one stands out
  // against small allocations.
  constexpr std::uint32_t n = 20000;
  TempDir dir;
  auto ds = testkit::build_graph(dir / "g.zorva", testkit::plain(n, true, {{0, 1}, {1, 2}}));
  ASSERT_TRUE(ds);
  std::vector<double> scores(n);
  // Integers, so that applying a predicate needs a conversion to double as well as the stored
  // column.
  std::vector<std::uint64_t> counts(n);
  for (std::uint32_t i = 0; i < n; ++i) {
    scores[i] = i;
    counts[i] = i;
  }
  testing::store_column(*ds, "score", "value", result::EntityKind::Node, result::Numeric{}, scores);
  testing::store_column(*ds, "count", "value", result::EntityKind::Node, result::Numeric{}, counts);
  struct Case {
    std::string name;
    std::vector<Predicate> predicates;
  };
  const Predicate by_score{style::AnalysisRef{"score/value"}, Op::Ge, "100"};
  const Predicate by_count{style::AnalysisRef{"count"}, Op::Lt, "19000"};
  // The three cases select 19900, 18900 and 20000 nodes, so the measured calls do produce a
  // result.
  for (const Case& c : {Case{"a stored score", {by_score}}, Case{"two stored columns", {by_score, by_count}},
                        Case{"degree", {{style::InDegree{}, Op::Ge, "0"}}}}) {
    std::uint64_t held = 0;
    {
      // Measuring starts just before the call and is read while the selection is still alive. The
      // scope ends before window_bytes runs, which keeps that call out of the figure.
      const testkit::HeapPeak peak;
      auto sel = apply_window(*ds, c.predicates, EdgeView{}, nullptr, 1);
      ASSERT_TRUE(sel) << c.name << ": " << sel.error().text();
      EXPECT_GT(sel->selected, 0u) << c.name;
      held = peak.bytes();
    }
    EXPECT_LE(held, window_bytes(*ds, c.predicates, n, ds->edge_count())) << c.name;
  }
}

}  // namespace
}  // namespace zorva::render::filter
