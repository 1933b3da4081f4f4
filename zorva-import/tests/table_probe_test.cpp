/*
 * Checks what probe_table reports from a sample of a table: columns with proposed types, roles,
 * cell counts and an estimate of the records in the file. Apart from the pipe test, the tests
 * write small files into a temporary folder, probe them and compare the result or the error. One
 * test goes further: it builds a manifest from the proposal and runs the import on it, so the
 * probe and the import's conversion must change together.
 */
#include "zorva/import/table_probe.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tableimport_fixture.h"
#include "test_files.h"
#include "zorva/base/json.h"
#include "zorva/import/import.h"

namespace zorva::import::dialect {
namespace {

using decl::SourceFormat;
using testing::TempDir;

std::vector<std::string> names(const TableProbe& p) {
  std::vector<std::string> out;
  for (const auto& c : p.columns) out.push_back(c.name);
  return out;
}

TEST(TableProbe, CsvColumnsRolesAndCounts) {
  TempDir dir;
  std::string csv = "id,name,kind\n";
  // Ids and names are all different, while kind holds one value ten times; that repetition is why
  // it is expected as categorical and name as utf8.
  for (int i = 1; i <= 10; ++i) csv += std::to_string(i) + ",n" + std::to_string(i) + "," + "a\n";
  auto path = dir.write("nodes.csv", csv);
  auto p = probe_table(path, SourceFormat::Csv);
  ASSERT_TRUE(p) << p.error().text();
  EXPECT_EQ(p->path, path.string());
  EXPECT_EQ(p->format, SourceFormat::Csv);
  EXPECT_EQ(p->file_bytes, csv.size());
  EXPECT_EQ(p->sampled_records, 10u);
  EXPECT_EQ(p->delimiter, ",");
  EXPECT_FALSE(p->gzip);
  EXPECT_TRUE(p->provisional);
  EXPECT_EQ(p->roles, (std::map<std::string, std::string>{{"id", "id"}, {"label", "name"}}));
  EXPECT_EQ(names(*p), (std::vector<std::string>{"id", "name", "kind"}));
  EXPECT_EQ(p->columns[0].proposed, "int64");
  EXPECT_EQ(p->columns[1].proposed, "utf8");
  EXPECT_EQ(p->columns[2].proposed, "categorical");
  // The last record starts at byte csv.size() - 10 ("10,n10,b\n"): estimate = size * 10 / start.
  std::uint64_t start = csv.size() - 9;  // "10,n10,a\n"
  // With 85 bytes in all and the tenth record starting at byte 76, this is 850 / 76 = 11 in whole
  // numbers. The estimate exceeds the ten real records because the last one's own length is left
  // out of the divisor.
  EXPECT_EQ(p->estimated_records, csv.size() * 10 / start);
}

TEST(TableProbe, RoleSuggestions) {
  struct Case {
    const char* header;
    std::map<std::string, std::string> roles;
  };
  TempDir dir;
  // A header without records is enough for role suggestions. Names match whatever their case, and
  // the role keeps the file's spelling; dest is not taken as a target. The three bytes before "ey"
  // encode the Kelvin sign, whose lower case is k, so that column matches as "key". The literal is
  // split there because the e would otherwise be read as part of the hex escape.
  for (const Case& c : std::vector<Case>{
           {"Source,TARGET,weight", {{"source", "Source"}, {"target", "TARGET"}}},
           {"from,dest", {{"source", "from"}}},
           {"id,ID,_id", {{"id", "id"}}},
           {"x,\xE2\x84\xAA" "ey,Title,_to", {{"id", "\xE2\x84\xAA" "ey"}, {"label", "Title"}, {"target", "_to"}}},
           {"src,dst,name,node_id", {{"id", "node_id"}, {"label", "name"}, {"source", "src"}, {"target", "dst"}}},
       }) {
    SCOPED_TRACE(c.header);
    auto p = probe_table(dir.write("t.csv", std::string(c.header) + "\n"), SourceFormat::Csv);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->roles, c.roles);
  }
}

TEST(TableProbe, CsvDelimiterShortRecordsAndLimit) {
  TempDir dir;
  // The blank line is no record, which leaves three. In column b the first record has an empty
  // cell and the second has none at all, so one counts as empty and the other as null. The surplus
  // 7 does not join the samples of c.
  auto p = probe_table(dir.write("t.csv", "a\tb\tc\n1\t\t3\n2\n\n4\t5\t6\t7\n"), SourceFormat::Csv);
  ASSERT_TRUE(p) << p.error().text();
  EXPECT_EQ(p->delimiter, "\t");
  EXPECT_EQ(p->sampled_records, 3u);
  EXPECT_EQ(p->columns[1].nulls, 1u);
  EXPECT_EQ(p->columns[1].empties, 1u);
  EXPECT_EQ(p->columns[2].samples, (std::vector<std::string>{"3", "6"}));

  auto limited = probe_table(dir.write("t.csv", "a\n1\n2\n3\n"), SourceFormat::Csv, 2);
  ASSERT_TRUE(limited);
  EXPECT_EQ(limited->sampled_records, 2u);

  // A lone E9 byte is not valid UTF-8. It is a validation error in a delimited file, but an I/O
  // error in the JSON lines test below.
  auto latin = probe_table(dir.write("l.csv", "a\n\xe9\n"), SourceFormat::Csv);
  ASSERT_FALSE(latin);
  EXPECT_EQ(latin.error().kind(), DatasetError::Kind::Validation);

  // An empty file is a success with nothing in it, and its estimate is 0 although there is no
  // record start to divide by.
  auto empty = probe_table(dir.write("e.csv", ""), SourceFormat::Csv);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->columns.empty());
  EXPECT_EQ(empty->sampled_records, 0u);
  EXPECT_EQ(empty->estimated_records, 0u);

  auto missing = probe_table(dir.path() / "none.csv", SourceFormat::Csv);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(),
            "I/O error at " + (dir.path() / "none.csv").string() + ": No such file or directory");
}

// A named pipe given as a table is refused at once, in either format, as every input is.
TEST(TableProbe, PipesAreRefusedWithoutWaiting) {
  TempDir dir;
  const auto pipe = dir.path() / "t.csv";
  // Opening a pipe for reading normally blocks until a writer opens it, and none does here. A
  // probe that simply opened the path would hang; without_waiting_on turns that into a failure
  // after a minute.
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  for (const SourceFormat format : {SourceFormat::Csv, SourceFormat::Jsonl}) {
    auto p = testing::without_waiting_on(pipe, [&] { return probe_table(pipe, format); });
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error().text(), "validation error: " + pipe.string() + " is a device, pipe or socket, not a file to import");
  }
}

TEST(TableProbe, JsonLinesColumnsAndCells) {
  TempDir dir;
  // Two records around a blank line, the second ended by a carriage return and line feed. In the
  // first, b is written before a, yet the columns are expected in name order.
  std::string jsonl = "{\"b\":1.5,\"a\":true}\n\n{\"c\":{\"x\":[1]},\"a\":null,\"b\":\"s\"}\r\n";
  auto p = probe_table(dir.write("t.jsonl", jsonl), SourceFormat::Jsonl);
  ASSERT_TRUE(p) << p.error().text();
  EXPECT_FALSE(p->delimiter);
  EXPECT_EQ(names(*p), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(p->sampled_records, 2u);
  EXPECT_EQ(p->columns[0].samples, (std::vector<std::string>{"true"}));
  // An explicit null and, for c, a key missing from the first record both count as nulls.
  EXPECT_EQ(p->columns[0].nulls, 1u);
  EXPECT_EQ(p->columns[1].samples, (std::vector<std::string>{"1.5", "s"}));
  EXPECT_EQ(p->columns[2].samples, (std::vector<std::string>{R"({"x":[1]})"}));
  EXPECT_EQ(p->columns[2].nulls, 1u);
  // Every line read counts its length plus one (line feed and carriage return removed).
  EXPECT_EQ(p->estimated_records, jsonl.size() * 2 / (jsonl.size() - 1));

  // The fault is named at its line in the file.
  auto arr = probe_table(dir.write("a.jsonl", "{}\n[1, 2]\n"), SourceFormat::Jsonl);
  ASSERT_FALSE(arr);
  EXPECT_EQ(arr.error().text(), "validation error: JSON: invalid type: sequence, expected a map at line 2 column 0");
  // The blank line counts against the limit, so the array is never reached.
  auto limited = probe_table(dir.write("b.jsonl", "\n{}\n[1, 2]\n"), SourceFormat::Jsonl, 2);
  ASSERT_TRUE(limited);
  EXPECT_EQ(limited->sampled_records, 0u);  // an empty object gives no column

  auto latin = probe_table(dir.write("l.jsonl", "{\"a\":\"\xe9\"}\n"), SourceFormat::Jsonl);
  ASSERT_FALSE(latin);
  EXPECT_EQ(latin.error().kind(), DatasetError::Kind::Io);
}

// What the probe proposes for a column, with the table's null tokens, the import reads:
// a cell that is a null token is a null (counted so), an empty text only when listed, and
// a number or boolean type is proposed only where the import's conversion reads every
// sampled cell as one, JSON strings included, an empty delimited cell as null once the
// empty text is listed (takes_empty_as_null). Each proposal is imported to prove it, with
// the empty text listed where the proposal needs it.
TEST(TableProbe, WhatItProposesTheImportReads) {
  struct Case {
    const char* name;
    SourceFormat format;
    std::string nodes;
    std::vector<std::string> tokens;
    std::string proposed;
    std::uint64_t nulls, empties;
  };
  // Probed twice: the empty cell of b counts as an empty text at first and as a null once the
  // empty text is a token, with float64 proposed both times.
  const std::string scores = "id,score\na,1.5\nb,\nc,2\nd,4\ne,3.25\n";
  // Quoted JSON values stay utf8 even when they look like numbers or booleans, because the import
  // does not read a JSON string as such a type. The token list leaves JSON alone, so the last case
  // still counts its empty string under empties.
  const Case cases[] = {
      {"an empty cell among numbers", SourceFormat::Csv, scores, {}, "float64", 0, 1},
      {"an empty cell listed as null", SourceFormat::Csv, scores, {""}, "float64", 1, 0},
      {"a token among integers", SourceFormat::Csv, "id,n\na,1\nb,NA\nc,3\n", {"NA"}, "int64", 1, 0},
      {"the token unlisted", SourceFormat::Csv, "id,n\na,1\nb,NA\nc,3\n", {}, "utf8", 0, 0},
      {"booleans with an empty cell listed", SourceFormat::Csv, "id,f\na,true\nb,\nc,false\n", {""}, "bool", 1, 0},
      {"JSON numbers", SourceFormat::Jsonl, "{\"id\":\"a\",\"x\":1.5}\n{\"id\":\"b\",\"x\":2}\n", {}, "float64", 0, 0},
      {"JSON strings of numbers", SourceFormat::Jsonl, "{\"id\":\"a\",\"x\":\"1.5\"}\n{\"id\":\"b\",\"x\":\"2\"}\n", {},
       "utf8", 0, 0},
      {"JSON booleans", SourceFormat::Jsonl, "{\"id\":\"a\",\"x\":true}\n{\"id\":\"b\",\"x\":false}\n", {}, "bool", 0, 0},
      {"JSON strings of booleans", SourceFormat::Jsonl,
       "{\"id\":\"a\",\"x\":\"true\"}\n{\"id\":\"b\",\"x\":\"false\"}\n", {}, "utf8", 0, 0},
      {"tokens do not apply to JSON", SourceFormat::Jsonl, "{\"id\":\"a\",\"x\":\"\"}\n{\"id\":\"b\",\"x\":\"1\"}\n", {""},
       "utf8", 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const bool csv = c.format == SourceFormat::Csv;
    const auto path = dir.write(csv ? "n.csv" : "n.jsonl", c.nodes);
    auto p = probe_table(path, c.format, kProbeRecords, c.tokens);
    ASSERT_TRUE(p) << p.error().text();
    ASSERT_EQ(p->columns.size(), 2u);
    const ColumnPreview& col = p->columns[1];
    EXPECT_EQ(col.proposed, c.proposed);
    EXPECT_EQ(col.nulls, c.nulls);
    EXPECT_EQ(col.empties, c.empties);

    json::Value::Array tokens;
    for (const auto& t : c.tokens) tokens.emplace_back(t);
    const bool listed = std::find(c.tokens.begin(), c.tokens.end(), "") != c.tokens.end();
    // The probe ran with the case's own tokens; the import gets the empty text as well where the
    // column needs it. The first case is thus probed with no token and imported with one.
    if (takes_empty_as_null(col) && !listed) tokens.emplace_back("");
    // A column whose empty text is already listed has no empties left, so it needs nothing more;
    // text columns keep their empty cells as they are.
    EXPECT_EQ(takes_empty_as_null(col), csv && c.empties > 0 && c.proposed != "utf8");
    dir.write("e.csv", "s,t\na,b\n");
    // Paths are bare file names beside the manifest, and nullable is set so that cells read as
    // nulls are accepted.
    const json::Value set = json::Value::object(
        {{"format", json::Value("property-graph-table-set")},
         {"format_version", json::Value(1)},
         {"directed", json::Value(true)},
         {"nodes", json::Value::object({{"path", json::Value(path.filename().string())},
                                        {"format", json::Value(csv ? "csv" : "jsonl")},
                                        {"id", json::Value::object({{"field", json::Value("id")}, {"type", json::Value("utf8")}})},
                                        {"null_tokens", json::Value(tokens)},
                                        {"properties", json::Value::object({{col.name, json::Value::object(
                                                                                           {{"type", json::Value(col.proposed)},
                                                                                            {"nullable", json::Value(true)}})}})}})},
         {"edges", json::Value::object({{"path", json::Value("e.csv")},
                                        {"format", json::Value("csv")},
                                        {"source", json::Value("s")},
                                        {"target", json::Value("t")}})}});
    const auto manifest = dir.write("graph.json", json::to_compact(set));
    auto report = pipeline::run(pipeline::TableSetManifestSource{manifest}, dir.path() / "out.zorva", {},
                                testing::record_readers());
    EXPECT_TRUE(report) << report.error().text();
  }
}

// A column is proposed from its present, non-empty cells, whether its empty cells are
// listed as null or not; absent cells (a record shorter than the header) are nulls.
TEST(TableProbe, ColumnsAreProposedFromTheirPresentNonEmptyCells) {
  // distinct leaves out nulls and empty cells: x, an empty cell and y make 2.
  struct Column {
    const char* name;
    const char* proposed;
    std::uint64_t nulls, empties, distinct;
  };
  // In the row "b,,," the last three columns have one empty cell each. Listing the empty text
  // moves that cell from empties to nulls and changes neither the type nor the distinct count. A
  // column with nothing but empty cells falls back to utf8.
  const struct {
    const char* name;
    std::string text;
    std::vector<std::string> tokens;
    std::vector<Column> columns;
  } cases[] = {
      {"a row of empty cells", "id,n,b,f\na,1,true,1.5\nb,,,\nc,3,false,2.5\n", {},
       {{"id", "utf8", 0, 0, 3}, {"n", "int64", 0, 1, 2}, {"b", "bool", 0, 1, 2}, {"f", "float64", 0, 1, 2}}},
      {"the empty text listed", "id,n,b,f\na,1,true,1.5\nb,,,\nc,3,false,2.5\n", {""},
       {{"id", "utf8", 0, 0, 3}, {"n", "int64", 1, 0, 2}, {"b", "bool", 1, 0, 2}, {"f", "float64", 1, 0, 2}}},
      {"one absent and one empty cell", "id,b\na,true\nb,false\nc\nd,\n", {},
       {{"id", "utf8", 0, 0, 4}, {"b", "bool", 1, 1, 2}}},
      {"texts keep their empty cells", "id,s\na,x\nb,\nc,y\n", {}, {{"id", "utf8", 0, 0, 3}, {"s", "utf8", 0, 1, 2}}},
      {"only empty cells", "id,s\na,\nb,\n", {}, {{"id", "utf8", 0, 0, 2}, {"s", "utf8", 0, 2, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto path = dir.write("nodes.csv", c.text);
    auto p = probe_table(path, SourceFormat::Csv, kProbeRecords, c.tokens);
    ASSERT_TRUE(p) << p.error().text();
    ASSERT_EQ(p->columns.size(), c.columns.size());
    for (std::size_t i = 0; i < c.columns.size(); ++i) {
      const ColumnPreview& got = p->columns[i];
      const Column& want = c.columns[i];
      SCOPED_TRACE(want.name);
      EXPECT_EQ(got.name, want.name);
      EXPECT_EQ(got.proposed, want.proposed);
      EXPECT_EQ(got.nulls, want.nulls);
      EXPECT_EQ(got.empties, want.empties);
      EXPECT_EQ(got.distinct, want.distinct);
    }
  }
}

TEST(TableProbe, GzipEstimateScalesTheCompressedSize) {
  TempDir dir;
  std::string csv = "id,v\n";
  for (int i = 0; i < 5000; ++i) csv += std::to_string(i) + ",x\n";
  auto path = dir.write("t.csv.gz", testing::gzip(csv));
  auto p = probe_table(path, SourceFormat::Csv, 1000);
  ASSERT_TRUE(p) << p.error().text();
  EXPECT_TRUE(p->gzip);
  EXPECT_EQ(p->sampled_records, 1000u);
  // Counting starts at 0, so 999 is the thousandth record and the last one sampled; the added 1
  // steps over the line feed. That record starts at byte 5889 of the plain text.
  std::uint64_t start = csv.find("\n999,") + 1;
  // Four times the compressed size stands in for the plain size: N bytes on disk give N * 4000 /
  // 5889 records.
  EXPECT_EQ(p->estimated_records, std::filesystem::file_size(path) * 4 * 1000 / start);
}

}  // namespace
}  // namespace zorva::import::dialect
