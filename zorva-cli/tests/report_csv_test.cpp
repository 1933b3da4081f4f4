// The position-table CSV dialect: reading with its exact errors, and writing with quoting.
#include "zorva/cli/report_csv.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include <unistd.h>

namespace zorva::cli::report::csv {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// Header and rows of a whole text, or the error text.
struct Read {
  std::vector<std::string> header;
  Rows rows;
  std::string error;
};
Read read_all(Reader r) {
  Read out;
  auto h = r.headers();
  if (!h) {
    out.error = h.error().message;
    return out;
  }
  out.header = **h;
  std::vector<std::string> fields;
  for (;;) {
    auto got = r.next(fields);
    if (!got) {
      out.error = got.error().message;
      return out;
    }
    if (!*got) return out;
    out.rows.push_back(fields);
  }
}

TEST(CsvReader, Dialect) {
  struct Case {
    std::string text;
    std::vector<std::string> header;
    Rows rows;
  };
  const Case cases[] = {
      {"id,x,y\na,1,2\nb,3,4\n", {"id", "x", "y"}, {{"a", "1", "2"}, {"b", "3", "4"}}},
      {"id,x,y\r\na,1,2\rb,3,4", {"id", "x", "y"}, {{"a", "1", "2"}, {"b", "3", "4"}}},
      {"id,x\n\"a,b\",\" 1 \"\n\"say \"\"hi\"\"\",\"line\nbreak\"\n",
       {"id", "x"},
       {{"a,b", " 1 "}, {"say \"hi\"", "line\nbreak"}}},
      {"id,x\n\n a ,\n\r\n", {"id", "x"}, {{" a ", ""}}},
      {"id,x\n#c,1\n", {"id", "x"}, {{"#c", "1"}}},
      {"id,x\n", {"id", "x"}, {}},
  };
  for (const auto& c : cases) {
    Read r = read_all(Reader::from_text(c.text));
    EXPECT_EQ(r.error, "") << c.text;
    EXPECT_EQ(r.header, c.header) << c.text;
    EXPECT_EQ(r.rows, c.rows) << c.text;
  }
}

TEST(CsvReader, RecordWithAnotherFieldCount) {
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {"id,x,y\na,1,2\nb,3,4,5\n",
       "CSV error: record 2 (line: 3, byte: 13): found record with 4 fields, but the previous record has 3 fields"},
      {"id,x,y\r\na,1\r\n",
       "CSV error: record 1 (line: 2, byte: 8): found record with 2 fields, but the previous record has 3 fields"},
      {"id,x\n\"a\nb\",1\nc\n",
       "CSV error: record 2 (line: 4, byte: 13): found record with 1 fields, but the previous record has 2 fields"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_all(Reader::from_text(c.text)).error, c.error);
}

TEST(CsvReader, HeaderThatIsNotUtf8) {
  EXPECT_EQ(read_all(Reader::from_text("id,x\xc3y\xff,z\n1,2,3\n")).error,
            "CSV parse error: record 0 (line 1, field: 1, byte: 0): invalid utf-8: invalid UTF-8 in field 1 near "
            "byte index 1");
}

TEST(CsvReader, RecordsLongerThanTheBuffer) {
  std::string big(20000, 'x');
  std::string text = "id,x\n" + big + ",\"" + big + "\"\n";
  Read r = read_all(Reader::from_text(text));
  ASSERT_EQ(r.error, "");
  ASSERT_EQ(r.rows.size(), 1u);
  EXPECT_EQ(r.rows[0][0], big);
  EXPECT_EQ(r.rows[0][1], big);
}

TEST(CsvReader, FromFile) {
  const auto path = std::filesystem::temp_directory_path() / ("zorva-csv-" + std::to_string(::getpid()) + ".csv");
  {
    std::ofstream(path) << "id,x,y\nn1,0.5,-1\n";
  }
  auto r = Reader::open(path);
  ASSERT_TRUE(r);
  Read got = read_all(std::move(*r));
  EXPECT_EQ(got.rows, (Rows{{"n1", "0.5", "-1"}}));
  std::filesystem::remove(path);
  EXPECT_FALSE(Reader::open(path));
}

TEST(CsvWriter, QuotesOnlyWhatNeedsIt) {
  struct Case {
    std::vector<std::string> fields;
    const char* out;
  };
  const Case cases[] = {
      {{"id", "x", "y"}, "id,x,y\n"},
      {{"a,b", "say \"hi\"", "two\nlines", "cr\r"}, "\"a,b\",\"say \"\"hi\"\"\",\"two\nlines\",\"cr\r\"\n"},
      {{" padded ", "", "caf\xc3\xa9"}, " padded ,,caf\xc3\xa9\n"},
      {{""}, "\"\"\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(record_text(c.fields), c.out);
}

TEST(CsvWriter, WhatIsWrittenReadsBack) {
  const Rows rows = {{"id", "x"}, {"a,\"b\"\n", "1.5"}, {"", "-0.0"}};
  std::string text;
  for (const auto& r : rows) append_record(text, r);
  Read back = read_all(Reader::from_text(text));
  ASSERT_EQ(back.error, "");
  EXPECT_EQ(back.header, rows[0]);
  EXPECT_EQ(back.rows, (Rows{rows[1], rows[2]}));
}

}  // namespace
}  // namespace zorva::cli::report::csv
