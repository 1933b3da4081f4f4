// The tagged preview reports.
#include "reports/preview.h"

#include <gtest/gtest.h>

namespace zorva::cli::report {
namespace {

using import::dialect::TableProbe;
using import::sources::EdgeListPreview;
using import::sources::GraphSummary;
using import::sources::GraphUnscanned;
using import::sources::InputKind;
using import::sources::Preview;
using import::sources::TableSetPreview;

// Returns the names in the object's own order and does not sort them, so comparing the result also
// checks the order in which they are printed.
std::vector<std::string> keys(const json::Value& v) {
  std::vector<std::string> k;
  for (const auto& [name, _] : v.as_object()) k.push_back(name);
  return k;
}

// The format and the gzip flag are left at their defaults, which the expected text shows as "csv"
// and false.
TableProbe csv_table() {
  TableProbe f;
  f.path = "edges.csv";
  f.file_bytes = 2048;
  f.sampled_records = 3;
  f.estimated_records = 120;
  f.columns = {{"src", "int64", 0, 0, 3, {"1", "2", "3"}}, {"note", "utf8", 1, 1, 1, {"x"}}};
  // Source is listed before label here, but the report prints label first, so the roles are
  // ordered by name.
  f.roles = {{"source", "src"}, {"label", "note"}};
  f.delimiter = ",";
  f.provisional = true;
  return f;
}

TEST(PreviewReport, TableVariantAndFileSummaryKeyOrder) {
  // The bare summary has no `kind`, so it can also be nested inside another report.
  auto plain = file_summary_json(csv_table());
  ASSERT_TRUE(plain);
  EXPECT_EQ(keys(*plain), (std::vector<std::string>{"columns", "delimiter", "estimated_records", "file_bytes", "format",
                                                    "gzip", "path", "provisional", "roles", "sampled_records"}));
  // The tagged form adds `"kind":"table"` in its alphabetical place, between `gzip` and `path`,
  // and not at the front.
  auto tagged = headless::preview_report(csv_table());
  ASSERT_TRUE(tagged);
  EXPECT_EQ(to_compact_json(*tagged),
            R"({"columns":[{"distinct":3,"empties":0,"name":"src","nulls":0,"proposed":"int64","samples":["1","2","3"]},)"
            R"({"distinct":1,"empties":1,"name":"note","nulls":1,"proposed":"utf8","samples":["x"]}],)"
            R"("delimiter":",","estimated_records":120,"file_bytes":2048,"format":"csv","gzip":false,"kind":"table",)"
            R"("path":"edges.csv","provisional":true,"roles":{"label":"note","source":"src"},"sampled_records":3})");
}

TEST(PreviewReport, JsonLinesTableHasNoDelimiter) {
  TableProbe f;
  f.path = "nodes.jsonl";
  f.format = import::decl::SourceFormat::Jsonl;
  auto v = file_summary_json(f);
  ASSERT_TRUE(v);
  // A format without a delimiter keeps the key with a null value, so readers find the same keys
  // for either kind of table.
  EXPECT_EQ(to_compact_json(*v->find("delimiter")), "null");
  EXPECT_EQ(to_compact_json(*v->find("format")), R"("jsonl")");
  EXPECT_EQ(to_compact_json(*v->find("roles")), "{}");
}

TEST(PreviewReport, OtherVariants) {
  EdgeListPreview e;
  e.path = "g.tsv";
  e.dialect.delimiter = import::dialect::Delimiter::Tab;
  e.dialect.source_name = "a";
  e.dialect.target_name = "b";
  e.directed = true;
  e.directed_from = "the header";
  e.estimated_edges = 9;
  // Each pair is printed as an array of two strings: the node names stay text even when they look
  // like numbers.
  e.sample = {{"1", "2"}, {"2", "3"}};
  auto edge = headless::preview_report(e);
  ASSERT_TRUE(edge);
  EXPECT_EQ(keys(*edge), (std::vector<std::string>{"dialect", "directed", "directed_from", "estimated_edges", "gzip",
                                                   "kind", "path", "sample"}));
  EXPECT_EQ(to_compact_json(*edge->find("sample")), R"([["1","2"],["2","3"]])");
  EXPECT_EQ(to_compact_json(*edge->find("kind")), R"("edge-list")");

  // The members are the input kind, the gzip flag and the file's size in bytes.
  auto unscanned = headless::preview_report(GraphUnscanned{InputKind::GraphMl, true, 123});
  ASSERT_TRUE(unscanned);
  EXPECT_EQ(to_compact_json(*unscanned), R"({"file_bytes":123,"format":"graph-ml","gzip":true,"kind":"graph-unscanned"})");

  auto set = headless::preview_report(TableSetPreview{"tables.json"});
  ASSERT_TRUE(set);
  EXPECT_EQ(to_compact_json(*set), R"({"kind":"table-set","path":"tables.json"})");

  auto graph = headless::preview_report(GraphSummary{});
  ASSERT_TRUE(graph);
  EXPECT_EQ(to_compact_json(*graph->find("kind")), R"("graph")");
  // An empty summary already has 14 keys, `kind` included, so adding or dropping a field in the
  // report has to be matched here.
  EXPECT_EQ(graph->as_object().size(), 14u);
}

TEST(PreviewReport, TableProbeGoesUnderTable) {
  EdgeListPreview e;
  e.path = "edges.csv";
  auto v = headless::preview_report(e);
  ASSERT_TRUE(v);
  auto table = file_summary_json(csv_table());
  ASSERT_TRUE(table);
  // The value is moved in, so `table` must not be read after this. Its name sorts behind `sample`,
  // which is why it is expected as the last key.
  v->insert("table", std::move(*table));
  EXPECT_EQ(keys(*v).back(), "table");
  EXPECT_EQ(keys(*v->find("table")).front(), "columns");
}

TEST(PreviewReport, PathsThatAreNotUtf8FailTheReport) {
  EdgeListPreview edges;
  // The byte 0xFF cannot occur anywhere in UTF-8, nor can the 0xFE used below.
  edges.path = "\xff.csv";
  TableProbe table;
  // 0xC3 opens a two-byte character whose second byte never comes, so the text is cut off in the
  // middle of a character.
  table.path = "bad\xc3";
  // Three variants go through the same check: a path that cannot be written as JSON text makes the
  // whole report fail, instead of being printed with replaced characters.
  for (const Preview& p : {Preview(edges), Preview(TableSetPreview{"\xfe"}), Preview(table)}) {
    auto v = headless::preview_report(p);
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error().text(), "path contains invalid UTF-8 characters");
  }
}

}  // namespace
}  // namespace zorva::cli::report
