/*
 * Records diagnostics in memory, reads them back as counts, samples and JSON lines, then stages
 * such lines as a bundle file. Counts stay exact while the samples and the text have limits of
 * their own. A fresh ImportDiagnostics in each test that uses one keeps the totals apart.
 */
#include "zorva/import/diagnostics.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "test_files.h"

namespace zorva::import {
namespace {

TEST(ImportDiagnostics, CountsSamplesAndLines) {
  ImportDiagnostics d;
  for (int i = 0; i < 300; ++i)
    d.record_diagnostic("nodes", diagnostics::kValueNulled, 10 + i, "`x` is not an int64");
  d.record_diagnostic("edges", diagnostics::kPlaceholderNodeCreated, 0, "placeholder node `q`");
  d.note_undeclared_field("edges", "colour", 3);
  d.note_undeclared_field("edges", "colour", 2);
  // Of the 301 recorded diagnostics 200 are kept as samples, though the text below still holds all
  // 301 lines.
  EXPECT_EQ(d.samples().size(), 200u);
  EXPECT_EQ(d.samples()[5].location, 15u);
  // Keys are entity, dot, kind; an undeclared field adds a colon and its name, and its counts add
  // up: 3 + 2 = 5.
  EXPECT_EQ(d.counts(), (std::map<std::string, std::uint64_t>{{"edges.placeholder_node_created", 1},
                                                              {"edges.undeclared_field_ignored:colour", 5},
                                                              {"nodes.value_nulled", 300}}));
  std::istringstream lines(d.text());
  std::vector<std::string> all;
  for (std::string l; std::getline(lines, l);) all.push_back(l);
  ASSERT_EQ(all.size(), 301u);
  EXPECT_EQ(all[0], R"({"entity":"nodes","kind":"value_nulled","location":10,"message":"`x` is not an int64"})");
  EXPECT_EQ(all[300],
            R"({"entity":"edges","kind":"placeholder_node_created","location":0,"message":"placeholder node `q`"})");
}

TEST(ImportDiagnostics, MessagesStayOnOneEscapedLine) {
  ImportDiagnostics d;
  d.record_diagnostic("edges", diagnostics::kInvalidDropped, 7, "say \"hi\"\tnow\nthen\\\x01 \xc3\xa9");
  EXPECT_EQ(d.text(),
            "{\"entity\":\"edges\",\"kind\":\"invalid_dropped\",\"location\":7,\"message\":"
            "\"say \\\"hi\\\"\\tnow\\nthen\\\\\\u0001 \xc3\xa9\"}\n");
}

TEST(ImportDiagnostics, TextStopsGrowingAtTheCapWhileCountsGoOn) {
  ImportDiagnostics d;
  const std::string big(1 << 20, 'm');
  for (int i = 0; i < 70; ++i) d.record_diagnostic("nodes", diagnostics::kInvalidDropped, i, big);
  const std::size_t at_cap = d.text().size();
  // The message that crosses the cap is still stored whole, so the text may overshoot by one
  // message; the 200 bytes leave room for its JSON keys.
  EXPECT_GE(at_cap, diagnostics::kTextCap);
  EXPECT_LT(at_cap, diagnostics::kTextCap + big.size() + 200);
  d.record_diagnostic("nodes", diagnostics::kInvalidDropped, 99, "later");
  EXPECT_EQ(d.text().size(), at_cap);
  EXPECT_EQ(d.counts().at("nodes.invalid_dropped"), 71u);
}

TEST(ImportDiagnostics, FileIsWrittenOnlyWithDiagnostics) {
  testing::TempDir dir;
  {
    auto staged = store::bundle::StagedDir::begin(dir.path() / "a.zorva");
    ASSERT_TRUE(staged.has_value());
    ASSERT_TRUE(diagnostics::write_file(*staged, "").has_value());
    // Empty text succeeds without even creating the folder.
    EXPECT_FALSE(std::filesystem::exists(staged->staging() / "diagnostics"));
    ASSERT_TRUE(diagnostics::write_file(*staged, "{\"x\":1}\n").has_value());
    std::ifstream in(staged->staging() / "diagnostics" / "import.jsonl");
    std::stringstream ss;
    ss << in.rdbuf();
    EXPECT_EQ(ss.str(), "{\"x\":1}\n");
    // The diagnostics file is on disk but is not listed among the staged files.
    EXPECT_TRUE(staged->files().empty());
  }
}

}  // namespace
}  // namespace zorva::import
