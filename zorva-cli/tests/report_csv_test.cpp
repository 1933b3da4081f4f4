// The position-table CSV dialect: writing with quoting, and reading back what was written.
#include "zorva/cli/report_csv.h"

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

// The view form reads every record as the string form does, quoted or not.
TEST(CsvReader, ViewsMatchOwnedFields) {
  const char* const texts[] = {
      "id,x,y\na,1,2\n",
      "id,x,y\r\na,1,2\r\nb,3,4",              // CR line ends, no final line feed
      "id,x\n\"a,b\",1\nc\r,2\n,\n\n",          // quoted comma, CR inside a field, empty fields and line
      "id,x\n\"say \"\"hi\"\"\",1\n\"two\nlines\",2\nplain,3\n",
      "id,x\n\"open,1\n",                        // a quote left open: the same error
  };
  for (const char* text : texts) {
    Reader owned(text), viewed(text);
    std::vector<std::string> a, spare;
    std::vector<std::string_view> b;
    for (;;) {
      auto x = owned.next(a);
      auto y = viewed.next(b, spare);
      ASSERT_EQ(x.has_value(), y.has_value()) << text;
      if (!x) {
        EXPECT_EQ(x.error(), y.error());
        break;
      }
      ASSERT_EQ(*x, *y) << text;
      if (!*x) break;
      EXPECT_EQ(std::vector<std::string>(b.begin(), b.end()), a) << text;
      EXPECT_EQ(owned.records(), viewed.records());
    }
  }
}

}  // namespace
}  // namespace zorva::cli::report::csv
