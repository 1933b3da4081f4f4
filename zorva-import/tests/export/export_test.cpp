/*
 * Exports small datasets as GEXF and GraphML and compares the text, the returned notes, the errors
 * and the reserved memory with what is expected. A typical test builds a bundle in a temporary
 * directory, opens it, fills a GraphExportRequest and passes it with a sink to write_xml. The
 * request borrows its spans, so the vectors behind it must live until the export returns. Sinks
 * stand in for the output: one keeps the text, one fails on demand, one only digests. A builder
 * has to be finished before its bundle can be opened.
 */
#include "zorva/import/export.h"

#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <sstream>

#include "export_fixture.h"
#include "zorva/testkit/foreign_ipc.h"
#include "zorva/testkit/heap_peak.h"

namespace zorva::import::export_ {
namespace {

using namespace testing;  // NOLINT

// The tests read the expected documents here, and an update run writes into the same directory.
const fs::path kGolden = fs::path(ZORVA_TEST_DATA) / "export";

// Binary mode keeps the bytes as they are on disk, so a line ending counts as a difference. A file
// that cannot be opened gives an empty string, so a missing golden file shows up as a mismatch
// against nothing.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Used where the export must succeed. EXPECT is needed because a function that returns a value
// cannot use ASSERT; after a failure the caller gets whatever text was written up to then. The
// notes that write_xml returns are dropped here, and the tests that need them call write_xml
// themselves.
std::string export_text(const GraphExportRequest& req, GraphExportFormat f) {
  xml_writer::StringSink sink;
  auto r = write_xml(req, f, sink);
  EXPECT_TRUE(r) << r.error().text();
  return sink.data();
}

// Set ZORVA_UPDATE_GOLDEN=1 to rewrite the expected files after a deliberate change.
void expect_golden(const std::string& actual, const std::string& name) {
  // Only the exact value "1" turns on rewriting; unset, empty or any other value leaves the files
  // alone.
  if (const char* u = std::getenv("ZORVA_UPDATE_GOLDEN"); u && std::string_view(u) == "1") {
    // The stream is a temporary, closed at the end of this statement, so the comparison below
    // already reads the complete new file. An update run therefore passes once the write works,
    // and only a run without the variable checks anything.
    std::ofstream(kGolden / name, std::ios::binary) << actual;
  }
  EXPECT_EQ(actual, read_file(kGolden / name)) << name;
}

// Member order matters: root_ is initialised from tmp_, so tmp_ has to be declared before it. Each
// test gets its own directory and a freshly built dataset.
class ExportTest : public ::testing::Test {
 protected:
  void SetUp() override { ds_ = std::make_unique<store::dataset::Dataset>(small_dataset(root_)); }
  // Releases the dataset while its directory still exists; tmp_ goes only when the fixture itself
  // is destroyed.
  void TearDown() override { ds_.reset(); }
  testkit::TempDir tmp_{"zorva-export-golden"};
  fs::path root_ = tmp_.path();
  std::unique_ptr<store::dataset::Dataset> ds_;
  SmallAnalysis an_;
};

// The comparison covers the whole document byte for byte, so a change in indentation, attribute
// order or number format fails here even if the XML means the same.
TEST_F(ExportTest, GexfGolden) {
  expect_golden(export_text(full_request(*ds_, an_), GraphExportFormat::Gexf), "small.gexf");
}

TEST_F(ExportTest, GraphMlGolden) {
  expect_golden(export_text(full_request(*ds_, an_), GraphExportFormat::GraphMl), "small.graphml");
}

// Without analysis columns and visual values, in another order and with a subset.
TEST_F(ExportTest, PlainSubsetGolden) {
  // Nodes and edges are picked by their index in the dataset, and the nodes are listed as 2 before
  // 0 to show that the request's order need not be the dataset's.
  GraphExportRequest req{*ds_, {}, "", {2, 0}, {2}, std::nullopt, {}, {}};
  expect_golden(export_text(req, GraphExportFormat::Gexf), "subset.gexf");
  expect_golden(export_text(req, GraphExportFormat::GraphMl), "subset.graphml");
}

// With no rows selected, GEXF still writes its node and edge containers with a count of 0, while
// GraphML, which has no such containers, goes from the description straight to the closing tags.
TEST_F(ExportTest, EmptyRequest) {
  GraphExportRequest req{*ds_, {}, "none", {}, {}, std::nullopt, {}, {}};
  const std::string gexf = export_text(req, GraphExportFormat::Gexf);
  EXPECT_NE(gexf.find("\n  <nodes count=\"0\">\n  </nodes>\n  <edges count=\"0\">\n  </edges>\n </graph>\n</gexf>"),
            std::string::npos)
      << gexf;
  // Neither document ends with a newline: the closing tag is the last thing written.
  EXPECT_EQ(gexf.back(), '>');
  const std::string graphml = export_text(req, GraphExportFormat::GraphMl);
  const std::string tail = "\n <graph id=\"G\" edgedefault=\"directed\">\n  <desc>none</desc>\n </graph>\n</graphml>";
  // Guards the subtraction below, which is unsigned and would wrap to a huge offset if the
  // document were shorter than the tail.
  ASSERT_GE(graphml.size(), tail.size());
  EXPECT_EQ(graphml.substr(graphml.size() - tail.size()), tail) << graphml;
  // Attribute declarations come from the dataset's fields and not from the selected rows, so
  // `name` is declared even though no node carries it.
  EXPECT_NE(graphml.find("<key id=\"n0\" for=\"node\" attr.name=\"name\" attr.type=\"string\"/>"), std::string::npos);
}

// The request has one node and no edge, so the direction in the header can only come from the
// dataset. Each format has its own attribute for it: `defaultedgetype` in GEXF and `edgedefault`
// in GraphML.
TEST(ExportDirection, UndirectedDatasets) {
  const testkit::TempDir tmp("zorva-export-undirected");
  const fs::path& root = tmp.path();
  {
    auto ds = small_dataset(root, false);
    GraphExportRequest req{ds, {}, "", {0}, {}, std::nullopt, {}, {}};
    EXPECT_NE(
        export_text(req, GraphExportFormat::Gexf).find("\n <graph defaultedgetype=\"undirected\" mode=\"static\">"),
        std::string::npos);
    EXPECT_NE(export_text(req, GraphExportFormat::GraphMl).find("\n <graph id=\"G\" edgedefault=\"undirected\">"),
              std::string::npos);
  }
}

TEST(ExportTexts, Numbers) {
  const float inf = std::numeric_limits<float>::infinity();
  // This formatter writes plain decimals without an exponent, so 1e-7 becomes 0.0000001 and 1e10
  // is written out in full. It has no text for a value that is not finite and writes 0 instead,
  // unlike column_value_text, which gives INF and -INF and leaves NaN out.
  const std::pair<float, const char*> floats[] = {{1.0f, "1"},     {0.1f, "0.1"},        {1e-7f, "0.0000001"},
                                                  {-2.5f, "-2.5"}, {2.0f, "2"},          {inf, "0"},
                                                  {-inf, "0"},     {std::nanf(""), "0"}, {1e10f, "10000000000"},
                                                  {-0.0f, "0"}};
  for (auto [v, text] : floats) EXPECT_EQ(format_f32(v), text) << v;
  // A channel is limited to the range 0 to 1, multiplied by 255 and rounded to the nearest
  // integer: 1.2 gives 255, -0.1 gives 0, and 0.5 gives 127.5, which becomes 128. NaN gives 0. The
  // case of 1/255 checks that a small float error does not turn 1 into 0.
  const std::pair<float, const char*> channels[] = {{1.2f, "255"},        {-0.1f, "0"},         {0.5f, "128"},
                                                    {std::nanf(""), "0"}, {1.0f / 255.0f, "1"}, {0.0f, "0"}};
  for (auto [v, text] : channels) EXPECT_EQ(colour_channel(v), text) << v;
}

// A sum that starts from -0.0 (a strength without edges) or a stored -0.0 is zero, and
// every number of both formats writes it as 0: properties, analysis values, the weight,
// positions and sizes.
TEST(ExportTexts, ZeroIsWrittenWithoutASign) {
  const testkit::TempDir tmp("zorva-export-zero");
  const fs::path& root = tmp.path();
  {
    namespace b = store::builder;
    b::EntityDecl nodes, edges;
    // One 64-bit and one 32-bit property, since both widths have to lose the sign.
    nodes.fields = {FieldDef{"x", PropType::of(PropType::Kind::F64), true},
                    FieldDef{"y", PropType::of(PropType::Kind::F32), true}};
    edges.fields = {FieldDef{"w", PropType::of(PropType::Kind::F64), true}};
    auto builder = b::create(root / "z.zorva", "z", true, nodes, edges, true);
    ASSERT_TRUE(builder) << builder.error().text();
    store::roles::EdgeRoles roles;
    roles.weight = store::roles::WeightDecl{"w", store::semantics::WeightKind::Strength};
    ASSERT_TRUE(b::declare_edge_roles(*builder, roles));
    for (const char* id : {"a", "b"}) {
      const PropValue cells[] = {PropValue::f64(-0.0), PropValue::f64(-0.0)};
      ASSERT_TRUE(b::push_node(*builder, store::ids::IdRef::str(id), cells));
    }
    const PropValue cells[] = {PropValue::f64(-0.0)};
    ASSERT_TRUE(b::push_edge(*builder, std::nullopt, cells));
    ASSERT_TRUE(b::finish(std::move(*builder), std::vector<std::uint32_t>{0}, std::vector<std::uint32_t>{1}, {}));
  }
  auto ds = store::dataset::open(root / "z.zorva");
  ASSERT_TRUE(ds) << ds.error().text();
  // These vectors hold the data that the columns below only point to through spans, so they have
  // to outlive the request.
  const std::vector<double> in_strength{-0.0, 1.5};
  const std::vector<float> score{-0.0f, -0.0f};
  AnalysisColumns degree{"degree",
                         {{"in_strength", ColumnEntity::Node, ColumnKind::Numeric, {}, std::span<const double>(in_strength)},
                          {"score", ColumnEntity::Node, ColumnKind::Numeric, {}, std::span<const float>(score)}}};
  const std::vector<geometry::Position> positions{{-0.0f, -0.0f}, {-0.0f, 1.0f}};
  GraphExportRequest req{*ds,
                         analysis_attrs(std::span<const AnalysisColumns>(&degree, 1)),
                         "",
                         {0, 1},
                         {0},
                         std::span<const geometry::Position>(positions),
                         {},
                         [](std::uint32_t) { return -0.0f; }};
  // Checks the value text on its own first, so a failure here points at the column formatter and
  // not at a document writer.
  EXPECT_EQ(column_value_text(*req.analysis[0].column, 0), "0");
  for (auto f : {GraphExportFormat::Gexf, GraphExportFormat::GraphMl}) {
    const std::string doc = export_text(req, f);
    // The two searches cover the two places a number can stand: at the start of a quoted
    // attribute, and as the whole text of an element. The first would also match something like
    // "-0.5", so the data of this test must not hold such a value.
    EXPECT_EQ(doc.find("\"-0"), std::string::npos) << doc;
    EXPECT_EQ(doc.find(">-0<"), std::string::npos) << doc;
    // Without this check the test would also pass if the zeros were left out of the document
    // altogether.
    EXPECT_NE(doc.find(f == GraphExportFormat::Gexf ? "value=\"0\"" : ">0<"), std::string::npos) << doc;
  }
}

// A text XML cannot carry would be written with a stand-in character, merging IDs and
// changing values: the export refuses it, naming the text, in both formats.
TEST(ExportTexts, TextsXmlCannotCarryAreRefused) {
  // A case puts one unacceptable text in one place and keeps the other places harmless, so the
  // error can only come from that place. `error` is the middle of the message, between the fixed
  // prefix and ending added below.
  struct Case {
    std::string node_id, name, note, type, field, description, role;
    std::string error;
  };
  const std::string ok_id = "a", ok = "v";
  // The first literal is split because \x takes as many hex digits as follow, and "\x01b" would be
  // the single character 0x1B. The NUL case gives its length explicitly, or the string would end
  // before the NUL. U+007F is allowed in XML 1.0, so `na\x7fme\x02` is refused for U+0002 and
  // keeps the 0x7F unescaped in the message. With two forbidden characters, as in the description,
  // both are escaped but the first one is named.
  const Case cases[] = {
      {"a\x01" "b", ok, ok, ok, "name", ok, ok, "node ID `a\\u{1}b` holds U+0001"},
      {ok_id, "x\x0by", ok, ok, "name", ok, ok, "node property `name` value `x\\u{b}y` holds U+000B"},
      {ok_id, ok, std::string("n\0", 2), ok, "name", ok, ok, "edge property `note` value `n\\u{0}` holds U+0000"},
      {ok_id, ok, "\xEF\xBF\xBF", ok, "name", ok, ok, "edge property `note` value `\\u{ffff}` holds U+FFFF"},
      {ok_id, ok, ok, "t\x1f", "name", ok, ok, "edge type `t\\u{1f}` holds U+001F"},
      {ok_id, ok, ok, ok, "na\x7fme\x02", ok, ok, "node attribute name `na\x7fme\\u{2}` holds U+0002"},
      {ok_id, ok, ok, ok, "name", "d\x02\x03", ok, "description `d\\u{2}\\u{3}` holds U+0002"},
      {ok_id, ok, ok, ok, "name", ok, "r\x03", "value of `m/role` `r\\u{3}` holds U+0003"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    const testkit::TempDir tmp("zorva-export-refused");
    const fs::path& root = tmp.path();
    {
      namespace b = store::builder;
      b::EntityDecl nodes, edges;
      nodes.fields = {FieldDef{c.field, PropType::of(PropType::Kind::Utf8), true}};
      edges.fields = {FieldDef{"kind", PropType::of(PropType::Kind::Categorical), true},
                      FieldDef{"note", PropType::of(PropType::Kind::Utf8), true}};
      auto builder = b::create(root / "r.zorva", "r", true, nodes, edges, true);
      ASSERT_TRUE(builder) << builder.error().text();
      store::roles::EdgeRoles roles;
      roles.type = "kind";
      ASSERT_TRUE(b::declare_edge_roles(*builder, roles));
      // The second node exists only to give the edge a target; it carries the same `name` value,
      // but the message names the property and not the node.
      for (const std::string& id : {c.node_id, std::string("z")}) {
        const PropValue cells[] = {PropValue::str(c.name)};
        ASSERT_TRUE(b::push_node(*builder, store::ids::IdRef::str(id), cells));
      }
      const PropValue cells[] = {PropValue::str(c.type), PropValue::str(c.note)};
      ASSERT_TRUE(b::push_edge(*builder, std::nullopt, cells));
      ASSERT_TRUE(b::finish(std::move(*builder), std::vector<std::uint32_t>{0}, std::vector<std::uint32_t>{1}, {}));
    }
    auto ds = store::dataset::open(root / "r.zorva");
    ASSERT_TRUE(ds) << ds.error().text();
    // Codes are indices into the column's category names, so both nodes refer to the single name
    // c.role.
    const std::vector<std::uint32_t> codes{0, 0};
    AnalysisColumns m{"m", {{"role", ColumnEntity::Node, ColumnKind::Categorical, {c.role},
                             std::span<const std::uint32_t>(codes)}}};
    GraphExportRequest req{*ds, analysis_attrs(std::span<const AnalysisColumns>(&m, 1)), c.description, {0, 1}, {0},
                           std::nullopt, {}, {}};
    for (auto f : {GraphExportFormat::Gexf, GraphExportFormat::GraphMl}) {
      xml_writer::StringSink sink;
      auto r = write_xml(req, f, sink);
      ASSERT_FALSE(r);
      // The wording has to be the same for both formats, since the expected text does not depend
      // on `f`.
      EXPECT_EQ(r.error().text(), "validation error: " + c.error + ", which XML cannot carry; nothing was exported");
    }
  }
}

TEST(ExportTexts, AnalysisColumns) {
  SmallAnalysis an;
  auto results = an.results();
  auto attrs = analysis_attrs(results);
  // Stops here on a wrong count, because the loops below index tables of exactly four entries. An
  // attribute's name is the result's name and the column's joined by a slash, as in `metrics/hub`.
  ASSERT_EQ(attrs.size(), 4u);  // the edge column is left out
  const std::pair<const char*, ExportType> declared[] = {{"metrics/hub", ExportType::Boolean},
                                                         {"metrics/role", ExportType::String},
                                                         {"leiden/community", ExportType::Long},
                                                         {"leiden/score", ExportType::Double}};
  for (std::size_t i = 0; i < attrs.size(); ++i) {
    EXPECT_EQ(attrs[i].name, declared[i].first);
    EXPECT_EQ(attrs[i].type, declared[i].second) << attrs[i].name;
  }
  using Opt = std::optional<std::string>;
  // One row per attribute and one column per node. nullopt means that the node has no value there,
  // which is different from an empty text or a zero; a node index past the end of the column gives
  // the same answer and is not an error.
  const Opt expected[4][4] = {
      {"false", "true", "false", std::nullopt},  // node 3 is beyond every column
      {"core", std::nullopt, "edge", std::nullopt},
      {"0", std::nullopt, "1", std::nullopt},
      {"2.5", std::nullopt, "-0.125", std::nullopt},
  };
  for (std::size_t a = 0; a < 4; ++a) {
    for (std::uint32_t n = 0; n < 4; ++n) EXPECT_EQ(column_value_text(*attrs[a].column, n), expected[a][n]) << a << n;
  }

  std::vector<float> f32{1.5f};
  std::vector<std::int64_t> i64{-7};
  std::vector<double> negative_code{-3.0};
  EXPECT_EQ(type_of(ResultColumn{"x", ColumnEntity::Node, ColumnKind::Numeric, {}, std::span<const float>(f32)}),
            ExportType::Float);
  EXPECT_EQ(column_value_text(
                ResultColumn{"x", ColumnEntity::Node, ColumnKind::Numeric, {}, std::span<const std::int64_t>(i64)}, 0),
            "-7");
  // The infinities are values both formats hold; NaN is a result's "no value".
  const std::vector<double> wide{std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                                 std::numeric_limits<double>::quiet_NaN()};
  // Narrowing to float keeps both infinities and NaN, so the same three expectations hold for
  // either width.
  const std::vector<float> narrow(wide.begin(), wide.end());
  for (const ColumnData data : {ColumnData(std::span<const double>(wide)), ColumnData(std::span<const float>(narrow))}) {
    const ResultColumn c{"x", ColumnEntity::Node, ColumnKind::Numeric, {}, data};
    EXPECT_EQ(column_value_text(c, 0), "INF");
    EXPECT_EQ(column_value_text(c, 1), "-INF");
    EXPECT_EQ(column_value_text(c, 2), std::nullopt);
  }
  // A negative category code reads as the first category.
  EXPECT_EQ(
      column_value_text(
          ResultColumn{
              "x", ColumnEntity::Node, ColumnKind::Categorical, {"first"}, std::span<const double>(negative_code)},
          0),
      "first");
}

// An unsigned 64-bit property is declared as `long` although a long cannot hold its upper half,
// and a timestamp is declared as `string`. Both choices are what make write_xml return notes in
// the tests that follow.
TEST(ExportTexts, PropertyTypes) {
  using K = PropType::Kind;
  const std::pair<K, const char*> cases[] = {{K::Bool, "boolean"},      {K::I64, "long"},   {K::U64, "long"},
                                             {K::F32, "float"},         {K::F64, "double"}, {K::Utf8, "string"},
                                             {K::Categorical, "string"}};
  for (auto [k, word] : cases) EXPECT_EQ(type_word(type_of(PropType::of(k))), word);
  EXPECT_EQ(type_word(type_of(PropType::timestamp("us"))), "string");
}

// What a format holds otherwise than the dataset is said, once per attribute, in both
// formats: timestamps have no type there, and an unsigned value above the signed 64-bit
// range is more than a long holds (written whole all the same). Nothing is said for what
// a format holds as it is.
TEST(ExportNotes, SayWhatTheFormatCannotHoldAsTheDatasetDoes) {
  const testkit::TempDir tmp("zorva-export-notes");
  const fs::path& root = tmp.path();
  {
    namespace b = store::builder;
    b::EntityDecl nodes, edges;
    nodes.fields = {FieldDef{"seen", PropType::timestamp("ms"), true},
                    FieldDef{"big", PropType::of(PropType::Kind::U64), true},
                    FieldDef{"small", PropType::of(PropType::Kind::U64), true}};
    edges.fields = {FieldDef{"code", PropType::of(PropType::Kind::U64), true}};
    auto builder = b::create(root / "n.zorva", "n", true, nodes, edges, true);
    ASSERT_TRUE(builder) << builder.error().text();
    // The values sit on both sides of the limit 9223372036854775807. `big` passes it in node a;
    // `small` reaches exactly that value in node c and must not be reported. The edge's 1 << 63 is
    // 9223372036854775808, the first value above the limit.
    const PropValue a[] = {PropValue::i64(1704164645000), PropValue::u64(UINT64_MAX), PropValue::u64(7)};
    const PropValue c[] = {PropValue::null(), PropValue::u64(1), PropValue::u64(INT64_MAX)};
    ASSERT_TRUE(b::push_node(*builder, store::ids::IdRef::str("a"), a));
    ASSERT_TRUE(b::push_node(*builder, store::ids::IdRef::str("c"), c));
    const PropValue e[] = {PropValue::u64(std::uint64_t{1} << 63)};
    ASSERT_TRUE(b::push_edge(*builder, std::nullopt, e));
    ASSERT_TRUE(b::finish(std::move(*builder), std::vector<std::uint32_t>{0}, std::vector<std::uint32_t>{1}, {}));
  }
  auto ds = store::dataset::open(root / "n.zorva");
  ASSERT_TRUE(ds) << ds.error().text();
  const std::vector<std::uint64_t> counts{3, UINT64_MAX};
  AnalysisColumns r{"r", {{"count", ColumnEntity::Node, ColumnKind::Numeric, {}, std::span<const std::uint64_t>(counts)}}};
  const auto attrs = analysis_attrs(std::span<const AnalysisColumns>(&r, 1));
  struct Case {
    GraphExportFormat format;
    const char* word;
  };
  for (const Case& k : {Case{GraphExportFormat::Gexf, "GEXF"}, Case{GraphExportFormat::GraphMl, "GraphML"}}) {
    SCOPED_TRACE(k.word);
    const auto too_large = [&](const std::string& what) {
      return what + " holds values above 9223372036854775807, more than a " + k.word +
             " long holds: readers may round or refuse them";
    };
    xml_writer::StringSink sink;
    auto notes = write_xml(GraphExportRequest{*ds, attrs, "", {0, 1}, {0}, std::nullopt, {}, {}}, k.format, sink);
    ASSERT_TRUE(notes) << notes.error().text();
    // The order is part of the contract: node properties, then analysis attributes, then edge
    // properties. `small` is missing because its largest value still fits. The unit in the
    // timestamp note comes from the field's "ms".
    EXPECT_EQ(*notes, (ExportNotes{"node property `seen` holds timestamps, which " + std::string(k.word) +
                                       " has no type for: they are written as text, counts of milliseconds since "
                                       "1970-01-01 (UTC)",
                                   too_large("node property `big`"), too_large("node attribute `r/count`"),
                                   too_large("edge property `code`")}));
    // A note does not change the output: the full digits of both large values are still in the
    // document, neither rounded nor clipped.
    EXPECT_NE(sink.data().find("18446744073709551615"), std::string::npos);
    EXPECT_NE(sink.data().find("9223372036854775808"), std::string::npos);
    // Only the node that holds the large count is looked at: without it, nothing is said of it.
    xml_writer::StringSink first;
    auto fewer = write_xml(GraphExportRequest{*ds, attrs, "", {0}, {}, std::nullopt, {}, {}}, k.format, first);
    ASSERT_TRUE(fewer);
    // Node a alone leaves the notes for `seen` and `big`. Its count is 3, and without an edge
    // nothing is said of `code`.
    EXPECT_EQ(fewer->size(), 2u);
  }
}

// The counterpart of the test above: an ordinary full export must stay silent, or callers would
// show warnings that mean nothing.
TEST_F(ExportTest, NothingIsSaidOfWhatTheFormatsHold) {
  for (auto f : {GraphExportFormat::Gexf, GraphExportFormat::GraphMl}) {
    xml_writer::StringSink sink;
    auto notes = write_xml(full_request(*ds_, an_), f, sink);
    ASSERT_TRUE(notes) << notes.error().text();
    EXPECT_TRUE(notes->empty());
  }
}

// A sink that fails after a number of bytes, or at the final flush.
class FailingSink final : public xml_writer::ByteSink {
 public:
  explicit FailingSink(std::size_t limit, bool fail_flush = false) : limit_(limit), fail_flush_(fail_flush) {}
  xml_writer::WriteResult write(std::string_view b) override {
    // A write is accepted or refused as a whole. With a limit of 10 and 8 bytes written, 3 more
    // bytes are refused and the count stays at 8.
    if (written_ + b.size() > limit_) return fail(std::string("disk full"));
    written_ += b.size();
    return {};
  }
  xml_writer::WriteResult flush() override {
    if (fail_flush_) return fail(std::string("flush refused"));
    return {};
  }

 private:
  std::size_t limit_;
  bool fail_flush_;
  std::size_t written_ = 0;
};

TEST_F(ExportTest, OutputFailuresAreReported) {
  auto req = full_request(*ds_, an_);
  for (auto f : {GraphExportFormat::Gexf, GraphExportFormat::GraphMl}) {
    // A limit of 0 refuses the first write that holds any bytes, so the failure comes at the very
    // start of the document.
    FailingSink none(0);
    auto r = write_xml(req, f, none);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "I/O error: xml export: disk full");
    // 1 MiB is more than this small document needs, so the writes succeed and only the flush
    // fails. The error proves that write_xml flushes the sink itself and passes the result on.
    FailingSink at_flush(1 << 20, true);
    auto fl = write_xml(req, f, at_flush);
    ASSERT_FALSE(fl);
    EXPECT_EQ(fl.error().text(), "I/O error: xml export: flush refused");
  }
}

TEST_F(ExportTest, CancelledBeforeTheFirstChunk) {
  std::atomic<bool> cancel{true};
  xml_writer::StringSink sink;
  auto r = write_xml(full_request(*ds_, an_), GraphExportFormat::Gexf, sink, &cancel);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), DatasetError::Kind::Cancelled);
  // The header may already be in the sink, so the test looks for node elements only. The space
  // after `<node` keeps the `<nodes` container from matching.
  EXPECT_EQ(sink.data().find("<node "), std::string::npos);
}

// A cancel flag raised while the first chunk is written stops before the second.
TEST_F(ExportTest, CancelledBetweenChunks) {
  std::atomic<bool> cancel{false};
  // The list names the same three nodes over and over, which a request permits, so a tiny dataset
  // fills more than one chunk. Its length has to stay above kChunk, or there would be no second
  // chunk to stop.
  std::vector<std::uint32_t> many(100000);
  for (std::size_t i = 0; i < many.size(); ++i) many[i] = static_cast<std::uint32_t>(i % 3);
  std::uint32_t seen = 0;
  // The size callback runs once for each node written, so the flag goes up on the last node of the
  // first chunk. `seen` is a plain integer, so this relies on the callback not being run by
  // several threads at once.
  GraphExportRequest req{*ds_, {}, "", many, {}, std::nullopt, {}, [&](std::uint32_t) {
                           if (++seen == kChunk) cancel = true;
                           return 1.0f;
                         }};
  xml_writer::StringSink sink;
  auto r = write_xml(req, GraphExportFormat::GraphMl, sink, &cancel);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), DatasetError::Kind::Cancelled);
  // Equality shows both halves of the rule: the chunk in progress was completed, and no node of
  // the next one was touched.
  EXPECT_EQ(seen, kChunk);
}

// Nodes and edges whose texts grow many times when escaped: IDs and a label of quotes,
// notes of ampersands, a category name of angle brackets. Every node and every edge fits
// one chunk.
store::dataset::Dataset escaping_dataset(const fs::path& root) {
  namespace b = store::builder;
  b::EntityDecl nodes;
  nodes.fields = {FieldDef{"name", PropType::of(PropType::Kind::Utf8), true},
                  FieldDef{"group", PropType::of(PropType::Kind::Categorical), true},
                  FieldDef{"score", PropType::of(PropType::Kind::F64), true}};
  nodes.label_field = "name";
  b::EntityDecl edges;
  edges.fields = {FieldDef{"note", PropType::of(PropType::Kind::Utf8), true},
                  FieldDef{"kind", PropType::of(PropType::Kind::Categorical), true}};
  // The last argument is false here, where every edge brings an ID of its own; the other datasets
  // of these tests pass true and push their edges with nullopt.
  auto builder = b::create(root / "escaping.zorva", "escaping", true, nodes, edges, false);
  EXPECT_TRUE(builder) << builder.error().text();
  store::roles::EdgeRoles roles;
  roles.type = "kind";
  EXPECT_TRUE(b::declare_edge_roles(*builder, roles));
  const std::string name = std::string(3000, '\'') + "n";
  for (int i = 0; i < 12; ++i) {
    // The number at the end keeps the IDs distinct; the quotes before it only add length.
    const std::string id = std::string(2000 + i, '"') + std::to_string(i);
    const std::string group = std::string(500, '<') + std::to_string(i % 3);
    // Nodes 3, 7 and 11 have no name, and `name` is also the label field, so rows without a label
    // value are part of the chunk as well.
    const PropValue cells[] = {i % 4 == 3 ? PropValue::null() : PropValue::str(name), PropValue::str(group),
                               PropValue::f64(i % 2 ? 1e300 : 1.0 / 3.0)};
    EXPECT_TRUE(b::push_node(*builder, store::ids::IdRef::str(id), cells));
  }
  std::vector<std::uint32_t> src, dst;
  const std::string note(4000, '&'), kind(300, '>');
  for (std::uint32_t e = 0; e < 20; ++e) {
    src.push_back(e % 12);
    // The targets spread over the nodes without self-loops: a loop would need 4e + 1 to be a
    // multiple of 12, and 4e + 1 is odd.
    dst.push_back((e * 5 + 1) % 12);
    const std::string id = std::string(1000, '\r') + std::to_string(e);
    const PropValue cells[] = {PropValue::str(note), PropValue::str(kind)};
    EXPECT_TRUE(b::push_edge(*builder, store::ids::IdRef::str(id), cells));
  }
  EXPECT_TRUE(b::finish(std::move(*builder), src, dst, {}));
  auto ds = store::dataset::open(root / "escaping.zorva");
  EXPECT_TRUE(ds) << ds.error().text();
  // The move is needed because `*ds` is an lvalue inside the result object, and a plain return
  // would ask for a copy.
  return std::move(*ds);
}

// A chunk is admitted for what it holds before it is read: at least the XML it writes
// (here one chunk of nodes and one of edges, so the larger of the two), hardly more than
// twice it; a budget that cannot hold it refuses the export naming the rows, and keeps
// nothing reserved.
TEST(ExportMemory, AChunkIsAdmittedForWhatItHolds) {
  testkit::TempDir tmp("zorva-export-admitted");
  const store::dataset::Dataset ds = escaping_dataset(tmp.path());
  std::vector<std::uint32_t> nodes(12), edges(20);
  for (std::uint32_t i = 0; i < 12; ++i) nodes[i] = i;
  for (std::uint32_t e = 0; e < 20; ++e) edges[e] = e;
  const std::vector<std::string> names{"a&b", std::string(2000, '<')};
  // Nine of the twelve nodes refer to the 2000-character name and three to the short one, so the
  // amount admitted depends on which names the rows really use.
  const std::vector<std::uint32_t> codes{1, 0, 1, 1, 0, 1, 1, 1, 0, 1, 1, 1};
  const std::vector<double> score(12, -1e-300);
  AnalysisColumns result{"r",
                         {{"role", ColumnEntity::Node, ColumnKind::Categorical, names, std::span<const std::uint32_t>(codes)},
                          {"s", ColumnEntity::Node, ColumnKind::Numeric, {}, std::span<const double>(score)}}};
  const auto attrs = analysis_attrs(std::span<const AnalysisColumns>(&result, 1));
  for (auto format : {GraphExportFormat::Gexf, GraphExportFormat::GraphMl}) {
    SCOPED_TRACE(format == GraphExportFormat::Gexf ? "GEXF" : "GraphML");
    GraphExportRequest req{ds, attrs, "", nodes, edges, std::nullopt, {}, {}};
    req.budget = budget::MemoryBudget::make(std::uint64_t{1} << 30);
    xml_writer::StringSink sink;
    ASSERT_TRUE(write_xml(req, format, sink));
    const std::string& doc = sink.data();
    // Measures the two chunks from the document itself. The data's own angle brackets are escaped,
    // so these searches find markup only, and the space after `<edge` skips the `<edges`
    // container.
    const std::size_t first_node = doc.find("<node "), first_edge = doc.find("<edge ");
    const std::size_t last_edge = doc.rfind("</edge>");
    ASSERT_NE(first_node, std::string::npos);
    ASSERT_NE(last_edge, std::string::npos);
    const std::uint64_t largest = std::max(first_edge - first_node, last_edge - first_edge);
    EXPECT_GE(req.budget->peak(), largest);
    // Twice the text plus 64 KiB is the upper bound, so an estimate that is far too cautious fails
    // as well as one that is too low.
    EXPECT_LE(req.budget->peak(), 2 * largest + (std::uint64_t{64} << 10));
    EXPECT_EQ(req.budget->reserved(), 0u);

    // The check above showed that at least `largest` is needed, so half of it cannot be enough in
    // either format.
    req.budget = budget::MemoryBudget::make(largest / 2);
    xml_writer::StringSink refused;
    auto r = write_xml(req, format, refused);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), DatasetError::Kind::Admission);
    EXPECT_TRUE(r.error().text().starts_with("admission refused: the export of ")) << r.error().text();
    // The message counts rows from 1, so the refused chunk starts at row 1 and not at index 0.
    EXPECT_NE(r.error().text().find(" 1 to "), std::string::npos) << r.error().text();
    EXPECT_EQ(req.budget->reserved(), 0u);
  }
}

// The document's digest and length, so that a test compares documents without holding them.
class DigestSink final : public xml_writer::ByteSink {
 public:
  // Works byte by byte and carries its state over, so the digest does not depend on how the writer
  // splits its output. The cast keeps bytes above 0x7F from being sign-extended before the XOR,
  // and the unsigned multiplication wraps by definition.
  xml_writer::WriteResult write(std::string_view bytes) override {
    for (const char c : bytes) digest = (digest ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    length += bytes.size();
    return {};
  }
  xml_writer::WriteResult flush() override { return {}; }
  std::uint64_t digest = 1469598103934665603ull, length = 0;
};

// Node texts another writer gave another form (compressed, in several batches, off their
// alignment, view strings) are read into copies: what the export holds while their shards
// are open is admitted, and the document is the plain bundle's.
TEST(ExportMemory, ShardsInAForeignFormAreAdmittedWhileOpen) {
  if (!testkit::HeapPeak::available()) GTEST_SKIP() << "the heap is counted by the sanitizer's allocator";
  testkit::TempDir tmp("zorva-export-foreign");
  namespace b = store::builder;
  constexpr std::uint32_t kNodes = 3000;
  b::EntityDecl nodes;
  nodes.fields = {FieldDef{"name", PropType::of(PropType::Kind::Utf8), true}};
  nodes.label_field = "name";
  const fs::path plain = tmp.path() / "plain.zorva";
  {
    auto builder = b::create(plain, "plain", true, nodes, b::EntityDecl{}, true);
    ASSERT_TRUE(builder) << builder.error().text();
    for (std::uint32_t i = 0; i < kNodes; ++i) {
      // Four nodes in five carry 2000 bytes of text and every fifth has none, about 4.8 MB in all,
      // which is far more than the 64 KiB of slack allowed below.
      const std::string name(2000, static_cast<char>('a' + i % 26));
      const PropValue cells[] = {i % 5 == 4 ? PropValue::null() : PropValue::str(name)};
      ASSERT_TRUE(b::push_node(*builder, store::ids::IdRef::str("n" + std::to_string(i)), cells));
    }
    std::vector<std::uint32_t> src(kNodes), dst(kNodes);
    for (std::uint32_t i = 0; i < kNodes; ++i) {
      src[i] = i;
      // The edges form a ring: node i leads to i + 1 and the last one back to node 0.
      dst[i] = (i + 1) % kNodes;
      ASSERT_TRUE(b::push_edge(*builder, std::nullopt, {}));
    }
    auto built = b::finish(std::move(*builder), src, dst, {});
    ASSERT_TRUE(built) << built.error().text();
  }
  std::vector<std::uint32_t> all(kNodes);
  for (std::uint32_t i = 0; i < kNodes; ++i) all[i] = i;
  const auto export_of = [&](const fs::path& bundle, const budget::SharedBudget& budget, std::uint64_t& held) {
    auto ds = store::dataset::open(bundle);
    EXPECT_TRUE(ds) << ds.error().text();
    GraphExportRequest req{*ds, {}, "", all, all, std::nullopt, {}, {}};
    req.budget = budget;
    DigestSink sink;
    // Counting starts after the dataset is open, so the cost of opening it is left out. The sink
    // keeps no text, and what is measured is therefore the export's own memory.
    const testkit::HeapPeak heap;
    EXPECT_TRUE(write_xml(req, GraphExportFormat::GraphMl, sink));
    held = heap.bytes();
    return std::pair{sink.digest, sink.length};
  };
  std::uint64_t plain_held = 0;
  const auto want = export_of(plain, nullptr, plain_held);
  for (const testkit::IpcForm& form : testkit::foreign_ipc_forms()) {
    SCOPED_TRACE(form.name);
    const fs::path bundle = tmp.path() / (form.name + ".zorva");
    // Works on a copy because the shards are rewritten in place; the plain bundle has to stay
    // intact for the next form.
    fs::copy(plain, bundle, fs::copy_options::recursive);
    testkit::rewrite_bundle_shards(bundle, form);
    const auto roomy = budget::MemoryBudget::make(std::uint64_t{1} << 32, [] { return std::uint64_t{0}; });
    std::uint64_t held = 0;
    EXPECT_EQ(export_of(bundle, roomy, held), want) << "the document differs from the plain bundle's";
    // Compares memory really held with memory admitted. If shards were decoded into copies without
    // being admitted, `held` would exceed the budget's peak by more than the slack.
    EXPECT_LE(held, roomy->peak() + (std::uint64_t{64} << 10)) << "admitted " << roomy->peak();
    EXPECT_EQ(roomy->reserved(), 0u);
  }
}

TEST_F(ExportTest, FileSinkWritesTheDocument) {
  auto sink = xml_writer::FileSink::create(root_ / "out.gexf");
  ASSERT_TRUE(sink);
  auto req = full_request(*ds_, an_);
  ASSERT_TRUE(write_xml(req, GraphExportFormat::Gexf, **sink));
  ASSERT_TRUE((*sink)->commit());
  // Destroys the file sink through the pointer inside the result, after the commit and before the
  // file is read back.
  sink->reset();
  EXPECT_EQ(read_file(root_ / "out.gexf"), export_text(req, GraphExportFormat::Gexf));
  // The parent directory is not created on the way, and the error comes from create, before any
  // export starts.
  auto bad = xml_writer::FileSink::create(root_ / "missing" / "out.gexf");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().find("No such file or directory"), std::string::npos);
}

}  // namespace
}  // namespace zorva::import::export_
