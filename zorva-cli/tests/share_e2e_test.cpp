// `share` end to end through the built zorva-graph: its closing line, the folder it
// writes, and the failures that leave nothing at --out.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "zorva/testkit/process.h"
#include "zorva/testkit/temp_dir.h"

namespace {

namespace fs = std::filesystem;

class ShareCommand : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    tmp_ = new zorva::testkit::TempDir("zorva-share-e2e");
    std::ofstream(at("edges.csv")) << "source,target\na,b\nb,c\nc,a\nc,d\nd,e\ne,f\nf,d\n";
    ASSERT_EQ(run({"import", at("edges.csv").string(), "--out", at("g.zorva").string()}).status, 0);
    ASSERT_EQ(run({"layout", at("g.zorva").string()}).status, 0);
  }
  static void TearDownTestSuite() {
    delete tmp_;
    tmp_ = nullptr;
  }
  static fs::path at(const std::string& name) { return tmp_->path() / name; }
  static zorva::testkit::ProcessRun run(std::vector<std::string> args) {
    args.insert(args.begin(), ZORVA_PROGRAM);
    return zorva::testkit::run_process(args);
  }
  static inline zorva::testkit::TempDir* tmp_ = nullptr;
};

TEST_F(ShareCommand, WritesTheFolderAndSaysWhatItHolds) {
  const std::string g = at("g.zorva").string();
  struct Case {
    std::vector<std::string> options;
    std::string counts;  // the parenthesis of the closing line
  } cases[] = {
      {{"--scope", "all"}, "6 nodes, 7 edges"},
      {{}, "6 nodes, 7 edges"},
      {{"--scope", "all", "--max", "2"}, "2 nodes, 0 edges, sampled"},
      {{"--scope", "all", "--max", "3"}, "3 nodes, 1 edges, sampled"},
  };
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.counts);
    const std::string out = at("share" + std::to_string(i++)).string();
    std::vector<std::string> args{"share", g, "--out", out};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const auto r = run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out.empty());
    EXPECT_TRUE(std::regex_match(r.err, std::regex("wrote " + out + " \\(" + c.counts + "\\) in [0-9]+\\.[0-9]s; open " + out +
                                                   "/index.html\n")))
        << r.err;
    for (const char* f : {"index.html", "viewer.js", "data.js"}) EXPECT_TRUE(fs::is_regular_file(fs::path(out) / f)) << f;
  }
}

TEST_F(ShareCommand, FailuresLeaveNothing) {
  const std::string g = at("g.zorva").string();
  const std::string out = at("none").string();
  std::ofstream(at("hide-all.txt")) << "filter indeg > 100\n";
  struct Case {
    std::vector<std::string> options;
    std::string error;  // the first line after "Error: "
  } cases[] = {
      {{"--max", "0"}, "--max must be at least 1: it bounds the nodes and edges written"},
      {{"--script", at("missing.txt").string()}, at("missing.txt").string()},
      {{"--script", at("hide-all.txt").string()}, "the scope holds no nodes"},
      {{"--scope", "all", "--script", at("hide-all.txt").string()}, "the scope holds no nodes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    std::vector<std::string> args{"share", g, "--out", out};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const auto r = run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), "Error: " + c.error);
    EXPECT_FALSE(fs::exists(out));
  }
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(tmp_->path())) left.push_back(e.path().filename().string());
  for (const auto& name : left) EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
}

}  // namespace
