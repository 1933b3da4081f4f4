// The position table through the import's CSV reader: line ends of every kind, quotes,
// passed-over empty lines, and the messages of a short record, a header that is not UTF-8
// and a missing column.
#include "zorva/import/position_table.h"

#include <gtest/gtest.h>

#include <fstream>

#include "zorva/testkit/temp_dir.h"

namespace zorva::import::position_table {
namespace {

constexpr std::string_view kColumns[] = {"id", "x", "y"};

struct Read {
  std::vector<std::vector<std::string>> rows;
  std::string error;
};

Read read_text(const testkit::TempDir& dir, std::string_view text) {
  const auto path = dir / "p.csv";
  std::ofstream(path, std::ios::binary) << text;
  Read out;
  auto t = read(path, kColumns);
  if (!t) {
    out.error = t.error().io ? t.error().io->text() : t.error().message;
    return out;
  }
  for (std::size_t r = 0; r < t->rows(); ++r) {
    out.rows.push_back({std::string(t->field(r, 0)), std::string(t->field(r, 1)), std::string(t->field(r, 2))});
  }
  return out;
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
  auto missing = read(dir / "absent.csv", kColumns);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().io.has_value());
}

}  // namespace
}  // namespace zorva::import::position_table
