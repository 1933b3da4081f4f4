// Colour and size sources resolved against a bundle.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "render_fixture.h"
#include "zorva/render/canvas/renderer.h"
#include "zorva/render/filter/filter.h"
#include "zorva/render/scene/columns.h"

namespace zorva::render::columns {
namespace {

using analysis::result::EntityKind;
using testing::TempDir;
constexpr std::uint32_t N = kNoCode;

// Googletest makes a new fixture object for each test, so columns that one test stores in its
// dataset are not seen by the others; DefaultPartitionPrefersLeiden relies on starting with none.
class ColumnsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ds = testkit::build_graph(dir / "g.zorva", testing::mixed_graph());
    // A fatal failure in SetUp keeps the test body from running, so no test goes on to dereference
    // a null handle.
    ASSERT_TRUE(ds);
  }
  // Unwraps two layers: the outer one carries an error when resolving fails, the inner one is
  // empty when the source names no column. In both cases the caller gets a default column instead
  // of a dereferenced empty one.
  ResolvedColumn ok(const Source& s) {
    auto r = resolve(*ds, s);
    EXPECT_TRUE(r) << r.error().text();
    if (!r || !*r) return {};
    return std::move(**r);
  }
  // Declared before ds so that it outlives the handle: members are destroyed in reverse order.
  TempDir dir;
  store::dataset::DatasetHandle ds;
};

// Compares exactly, without a tolerance. ASSERT returns from this helper alone, so a column
// without numbers or of the wrong length is reported before its values are read, and the calling
// test continues.
void expect_numbers(const ResolvedColumn& c, const std::vector<double>& want) {
  const Numbers* n = c.numbers();
  ASSERT_NE(n, nullptr) << c.label;
  ASSERT_EQ(n->values.size(), want.size()) << c.label;
  for (std::size_t i = 0; i < want.size(); ++i) {
    // NaN stands for a node without a value and never equals itself, so it needs its own branch.
    if (std::isnan(want[i])) {
      EXPECT_TRUE(std::isnan(n->values[i])) << c.label << " " << i;
    } else {
      EXPECT_EQ(n->values[i], want[i]) << c.label << " " << i;
    }
  }
}

TEST_F(ColumnsTest, PropertiesDegreesAndNone) {
  auto none = resolve(*ds, style::Source());
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);

  const double nan = std::nan("");
  const ResolvedColumn flag = ok(style::PropName{"flag"});
  EXPECT_EQ(flag.label, "flag");
  expect_numbers(flag, {1, 0, nan, 1, 0, 1});
  expect_numbers(ok(style::PropName{"age"}), {10, 20, nan, -5, 20, 30});
  expect_numbers(ok(style::PropName{"ts"}), {100, 200, 300, nan, 50, 0});
  const ResolvedColumn in = ok(style::InDegree{});
  EXPECT_EQ(in.label, "in-degree");
  // Both degree lists add up to 5, the graph's edge count: each edge counts once at its target
  // here and once at its source below.
  expect_numbers(in, {1, 1, 3, 0, 0, 0});
  expect_numbers(ok(style::OutDegree{}), {2, 1, 0, 1, 1, 0});

  const ResolvedColumn kind = ok(style::PropName{"kind"});
  ASSERT_NE(kind.categories(), nullptr);
  // Codes index the names: nodes 0 and 2 are "x", 1 and 5 are "y", 4 is "z", and node 3 has no
  // kind.
  EXPECT_EQ(kind.categories()->codes, (std::vector<std::uint32_t>{0, 1, 0, N, 2, 1}));
  EXPECT_EQ(kind.categories()->names, (std::vector<std::string>{"x", "y", "z"}));
  EXPECT_FALSE(kind.categories()->partition);
}

// On an undirected graph both degree sources, filter fields and the edge-ink division read
// the node's one degree (a loop twice), not the order the edges were stored in.
TEST(ColumnsUndirected, DegreeSourcesAndFiltersReadTheOneDegree) {
  TempDir dir;
  // Node 0 has three edges although {3, 0} is stored from node 3; node 2 has one edge plus a loop
  // that counts twice, also 3. Counting by stored order would give out-degrees 2, 0, 1, 1.
  auto ds = testkit::build_graph(dir / "u.zorva", testkit::plain(4, false, {{0, 1}, {0, 2}, {3, 0}, {2, 2}}));
  ASSERT_TRUE(ds);
  const std::vector<double> degree{3, 1, 3, 1};
  for (const Source& s : {Source(style::InDegree{}), Source(style::OutDegree{})}) {
    auto r = resolve(*ds, s);
    ASSERT_TRUE(r && *r);
    EXPECT_EQ((*r)->label, "degree");
    expect_numbers(**r, degree);
  }
  for (const style::FilterField& field : {style::FilterField(style::InDegree{}), style::FilterField(style::OutDegree{})}) {
    // The operand is text even for a numeric field. Ge includes equality, so the two nodes of
    // degree exactly 3 pass.
    const style::Predicate p{field, style::Op::Ge, "3"};
    auto set = filter::select_nodes(*ds, std::span<const style::Predicate>(&p, 1));
    ASSERT_TRUE(set) << set.error().text();
    std::vector<std::uint32_t> nodes;
    for (std::uint32_t v = 0; v < 4; ++v)
      if (set->test(v)) nodes.push_back(v);
    EXPECT_EQ(nodes, (std::vector<std::uint32_t>{0, 2}));
  }
  // An edge's ink divided among its node's edges: all of them, not those written from it.
  EXPECT_EQ(renderer::inverse_out_degrees(*ds), (std::vector<float>{1.0f / 3.0f, 1.0f, 1.0f / 3.0f, 1.0f}));
}

TEST_F(ColumnsTest, RefusalsWithTheirKinds) {
  // One value for each of the five edges. With the column stored, the refusals of `edgy/w` and
  // `edgy` below come from its being an edge column, not from its absence.
  testing::store_column(*ds, "edgy", "w", EntityKind::Edge, analysis::result::Numeric{},
                        std::vector<double>{1, 2, 3, 4, 5});
  struct Case {
    Source source;
    std::string text;
  };
  const Case cases[] = {
      {style::PropName{"nope"}, "validation error: no node property `nope`"},
      {style::PropName{"name"}, "unsupported: `name` is free text; map a categorical or numeric property"},
      {style::AnalysisRef{"edgy/w"}, "validation error: `edgy/w` is not a node column"},
      {style::AnalysisRef{"edgy"}, "validation error: `edgy` is not a node column"},
  };
  for (const Case& c : cases) {
    auto r = resolve(*ds, c.source);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().text(), c.text);
  }
  EXPECT_FALSE(resolve(*ds, style::AnalysisRef{"missing"}));
}

TEST_F(ColumnsTest, AnalysisColumnsByKind) {
  using analysis::result::Categorical;
  using analysis::result::Mask;
  using analysis::result::Numeric;
  using analysis::result::Partition;
  const double nan = std::nan("");
  testing::store_column(*ds, "pr", "score", EntityKind::Node, Numeric{},
                        std::vector<float>{0.5f, 1, 2, 3, 4, 5});
  // Group numbers stored as doubles are converted: -1 and NaN fall into group 0, 2.9 is cut to 2,
  // and 5e9, past the 32-bit range, becomes no value.
  testing::store_column(*ds, "comm", "community", EntityKind::Node, Partition{5000, 0},
                        std::vector<double>{-1, nan, 2.9, 5e9, 0, 4999});
  testing::store_column(*ds, "roles", "role", EntityKind::Node, Categorical{{"hub", "leaf"}},
                        std::vector<std::uint8_t>{0, 1, 1, 0, 255, 1});
  testing::store_column(*ds, "marks", "mark", EntityKind::Node, Categorical{{"Mark 1", "Mark 2"}},
                        std::vector<std::uint32_t>{2, 0, 1, 2, 2, 0});
  testing::store_column(*ds, "core", "in_core", EntityKind::Node, Mask{},
                        std::vector<std::uint8_t>{1, 0, 1, 0, 0, 1});

  const ResolvedColumn pr = ok(style::AnalysisRef{"pr/score"});
  EXPECT_EQ(pr.label, "pr/score · algo");
  expect_numbers(pr, {0.5, 1, 2, 3, 4, 5});
  EXPECT_EQ(ok(style::AnalysisRef{"pr"}).label, "pr · algo");

  const ResolvedColumn comm = ok(style::AnalysisRef{"comm"});
  ASSERT_NE(comm.categories(), nullptr);
  EXPECT_TRUE(comm.categories()->partition);
  EXPECT_EQ(comm.categories()->codes, (std::vector<std::uint32_t>{0, 0, 2, N, 0, 4999}));
  // Names stop at 1024 although the partition declares 5000 groups, yet code 4999 above stays
  // valid: a partition's code may lie past the names, unlike the codes of the categorical columns
  // below.
  ASSERT_EQ(comm.categories()->names.size(), 1024u);
  EXPECT_EQ(comm.categories()->names.back(), "community #1023");

  // Codes past the category names are no value: 255 here, and 2 of a saved marks column of
  // two marks, whose nodes in no mark take the code one past its names.
  const ResolvedColumn roles = ok(style::AnalysisRef{"roles/role"});
  EXPECT_EQ(roles.categories()->codes, (std::vector<std::uint32_t>{0, 1, 1, 0, N, 1}));
  EXPECT_EQ(roles.categories()->names, (std::vector<std::string>{"hub", "leaf"}));
  EXPECT_FALSE(roles.categories()->partition);

  const ResolvedColumn marks = ok(style::AnalysisRef{"marks/mark"});
  EXPECT_EQ(marks.categories()->codes, (std::vector<std::uint32_t>{N, 0, 1, N, N, 0}));

  const ResolvedColumn core = ok(style::AnalysisRef{"core"});
  EXPECT_EQ(core.categories()->names, (std::vector<std::string>{"no", "yes"}));
  EXPECT_EQ(core.categories()->codes, (std::vector<std::uint32_t>{1, 0, 1, 0, 0, 1}));
}

TEST_F(ColumnsTest, DefaultPartitionPrefersLeiden) {
  // With no result stored there is no default; the graph's categorical property `kind` is not
  // taken instead.
  EXPECT_FALSE(default_partition(*ds));
  testing::store_column(*ds, "louvain", "community", EntityKind::Node, analysis::result::Partition{1, 0},
                        std::vector<std::uint32_t>(6, 0));
  EXPECT_EQ(default_partition(*ds), Source(style::AnalysisRef{"louvain"}));
  testing::store_column(*ds, "leiden", "community", EntityKind::Node, analysis::result::Partition{1, 0},
                        std::vector<std::uint32_t>(6, 0));
  EXPECT_EQ(default_partition(*ds), Source(style::AnalysisRef{"leiden"}));
}

TEST(ColumnCodes, NumbersToCodesAndLabels) {
  // Negative numbers and NaN give 0, fractions are cut off, and numbers too large, such as
  // 4294967295 and 1e300, give the missing code.
  EXPECT_EQ(codes_from_numbers({-3, std::nan(""), 2.9, 4294967295.0, 1e300, 0, 7}),
            (std::vector<std::uint32_t>{0, 0, 2, N, N, 0, 7}));
  // The range is half open: 3 to 5 gives #3 and #4, and 0 to 0 gives no labels.
  EXPECT_EQ(numbered_labels("group", 3, 5), (std::vector<std::string>{"group #3", "group #4"}));
  EXPECT_TRUE(numbered_labels("g", 0, 0).empty());
}

}  // namespace
}  // namespace zorva::render::columns
