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

// One bundle serves the whole suite: SetUpTestSuite builds it through the program and the tests
// read it in place. Tests also share the folder around it, so a new test needs output names that
// no other test uses.
class ShareCommand : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    tmp_ = new zorva::testkit::TempDir("zorva-share-e2e");
    // Two triangles joined by c,d give the 6 nodes and 7 edges that the first test expects. The
    // unnamed stream closes at the end of the statement, so the file is complete before import
    // opens it.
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
  // Set by SetUpTestSuite and null again after TearDownTestSuite. at() dereferences it, so it can
  // be called only between the two.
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
  // Each case gets a folder of its own, share0 to share3, so no case writes over the output of
  // another.
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.counts);
    const std::string out = at("share" + std::to_string(i++)).string();
    std::vector<std::string> args{"share", g, "--out", out};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const auto r = run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    // The report goes to stderr, and stdout must stay empty.
    EXPECT_TRUE(r.out.empty());
    // regex_match has to cover the whole of stderr, so one extra warning line fails the case. With
    // `--max 2` the line reads "wrote <out> (2 nodes, 0 edges, sampled) in 0.1s; open
    // <out>/index.html", where the time may vary.
    EXPECT_TRUE(std::regex_match(r.err, std::regex("wrote " + out + " \\(" + c.counts + "\\) in [0-9]+\\.[0-9]s; open " + out +
                                                   "/index.html\n")))
        << r.err;
    for (const char* f : {"index.html", "viewer.js", "data.js"}) EXPECT_TRUE(fs::is_regular_file(fs::path(out) / f)) << f;
  }
}

TEST_F(ShareCommand, FailuresLeaveNothing) {
  const std::string g = at("g.zorva").string();
  const std::string out = at("none").string();
  // With seven edges in the graph no node can have an in-degree above 100, so this filter leaves
  // nothing to share.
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
    // Only the first line is compared, so further lines may follow it. Without a newline, find
    // gives npos and substr takes the whole text.
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), "Error: " + c.error);
    EXPECT_FALSE(fs::exists(out));
  }
  // A temporary written beside `none` would not show in the check of `none` itself, so the parent
  // folder is searched too.
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(tmp_->path())) left.push_back(e.path().filename().string());
  for (const auto& name : left) EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
}

// A folder that holds the three names is written again only when an earlier share wrote
// it (its index.html is the share page), or with --force; a bundle's folder, or one
// inside the shared bundle, is never the output. Refusals come before any work and leave
// every file as it was.
TEST_F(ShareCommand, ReplacesOnlyWhatAnEarlierShareWroteAndNeverWritesIntoABundle) {
  const std::string g = at("g.zorva").string();
  // A second bundle, which is not the one being shared, reaches the "is a dataset bundle" refusal
  // instead of the "lies inside" one.
  ASSERT_EQ(run({"import", at("edges.csv").string(), "--out", at("h.zorva").string()}).status, 0);
  const fs::path mine = at("site");
  fs::create_directories(mine);
  // This page is HTML and loads a data.js as well, so looking roughly like a share page must not
  // be enough to have it replaced.
  const std::string page = "<!DOCTYPE html><title>My site</title><script src=\"data.js\"></script>\n";
  std::ofstream(mine / "index.html") << page;
  std::ofstream(mine / "notes.txt") << "mine";
  // Here data.js stands alone without an index.html, and that one name is enough for a refusal.
  const fs::path loose = at("loose");
  fs::create_directories(loose);
  std::ofstream(loose / "data.js") << "var mine = 1;\n";
  const fs::path other = at("other");
  fs::create_directories(other);
  std::ofstream(other / "notes.txt") << "mine";
  const std::string manifest = zorva::testkit::slurp(at("g.zorva/manifest.json"));
  auto share = [&](const fs::path& out, std::vector<std::string> more = {}) {
    std::vector<std::string> args{"share", g, "--out", out.string(), "--scope", "all"};
    args.insert(args.end(), more.begin(), more.end());
    return run(args);
  };
  struct Refusal {
    fs::path out;
    std::vector<std::string> more;
    std::string error;
  };
  const std::string not_ours = " exists and no earlier share wrote it; move it away or choose another output "
                               "(--force replaces it)";
  // Two of the bundle cases pass --force, which lifts the "no earlier share" refusal but not the
  // bundle ones. `g.zorva/new/share` does not exist yet, so a path inside the bundle is refused
  // even before there is a folder there.
  const Refusal refusals[] = {
      {mine, {}, (mine / "index.html").string() + not_ours},
      {loose, {}, (loose / "data.js").string() + not_ours},
      {at("g.zorva"), {"--force"}, g + " lies inside the bundle " + g + "; write the share outside it"},
      {at("g.zorva/views"), {}, g + "/views lies inside the bundle " + g + "; write the share outside it"},
      {at("g.zorva/new/share"), {}, g + "/new/share lies inside the bundle " + g + "; write the share outside it"},
      {at("h.zorva"), {"--force"}, at("h.zorva").string() + " is a dataset bundle; write the share outside it"},
  };
  for (const Refusal& c : refusals) {
    SCOPED_TRACE(c.out.string());
    const auto r = share(c.out, c.more);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: " + c.error + "\n");
  }
  EXPECT_EQ(zorva::testkit::slurp(mine / "index.html"), page);
  EXPECT_FALSE(fs::exists(mine / "data.js"));
  EXPECT_EQ(zorva::testkit::slurp(loose / "data.js"), "var mine = 1;\n");
  EXPECT_FALSE(fs::exists(loose / "index.html"));
  EXPECT_EQ(zorva::testkit::slurp(at("g.zorva/manifest.json")), manifest);
  // `g.zorva/new` is in the list because a refusal must not leave behind even the parent folder of
  // its output.
  for (const char* f : {"g.zorva/index.html", "g.zorva/new", "g.zorva/views/index.html", "h.zorva/index.html"})
    EXPECT_FALSE(fs::exists(at(f))) << f;

  // A folder holding none of the three gains them; one an earlier share wrote is written
  // again (its data.js too, whatever it now holds); --force replaces them anywhere else.
  ASSERT_EQ(share(other).status, 0);
  EXPECT_EQ(zorva::testkit::slurp(other / "notes.txt"), "mine");
  std::ofstream(other / "data.js") << "edited";
  const auto again = share(other, {"--max", "2"});
  ASSERT_EQ(again.status, 0) << again.err;
  // Finding "2 of 6 nodes" shows that the edited data.js was written again, and with the new
  // --max.
  EXPECT_NE(zorva::testkit::slurp(other / "data.js").find("2 of 6 nodes"), std::string::npos);
  const auto forced = share(mine, {"--force"});
  ASSERT_EQ(forced.status, 0) << forced.err;
  // `other` was last written with --max 2 and `mine` without a limit, yet their pages must be
  // equal: index.html does not depend on the data shared.
  EXPECT_EQ(zorva::testkit::slurp(mine / "index.html"), zorva::testkit::slurp(other / "index.html"));
  EXPECT_EQ(zorva::testkit::slurp(mine / "notes.txt"), "mine");
}

}  // namespace
