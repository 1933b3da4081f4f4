// The position table through the import's CSV reader: line ends of every kind, quotes,
// passed-over empty lines, batches, the messages of a short record, a header that is not
// UTF-8 and a missing column, and what the reading admits.
#include "zorva/import/position_table.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "zorva/testkit/temp_dir.h"

namespace zorva::import::position_table {
namespace {

constexpr std::string_view kColumns[] = {"id", "x", "y"};
constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

struct Read {
  std::vector<std::vector<std::string>> rows;
  std::vector<std::uint64_t> firsts;  // each batch's first row
  std::string error;
};

// Every batch of the file at `path`, against a budget whose process spends `spent`.
Read read_file(const std::filesystem::path& path, std::uint64_t limit = std::uint64_t{64} << 30,
               std::uint64_t spent = 0, Holding holding = {}) {
  Read out;
  const auto failed = [&](Failure f) { out.error = f.error ? f.error->text() : f.message; };
  auto t = Reader::open(path, kColumns, budget::MemoryBudget::make(limit, [spent] { return spent; }), holding);
  if (!t) {
    failed(std::move(t.error()));
    return out;
  }
  Rows batch;
  for (;;) {
    auto more = t->next(batch);
    if (!more) {
      failed(std::move(more.error()));
      return out;
    }
    if (!*more) return out;
    out.firsts.push_back(batch.first);
    for (std::size_t r = 0; r < batch.size(); ++r) {
      out.rows.push_back(
          {std::string(batch.field(r, 0)), std::string(batch.field(r, 1)), std::string(batch.field(r, 2))});
    }
  }
}

Read read_text(const testkit::TempDir& dir, std::string_view text) {
  const auto path = dir / "p.csv";
  std::ofstream(path, std::ios::binary) << text;
  return read_file(path);
}

TEST(PositionTable, RecordsAndLineEnds) {
  using Rows = std::vector<std::vector<std::string>>;
  struct Case {
    std::string_view text;
    Rows rows;
  };
  const Case cases[] = {
      {"id,x,y\na,1,2\nb,3,4\n", {{"a", "1", "2"}, {"b", "3", "4"}}},
      // A lone CR ends a record, as CRLF does; no final line end.
      {"id,x,y\ra,1,2\rb,3,4", {{"a", "1", "2"}, {"b", "3", "4"}}},
      {"id,x,y\r\na,1,2\r\nb,3,4\r\n", {{"a", "1", "2"}, {"b", "3", "4"}}},
      // Trailing and inner empty lines are no records.
      {"id,x,y\na,1,2\n\n\nb,3,4\n\n", {{"a", "1", "2"}, {"b", "3", "4"}}},
      // Columns in another order, an extra column, quotes with a doubled quote and a line end.
      {"y,extra,id,x\n2,\"q\"\"\",\"a,\nb\",1\n", {{"a,\nb", "1", "2"}}},
      // Fields are not trimmed; a byte-order mark is not part of the first name.
      {"\xEF\xBB\xBFid,x,y\n a , 1,2 \n", {{" a ", " 1", "2 "}}},
      {"id,x,y\n", {}},
  };
  testkit::TempDir dir("position-table");
  for (const Case& c : cases) {
    const Read r = read_text(dir, c.text);
    EXPECT_EQ(r.error, "") << c.text;
    EXPECT_EQ(r.rows, c.rows) << c.text;
  }
}

TEST(PositionTable, Messages) {
  testkit::TempDir dir("position-table");
  const std::string path = (dir / "p.csv").string();
  struct Case {
    std::string_view text;
    std::string error;
  };
  const Case cases[] = {
      {"id,x,y\na,1,2,3\n",
       "CSV error: record 1 (line: 2, byte: 7): found record with 4 fields, but the previous record has 3 fields"},
      // Counted after a passed-over empty line and a CR line end; a short record too.
      {"id,x,y\n\na,1,2\rb,1\n",
       "CSV error: record 2 (line: 4, byte: 14): found record with 2 fields, but the previous record has 3 fields"},
      {"id,x,y\xff\na,1,2\n",
       "CSV parse error: record 0 (line 1, field: 2, byte: 0): invalid utf-8: invalid UTF-8 in field 2 near byte "
       "index 1"},
      {"id,x\na,1\n", path + " has no `y` column"},
      {"", path + " has no `id` column"},
  };
  for (const Case& c : cases) EXPECT_EQ(read_text(dir, c.text).error, c.error) << c.text;
  auto missing = Reader::open(dir / "absent.csv", kColumns, nullptr, {});
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().error.has_value());
}

// Batches end at 65,536 rows or before a row would take them past 16 MiB of kept bytes, and
// carry on in file order.
TEST(PositionTable, BatchesFollowOneAnother) {
  testkit::TempDir dir("position-table");
  struct Case {
    const char* name;
    std::size_t rows;
    std::size_t id_bytes;
    std::vector<std::uint64_t> firsts;
  };
  const Case cases[] = {
      {"many short rows", 140'000, 1, {0, 65'536, 131'072}},
      {"long IDs", 40, 1'000'000, {0, 16, 32}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = dir / "p.csv";
    {
      std::ofstream out(path, std::ios::binary);
      out << "x,id,extra,y\n";
      for (std::size_t i = 0; i < c.rows; ++i)
        out << i << "," << std::string(c.id_bytes, static_cast<char>('a' + i % 26)) << i << ",skip," << i + 1 << "\n";
    }
    const Read r = read_file(path);
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.firsts, c.firsts);
    ASSERT_EQ(r.rows.size(), c.rows);
    for (std::size_t i = 0; i < c.rows; i += 997) {
      EXPECT_EQ(r.rows[i][0], std::string(c.id_bytes, static_cast<char>('a' + i % 26)) + std::to_string(i));
      EXPECT_EQ(r.rows[i][1], std::to_string(i));
      EXPECT_EQ(r.rows[i][2], std::to_string(i + 1));
    }
  }
}

// What the reading holds is measured and admitted with what its caller says it holds beside
// the batches and after them; a record that never ends (an unclosed quote) is weighed as it
// grows, not held whole first. The refusal names the file and how far it got.
TEST(PositionTable, WhatTheReadingHoldsIsAdmitted) {
  testkit::TempDir dir("position-table");
  const auto path = dir / "p.csv";
  const std::string rows = "id,x,y\na,1,2\nb,3,4\nc,5,6\n";
  const std::string refused = "admission refused: the import of " + path.string() + " needs ";
  struct Case {
    const char* name;
    std::string text;
    std::uint64_t limit, spent;
    Holding holding;
    std::string error;  // empty: read; else what it starts with
    std::string after;  // how far the refusal says it got
  };
  const Case cases[] = {
      {"room for all", rows, 256 * kMiB, 64 * kMiB, {16, 64 * kMiB, 64 * kMiB}, "", ""},
      {"the caller's arrays", rows, 256 * kMiB, 0, {16, 512 * kMiB, 0}, refused, "after 0 rows)"},
      {"what comes after", rows, 256 * kMiB, 0, {16, 0, 512 * kMiB}, refused, "after 0 rows)"},
      {"what the process holds", rows, 256 * kMiB, 300 * kMiB, {}, refused, "it holds 0.29 GiB after 0 rows)"},
      // Read whole first, the record would be held and then be refused as a short record.
      {"an unclosed quote", rows + "d,\"" + std::string(64 * kMiB, 'q') + "\n", 48 * kMiB, 0, {}, refused,
       "after 3 rows)"},
      {"an unclosed quote in the header", "id,x,\"" + std::string(64 * kMiB, 'q'), 48 * kMiB, 0, {}, refused,
       "after 0 rows)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(path, std::ios::binary) << c.text;
    const Read r = read_file(path, c.limit, c.spent, c.holding);
    if (c.error.empty()) {
      EXPECT_EQ(r.error, "");
      EXPECT_EQ(r.rows.size(), 3u);
      continue;
    }
    EXPECT_THAT(r.error, ::testing::StartsWith(c.error));
    EXPECT_THAT(r.error, ::testing::HasSubstr(c.after));
    EXPECT_THAT(r.error, ::testing::EndsWith("; run it where more memory is free"));
  }
}

}  // namespace
}  // namespace zorva::import::position_table
