// Exports larger than one chunk, in shuffled order, from property tables of several
// shards, and exports of tables with thousands of fields: the document does not depend
// on the thread count, every value is the store's value reader's text for that row, and
// a wide table costs memory for its values, not for its fields times its fields.
#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include "export_fixture.h"
#include "zorva/base/threads.h"
#include "zorva/import/export.h"
#include "zorva/import/table_chunks.h"
#include "zorva/testkit/bench.h"

namespace zorva::import::export_ {
namespace {

using namespace testing;  // NOLINT

constexpr std::uint32_t kNodes = 70'000;  // more than one chunk
constexpr std::uint32_t kEdges = 70'000;
// Rows holding a text large enough to end a property shard; the requests leave them out
// so the documents stay small.
const std::uint32_t kBlobRows[] = {20'000, 50'000};

std::uint64_t next(std::uint64_t& x) {
  x = x * 6364136223846793005ull + 1442695040888963407ull;
  return x >> 17;
}

struct Fixture {
  testkit::TempDir tmp{"zorva-export-chunks"};
  fs::path root = tmp.path();
  std::unique_ptr<store::dataset::Dataset> ds;
  std::vector<std::uint32_t> nodes, edges;  // shuffled, without the blob rows
  std::vector<double> score;                // an analysis column
  std::vector<geometry::Position> positions;

  Fixture() {
    namespace b = store::builder;
    b::EntityDecl nd;
    nd.fields = {FieldDef{"name", PropType::of(PropType::Kind::Utf8), true},
                 FieldDef{"age", PropType::of(PropType::Kind::I64), true},
                 FieldDef{"ratio", PropType::of(PropType::Kind::F32), true},
                 FieldDef{"group", PropType::of(PropType::Kind::Categorical), true},
                 FieldDef{"blob", PropType::of(PropType::Kind::Utf8), true}};
    nd.label_field = "name";
    b::EntityDecl ed;
    ed.fields = {FieldDef{"weight", PropType::of(PropType::Kind::F64), true},
                 FieldDef{"kind", PropType::of(PropType::Kind::Categorical), true},
                 FieldDef{"note", PropType::of(PropType::Kind::Utf8), true}};
    auto builder = b::create(root / "chunks.zorva", "chunks", true, nd, ed, true);
    EXPECT_TRUE(builder) << builder.error().text();
    store::roles::EdgeRoles roles;
    roles.type = "kind";
    roles.weight = store::roles::WeightDecl{"weight", store::semantics::WeightKind::Count};
    EXPECT_TRUE(b::declare_edge_roles(*builder, roles));

    // Texts that need escaping or not; some not ASCII.
    static const char* const kNames[] = {"plain", "a&b", "<tag>", "quote\"s", "t\tab", "caf\xC3\xA9",
                                         "del\x7Fx", "rc\xEF\xBF\xBDx", "long name with spaces and words"};
    const std::string big(33u << 20, 'z');
    std::uint64_t x = 11;
    for (std::uint32_t i = 0; i < kNodes; ++i) {
      std::string id = i % 997 == 5 ? "n&" + std::to_string(i) : i % 991 == 3 ? "é" + std::to_string(i)
                                                                               : "n" + std::to_string(i);
      const std::string name = std::string(kNames[next(x) % 9]) + std::to_string(i);
      const bool blob = std::find(std::begin(kBlobRows), std::end(kBlobRows), i) != std::end(kBlobRows);
      const PropValue cells[] = {
          i % 7 == 0 ? PropValue::null() : PropValue::str(name),
          i % 5 == 0 ? PropValue::null() : PropValue::i64(static_cast<std::int64_t>(next(x) % 200000) - 100000),
          PropValue::f64(static_cast<double>(next(x) % 100000) / 977.0),
          PropValue::str(kNames[i % 4]),
          blob ? PropValue::str(big) : i % 3 == 0 ? PropValue::null() : PropValue::str("b")};
      EXPECT_TRUE(b::push_node(*builder, store::ids::IdRef::str(id), cells));
    }
    std::vector<std::uint32_t> src(kEdges), dst(kEdges);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (std::uint32_t e = 0; e < kEdges; ++e) {
      src[e] = static_cast<std::uint32_t>(next(x) % kNodes);
      dst[e] = static_cast<std::uint32_t>(next(x) % kNodes);
      const PropValue cells[] = {
          e % 11 == 0 ? PropValue::f64(nan) : PropValue::f64(static_cast<double>(next(x) % 1000000) / 3.0),
          e % 13 == 0 ? PropValue::null() : PropValue::str(e % 2 ? "likes" : "follows"),
          e % 3 == 0 ? PropValue::null() : PropValue::str(kNames[next(x) % 9])};
      EXPECT_TRUE(b::push_edge(*builder, std::nullopt, cells));
    }
    EXPECT_TRUE(b::finish(std::move(*builder), src, dst, {}));
    auto opened = store::dataset::open(root / "chunks.zorva");
    EXPECT_TRUE(opened) << opened.error().text();
    ds = std::make_unique<store::dataset::Dataset>(std::move(*opened));

    for (std::uint32_t i = 0; i < kNodes; ++i) {
      if (std::find(std::begin(kBlobRows), std::end(kBlobRows), i) == std::end(kBlobRows)) nodes.push_back(i);
    }
    for (std::uint32_t e = 0; e < kEdges; ++e) edges.push_back(e);
    // Mostly ascending runs with jumps back and forth, so chunks span several shards.
    for (std::size_t i = 0; i + 1 < nodes.size(); i += 1 + next(x) % 50) {
      std::swap(nodes[i], nodes[next(x) % nodes.size()]);
    }
    for (std::size_t i = 0; i + 1 < edges.size(); i += 1 + next(x) % 50) {
      std::swap(edges[i], edges[next(x) % edges.size()]);
    }
    score.resize(kNodes);
    positions.resize(kNodes);
    for (std::uint32_t i = 0; i < kNodes; ++i) {
      score[i] = i % 17 == 0 ? std::numeric_limits<double>::infinity() : static_cast<double>(i) / 7.0;
      positions[i] = {static_cast<float>(i) * 0.5f, i % 19 == 0 ? std::nanf("") : -static_cast<float>(i) / 3.0f};
    }
  }
  ~Fixture() { ds.reset(); }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// A table of many fields over three shards (each ended by a row with a large text,
// left out of the requests): integers with nulls and negatives, and every few fields a
// float, a text that needs escaping, a category or a flag.
struct WideFixture {
  static constexpr std::uint32_t kRows = 300;
  static constexpr std::uint32_t kFields = 600;
  testkit::TempDir tmp{"zorva-export-wide"};
  std::unique_ptr<store::dataset::Dataset> ds;
  std::vector<std::uint32_t> nodes, edges;

  WideFixture() {
    namespace b = store::builder;
    b::EntityDecl nd;
    for (std::uint32_t f = 0; f < kFields; ++f) {
      const auto kind = f % 50 == 7   ? PropType::Kind::F64
                        : f % 50 == 8 ? PropType::Kind::Utf8
                        : f % 50 == 9 ? PropType::Kind::Categorical
                        : f % 50 == 10 ? PropType::Kind::Bool
                                       : PropType::Kind::I64;
      nd.fields.push_back(FieldDef{"p" + std::to_string(f), PropType::of(kind), true});
    }
    nd.fields.push_back(FieldDef{"blob", PropType::of(PropType::Kind::Utf8), true});
    b::EntityDecl ed;
    ed.fields = {FieldDef{"w", PropType::of(PropType::Kind::I64), true}};
    auto builder = b::create(tmp.path() / "wide.zorva", "wide", false, nd, ed, true);
    EXPECT_TRUE(builder) << builder.error().text();
    const std::string big(33u << 20, 'z');
    static const char* const kTexts[] = {"a&b", "<t>", "caf\xC3\xA9", "q\"", "plain"};
    std::uint64_t x = 5;
    std::vector<std::string> texts(kFields);
    std::vector<PropValue> cells(kFields + 1);
    for (std::uint32_t i = 0; i < kRows; ++i) {
      for (std::uint32_t f = 0; f < kFields; ++f) {
        const std::uint64_t r = next(x);
        if (r % 9 == 0) {
          cells[f] = PropValue::null();
          continue;
        }
        switch (f % 50) {
          case 7: cells[f] = PropValue::f64(static_cast<double>(r % 100000) / 977.0 - 50.0); break;
          case 8: texts[f] = std::string(kTexts[r % 5]) + std::to_string(i); cells[f] = PropValue::str(texts[f]); break;
          case 9: cells[f] = PropValue::str(kTexts[r % 5]); break;
          case 10: cells[f] = PropValue::boolean(r % 2 == 0); break;
          default: cells[f] = PropValue::i64(static_cast<std::int64_t>(r % 2000001) - 1000000); break;
        }
      }
      cells[kFields] = i == 100 || i == 200 ? PropValue::str(big) : PropValue::null();
      EXPECT_TRUE(b::push_node(*builder, store::ids::IdRef::str("n" + std::to_string(i)), cells));
    }
    std::vector<std::uint32_t> src, dst;
    for (std::uint32_t i = 0; i < kRows; ++i) {
      src.push_back(i);
      dst.push_back((i * 7 + 1) % kRows);
      const PropValue w[] = {PropValue::i64(i)};
      EXPECT_TRUE(b::push_edge(*builder, std::nullopt, w));
    }
    EXPECT_TRUE(b::finish(std::move(*builder), src, dst, {}));
    auto opened = store::dataset::open(tmp.path() / "wide.zorva");
    EXPECT_TRUE(opened) << opened.error().text();
    ds = std::make_unique<store::dataset::Dataset>(std::move(*opened));
    // Descending with the large-text rows left out, so a chunk visits the shards out of order.
    for (std::uint32_t i = kRows; i-- > 0;)
      if (i != 100 && i != 200) nodes.push_back(i);
    for (std::uint32_t e = 0; e < kRows; ++e)
      if (e % 3 != 0) edges.push_back(e);
  }
};

WideFixture& wide_fixture() {
  static WideFixture f;
  return f;
}

std::string export_with(const GraphExportRequest& req, GraphExportFormat format, int threads) {
  xml_writer::StringSink sink;
  tbb::task_arena arena(threads);
  arena.execute([&] {
    auto r = write_xml(req, format, sink);
    EXPECT_TRUE(r) << r.error().text();
  });
  return sink.data();
}

TEST(ExportChunks, PropertyTablesSpanSeveralShards) {
  EXPECT_GE(fixture().ds->node_props.shards.size(), 3u);
}

TEST(ExportChunks, ThreadCountDoesNotChangeTheDocument) {
  Fixture& f = fixture();
  AnalysisColumns result{"m", {{"score", ColumnEntity::Node, ColumnKind::Numeric, {}, std::span<const double>(f.score)}}};
  // Nodes of the last shard only (shuffled; the one without a large text), which keeps
  // this test quick under the sanitizers; the edges are more than a chunk.
  std::vector<std::uint32_t> nodes;
  for (std::uint32_t n : f.nodes) {
    if (n > kBlobRows[1]) nodes.push_back(n);
  }
  GraphExportRequest req{*f.ds,
                         analysis_attrs(std::span<const AnalysisColumns>(&result, 1)),
                         "many",
                         nodes,
                         f.edges,
                         std::span<const geometry::Position>(f.positions),
                         [](std::uint32_t n) { return color::Rgba{n % 3 * 0.4f, 0.5f, 1.5f, n % 2 ? 0.25f : 1.0f}; },
                         [](std::uint32_t n) { return static_cast<float>(n % 10) / 4.0f; }};
  for (auto format : {GraphExportFormat::Gexf, GraphExportFormat::GraphMl}) {
    const std::string one = export_with(req, format, 1);
    EXPECT_GT(one.size(), 4'000'000u);
    for (int threads : {2, 8}) {
      // Compared without gtest's diff of two large texts.
      EXPECT_TRUE(export_with(req, format, threads) == one) << threads << " threads";
    }
  }
}

// The GraphML nodes and edges of `req` built from store::props::read_values, one field
// at a time, and the ID functions.
std::string value_reader_body(const GraphExportRequest& req) {
  const store::dataset::Dataset& ds = req.dataset;
  auto texts = [](const store::props::PropTable& table, std::size_t fields, const std::vector<std::uint32_t>& items) {
    std::vector<std::map<std::uint64_t, std::string>> out(fields);
    const std::vector<std::uint64_t> rows(items.begin(), items.end());
    for (std::size_t k = 0; k < fields; ++k) {
      auto values = store::props::read_values(table, k, rows);
      EXPECT_TRUE(values);
      for (auto& [row, text] : *values) {
        if (text) out[k][row] = std::move(*text);
      }
    }
    return out;
  };
  auto attr = [](std::string_view s) {
    std::string out;
    xml_writer::append_escaped_attr(out, s);
    return out;
  };
  auto data = [](std::string& out, const std::vector<std::map<std::uint64_t, std::string>>& t, char prefix,
                 std::uint64_t row) {
    for (std::size_t k = 0; k < t.size(); ++k) {
      auto it = t[k].find(row);
      if (it == t[k].end()) continue;
      out += "\n   <data key=\"" + std::string(1, prefix) + std::to_string(k) + "\">";
      xml_writer::append_escaped_text(out, it->second);
      out += "</data>";
    }
  };

  std::string expected;
  const auto node_texts = texts(ds.node_props, ds.manifest.nodes.fields.size(), req.nodes);
  for (std::uint32_t n : req.nodes) {
    expected += "\n  <node id=\"" + attr(store::ids::node_id_text(ds, n)) + "\">";
    data(expected, node_texts, 'n', n);
    expected += "\n  </node>";
  }
  const auto edge_texts = texts(ds.edge_props, ds.manifest.edges.fields.size(), req.edges);
  for (std::uint32_t e : req.edges) {
    // An undirected edge's ends go out in ID order.
    const auto [source, target] = store::dataset::meant_ends(ds, e);
    expected += "\n  <edge id=\"" + attr(store::ids::edge_id_text(ds, e)) + "\" source=\"" +
                attr(store::ids::node_id_text(ds, source)) + "\" target=\"" +
                attr(store::ids::node_id_text(ds, target)) + "\">";
    data(expected, edge_texts, 'e', e);
    expected += "\n  </edge>";
  }
  return expected;
}

// The values come from the value reader, row by row in request order, in a table of a
// few fields whose requests span chunks and in one of hundreds of fields over three shards.
TEST(ExportChunks, ValuesAreTheValueReadersTexts) {
  struct Case {
    const char* name;
    const store::dataset::Dataset& ds;
    const std::vector<std::uint32_t>& nodes;
    const std::vector<std::uint32_t>& edges;
  };
  const Case cases[] = {{"narrow", *fixture().ds, fixture().nodes, fixture().edges},
                        {"wide", *wide_fixture().ds, wide_fixture().nodes, wide_fixture().edges}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GraphExportRequest req{c.ds, {}, "", c.nodes, c.edges, std::nullopt, {}, {}};
    const std::string doc = export_with(req, GraphExportFormat::GraphMl, 8);
    const std::string expected = value_reader_body(req);
    const std::size_t from = doc.find("</desc>");
    const std::size_t to = doc.rfind("\n </graph>");
    ASSERT_NE(from, std::string::npos);
    ASSERT_NE(to, std::string::npos);
    const std::string body = doc.substr(from + 7, to - from - 7);
    ASSERT_EQ(body.size(), expected.size());
    EXPECT_TRUE(body == expected);
  }
}

TEST(ExportChunks, WideTableSpansSeveralShards) {
  EXPECT_EQ(wide_fixture().ds->node_props.shards.size(), 3u);
}

// Counts the document's bytes and keeps none of them.
class CountingSink final : public xml_writer::ByteSink {
 public:
  xml_writer::WriteResult write(std::string_view bytes) override {
    size += bytes.size();
    return {};
  }
  xml_writer::WriteResult flush() override { return {}; }
  std::uint64_t size = 0;
};

// The document's size, and the resident memory the export added at its peak, with the
// allocator set as the export command sets it (large blocks given back when freed), so
// what the C library keeps of passing buffers is not counted as the export's.
struct Measured {
  std::uint64_t size = 0, added = 0;
};
Measured measured_export(const GraphExportRequest& req, GraphExportFormat format) {
  threads::give_back_large_blocks();
  CountingSink sink;
  testkit::reset_peak_rss();
  const std::uint64_t before = testkit::rss_bytes();
  auto r = write_xml(req, format, sink);
  const std::uint64_t peak = testkit::peak_rss_bytes();
  EXPECT_TRUE(r) << r.error().text();
  return {sink.size, peak - std::min(peak, before)};
}

// 200 nodes of 3,000 integer fields: the export holds one chunk's texts and one shard's
// columns. A reader that opened the shard once per field, and kept what it read, held
// the shard's 3,000-field schema 3,000 times over (1.5 GB).
TEST(ExportChunks, AWideTableIsExportedInMemoryOfItsValues) {
  constexpr std::uint32_t kNodes = 200, kFields = 3000;
  testkit::TempDir tmp{"zorva-export-widest"};
  namespace b = store::builder;
  b::EntityDecl nd;
  for (std::uint32_t f = 0; f < kFields; ++f)
    nd.fields.push_back(FieldDef{"p" + std::to_string(f), PropType::of(PropType::Kind::I64), true});
  auto builder = b::create(tmp.path() / "widest.zorva", "widest", false, nd, {}, true);
  ASSERT_TRUE(builder) << builder.error().text();
  std::uint64_t x = 3;
  std::vector<PropValue> cells(kFields);
  for (std::uint32_t i = 0; i < kNodes; ++i) {
    for (auto& c : cells) c = PropValue::i64(static_cast<std::int64_t>(next(x) % 2000001) - 1000000);
    ASSERT_TRUE(b::push_node(*builder, store::ids::IdRef::str("n" + std::to_string(i)), cells));
  }
  const std::vector<std::uint32_t> src{0}, dst{1};
  ASSERT_TRUE(b::push_edge(*builder, std::nullopt, {}));
  ASSERT_TRUE(b::finish(std::move(*builder), src, dst, {}));
  auto ds = store::dataset::open(tmp.path() / "widest.zorva");
  ASSERT_TRUE(ds) << ds.error().text();
  std::vector<std::uint32_t> nodes(kNodes);
  for (std::uint32_t i = 0; i < kNodes; ++i) nodes[i] = i;

  for (auto format : {GraphExportFormat::Gexf, GraphExportFormat::GraphMl}) {
    const Measured m = measured_export(GraphExportRequest{*ds, {}, "", nodes, {0}, std::nullopt, {}, {}}, format);
    EXPECT_GT(m.size, std::uint64_t{kNodes} * kFields * 20);
    // The values' texts are about 12 MB; the shard is 5 MB.
    EXPECT_LT(m.added, std::uint64_t{200} << 20);
  }
}

// 24 nodes of 4 MiB texts, the label field among them, on edges that carry one too: the
// export holds a chunk of rows whose texts and XML stay within a buffer, beside the
// shard's mapped pages, not a chunk of 65,536 rows' texts (about 4.5 times all the texts).
TEST(ExportChunks, LongTextsAreExportedInMemoryOfABuffer) {
  constexpr std::uint32_t kNodes = 24;
  const std::string text(4u << 20, 'x');
  testkit::TempDir tmp{"zorva-export-long"};
  namespace b = store::builder;
  b::EntityDecl nd;
  nd.fields = {FieldDef{"text", PropType::of(PropType::Kind::Utf8), true}};
  nd.label_field = "text";
  b::EntityDecl ed;
  ed.fields = {FieldDef{"note", PropType::of(PropType::Kind::Utf8), true}};
  auto builder = b::create(tmp.path() / "long.zorva", "long", true, nd, ed, true);
  ASSERT_TRUE(builder) << builder.error().text();
  std::vector<std::uint32_t> src, dst, nodes, edges;
  for (std::uint32_t i = 0; i < kNodes; ++i) {
    const PropValue cell[] = {PropValue::str(text)};
    ASSERT_TRUE(b::push_node(*builder, store::ids::IdRef::str("n" + std::to_string(i)), cell));
    ASSERT_TRUE(b::push_edge(*builder, std::nullopt, cell));
    src.push_back(i);
    dst.push_back((i + 1) % kNodes);
    nodes.push_back(i);
    edges.push_back(i);
  }
  ASSERT_TRUE(b::finish(std::move(*builder), src, dst, {}));
  auto ds = store::dataset::open(tmp.path() / "long.zorva");
  ASSERT_TRUE(ds) << ds.error().text();

  for (auto format : {GraphExportFormat::Gexf, GraphExportFormat::GraphMl}) {
    SCOPED_TRACE(format == GraphExportFormat::Gexf ? "GEXF" : "GraphML");
    const Measured m = measured_export(GraphExportRequest{*ds, {}, "", nodes, edges, std::nullopt, {}, {}}, format);
    EXPECT_GT(m.size, std::uint64_t{kNodes} * text.size() * (format == GraphExportFormat::Gexf ? 3 : 2));
    // The node and the edge texts are 96 MiB each, mapped, and the pages of both may stay
    // resident while the document is written; a chunk holds at most kChunkBytes; the rest is
    // the program's own (thread stacks, the dataset's other files). A chunk of all the rows
    // held about 500 MiB more.
    EXPECT_LT(m.added, 2 * kNodes * text.size() + table_chunks::kChunkBytes + (std::uint64_t{48} << 20));
  }
}

}  // namespace
}  // namespace zorva::import::export_
