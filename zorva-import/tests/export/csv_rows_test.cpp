/*
 * Pins the exact bytes append_row adds to a string that is kept across calls.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zorva/import/csv_rows.h"

namespace zorva::import::csv_rows {
namespace {

TEST(CsvRows, RowsJoinCellsAndWriteNullsBare) {
  std::string out;
  // The last cell is real text spelled like the null marker; only its quotes in the output tell
  // the two apart.
  const std::vector<std::optional<std::string_view>> row = {"1", std::nullopt, "x,y", "\\N"};
  append_row(out, row);
  EXPECT_EQ(out, "1,\\N,\"x,y\",\"\\N\"\n");
  append_row(out, {});  // no cells, no line
  EXPECT_EQ(out, "1,\\N,\"x,y\",\"\\N\"\n");
}

}  // namespace
}  // namespace zorva::import::csv_rows
