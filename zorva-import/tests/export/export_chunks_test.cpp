// Exports larger than one chunk, in shuffled order, from property tables of several
// shards: the document does not depend on the thread count, and every value is the
// store's value reader's text for that row.
#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include "export_fixture.h"
#include "zorva/import/export.h"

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

// The values come from the value reader, row by row in request order: the GraphML
// nodes and edges built here from store::props::read_values and the ID functions.
TEST(ExportChunks, ValuesAreTheValueReadersTexts) {
  Fixture& f = fixture();
  const store::dataset::Dataset& ds = *f.ds;
  GraphExportRequest req{ds, {}, "", f.nodes, f.edges, std::nullopt, {}, {}};
  const std::string doc = export_with(req, GraphExportFormat::GraphMl, 8);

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
  const auto node_texts = texts(ds.node_props, ds.manifest.nodes.fields.size(), f.nodes);
  for (std::uint32_t n : f.nodes) {
    expected += "\n  <node id=\"" + attr(store::ids::node_id_text(ds, n)) + "\">";
    data(expected, node_texts, 'n', n);
    expected += "\n  </node>";
  }
  const auto edge_texts = texts(ds.edge_props, ds.manifest.edges.fields.size(), f.edges);
  for (std::uint32_t e : f.edges) {
    expected += "\n  <edge id=\"" + attr(store::ids::edge_id_text(ds, e)) + "\" source=\"" +
                attr(store::ids::node_id_text(ds, ds.src[e])) + "\" target=\"" +
                attr(store::ids::node_id_text(ds, ds.dst[e])) + "\">";
    data(expected, edge_texts, 'e', e);
    expected += "\n  </edge>";
  }
  const std::size_t from = doc.find("</desc>");
  const std::size_t to = doc.rfind("\n </graph>");
  ASSERT_NE(from, std::string::npos);
  ASSERT_NE(to, std::string::npos);
  const std::string body = doc.substr(from + 7, to - from - 7);
  ASSERT_EQ(body.size(), expected.size());
  EXPECT_TRUE(body == expected);
}

}  // namespace
}  // namespace zorva::import::export_
