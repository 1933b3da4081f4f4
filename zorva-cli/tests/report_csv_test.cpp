// The position-table CSV dialect: writing with quoting, and reading back what was written
// (the import's reader of the same tables has its tests in zorva-import).
#include "reports/csv.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zorva/testkit/csv_model.h"

namespace zorva::cli::report::csv {
namespace {

using Rows = std::vector<std::vector<std::string>>;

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
  Rows back;
  for (const auto& r : testkit::csv_model_records(text, ',', text.size())) back.push_back(r.fields);
  EXPECT_EQ(back, rows);
}

}  // namespace
}  // namespace zorva::cli::report::csv
