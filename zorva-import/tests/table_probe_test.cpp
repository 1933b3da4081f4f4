#include "zorva/import/table_probe.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "test_files.h"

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
  EXPECT_EQ(p->estimated_records, csv.size() * 10 / start);
}

TEST(TableProbe, RoleSuggestions) {
  struct Case {
    const char* header;
    std::map<std::string, std::string> roles;
  };
  TempDir dir;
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

  auto latin = probe_table(dir.write("l.csv", "a\n\xe9\n"), SourceFormat::Csv);
  ASSERT_FALSE(latin);
  EXPECT_EQ(latin.error().kind(), DatasetError::Kind::Validation);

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
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  for (const SourceFormat format : {SourceFormat::Csv, SourceFormat::Jsonl}) {
    auto p = testing::without_waiting_on(pipe, [&] { return probe_table(pipe, format); });
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error().text(), "validation error: " + pipe.string() + " is a device, pipe or socket, not a file to import");
  }
}

TEST(TableProbe, JsonLinesColumnsAndCells) {
  TempDir dir;
  std::string jsonl = "{\"b\":1.5,\"a\":true}\n\n{\"c\":{\"x\":[1]},\"a\":null,\"b\":\"s\"}\r\n";
  auto p = probe_table(dir.write("t.jsonl", jsonl), SourceFormat::Jsonl);
  ASSERT_TRUE(p) << p.error().text();
  EXPECT_FALSE(p->delimiter);
  EXPECT_EQ(names(*p), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(p->sampled_records, 2u);
  EXPECT_EQ(p->columns[0].samples, (std::vector<std::string>{"true"}));
  EXPECT_EQ(p->columns[0].nulls, 1u);
  EXPECT_EQ(p->columns[1].samples, (std::vector<std::string>{"1.5", "s"}));
  EXPECT_EQ(p->columns[2].samples, (std::vector<std::string>{R"({"x":[1]})"}));
  EXPECT_EQ(p->columns[2].nulls, 1u);
  // Every line read counts its length plus one (line feed and carriage return removed).
  EXPECT_EQ(p->estimated_records, jsonl.size() * 2 / (jsonl.size() - 1));

  auto arr = probe_table(dir.write("a.jsonl", "{}\n[1, 2]\n"), SourceFormat::Jsonl);
  ASSERT_FALSE(arr);
  EXPECT_EQ(arr.error().text(), "validation error: JSON: invalid type: sequence, expected a map at line 1 column 0");
  // The blank line counts against the limit, so the array is never reached.
  auto limited = probe_table(dir.write("b.jsonl", "\n{}\n[1, 2]\n"), SourceFormat::Jsonl, 2);
  ASSERT_TRUE(limited);
  EXPECT_EQ(limited->sampled_records, 0u);  // an empty object gives no column

  auto latin = probe_table(dir.write("l.jsonl", "{\"a\":\"\xe9\"}\n"), SourceFormat::Jsonl);
  ASSERT_FALSE(latin);
  EXPECT_EQ(latin.error().kind(), DatasetError::Kind::Io);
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
  std::uint64_t start = csv.find("\n999,") + 1;
  EXPECT_EQ(p->estimated_records, std::filesystem::file_size(path) * 4 * 1000 / start);
}

}  // namespace
}  // namespace zorva::import::dialect
