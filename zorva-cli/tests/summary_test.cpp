// Graph-file summaries and edge-list dialects in the value route.
#include "reports/summary.h"

#include <gtest/gtest.h>

#include <limits>

#include "report_golden.h"

namespace zorva::cli::report {
namespace {

using testing::golden;
using import::dialect::Delimiter;
using import::dialect::Dialect;
using import::graphfile::GraphSummary;
using import::sources::InputKind;

// Shared by the two tests below. It sets eight fields and leaves the edge attributes, label,
// weight, positions and notes at their defaults, so those tests also cover how unset fields print.
GraphSummary node_link_summary() {
  GraphSummary s;
  s.format = InputKind::NodeLinkJson;
  s.gzip = true;
  s.directed = false;
  s.directed_from = "the file does not say; networkx reads that as undirected";
  s.nodes = 5;
  s.edges = 7;
  s.node_attributes = {{"score", "float64"}, {"group", "utf8"}};
  s.node_id_type = "int64";
  return s;
}

TEST(GraphSummaryReport, FieldsPutInRecordOrderPrintInKeyOrder) {
  json::Value v = json::Value::object();
  // Fills the object it is handed instead of returning a new one, which lets a caller add keys of
  // its own first.
  graph_summary_json(node_link_summary(), v);
  std::vector<std::string> keys;
  for (const auto& [k, _] : v.as_object()) keys.push_back(k);
  // The vector comparison checks order as well as presence. All thirteen keys are expected,
  // including the five the fixture never sets. Ordering is by byte, and '_' (0x5f) comes before
  // 's' (0x73), so "edge_attributes" precedes "edges" and "node_id_type" precedes "nodes".
  EXPECT_EQ(keys, (std::vector<std::string>{"directed", "directed_from", "edge_attributes", "edges", "format", "gzip",
                                            "label", "node_attributes", "node_id_type", "nodes", "notes", "positions",
                                            "weight"}));
}

TEST(GraphSummaryReport, PreviewTagSortsBetweenGzipAndLabel) {
  json::Value v = json::Value::object();
  // Goes in ahead of the summary's fields, so an object that kept insertion order would print it
  // at the top.
  v.insert("kind", "graph");
  graph_summary_json(node_link_summary(), v);
  EXPECT_EQ(to_pretty_json(v), golden("preview_graph.json"));
}

TEST(GraphSummaryReport, GraphMlIsWrittenWithAHyphenAndPresentOptionalsAsText) {
  GraphSummary s;
  s.format = InputKind::GraphMl;
  s.label = "name";
  s.weight = "w";
  s.positions = true;
  s.notes = {"3 edges name no node"};
  json::Value v = json::Value::object();
  graph_summary_json(s, v);
  // The compact text keeps JSON's quotes, so these checks tell a string from a bare null or
  // number.
  EXPECT_EQ(to_compact_json(*v.find("format")), R"("graph-ml")");
  EXPECT_EQ(to_compact_json(*v.find("label")), R"("name")");
  EXPECT_EQ(to_compact_json(*v.find("weight")), R"("w")");
  EXPECT_EQ(to_compact_json(*v.find("notes")), R"(["3 edges name no node"])");
}

TEST(DialectReport, FullDialect) {
  Dialect d;
  d.delimiter = Delimiter::Tab;
  // The second byte, 0xb0, is not valid UTF-8 on its own, so this covers a comment character that
  // cannot be copied into JSON text as it stands.
  d.comments = "#\xb0";
  d.header = std::vector<std::string>{"source", "target", "w", "when"};
  d.skip_lines = 2;
  d.width = 4;
  d.id_type = import::decl::IdType::U64;
  d.source_name = "source";
  d.target_name = "target";
  // The two columns of the four-name header that are neither source nor target, one of them a type
  // carrying a unit and a zone.
  d.extra = {{"w", import::PropType::of(import::PropType::Kind::F64)},
             {"when", import::PropType::timestamp("ms", "UTC")}};
  d.directed_hint = std::pair<bool, std::string>{true, "the header names source and target"};
  d.sampled_rows = 1000;
  d.notes = {"2 leading lines skipped"};
  EXPECT_EQ(to_pretty_json(dialect_json(d)), golden("dialect.json"));
}

// Only the two names are set, so the expected text also pins the defaults of Dialect: whitespace,
// utf8 ids, width 2. Changing a default there changes this string.
TEST(DialectReport, NoHeaderAndNoHintPrintNull) {
  Dialect d;
  d.source_name = std::string("column 1");
  d.target_name = std::string("column 2");
  EXPECT_EQ(to_compact_json(dialect_json(d)),
            R"({"comments":[],"delimiter":"whitespace","directed_hint":null,"extra":[],"header":null,)"
            R"("id_type":"utf8","notes":[],"quoted":false,"sampled_rows":0,"skip_lines":0,"source_name":"column 1",)"
            R"("target_name":"column 2","width":2})");
}

// Both tables are written by hand, so an enumerator added to either type needs its own row here.
TEST(DialectReport, Words) {
  const std::pair<Delimiter, const char*> delimiters[] = {{Delimiter::Tab, "tab"},
                                                          {Delimiter::Comma, "comma"},
                                                          {Delimiter::Semicolon, "semicolon"},
                                                          {Delimiter::Pipe, "pipe"},
                                                          {Delimiter::Whitespace, "whitespace"}};
  for (auto [d, w] : delimiters) {
    Dialect dialect;
    dialect.delimiter = d;
    EXPECT_EQ(to_compact_json(*dialect_json(dialect).find("delimiter")), std::string("\"") + w + "\"");
  }
  using K = import::PropType::Kind;
  const std::pair<K, const char*> kinds[] = {{K::Bool, "bool"},   {K::I64, "int64"},        {K::U64, "uint64"},
                                             {K::F32, "float32"}, {K::F64, "float64"},      {K::Utf8, "utf8"},
                                             {K::Categorical, "categorical"}, {K::Timestamp, "timestamp"}};
  for (auto [k, w] : kinds) {
    Dialect dialect;
    dialect.extra = {{"c", import::PropType::of(k)}};
    // Matches the whole array, so a type made from its kind alone must print as a plain word: Bool
    // gives [{"name":"c","ty":"bool"}].
    EXPECT_EQ(to_compact_json(*dialect_json(dialect).find("extra")), std::string(R"([{"name":"c","ty":")") + w + "\"}]");
  }
}

TEST(GraphSummaryReport, InputKindWords) {
  const std::pair<InputKind, const char*> words[] = {
      {InputKind::TableSetManifest, "table-set"}, {InputKind::NodeLinkJson, "node-link"},
      {InputKind::EdgeList, "edge-list"},         {InputKind::GraphMl, "graph-ml"},
      {InputKind::Gexf, "gexf"},                  {InputKind::Gml, "gml"},
      {InputKind::Pajek, "pajek"}};
  // Here text_of yields the bare word, without the JSON quotes the checks above include.
  for (auto [k, w] : words) EXPECT_EQ(json::text_of(k), w);
}

}  // namespace
}  // namespace zorva::cli::report
