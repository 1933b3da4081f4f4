// The query engine's rules on small fixtures: orderings with their ties, cells and the
// number rule, cursors, the response budget, the node, neighbours, table and top-k
// variants with their errors, label matching and withheld fields.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <random>
#include <limits>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "bundle.h"
#include "query/columns.h"
#include "query/order.h"
#include "zorva/analysis/run.h"
#include "zorva/base/base64.h"
#include "zorva/control/handles.h"
#include "query/query.h"
#include "zorva/control/scope/scope.h"
#include "zorva/core/budget.h"
#include "zorva/testkit/foreign_ipc.h"
#include "zorva/testkit/heap_peak.h"
#include "zorva/testkit/long_texts.h"
#include "zorva/testkit/python.h"
#include "zorva/testkit/temp_dir.h"
#include "zorva/testkit/tree.h"

namespace zorva::control {
namespace {

using query::NeighborRow;
using query::RankedValue;
using testing::Spec;
using PV = store::props::PropValue;
using K = store::schema::PropType::Kind;

using testing::kNaN;
using testing::prop;
constexpr double kInf = std::numeric_limits<double>::infinity();

// Values run parallel to the rows. Edge 4 has 5 and leads, edges 2 and 9 tie at 3 and go by edge
// row, and edge 1 has no value and comes last, giving 4, 2, 9, 1.
TEST(QueryOrder, NeighboursDescendingNullsLastTiesByEdgeRow) {
  const std::vector<NeighborRow> rows = {{1, 9, true}, {2, 1, true}, {3, 4, true}, {4, 2, true}};
  const std::vector<double> values = {3, kNaN, 5, 3};
  std::vector<std::uint32_t> got;
  for (const auto& r : query::order_neighbors(rows, values)) got.push_back(r.edge_row);
  EXPECT_EQ(got, (std::vector<std::uint32_t>{4, 2, 9, 1}));
  // A self-loop met out and in has one edge row: gathering order stays.
  const std::vector<NeighborRow> loop = {{5, 3, true}, {5, 3, false}};
  // Both rows have no value and the same edge row, so nothing orders one before the other; a sort
  // that does not keep equal rows in place could swap them.
  EXPECT_EQ(query::order_neighbors(loop, std::vector<double>{kNaN, kNaN}), loop);
}

TEST(QueryOrder, TableBothDirectionsZerosDistinctNullsLast) {
  const std::vector<std::uint32_t> nodes = {10, 11, 12, 13};
  const std::vector<double> values = {2, kNaN, -0.0, 0.0};
  // Node 12 holds -0.0 and node 13 holds 0.0: ascending puts 12 first, descending 13, so the two
  // zeros are not a tie. Node 11 has no value and ends both lists, which a plain reversal of the
  // ascending order would not give.
  EXPECT_EQ(query::order_table(nodes, values, false), (std::vector<std::uint32_t>{12, 13, 10, 11}));
  EXPECT_EQ(query::order_table(nodes, values, true), (std::vector<std::uint32_t>{10, 13, 12, 11}));
  // The input lists node 7 before node 3, so the expected 3, 7 shows that ties go by node number
  // and not by input position, in both directions.
  const std::vector<std::uint32_t> tie_nodes = {7, 3};
  for (bool desc : {false, true})
    EXPECT_EQ(query::order_table(tie_nodes, std::vector<double>{4, 4}, desc), (std::vector<std::uint32_t>{3, 7}));
  // Infinities are ordinary values at both ends.
  EXPECT_EQ(query::order_table(std::vector<std::uint32_t>{0, 1, 2}, std::vector<double>{kInf, -kInf, 1}, false),
            (std::vector<std::uint32_t>{1, 2, 0}));
}

TEST(QueryOrder, PagesSelectedAreSlicesOfTheFullOrder) {
  std::mt19937 rng(5);
  // A small pool with 1 in it twice makes ties frequent, and both zeros, both infinities and
  // missing values can land next to page borders.
  const double pool[] = {1, 1, 2, -0.0, 0.0, kNaN, kInf, -kInf, 3.5};
  for (int trial = 0; trial < 30; ++trial) {
    const std::size_t n = 1 + rng() % 300;
    std::vector<std::uint32_t> nodes;
    std::vector<double> values;
    for (std::size_t i = 0; i < n; ++i) {
      // The skipped rows leave gaps in nodes while values stays dense, so a position in the list
      // and a node number are different things here. nodes remains ascending.
      if (rng() % 4 == 0) continue;  // scopes skip nodes
      nodes.push_back(static_cast<std::uint32_t>(i));
      values.push_back(pool[rng() % 9]);
    }
    for (bool desc : {false, true}) {
      const auto full = query::order_table(nodes, values, desc);
      // Start n + 5 lies past the end of any list built here, and n / 2 may, as skipped nodes
      // shorten it. first and last are clamped to the size, so an empty page is expected there and
      // the iterators stay in range.
      for (std::uint64_t start : {std::uint64_t{0}, std::uint64_t{7}, std::uint64_t{n / 2}, std::uint64_t{n + 5}}) {
        const std::size_t count = 1 + rng() % 40;
        const auto page = query::table_page(std::span<const std::uint32_t>(nodes), values, desc, start, count);
        const std::size_t first = std::min<std::size_t>(start, full.size());
        const std::size_t last = std::min(first + count, full.size());
        EXPECT_EQ(page, std::vector<std::uint32_t>(full.begin() + first, full.begin() + last));
        // Without a node list row i is node i.
        std::vector<std::uint32_t> all(values.size());
        for (std::uint32_t i = 0; i < all.size(); ++i) all[i] = i;
        const auto full_all = query::order_table(all, values, desc);
        EXPECT_EQ(query::table_page(std::nullopt, values, desc, start, count),
                  std::vector<std::uint32_t>(full_all.begin() + first, full_all.begin() + last));
      }
    }
  }
}

// Scopes large enough for a later page to be bracketed from a sample of the values: the
// page is still the slice of the full order, with heavy ties and missing values, and when
// the sampled positions hold the extreme values (the bracket misses).
TEST(QueryOrder, LaterPagesOfLargeScopesAreSlicesOfTheFullOrder) {
  // 73728 values, so that n / 8192 is exactly 9 and the i % 9 == 0 below falls on the sampled
  // positions. A different factor here needs the 9 changed with it.
  constexpr std::size_t n = 9 * 8192;
  std::mt19937 rng(11);
  std::vector<double> tied(n), against_stride(n);
  for (std::size_t i = 0; i < n; ++i) {
    const auto r = rng() % 100;
    // About 5 in 100 values are missing, 55 are 0.25 and the rest spread over 0 to 999, so a page
    // in the middle is filled by one long tie that the node number has to resolve.
    tied[i] = r < 5 ? kNaN : r < 60 ? 0.25 : static_cast<double>(rng() % 1000);
    // The sample takes every n / 8192-th position, here every 9th: those hold the largest
    // values, so a sample's splitters lie far above the page it brackets.
    against_stride[i] = i % 9 == 0 ? 1e9 + static_cast<double>(i) : static_cast<double>(rng() % 5000);
  }
  for (const auto* values : {&tied, &against_stride}) {
    std::vector<std::uint32_t> all(n);
    for (std::uint32_t i = 0; i < n; ++i) all[i] = i;
    for (bool desc : {false, true}) {
      const auto full = query::order_table(all, *values, desc);
      // Against the stride, 8192 values are at least 1e9 and 65536 lie below 5000. Ascending, the
      // starts 24576 and 36864 fall among the small ones and 73608 among the large ones; the final
      // start leaves a page of one row.
      for (std::size_t start : {std::size_t{1}, std::size_t{150}, n / 3, n / 2, n - 120, n - 1}) {
        const std::size_t last = std::min(start + 100, n);
        EXPECT_EQ(query::table_page(std::nullopt, *values, desc, start, 100),
                  std::vector<std::uint32_t>(full.begin() + static_cast<std::ptrdiff_t>(start),
                                             full.begin() + static_cast<std::ptrdiff_t>(last)))
            << (values == &tied ? "tied" : "against the stride") << " desc " << desc << " start " << start;
      }
    }
  }
}

// A pair is value, then node. The best two are node 8 with 9 and, of the two 7s, node 3. Asked for
// five of three the result has three, and ascending order still puts node 3 before node 5 in the
// tie.
TEST(QueryOrder, TopKSelectsTheFirstOfTheRankOrder) {
  const std::vector<RankedValue> items = {{7, 5}, {7, 3}, {9, 8}};
  auto top = query::rank_top_k(items, 2, false);
  ASSERT_EQ(top.size(), 2u);
  EXPECT_EQ(top[0].node, 8u);
  EXPECT_EQ(top[1].node, 3u);
  auto low = query::rank_top_k(items, 5, true);
  ASSERT_EQ(low.size(), 3u);
  EXPECT_EQ(low[0].node, 3u);
  EXPECT_EQ(low[1].node, 5u);
  EXPECT_EQ(low[2].node, 8u);
}

TEST(QueryCells, NumberRule) {
  // A finite value is sent as a number up to 2^53 - 1 in magnitude. From 2^53 on its decimal
  // digits go out as text, even where the double is exact, and infinities and NaN become null.
  const std::pair<double, agent::Cell> cases[] = {
      {9007199254740991.0, agent::Cell(9007199254740991.0)},
      {9007199254740992.0, agent::Cell(std::string("9007199254740992"))},
      {-9007199254740992.0, agent::Cell(std::string("-9007199254740992"))},
      {-1e20, agent::Cell(std::string("-100000000000000000000"))},
      {std::ldexp(1.0, 70), agent::Cell(std::string("1180591620717411303424"))},
      {2.5, agent::Cell(2.5)},
      {kInf, query::null_cell()},
      {kNaN, query::null_cell()},
      {-0.0, agent::Cell(-0.0)},
  };
  for (const auto& [v, want] : cases) EXPECT_EQ(query::number_cell(v), want) << v;
}

// The limit counts characters, not bytes: 512 times é is 1024 bytes and passes unchanged, and one
// more gives 512 characters plus the ellipsis. A cut by bytes could split the two bytes of an é.
TEST(QueryCells, TruncateAtFiveHundredTwelveCharacters) {
  const std::string exact(512, 'x');
  EXPECT_EQ(query::truncate_chars(exact), exact);
  EXPECT_EQ(query::truncate_chars(exact + "y"), exact + "\u2026");
  std::string wide;
  for (int i = 0; i < 512; ++i) wide += "é";
  EXPECT_EQ(query::truncate_chars(wide), wide);
  EXPECT_EQ(query::truncate_chars(wide + "é"), wide + "\u2026");
}

TEST(QueryCursor, EncodedAsUrlSafeBase64OfTheCompactBody) {
  const std::string c = query::encode_cursor(100, "0123456789abcdef");
  EXPECT_EQ(c, base64::encode_url(R"({"o":100,"h":"0123456789abcdef"})"));
  EXPECT_EQ(query::decode_cursor(c), (query::CursorBody{100, "0123456789abcdef"}));
  auto enc = [](std::string_view json) { return base64::encode_url(json); };
  // Decoding accepts the keys in either order, an unknown key, the two values as an array and
  // trailing white space. It refuses padding, a repeated key, an array of the wrong length, an
  // offset that is negative or written with a fraction, and text after the body.
  const std::pair<std::string, bool> cases[] = {
      {enc(R"({"h":"x","o":3})"), true},
      {enc(R"({"h":"x","o":3,"z":[1,2]})"), true},
      {enc(R"([3,"x"])"), true},
      {enc(R"({"o":3,"h":"x"} )"), true},
      {c + "=", false},
      {base64::encode(R"({"o":100,"h":"0123456789abcdef"})"), false},  // padded standard alphabet
      {enc(R"({"o":3,"o":4,"h":"x"})"), false},
      {enc(R"([3])"), false},
      {enc(R"([3,"x",1])"), false},
      {enc(R"({"o":-1,"h":"x"})"), false},
      {enc(R"({"o":2.0,"h":"x"})"), false},
      {enc(R"({"o":3,"h":"x"}x)"), false},
      {"", false},
      {"!!", false},
  };
  for (const auto& [text, ok] : cases) EXPECT_EQ(query::decode_cursor(text).has_value(), ok) << text;
}

// A small graph: node i has ID "n{i}"; labels, texts and numbers; one result stored.
class QueryFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    Spec g;
    g.n = 6;
    g.directed = true;
    // By edge row: 1 and 2 are parallel edges from node 0 to node 2, 4 is a loop at node 2, and 3
    // and 5 enter node 0. Node 0 thus has out-degree 3 and in-degree 2, and node 2 has out-degree
    // 1 and in-degree 3.
    g.edges = {{0, 1}, {0, 2}, {0, 2}, {1, 0}, {2, 2}, {3, 0}, {4, 5}};
    for (std::uint32_t i = 0; i < g.n; ++i) g.text_ids.push_back("n" + std::to_string(i));
    testing::Prop label{"label", store::schema::PropType::of(K::Utf8), {}};
    testing::Prop kind{"kind", store::schema::PropType::of(K::Categorical), {}};
    testing::Prop size{"size", store::schema::PropType::of(K::I64), {}};
    testing::Prop note{"note", store::schema::PropType::of(K::Utf8), {}};
    testing::Prop secret{"secret", store::schema::PropType::of(K::F64), {}};
    testing::Prop when{"when", store::schema::PropType::timestamp("ms", "UTC"), {}};
    // Alice and alice are equal once folded, which makes the ambiguous case; Alicia shares just
    // the beginning with them. Node 4 has no label at all.
    const char* labels[] = {"Alice", "alice", "Bob", "Alicia", nullptr, "Carol"};
    for (std::uint32_t i = 0; i < g.n; ++i) {
      label.cells.push_back(labels[i] ? g.text(labels[i]) : PV::null());
      kind.cells.push_back(i % 2 ? g.text("odd") : g.text("even"));
      // Sizes fall from 10 at node 0 to 6 at node 4, and node 5 has none, so a descending order
      // equals the row order with the null at its end.
      size.cells.push_back(i == 5 ? PV::null() : PV::i64(static_cast<std::int64_t>(10 - i)));
      // 600 characters go past the 512 a cell shows, which the node test uses to see the ellipsis.
      note.cells.push_back(i == 2 ? g.text(std::string(600, 'z')) : g.text("short"));
      secret.cells.push_back(PV::f64(i * 1.5));
      when.cells.push_back(PV::i64(1000 * i));
    }
    g.props = {label, kind, size, note, secret, when};
    g.label_field = "label";
    spec_ = std::move(g);
    ds_ = testing::build(dir_ / "q.zorva", spec_);
    ASSERT_TRUE(ds_);
    auto job = analysis::progress::JobHandle::make("t");
    auto req = analysis::registry::RunRequest::make("degree");
    // The run is stored under this name, and handles::result_id finds it by the same "deg" in the
    // top-k test.
    req.name = "deg";
    auto r = analysis::registry::prepare_run(ds_, req, job, analysis::registry::default_budget());
    ASSERT_TRUE(r) << r.error().text();
    auto all = scope::create_scope(*ds_, {"scp_all", "s", "fp", std::nullopt, {}, "all", "all", std::nullopt});
    ASSERT_TRUE(all);
    all_ = *all;
    scope::BitSet some(g.n);
    // The part scope holds nodes 0 to 2, and with them edge rows 0 to 4. Rows 5 and 6 have an end
    // outside and drop out.
    for (std::uint32_t i : {0u, 1u, 2u}) some.set(i);
    auto part = scope::create_scope(*ds_, {"scp_part", "s", "fp", some, {}, "nodes", "3 listed nodes", std::nullopt});
    ASSERT_TRUE(part);
    part_ = *part;
  }

  // Without a scope argument the query runs over the whole dataset. All queries made through here
  // in one test share results_, so what one of them loads may serve a later one.
  Result<agent::QueryData, agent::ControlError> run(const agent::Query& q, const std::vector<std::string>& hidden = {},
                                                    const scope::FrozenScope* s = nullptr) {
    return query::run_query(*ds_, s ? *s : *all_, q, hidden, results_);
  }

  testkit::TempDir dir_{"zorva-control-query"};
  query::ResultCache results_;
  Spec spec_;
  store::dataset::DatasetHandle ds_;
  scope::SharedScope all_, part_;
};

TEST_F(QueryFixture, NodeByIdListsFieldsDegreesAndProperties) {
  // An ID and a label are both given; the ID decides, as no node is called "ignored label" and the
  // answer is still node n0.
  auto d = run(agent::NodeQuery{"n0", "ignored label", {prop("size")}}, {"secret"}, part_.get());
  ASSERT_TRUE(d) << d.error().message;
  EXPECT_EQ(d->columns, (std::vector<std::string>{"field", "value"}));
  std::map<std::string, agent::Cell> f;
  for (const auto& row : d->rows) f.emplace(std::get<std::string>(row[0]), row[1]);
  EXPECT_EQ(f.at("id"), agent::Cell(std::string("n0")));
  EXPECT_EQ(f.at("label"), agent::Cell(std::string("Alice")));
  EXPECT_EQ(f.at("in_scope"), agent::Cell(true));
  EXPECT_EQ(f.at("out_degree"), agent::Cell(3.0));
  EXPECT_EQ(f.at("in_degree"), agent::Cell(2.0));
  EXPECT_EQ(f.at("scoped_out_degree"), agent::Cell(3.0));
  EXPECT_EQ(f.at("scoped_in_degree"), agent::Cell(1.0));  // the edge from n3 leaves the scope
  EXPECT_EQ(f.at("property:kind"), agent::Cell(std::string("even")));
  EXPECT_EQ(f.count("property:secret"), 0u);
  EXPECT_EQ(f.at("size"), agent::Cell(10.0));
  EXPECT_EQ(d->column_notes.front(),
            "out_degree/in_degree count edges in the whole dataset; scoped_* count edges in the scope");
  EXPECT_EQ(d->column_notes.back(), "size: node property (I64)");
  // A node outside the scope is still answered by ID, with in_scope false; a neighbour query for
  // the same node fails with ScopeMismatch in the error test.
  auto outside = run(agent::NodeQuery{"n5", std::nullopt, {}}, {}, part_.get());
  ASSERT_TRUE(outside);
  EXPECT_EQ(outside->rows[2][1], agent::Cell(false));
  auto long_note = run(agent::NodeQuery{"n2", std::nullopt, {}});
  ASSERT_TRUE(long_note);
  for (const auto& row : long_note->rows) {
    if (std::get<std::string>(row[0]) == "property:note") {
      EXPECT_EQ(row[1], agent::Cell(std::string(512, 'z') + "\u2026"));
    }
  }
}

TEST_F(QueryFixture, NodeByLabelExactBeforeContains) {
  // Folding case, BOB equals one label. ALICE equals two, so the query fails instead of picking
  // one. icia equals none and is contained in Alicia alone, so the containing match answers.
  auto bob = run(agent::NodeQuery{std::nullopt, "BOB", {}});
  ASSERT_TRUE(bob);
  EXPECT_EQ(bob->rows[0][1], agent::Cell(std::string("n2")));
  auto ambiguous = run(agent::NodeQuery{std::nullopt, "ALICE", {}});
  ASSERT_FALSE(ambiguous);
  EXPECT_EQ(ambiguous.error().code, agent::ErrorCode::AmbiguousNode);
  EXPECT_EQ(ambiguous.error().message, "2 nodes match `ALICE`");
  EXPECT_EQ(ambiguous.error().field_path, "query.label");
  EXPECT_EQ(ambiguous.error().recovery, "Pick one candidate and query it by id.");
  auto alicia = run(agent::NodeQuery{std::nullopt, "icia", {}});
  ASSERT_TRUE(alicia);
  EXPECT_EQ(alicia->rows[0][1], agent::Cell(std::string("n3")));
  auto none = run(agent::NodeQuery{std::nullopt, "zed", {}});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "no node label contains `zed`");
  // With the label field withheld a search by label is refused outright, since any answer, even
  // that nothing matches, would tell something about the labels.
  auto withheld = run(agent::NodeQuery{std::nullopt, "bob", {}}, {"label"});
  ASSERT_FALSE(withheld);
  EXPECT_EQ(withheld.error().code, agent::ErrorCode::AccessDenied);
  // By id, a withheld label only blanks the label cells.
  auto by_id = run(agent::NodeQuery{"n2", std::nullopt, {}}, {"label"});
  ASSERT_TRUE(by_id);
  EXPECT_TRUE(std::holds_alternative<std::monostate>(by_id->rows[1][1]));
}

// A bundle whose nodes carry only the given labels, and a node query by label over all of it.
class QueryLabels : public ::testing::Test {
 protected:
  // These nodes get no IDs of their own, so a node's ID is its row number as text and the tests
  // can name the expected node by its position in labels.
  void open(const std::vector<std::string>& labels) {
    Spec g;
    g.n = static_cast<std::uint32_t>(labels.size());
    testing::Prop label{"label", store::schema::PropType::of(K::Utf8), {}};
    for (const auto& l : labels) label.cells.push_back(g.text(l));
    g.props = {label};
    g.label_field = "label";
    ds_ = testing::build(dir_ / "l.zorva", g);
    ASSERT_TRUE(ds_);
    auto all = scope::create_scope(*ds_, {"scp_l", "s", "fp", std::nullopt, {}, "all", "all", std::nullopt});
    ASSERT_TRUE(all);
    all_ = *all;
  }
  Result<agent::QueryData, agent::ControlError> find(std::string label) {
    return query::run_query(*ds_, *all_, agent::NodeQuery{std::nullopt, std::move(label), {}}, {}, results_);
  }
  testkit::TempDir dir_{"zorva-control-labels"};
  query::ResultCache results_;
  store::dataset::DatasetHandle ds_;
  scope::SharedScope all_;
};

TEST_F(QueryLabels, ExactMatchBeyondTheFirstFiftyContaining) {
  std::vector<std::string> labels;
  // Rows 0 to 59 contain "ab" without equalling it, so more than the 50 counted matches come
  // before row 60. A search that stopped at the fiftieth would call this ambiguous and miss the
  // exact match.
  for (std::uint32_t i = 0; i < 60; ++i) labels.push_back("xab" + std::to_string(i));
  labels.push_back("AB");  // node 60: the one exact match
  for (std::uint32_t i = 61; i < 64; ++i) labels.push_back("zz");
  open(labels);
  auto found = find("ab");
  ASSERT_TRUE(found) << found.error().message;
  EXPECT_EQ(found->rows[0][1], agent::Cell(std::string("60")));
  // Containing matches alone stay ambiguous, counted up to 50, with 20 candidates.
  auto many = find("xab");
  ASSERT_FALSE(many);
  EXPECT_EQ(many.error().message, "50 nodes match `xab`");
  EXPECT_EQ(many.error().details->find("candidates")->as_array().size(), 20u);
}

// "Contains" lower-cases accented capitals too; "exact" folds only A–Z, so é and É differ.
TEST_F(QueryLabels, AccentedCapitalsContainButDoNotEqualTheirSmallForms) {
  // The literals are split after the escape because a hex escape takes in all hex digits that
  // follow: the c of cole and the C of COLE would be read as part of the number.
  open({"\xC3\xA9" "cole", "\xC3\x89" "COLE", "other"});  // école, ÉCOLE
  // É with small cole equals label 1 after folding A–Z, and é with capital COLE equals label 0:
  // the first letter alone tells the two apart. In each case the exact match decides, although the
  // other label contains the needle as well.
  const struct {
    std::string needle, node;
  } exact[] = {{"\xC3\xA9" "cole", "0"}, {"\xC3\xA9" "COLE", "0"}, {"\xC3\x89" "cole", "1"}};
  for (const auto& c : exact) {
    auto found = find(c.needle);
    ASSERT_TRUE(found) << c.needle << ": " << found.error().message;
    EXPECT_EQ(found->rows[0][1], agent::Cell(c.node)) << c.needle;
  }
  auto both = find("cole");
  ASSERT_FALSE(both);
  EXPECT_EQ(both.error().message, "2 nodes match `cole`");
}

// A label is found by its small letters beyond Latin-1: Ł, and ΣΟΦΙΑΣ whose last sigma is
// the final one.
TEST_F(QueryLabels, SmallLettersFindLatinExtendedAndGreekLabels) {
  open({"ŁÓDŹ", "ΣΟΦΙΑΣ", "other"});
  // The labels are in capitals outside A–Z, so the folding of an exact match leaves them unequal
  // to these needles; the answers come from the containing match. The ending ς must meet a capital
  // Σ, which usually maps to σ.
  const std::pair<std::string, std::string> cases[] = {{"łódź", "0"}, {"ódź", "0"}, {"σοφιας", "1"}, {"ιας", "1"}};
  for (const auto& [needle, node] : cases) {
    auto found = find(needle);
    ASSERT_TRUE(found) << needle << ": " << found.error().message;
    EXPECT_EQ(found->rows[0][1], agent::Cell(node)) << needle;
  }
}

TEST_F(QueryFixture, Errors) {
  struct Case {
    agent::Query q;
    std::vector<std::string> hidden;
    agent::ErrorCode code;
    std::string message;
    std::optional<std::string> path;
  };
  // The column named "gone" does not exist, yet being on the withheld list it gives AccessDenied,
  // like "secret", which does exist. The check for withheld names comes first, so the answer does
  // not tell whether such a column is there.
  const Case cases[] = {
      {agent::NodeQuery{}, {}, agent::ErrorCode::InvalidArgument, "give an id or a label", "query.id"},
      {agent::NodeQuery{"nope", std::nullopt, {}},
       {},
       agent::ErrorCode::InvalidArgument,
       "no node with ID `nope`",
       "query.id"},
      {agent::NodeQuery{"n0", std::nullopt, {prop("missing")}},
       {},
       agent::ErrorCode::InvalidArgument,
       "no node property `missing`",
       "query.columns[0]"},
      {agent::NodeQuery{"n0", std::nullopt, {prop("secret")}},
       {"secret"},
       agent::ErrorCode::AccessDenied,
       "field `secret` is withheld by this profile",
       "query.columns[0]"},
      {agent::NodeQuery{"n0", std::nullopt, {prop("gone")}},
       {"gone"},
       agent::ErrorCode::AccessDenied,
       "field `gone` is withheld by this profile",
       "query.columns[0]"},
      {agent::NeighborsQuery{"n0", agent::Direction::Out, 0, std::nullopt, std::nullopt},
       {},
       agent::ErrorCode::InvalidArgument,
       "limit is 1–1000",
       "query.limit"},
      {agent::NeighborsQuery{"n0", agent::Direction::Out, 1001, std::nullopt, std::nullopt},
       {},
       agent::ErrorCode::InvalidArgument,
       "limit is 1–1000",
       "query.limit"},
      {agent::NeighborsQuery{"n0", agent::Direction::Out, 5, std::nullopt, prop("kind")},
       {},
       agent::ErrorCode::InvalidArgument,
       "order by a numeric column",
       "query.order_by"},
      {agent::TableQuery{{}, std::nullopt, std::nullopt, std::nullopt},
       {},
       agent::ErrorCode::InvalidArgument,
       "give 1–32 columns",
       "query.columns"},
      {agent::TableQuery{std::vector<agent::ColumnRef>(33, prop("size")), std::nullopt, std::nullopt, std::nullopt},
       {},
       agent::ErrorCode::InvalidArgument,
       "give 1–32 columns",
       "query.columns"},
      {agent::TableQuery{{prop("size")}, agent::OrderBy{prop("note"), false}, std::nullopt, std::nullopt},
       {},
       agent::ErrorCode::InvalidArgument,
       "order by a numeric column",
       "query.order_by.column"},
      {agent::TableQuery{{prop("size")}, std::nullopt, std::nullopt, std::string("garbage!")},
       {},
       agent::ErrorCode::InvalidArgument,
       "not a cursor of this API",
       "query.cursor"},
      {agent::TopKQuery{prop("size"), 0, false, {}}, {}, agent::ErrorCode::InvalidArgument, "k is 1–1000", "query.k"},
      {agent::TopKQuery{prop("kind"), 3, false, {}},
       {},
       agent::ErrorCode::InvalidArgument,
       "rank by a numeric column (categorical codes have no order)",
       "query.column"},
      {agent::TopKQuery{prop("size"), 3, false, {prop("size"), prop("nope")}},
       {},
       agent::ErrorCode::InvalidArgument,
       "no node property `nope`",
       "query.include[1]"},
      {agent::TopKQuery{agent::ColumnRef{agent::ResultColumn{"res_x_deg", std::nullopt}}, 3, false, {}},
       {},
       agent::ErrorCode::InvalidArgument,
       "`res_x_deg` is not a result_id",
       "query.column.result_id"},
  };
  for (const auto& c : cases) {
    auto d = run(c.q, c.hidden);
    ASSERT_FALSE(d) << c.message;
    EXPECT_EQ(d.error().code, c.code) << c.message;
    EXPECT_EQ(d.error().message, c.message);
    EXPECT_EQ(d.error().field_path, c.path) << c.message;
    EXPECT_FALSE(d.error().retryable);
  }
  auto mismatch = run(agent::NeighborsQuery{"n5", agent::Direction::Both, std::nullopt, std::nullopt, std::nullopt}, {},
                      part_.get());
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().code, agent::ErrorCode::ScopeMismatch);
  EXPECT_EQ(mismatch.error().message, "node `n5` is not in scope scp_part");
}

// The bundle changed under the open dataset: a mapped array shrunk in place (which the
// first read would fault on), or another dataset's files copied over it (which would answer
// from other data). Scopes and queries refuse to read it and say why.
TEST_F(QueryFixture, ABundleChangedUnderTheDatasetIsNotRead) {
  // change runs on the bundle's directory after it is opened and returns the message expected from
  // then on. It has to build that text itself, as the path and the file size are known just at run
  // time.
  struct Change {
    const char* label;
    std::function<std::string(const std::filesystem::path&)> change;  // the message
  };
  const Change changes[] = {
      {"arrays shrunk",
       [](const std::filesystem::path& b) {
         // The size is read before the shrinking because the message quotes the size the file had
         // when it was opened.
         const auto was = std::filesystem::file_size(b / "topology/out.nbr.u32");
         for (const char* rel : {"topology/out.nbr.u32", "ids/node_sorted.u32"}) std::filesystem::resize_file(b / rel, 0);
         return fmt::format(
             "format error: {}: changed on disk since the bundle was opened (0 bytes now, {} when it was opened); "
             "open the bundle again",
             (b / "topology/out.nbr.u32").string(), was);
       }},
      {"another dataset copied over it",
       [this](const std::filesystem::path& b) {
         Spec other;
         other.n = 3;
         other.edges = {{0, 1}, {1, 2}};
         EXPECT_TRUE(testing::build(dir_ / "other.zorva", other));
         testkit::copy_into(dir_ / "other.zorva", b);
         return b.string() +
                " is no longer the bundle that was opened (it was replaced, moved or removed since); open it again to "
                "work on what is there now";
       }},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.label);
    // The index in the array names the bundle, so each change works on a freshly built one and the
    // fixture's own dataset is left alone.
    const std::filesystem::path bundle = dir_ / fmt::format("changed-{}.zorva", &c - changes);
    auto ds = testing::build(bundle, spec_);
    ASSERT_TRUE(ds);
    // This scope is made while the bundle is intact. The queries below must then fail by their own
    // check and not because the scope was refused.
    auto all = scope::create_scope(*ds, {"scp_all", "s", "fp", std::nullopt, {}, "all", "all", std::nullopt});
    ASSERT_TRUE(all);
    const std::string message = c.change(bundle);
    const auto said = [](const agent::ControlError& e) {
      EXPECT_EQ(e.code, agent::ErrorCode::StaleInput);
      EXPECT_FALSE(e.retryable);
      return e.message;
    };
    const std::string& expected = message;
    for (const agent::Query& q : std::vector<agent::Query>{agent::NodeQuery{"n1", std::nullopt, {}},
                                                           agent::NeighborsQuery{"n0", agent::Direction::Out, std::nullopt, std::nullopt, std::nullopt}}) {
      auto r = query::run_query(*ds, **all, q, {}, results_);
      ASSERT_FALSE(r);
      EXPECT_EQ(said(r.error()), expected) << agent::query_kind(q);
    }
    auto made = scope::create_scope(*ds, {"scp_2", "s", "fp", std::nullopt, {}, "all", "all", std::nullopt});
    ASSERT_FALSE(made);
    EXPECT_EQ(said(made.error()), expected);
    auto listed = scope::resolve_node_ids(*ds, {"n1"}, "source.ids");
    ASSERT_FALSE(listed);
    EXPECT_EQ(said(listed.error()), expected);
  }
}

TEST_F(QueryFixture, NeighboursRowsAndPaging) {
  // The rows for n2 are out by edge 4, then in by edges 1, 2 and 4: out rows first, each group in
  // edge-row order. The parallel edges 1 and 2 give n0 twice.
  auto d = run(agent::NeighborsQuery{"n2", agent::Direction::Both, std::nullopt, std::nullopt, std::nullopt});
  ASSERT_TRUE(d);
  EXPECT_EQ(d->columns, (std::vector<std::string>{"id", "label", "direction", "edge_row", "edge_id"}));
  // Self-loop 4 gives one out row and one in row with the same edge row.
  ASSERT_EQ(d->rows.size(), 4u);
  EXPECT_EQ(d->rows[0], (std::vector<agent::Cell>{agent::Cell(std::string("n2")), agent::Cell(std::string("Bob")),
                                                  agent::Cell(std::string("out")), agent::Cell(std::string("4")),
                                                  agent::Cell(std::string("e4"))}));
  EXPECT_EQ(d->rows[1][0], agent::Cell(std::string("n0")));
  EXPECT_EQ(d->rows[3][2], agent::Cell(std::string("in")));
  EXPECT_EQ(d->rows[3][3], agent::Cell(std::string("4")));
  // n0 has 3 out rows and 2 in rows. Limit 2 from offset 4 leaves one row and nothing after it, so
  // truncated is false. Offset 5 equals the total and gives an empty page with the total still at
  // 5, not an error.
  auto page = run(agent::NeighborsQuery{"n0", agent::Direction::Both, 2, 4, std::nullopt});
  ASSERT_TRUE(page);
  EXPECT_EQ(page->total, 5u);
  EXPECT_EQ(page->rows.size(), 1u);
  EXPECT_FALSE(page->truncated);
  auto past = run(agent::NeighborsQuery{"n0", agent::Direction::Both, 2, 5, std::nullopt});
  ASSERT_TRUE(past);
  EXPECT_TRUE(past->rows.empty());
  EXPECT_FALSE(past->truncated);
  EXPECT_EQ(past->total, 5u);
  EXPECT_FALSE(past->next_cursor);
}

TEST_F(QueryFixture, TableCursorBelongsToOneQueryAndScope) {
  // Descending by size with 2 per page the six nodes split into n0 n1, n2 n3 and n4 n5, with the
  // null of n5 last. nulls is 1 on the first page already, as it counts over the whole order.
  agent::TableQuery q{{prop("size")}, agent::OrderBy{prop("size"), true}, 2, std::nullopt};
  auto first = run(q);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->total, 6u);
  EXPECT_EQ(first->nulls, 1u);
  ASSERT_TRUE(first->next_cursor);
  EXPECT_EQ(query::decode_cursor(*first->next_cursor)->o, 2u);
  EXPECT_EQ(first->column_notes.back(), "ordered by size: node property (I64)");
  auto expired = [&](agent::TableQuery other, const scope::FrozenScope* s) {
    other.cursor = first->next_cursor;
    auto d = run(other, {}, s);
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error().code, agent::ErrorCode::HandleExpired);
    EXPECT_EQ(d.error().message, "the cursor belongs to a different query, scope or data version");
    EXPECT_EQ(d.error().field_path, "query.cursor");
    EXPECT_EQ(d.error().recovery, "Repeat the query without a cursor.");
  };
  agent::TableQuery other_limit = q;
  other_limit.limit = 3;
  expired(other_limit, nullptr);
  agent::TableQuery other_columns = q;
  other_columns.columns.push_back(prop("kind"));
  expired(other_columns, nullptr);
  // The same nodes in another scope.
  auto twin = scope::create_scope(*ds_, {"scp_twin", "s", "fp", std::nullopt, {}, "all", "all", std::nullopt});
  ASSERT_TRUE(twin);
  expired(q, twin->get());
  // An explicit default limit is another query than an absent one.
  agent::TableQuery absent{{prop("size")}, std::nullopt, std::nullopt, std::nullopt};
  // The two queries ask for the same page, yet the fingerprint is taken from the query as written,
  // so a cursor from one would not serve the other.
  agent::TableQuery explicit_default = absent;
  explicit_default.limit = 100;
  EXPECT_NE(query::table_fingerprint(*all_, absent), query::table_fingerprint(*all_, explicit_default));
  // Paging on: the last page has no cursor; the null size comes last.
  q.cursor = first->next_cursor;
  auto second = run(q);
  ASSERT_TRUE(second);
  q.cursor = second->next_cursor;
  auto third = run(q);
  ASSERT_TRUE(third);
  EXPECT_FALSE(third->next_cursor);
  EXPECT_FALSE(third->truncated);
  EXPECT_EQ(third->rows.back()[0], agent::Cell(std::string("n5")));
  // A cursor past the end gives an empty last page.
  q.cursor = query::encode_cursor(99, query::table_fingerprint(*all_, q));
  // The fingerprint was computed while q still held the second page's cursor, and the cursor made
  // from it is accepted on its own. The cursor field must therefore stay out of the fingerprint,
  // or no page could name the next one.
  auto beyond = run(q);
  ASSERT_TRUE(beyond);
  EXPECT_TRUE(beyond->rows.empty());
  EXPECT_FALSE(beyond->next_cursor);
}

TEST_F(QueryFixture, TopKWithResultColumnAndIncludes) {
  auto id = handles::result_id(*ds_, "deg");
  ASSERT_TRUE(id);
  // Leaving out the column of a result column lets the query pick one from the stored result. The
  // included properties follow the value: rank, id, label, value, then kind at index 4 and when at
  // 5.
  agent::TopKQuery q{agent::ColumnRef{agent::ResultColumn{*id, std::nullopt}}, 2, false, {prop("kind"), prop("when")}};
  auto d = run(q);
  ASSERT_TRUE(d) << d.error().message;
  ASSERT_EQ(d->rows.size(), 2u);
  EXPECT_EQ(d->columns[0], "rank");
  EXPECT_EQ(d->columns[4], "kind");
  EXPECT_EQ(d->rows[0][1], agent::Cell(std::string("n0")));
  EXPECT_TRUE(d->truncated);
  // Notes follow the columns: the ranked one first, then each included one, so when has index 2;
  // the rule for ties is the last.
  EXPECT_EQ(d->column_notes.back(), "ties are broken by node ID; nulls are not ranked");
  EXPECT_EQ(d->column_notes[2], R"(when: node property (Timestamp { unit: "ms", tz: Some("UTC") }))");
  EXPECT_NE(d->column_notes[0].find("— analysis `degree` on full graph (all edges), status completed"),
            std::string::npos)
      << d->column_notes[0];
  auto bad_column =
      run(agent::TopKQuery{agent::ColumnRef{agent::ResultColumn{*id, std::string("nope")}}, 2, false, {}});
  ASSERT_FALSE(bad_column);
  EXPECT_EQ(bad_column.error().field_path, "query.column.column");

  // A result stored again under its name is read again, not served from an earlier load.
  auto again = analysis::registry::RunRequest::make("pagerank");
  // The name is reused for another analysis, while results_ may still hold the degree run loaded
  // above. Serving that would show `degree` in the note instead of `pagerank`.
  again.name = "deg";
  auto job = analysis::progress::JobHandle::make("t");
  auto stored = analysis::registry::prepare_run(ds_, again, job, analysis::registry::default_budget());
  ASSERT_TRUE(stored) << stored.error().text();
  auto id2 = handles::result_id(*ds_, "deg");
  ASSERT_TRUE(id2);
  auto d2 = run(agent::TopKQuery{agent::ColumnRef{agent::ResultColumn{*id2, std::nullopt}}, 2, false, {}});
  ASSERT_TRUE(d2) << d2.error().message;
  EXPECT_NE(d2->column_notes[0].find("— analysis `pagerank` on full graph"), std::string::npos) << d2->column_notes[0];
}

// In unsigned 32-bit result columns all bits set means "no value" (an unreached node, a node
// outside the run's scope): it is null, never the number 4294967295, and ranks nowhere.
TEST_F(QueryFixture, UnsignedColumnsWithAllBitsSetHaveNoValue) {
  namespace result = analysis::result;
  constexpr std::uint32_t kNone = 4294967295u;
  auto r = result::AnalysisResult::make("bfs", "test", "out");
  r.meta.dataset_id = ds_->manifest.dataset_id;
  // Nodes 2 and 4 have no hop count, so four nodes are ranked: n5 with 7, n3 with 2, n1 with 1 and
  // n0 with 0.
  r.add_column("hops", result::EntityKind::Node, result::Numeric{}, "", std::vector<std::uint32_t>{0, 1, kNone, 2, kNone, 7});
  r.add_column("group", result::EntityKind::Node, result::Partition{2, 0}, "",
               std::vector<std::uint32_t>{0, 1, 1, kNone, 0, 0});
  // Codes index the names a and b. Node 1 has all bits set, and node 4 has 5, which no name
  // answers to; both cells are expected to be null.
  r.add_column("kind", result::EntityKind::Node, result::Categorical{{"a", "b"}}, "",
               std::vector<std::uint32_t>{0, kNone, 1, 0, 5, 1});
  ASSERT_TRUE(result::write(*ds_, r));
  auto id = handles::result_id(*ds_, "bfs");
  ASSERT_TRUE(id);
  auto col = [&](const char* name) { return agent::ColumnRef{agent::ResultColumn{*id, std::string(name)}}; };

  auto top = run(agent::TopKQuery{col("hops"), 10, false, {col("group"), col("kind")}});
  ASSERT_TRUE(top) << top.error().message;
  EXPECT_EQ(top->total, 4u);
  EXPECT_EQ(top->nulls, 2u);
  ASSERT_EQ(top->rows.size(), 4u);
  EXPECT_EQ(top->rows[0][1], agent::Cell(std::string("n5")));
  EXPECT_EQ(top->rows[0][3], agent::Cell(7.0));
  EXPECT_EQ(top->rows[1][4], agent::Cell(std::monostate{}));  // n3's group

  agent::TableQuery t{{col("hops"), col("group"), col("kind")}, std::nullopt, std::nullopt, std::nullopt};
  auto table = run(t);
  ASSERT_TRUE(table) << table.error().message;
  const agent::Cell null{std::monostate{}};
  const std::vector<std::vector<agent::Cell>> cells = {
      {agent::Cell(0.0), agent::Cell(0.0), agent::Cell(std::string("a"))},
      {agent::Cell(1.0), agent::Cell(1.0), null},
      {null, agent::Cell(1.0), agent::Cell(std::string("b"))},
      {agent::Cell(2.0), null, agent::Cell(std::string("a"))},
      {null, agent::Cell(0.0), null},
      {agent::Cell(7.0), agent::Cell(0.0), agent::Cell(std::string("b"))},
  };
  ASSERT_EQ(table->rows.size(), cells.size());
  for (std::size_t i = 0; i < cells.size(); ++i) {
    EXPECT_EQ(std::vector<agent::Cell>(table->rows[i].begin() + 2, table->rows[i].end()), cells[i]) << "row " << i;
  }
  t.order_by = agent::OrderBy{col("hops"), false};
  auto ordered = run(t);
  ASSERT_TRUE(ordered);
  EXPECT_EQ(ordered->nulls, 2u);
  // Ascending by hops gives n0, n1, n3, n5, and then the two without a value, n2 before n4, so n2
  // stands at index 4.
  EXPECT_EQ(ordered->rows[4][0], agent::Cell(std::string("n2")));  // nulls last, by row
}

// Integer properties reach the agent exactly: a number up to 2^53 - 1 in magnitude and
// their digits beyond, in a table, a top-k ranking and an ordered neighbour list alike.
TEST(QueryIntegers, IntegerPropertiesAreSentExactly) {
  testkit::TempDir dir("zorva-control-integers");
  Spec g;
  g.n = 5;
  g.directed = true;
  // n0 points at each other node, so its out list shows the hash column of the four others, the
  // missing one of n4 included.
  g.edges = {{0, 1}, {0, 2}, {0, 3}, {0, 4}, {1, 0}};
  for (std::uint32_t i = 0; i < g.n; ++i) g.text_ids.push_back("n" + std::to_string(i));
  testing::Prop big{"big", store::schema::PropType::of(K::I64), {}};
  testing::Prop hash{"hash", store::schema::PropType::of(K::U64), {}};
  // 9007199254740993 is 2^53 + 1, which no double holds: a detour through double would give
  // 9007199254740992. The largest signed and unsigned 64-bit values test the far ends, and
  // 9007199254740991 in hash is the last one sent as a number.
  big.cells = {PV::i64(std::numeric_limits<std::int64_t>::max()), PV::i64(9007199254740993), PV::i64(-9007199254740993),
               PV::i64(7), PV::null()};
  hash.cells = {PV::u64(std::numeric_limits<std::uint64_t>::max()), PV::u64(9007199254740993u),
                PV::u64(9007199254740991u), PV::u64(0), PV::null()};
  g.props = {big, hash};
  auto ds = testing::build(dir / "i.zorva", g);
  ASSERT_TRUE(ds);
  auto all = scope::create_scope(*ds, {"scp_i", "s", "fp", std::nullopt, {}, "all", "all", std::nullopt});
  ASSERT_TRUE(all);
  const auto text = [](const char* t) { return agent::Cell(std::string(t)); };
  const agent::Cell null{std::monostate{}};
  const std::map<std::string, std::vector<agent::Cell>> want{
      {"n0", {text("9223372036854775807"), text("18446744073709551615")}},
      {"n1", {text("9007199254740993"), text("9007199254740993")}},
      {"n2", {text("-9007199254740993"), agent::Cell(9007199254740991.0)}},
      {"n3", {agent::Cell(7.0), agent::Cell(0.0)}},
      {"n4", {null, null}},
  };
  query::ResultCache results;
  auto run = [&](const agent::Query& q) { return query::run_query(*ds, **all, q, {}, results); };
  const auto id_of = [](const std::vector<agent::Cell>& row, std::size_t at) {
    return std::get<std::string>(row[at]);
  };

  auto table = run(agent::TableQuery{{prop("big"), prop("hash")}, std::nullopt, std::nullopt, std::nullopt});
  ASSERT_TRUE(table) << table.error().message;
  ASSERT_EQ(table->rows.size(), 5u);
  for (const auto& row : table->rows)
    EXPECT_EQ(std::vector<agent::Cell>(row.begin() + 2, row.end()), want.at(id_of(row, 0))) << id_of(row, 0);

  // Five were asked for, but n4 has no value and is not ranked. The cells from index 3 are the
  // ranked value and then the included hash.
  auto top = run(agent::TopKQuery{prop("big"), 5, false, {prop("hash")}});
  ASSERT_TRUE(top) << top.error().message;
  ASSERT_EQ(top->rows.size(), 4u);
  for (const auto& row : top->rows)
    EXPECT_EQ(std::vector<agent::Cell>(row.begin() + 3, row.end()), want.at(id_of(row, 1))) << id_of(row, 1);

  // The value ordered by is the last cell of a neighbour row. n4 has none and is still listed,
  // unlike in a ranking: the order does not drop a neighbour.
  auto near = run(agent::NeighborsQuery{"n0", agent::Direction::Out, std::nullopt, std::nullopt, prop("hash")});
  ASSERT_TRUE(near) << near.error().message;
  ASSERT_EQ(near->rows.size(), 4u);
  for (const auto& row : near->rows) EXPECT_EQ(row.back(), want.at(id_of(row, 0))[1]) << id_of(row, 0);
}

// A page of 1 MiB texts reads no more of each than its cell shows: the answer is the one the
// whole texts give, and what the query holds is bounded by its cells, not by their texts.
TEST(QueryLongTexts, PagesAndNodeAnswersReadNoMoreOfATextThanTheCellShows) {
  testkit::TempDir dir("zorva-control-long");
  const std::vector<std::string> texts = testkit::long_texts(query::kMaxCellBytes);
  std::vector<std::string> notes(texts);
  // The texts from index 3 on are added twice more, which makes the page longer with the same
  // contents. They are copied from texts and not from notes, because inserting a vector's own
  // range into it is undefined.
  for (int copy = 0; copy < 2; ++copy) notes.insert(notes.end(), texts.begin() + 3, texts.end());
  Spec g;
  g.n = static_cast<std::uint32_t>(notes.size());
  testing::Prop note{"note", store::schema::PropType::of(K::Utf8), {}};
  for (const std::string& text : notes) note.cells.push_back(g.text(text));
  g.props = {note};
  auto ds = testing::build(dir / "l.zorva", g);
  ASSERT_TRUE(ds);
  auto all = scope::create_scope(*ds, {"scp_l", "s", "fp", std::nullopt, {}, "all", "all", std::nullopt});
  ASSERT_TRUE(all);
  query::ResultCache results;
  const auto shown = [&](std::size_t i) { return agent::Cell(query::truncate_chars(notes[i])); };
  // The answer and the most the heap held while it was made.
  const auto measured = [&](const agent::Query& q) {
    // The peak is taken over the query alone: the counter starts just before it and is read while
    // the answer is still alive, so the answer's own cells count too.
    const testkit::HeapPeak peak;
    auto d = query::run_query(*ds, **all, q, {}, results);
    return std::pair{std::move(d), peak.bytes()};
  };
  // Each text at most three times (read, kept by row, cut into its cell) beside the page's
  // lists, the row being measured for the budget and the shard's records.
  const auto bound = [](std::size_t cells) {
    // The fixed part is 384 KiB: two response budgets of 64 KiB and 256 KiB besides. For a node
    // answer little is added to that, so loading one 1 MiB text whole would go over the bound.
    return 3 * cells * (query::kMaxCellBytes + 64) + 2 * query::kResponseBudget + (std::uint64_t{256} << 10);
  };
  const auto [page, held] = measured(agent::TableQuery{{prop("note")}, std::nullopt, g.n, std::nullopt});
  ASSERT_TRUE(page) << page.error().message;
  ASSERT_EQ(page->rows.size(), notes.size());
  EXPECT_FALSE(page->truncated);
  for (const auto& row : page->rows) {
    const auto i = std::stoul(std::get<std::string>(row.front()));
    EXPECT_EQ(row.back(), shown(i)) << i;
  }
  if (testkit::HeapPeak::available()) {
    EXPECT_LE(held, bound(notes.size()));
  }
  for (const std::size_t i : {0u, 3u, 4u, 5u}) {
    const auto [node, node_held] = measured(agent::NodeQuery{std::to_string(i), std::nullopt, {}});
    ASSERT_TRUE(node) << node.error().message;
    const auto field = std::find_if(node->rows.begin(), node->rows.end(), [](const auto& r) {
      return r.front() == agent::Cell(std::string("property:note"));
    });
    ASSERT_NE(field, node->rows.end());
    EXPECT_EQ(field->back(), shown(i)) << i;
    if (testkit::HeapPeak::available()) {
      EXPECT_LE(node_held, bound(1)) << i;
    }
  }
}

// An agent's query reads properties from shards another writer may have given another form
// (compressed, in several batches, off their alignment, view strings). What the read copies
// is admitted in the agent's budget while it lives; a budget too small for it refuses the
// query as the agent's memory limit, never answers with cells left empty.
TEST(QueryMemory, ForeignShardsAreAdmittedInTheAgentsBudget) {
  if (!testkit::HeapPeak::available()) GTEST_SKIP() << "needs the address sanitizer's allocation hooks";
  testkit::TempDir dir("zorva-control-foreign");
  constexpr std::uint32_t n = 20000;
  Spec g;
  g.n = n;
  for (std::uint32_t i = 0; i + 1 < n; ++i) g.edges.push_back({i, i + 1});
  testing::Prop name{"name", store::schema::PropType::of(K::Utf8), {}};
  testing::Prop score{"score", store::schema::PropType::of(K::F64), {}};
  testing::Prop count{"count", store::schema::PropType::of(K::I64), {}};
  testing::Prop group{"group", store::schema::PropType::of(K::Categorical), {}};
  for (std::uint32_t i = 0; i < n; ++i) {
    name.cells.push_back(g.text("a node named at some length, number " + std::to_string(i)));
    // 7919 and 20000 share no factor, so the products run through each remainder once and no two
    // nodes tie for the score; the ranking does not hang on the tie rule. The largest product is
    // below 2^32, so nothing wraps.
    score.cells.push_back(i % 89 == 0 ? PV::null() : PV::f64(static_cast<double>((i * 7919u) % n) / 4));
    // All counts lie beyond 2^53 - 1, so each is sent as its digits, and the page has to carry
    // them as text besides the names.
    count.cells.push_back(PV::i64(9007199254740993 + i));
    group.cells.push_back(g.text("group " + std::to_string(i % 17)));
  }
  g.props = {name, score, count, group};
  g.label_field = "name";
  const auto plain = dir / "plain.zorva";
  ASSERT_TRUE(testing::build(plain, g));
  // The label search has to hit one node: "number 12345" ends one label, and with no number above
  // 19999 it cannot be the start of a longer one.
  const struct {
    const char* name;
    agent::Query query;
  } cases[] = {
      {"a node by its label", agent::NodeQuery{std::nullopt, "number 12345", {}}},
      {"a node by its ID", agent::NodeQuery{"777", std::nullopt, {prop("group")}}},
      {"a page of texts and integers", agent::TableQuery{{prop("name"), prop("count")}, std::nullopt, 300, std::nullopt}},
      {"the top by a number", agent::TopKQuery{prop("score"), 50, false, {prop("group")}}},
  };
  // The answer and the most the heap held while it was made; the dataset goes with the
  // read, and with it what the table's cache kept.
  const auto answer = [](const std::filesystem::path& bundle, const agent::Query& q,
                         const store::arrow::ipc::CopyBudget& memory, std::uint64_t* held) {
    // The dataset is opened here and closed on return, which the check for zero reserved bytes
    // depends on. ASSERT cannot be used in a lambda that returns a value, hence EXPECT.
    auto ds = store::dataset::open(bundle);
    EXPECT_TRUE(ds) << ds.error().text();
    auto all = scope::create_scope(*ds, {"scp_f", "s", "fp", std::nullopt, {}, "all", "all", std::nullopt});
    EXPECT_TRUE(all);
    query::ResultCache results;
    const testkit::HeapPeak heap;
    auto d = query::run_query(*ds, **all, q, {}, results, memory);
    if (held != nullptr) *held = heap.bytes();
    return d;
  };
  struct Plain {
    agent::QueryData data;
    std::uint64_t held = 0;
  };
  std::vector<Plain> plains;
  for (const auto& c : cases) {
    std::uint64_t held = 0;
    auto d = answer(plain, c.query, {}, &held);
    ASSERT_TRUE(d) << c.name << ": " << d.error().message;
    plains.push_back({std::move(*d), held});
  }
  // The readers' metadata and each batch's arrays, which are not admitted.
  constexpr std::uint64_t slack = std::uint64_t{64} << 10;
  for (const testkit::IpcForm& form : testkit::foreign_ipc_forms()) {
    SCOPED_TRACE(form.name);
    const auto bundle = testkit::foreign_copy(plain, form);
    for (std::size_t k = 0; k < std::size(cases); ++k) {
      SCOPED_TRACE(cases[k].name);
      // 4 GiB leaves room for each of these reads, so this pass measures what the query admits,
      // and its peak sizes the refusing budget below.
      const auto roomy = budget::MemoryBudget::make(std::uint64_t{1} << 32, [] { return std::uint64_t{0}; });
      std::uint64_t held = 0;
      auto d = answer(bundle, cases[k].query, {roomy, "the query"}, &held);
      ASSERT_TRUE(d) << d.error().message;
      EXPECT_TRUE(*d == plains[k].data) << "the answer differs from the plain bundle's";
      // The heap may exceed what the plain answer held by as much as was admitted, and 64 KiB
      // more. A large copy made without admission would push held past that.
      EXPECT_LE(held, roomy->peak() + plains[k].held + slack)
          << "admitted " << roomy->peak() << ", the plain answer held " << plains[k].held;
      EXPECT_EQ(roomy->reserved(), 0u) << "reserved after the dataset is closed";
      // A form that can be read without copying admits nothing. Half of that is still 0, and there
      // would be nothing to refuse.
      if (roomy->peak() == 0) continue;
      // Half the peak cannot suffice, since the same read has just been seen to need all of it at
      // one moment.
      const auto tight = budget::MemoryBudget::make(roomy->peak() / 2, [] { return std::uint64_t{0}; });
      auto refused = answer(bundle, cases[k].query, {tight, "the query"}, nullptr);
      ASSERT_FALSE(refused);
      EXPECT_EQ(refused.error().code, agent::ErrorCode::ResourceLimit);
      EXPECT_NE(refused.error().message.find("the query needs"), std::string::npos) << refused.error().message;
      // A refused read must give back what it had reserved before the refusal.
      EXPECT_EQ(tight->reserved(), 0u);
    }
  }
}

TEST(QueryBudget, RowsCutAtSixtyFourKiBKeepingAtLeastOne) {
  // Control characters are written \u0001: a 512-character cell takes 3077 bytes.
  testkit::TempDir dir("zorva-control-budget");
  Spec g;
  g.n = 10;
  // As many columns of such cells as a row takes (a column asked for twice is shown once).
  for (int c = 0; c < 32; ++c) {
    testing::Prop ctl{fmt::format("ctl{}", c), store::schema::PropType::of(K::Utf8), {}};
    // The 600 characters are cut to 512 of six bytes each, 3072, plus three bytes of ellipsis and
    // two quotes: 3077.
    for (std::uint32_t i = 0; i < g.n; ++i) ctl.cells.push_back(g.text(std::string(600, '\x01')));
    g.props.push_back(ctl);
  }
  auto ds = testing::build(dir / "b.zorva", g);
  ASSERT_TRUE(ds);
  auto all = scope::create_scope(*ds, {"scp_b", "s", "fp", std::nullopt, {}, "all", "all", std::nullopt});
  ASSERT_TRUE(all);
  for (std::size_t columns : {32u, 12u, 5u, 1u}) {
    std::vector<agent::ColumnRef> asked;
    for (std::size_t c = 0; c < columns; ++c) asked.push_back(prop(fmt::format("ctl{}", c)));
    agent::TableQuery q{asked, std::nullopt, 10, std::nullopt};
    query::ResultCache results;
    auto d = query::run_query(*ds, **all, q, {}, results);
    ASSERT_TRUE(d);
    // Brackets take 2, commas one fewer than the cells, a one-digit ID in quotes 3 and the null
    // label 4. With 5 columns that is 2 + 6 + 3 + 4 + 15385 = 15400 bytes, so four rows take 61600
    // and a fifth would pass 65536.
    const std::size_t row_bytes = 2 + (columns + 2) - 1 + 3 + 4 + columns * 3077;  // [ , "0" null cells ]
    std::size_t want = 0, used = 0;
    while (want < 10 && used + row_bytes <= query::kResponseBudget) used += row_bytes, ++want;
    // With 32 columns a single row is 98506 bytes and none fits, yet one is expected: a row too
    // large for the budget is sent all the same, so the answer is not empty.
    want = std::max<std::size_t>(want, 1);
    EXPECT_EQ(d->rows.size(), want) << columns;
    EXPECT_EQ(d->total, 10u);
    if (want < 10) {
      EXPECT_TRUE(d->truncated);
      // Rows cut by the budget come without a cursor, unlike rows cut by the limit; the note tells
      // the caller to ask for fewer instead.
      EXPECT_FALSE(d->next_cursor);
      EXPECT_EQ(d->column_notes.back(), "rows truncated at the 64 KiB response budget; page with a smaller limit");
    } else {
      EXPECT_FALSE(d->truncated);
    }
  }
}

// The karate club, undirected, with a loop added at node 0: every answer gives each node its
// one degree, as networkx counts it (a loop twice), whatever side the stored edge order
// or the question names.
TEST(QueryUndirected, EveryDegreeAnswerIsTheNodesOneDegree) {
  // The reference degrees come from a separate Python process that needs networkx, so the expected
  // numbers share no code with the queries. The loop is added before the edges are printed and so
  // is in both.
  const testkit::ProcessRun peer = testkit::run_python_code(
      "import json, networkx as nx\n"
      "g = nx.karate_club_graph(); g.add_edge(0, 0)\n"
      "print(json.dumps({'edges': [list(e) for e in g.edges()], 'degree': [g.degree(v) for v in range(34)],\n"
      "                  'neighbours': len(list(g.neighbors(33)))}))\n");
  ASSERT_EQ(peer.status, 0) << peer.err;
  const auto want = json::parse(peer.out);
  ASSERT_TRUE(want);
  Spec spec;
  spec.n = 34;
  spec.directed = false;
  for (const auto& e : want->find("edges")->as_array())
    spec.edges.push_back({static_cast<std::uint32_t>(e.as_array()[0].number_as_f64()),
                          static_cast<std::uint32_t>(e.as_array()[1].number_as_f64())});
  std::vector<double> degree;
  for (const auto& d : want->find("degree")->as_array()) degree.push_back(d.number_as_f64());
  // Checked before use, these two pin down the counting rule of the reference: 17 neighbours for
  // node 33, and a loop counted twice for node 0.
  ASSERT_EQ(degree[33], 17.0);
  ASSERT_EQ(degree[0], 18.0);  // 16 neighbours and the loop twice

  testkit::TempDir dir{"zorva-control-undirected"};
  auto ds = testing::build(dir / "karate.zorva", spec);
  ASSERT_TRUE(ds);
  auto all = scope::create_scope(*ds, {"scp_all", "s", "fp", std::nullopt, {}, "all", "all", std::nullopt});
  ASSERT_TRUE(all);
  query::ResultCache results;
  const auto run = [&](const agent::Query& q) { return query::run_query(*ds, **all, q, {}, results); };

  for (std::uint32_t v : {0u, 33u}) {
    auto d = run(agent::NodeQuery{std::to_string(v), std::nullopt, {}});
    ASSERT_TRUE(d) << d.error().message;
    std::map<std::string, agent::Cell> f;
    for (const auto& row : d->rows) f.emplace(std::get<std::string>(row[0]), row[1]);
    EXPECT_EQ(f.at("degree"), agent::Cell(degree[v])) << v;
    EXPECT_EQ(f.at("scoped_degree"), agent::Cell(degree[v])) << v;
    EXPECT_EQ(f.count("out_degree") + f.count("in_degree"), 0u);
  }

  using agent::DegreeDirection;
  const std::vector<agent::ColumnRef> columns{agent::DegreeColumn{DegreeDirection::Out}, agent::DegreeColumn{DegreeDirection::In},
                                              agent::DegreeColumn{DegreeDirection::Total}};
  // Out-, in- and total degree asked for together are one column, named once, in a table
  // and in a node's fields.
  auto table = run(agent::TableQuery{columns, std::nullopt, std::nullopt, std::nullopt});
  ASSERT_TRUE(table) << table.error().message;
  ASSERT_EQ(table->rows.size(), 34u);
  EXPECT_EQ(table->columns, (std::vector<std::string>{"id", "label", "degree"}));
  for (std::uint32_t v = 0; v < 34; ++v) EXPECT_EQ(table->rows[v].back(), agent::Cell(degree[v])) << v;
  EXPECT_NE(std::find(table->column_notes.begin(), table->column_notes.end(),
                      "degree: edge count in the whole dataset (not restricted to the scope); on an undirected graph "
                      "in_degree and out_degree are the degree"),
            table->column_notes.end());
  auto fields = run(agent::NodeQuery{"33", std::nullopt, columns});
  ASSERT_TRUE(fields) << fields.error().message;
  std::vector<std::string> names;
  for (const auto& row : fields->rows) names.push_back(std::get<std::string>(row[0]));
  // A node's answer lists its degree even when no column is asked for, as seen above, and the
  // three requested sides are that same field. It must still occur once.
  EXPECT_EQ(std::count(names.begin(), names.end(), "degree"), 1) << fmt::format("{}", fmt::join(names, " "));
  auto top = run(agent::TopKQuery{agent::DegreeColumn{DegreeDirection::Total}, 3, false, columns});
  ASSERT_TRUE(top) << top.error().message;
  EXPECT_EQ(top->columns, (std::vector<std::string>{"rank", "id", "label", "degree"}));

  const auto neighbours = want->find("neighbours")->number_as_f64();
  // Asked for out or for in, node 33 has the same neighbours, and each edge counts once whichever
  // end it was stored from.
  for (const auto direction : {agent::Direction::Out, agent::Direction::In}) {
    auto n = run(agent::NeighborsQuery{"33", direction, std::nullopt, std::nullopt, std::nullopt});
    ASSERT_TRUE(n) << n.error().message;
    EXPECT_EQ(static_cast<double>(n->total), neighbours);
  }
}

// Ties in a top-k list and in a page ordered by a column go by node ID: the same graph with
// its nodes numbered in reverse lists the same nodes in the same order.
TEST(QueryUndirected, TiesGoByNodeIdHoweverTheNodesAreNumbered) {
  testkit::TempDir dir{"zorva-control-ties"};
  const auto answers = [&](bool reversed) {
    // A star of 6 leaves around node "h" and a path of 4: many nodes of degree 1 and 2.
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> edges{{0, 1}, {0, 2}, {0, 3}, {0, 4}, {0, 5},
                                                                       {0, 6}, {7, 8}, {8, 9}, {9, 10}};
    const std::vector<std::string> ids{"h", "l1", "l2", "l3", "l4", "l5", "l6", "p1", "p2", "p3", "p4"};
    Spec spec;
    spec.n = 11;
    spec.directed = false;
    // Reversing maps node v to 10 - v, so h moves from row 0 to row 10. Edges and IDs go through
    // the same mapping, which leaves the graph the same and changes just its numbering.
    const auto at = [&](std::uint32_t v) { return reversed ? 10 - v : v; };
    for (const auto& [a, b] : edges) spec.edges.push_back({at(a), at(b)});
    spec.text_ids.resize(11);
    for (std::uint32_t v = 0; v < 11; ++v) spec.text_ids[at(v)] = ids[v];
    auto ds = testing::build(dir / (reversed ? "r.zorva" : "w.zorva"), spec);
    EXPECT_TRUE(ds);
    if (!ds) return std::string();
    auto all = scope::create_scope(*ds, {"scp_all", "s", "fp", std::nullopt, {}, "all", "all", std::nullopt});
    EXPECT_TRUE(all);
    query::ResultCache results;
    const agent::ColumnRef degree = agent::DegreeColumn{agent::DegreeDirection::Total};
    std::string out;
    for (const bool ascending : {false, true}) {
      auto top = query::run_query(*ds, **all, agent::TopKQuery{degree, 4, ascending, {}}, {}, results);
      EXPECT_TRUE(top) << top.error().message;
      if (top)
        for (const auto& row : top->rows) out += std::get<std::string>(row[1]) + " ";
      out += "| ";
    }
    auto page = query::run_query(*ds, **all, agent::TableQuery{{degree}, agent::OrderBy{degree, true}, 4, std::nullopt},
                                 {}, results);
    EXPECT_TRUE(page) << page.error().message;
    if (page)
      for (const auto& row : page->rows) out += std::get<std::string>(row[0]) + " ";
    return out;
  };
  const std::string written = answers(false);
  // h has degree 6, p2 and p3 have 2, and the six leaves, p1 and p4 have 1. The top four are h,
  // p2, p3 and the first ID of the rest, l1; ascending, the four smallest IDs of degree 1. With
  // reversed rows p4 would lead that list if ties went by row.
  EXPECT_EQ(written, "h p2 p3 l1 | l1 l2 l3 l4 | h p2 p3 l1 ");
  EXPECT_EQ(answers(true), written);
}

// A small undirected graph with a loop, its twin with every edge's ends swapped and one with
// a random half swapped: the agent's node and neighbour answers are the same for all three,
// whatever direction is asked; a directed graph keeps its "out" and "in" rows.
TEST(QueryUndirected, AnswersAreTheSameWhicheverEndEachEdgeWasWrittenWith) {
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> written{{0, 1}, {0, 2}, {3, 0}, {2, 1}, {0, 0}, {4, 0}, {1, 3}};
  // swap 0 keeps the edges as written, 1 turns each around and 2 a random part. The generator is
  // local and its seed fixed, so a twin is the same each time it is built.
  const auto twin = [&](bool directed, int swap) {
    std::mt19937 rng(5);
    Spec spec;
    spec.n = 5;
    spec.directed = directed;
    // The pairs are copied, so turning one around does not change written for the next twin. The
    // edge rows stay the same, as the order of the edges does.
    for (auto [s, t] : written) {
      if (swap == 1 || (swap == 2 && (rng() & 1u) != 0)) std::swap(s, t);
      spec.edges.push_back({s, t});
    }
    return spec;
  };
  testkit::TempDir dir{"zorva-control-twins"};
  const auto answers = [&](const Spec& spec, const std::string& name) {
    auto ds = testing::build(dir / name, spec);
    EXPECT_TRUE(ds);
    if (!ds) return std::string();
    auto all = scope::create_scope(*ds, {"scp_all", "s", "fp", std::nullopt, {}, "all", "all", std::nullopt});
    EXPECT_TRUE(all);
    query::ResultCache results;
    std::string out;
    for (const auto direction : {agent::Direction::Out, agent::Direction::In, agent::Direction::Both}) {
      auto n = query::run_query(*ds, **all, agent::NeighborsQuery{"0", direction, std::nullopt, std::nullopt, std::nullopt},
                                {}, results);
      EXPECT_TRUE(n) << n.error().message;
      if (!n) continue;
      out += fmt::format("{} rows:", n->total);
      for (const auto& c : n->columns) out += " " + c;
      // Cells that are not text are written as #, here the missing label, so each row keeps its
      // number of words.
      for (const auto& row : n->rows)
        for (const auto& cell : row) out += " " + (std::holds_alternative<std::string>(cell) ? std::get<std::string>(cell) : "#");
      out += " |";
    }
    auto node = query::run_query(*ds, **all, agent::NodeQuery{"0", std::nullopt, {}}, {}, results);
    EXPECT_TRUE(node);
    if (node)
      for (const auto& row : node->rows) out += " " + std::get<std::string>(row[0]);
    return out;
  };
  const std::string first = answers(twin(false, 0), "u0.zorva");
  // Node 0: edges 0, 1, 2, the loop once, and 5; no direction column.
  EXPECT_EQ(first.substr(0, first.find('|')), "5 rows: id label edge_row edge_id 1 # 0 e0 2 # 1 e1 3 # 2 e2 0 # 4 e4 4 # 5 e5 ");
  for (const int swap : {1, 2})
    EXPECT_EQ(answers(twin(false, swap), fmt::format("u{}.zorva", swap)), first) << swap;
  // Asked for out, the directed graph lists edges 0, 1 and 4, those stored with node 0 as source.
  // Turning each edge around gives edges 2, 4 and 5 instead, so here the two answers must differ.
  const std::string directed = answers(twin(true, 0), "d0.zorva");
  EXPECT_EQ(directed.substr(0, directed.find('|')),
            "3 rows: id label direction edge_row edge_id 1 # out 0 e0 2 # out 1 e1 0 # out 4 e4 ");
  EXPECT_NE(answers(twin(true, 1), "d1.zorva"), directed);
}

}  // namespace
}  // namespace zorva::control
