// `similar` and `index` end to end on an imported bundle: exact scan before the index,
// the index after it, and the failures the commands report.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "zorva/testkit/process.h"
#include "zorva/testkit/temp_dir.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> first_column(const std::string& out) {
  std::vector<std::string> words;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) words.push_back(line.substr(0, line.find(' ')));
  return words;
}

class SimilarCommands : public ::testing::Test {
 protected:
  zorva::testkit::ProcessRun run(std::vector<std::string> args) const {
    args.insert(args.begin(), ZORVA_PROGRAM);
    return zorva::testkit::run_process(args, {"ZORVA_LOCK_DIR=" + (dir_ / "locks").string()});
  }
  // Two rings of 20 nodes with chords, "a0".."a19" and "b0".."b19", joined by one edge.
  std::string import_bundle() const {
    std::ofstream csv(dir_ / "g.csv");
    csv << "source,target\n";
    for (const char* side : {"a", "b"})
      for (int i = 0; i < 20; ++i) {
        csv << side << i << "," << side << (i + 1) % 20 << "\n";
        csv << side << i << "," << side << (i + 7) % 20 << "\n";
      }
    csv << "a0,b0\n";
    csv.close();
    const std::string bundle = (dir_ / "g.zorva").string();
    EXPECT_EQ(run({"import", (dir_ / "g.csv").string(), "--out", bundle}).status, 0);
    return bundle;
  }
  zorva::testkit::TempDir tmp_{"zorva-similar"};
  const fs::path dir_ = tmp_.path();
};

TEST_F(SimilarCommands, ExactScanThenIndex) {
  const std::string bundle = import_bundle();
  const auto before = run({"similar", bundle, "a3"});
  EXPECT_EQ(before.status, 1);
  EXPECT_NE(before.err.find("no stored result `fastrp` in " + bundle + "; `zorva-graph analyze " + bundle +
                            " --only fastrp` makes it"),
            std::string::npos)
      << before.err;

  const auto analyzed = run({"analyze", bundle, "--only", "fastrp"});
  ASSERT_EQ(analyzed.status, 0) << analyzed.err;
  const auto exact = run({"similar", bundle, "a3", "--k", "5"});
  ASSERT_EQ(exact.status, 0) << exact.err;
  const std::regex row("[ab][0-9]+ +[0-9]\\.[0-9]{4} +[0-9]+ +-\n");
  std::istringstream lines(exact.out);
  std::string line;
  std::getline(lines, line);
  EXPECT_EQ(line, "node                                       cosine   shared   same");
  int rows = 0, same_side = 0;
  while (std::getline(lines, line)) {
    EXPECT_TRUE(std::regex_match(line + "\n", row)) << line;
    same_side += line[0] == 'a';
    ++rows;
  }
  EXPECT_EQ(rows, 5);
  EXPECT_GE(same_side, 4);
  EXPECT_TRUE(std::regex_search(exact.err, std::regex("(^|\n)exact scan in [0-9]+\\.[0-9]{2}s\n$"))) << exact.err;

  const auto indexed = run({"index", bundle});
  ASSERT_EQ(indexed.status, 0) << indexed.err;
  EXPECT_TRUE(std::regex_match(indexed.err, std::regex("indexed 40 nodes in [0-9]+\\.[0-9]s\n"))) << indexed.err;
  for (const char* f : {"hnsw.json", "hnsw.hnsw.graph", "hnsw.hnsw.data"})
    EXPECT_TRUE(fs::exists(dir_ / "g.zorva" / "derived" / "index" / "fastrp" / f)) << f;
  const auto approx = run({"similar", bundle, "a3", "--k", "5"});
  ASSERT_EQ(approx.status, 0) << approx.err;
  // The same nodes; the index's cosines of the decoded rows may differ from the scan's dot
  // products of the stored unit rows in the last digit.
  EXPECT_EQ(first_column(approx.out), first_column(exact.out));
  EXPECT_TRUE(std::regex_search(approx.err, std::regex("(^|\n)HNSW index in [0-9]+\\.[0-9]{2}s\n$"))) << approx.err;

  // A grouping that is stored marks each row; a recomputed embedding makes the index stale.
  ASSERT_EQ(run({"analyze", bundle, "--only", "wcc"}).status, 0);
  const auto grouped = run({"similar", bundle, "a3", "--k", "3", "--groups", "wcc"});
  EXPECT_TRUE(std::regex_search(grouped.out, std::regex(" yes\n"))) << grouped.out;
  // A grouping that is not stored, or names no column of one, is no error: no match is
  // grouped.
  for (const char* groups : {"nope", "wcc/nope"}) {
    const auto ungrouped = run({"similar", bundle, "a3", "--k", "3", "--groups", groups});
    ASSERT_EQ(ungrouped.status, 0) << groups << ": " << ungrouped.err;
    std::istringstream rows(ungrouped.out);
    std::string row;
    std::getline(rows, row);
    int n = 0;
    for (; std::getline(rows, row); ++n) EXPECT_EQ(row.substr(row.size() - 2), " -") << groups << ": " << row;
    EXPECT_EQ(n, 3) << groups;
    EXPECT_EQ(ungrouped.err.find("Error"), std::string::npos) << ungrouped.err;
  }
  ASSERT_EQ(run({"analyze", bundle, "--only", "fastrp", "--param", "seed=5"}).status, 0);
  const auto stale = run({"similar", bundle, "a3", "--k", "5"});
  EXPECT_TRUE(std::regex_search(stale.err, std::regex("exact scan in"))) << stale.err;

  const auto missing = run({"similar", bundle, "zed"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "Error: node zed not found\n");
  const auto wide = run({"index", bundle, "--m", "300"});
  EXPECT_EQ(wide.status, 2);
  EXPECT_NE(wide.err.find("300 is not in 2..=255"), std::string::npos) << wide.err;
  const auto scoped = run({"index", bundle, "--scope", "wcc=0"});
  ASSERT_EQ(scoped.status, 0) << scoped.err;
  EXPECT_TRUE(std::regex_match(scoped.err, std::regex("indexed 40 nodes in [0-9]+\\.[0-9]s\n"))) << scoped.err;
}

}  // namespace
