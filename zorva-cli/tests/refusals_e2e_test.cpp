// Inputs that mean nothing are refused through the built zorva-graph with a message that
// names them, before any work and without touching the bundle: unknown parameter and
// metric words, duplicate names and IDs, reserved and over-long names, empty windows and
// indexes, unreadable pointers and targets; and valid runs still give what they gave.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "zorva/testkit/process.h"
#include "zorva/testkit/temp_dir.h"

namespace {

namespace fs = std::filesystem;

using zorva::testkit::slurp;

class Refusals : public ::testing::Test {
 protected:
  // A ring with chords, laid out, with a partition and an embedding stored.
  static void SetUpTestSuite() {
    tmp_ = new zorva::testkit::TempDir("zorva-refusals");
    std::string csv = "source,target\n";
    for (int i = 0; i < 60; ++i) csv += fmt::format("n{},n{}\nn{},n{}\n", i, (i + 1) % 60, i, (i * 7 + 3) % 60);
    std::ofstream(at("g.csv")) << csv;
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"import", at("g.csv").string(), "--out", bundle()},
          std::vector<std::string>{"analyze", bundle(), "--only", "degree,leiden,fastrp"},
          std::vector<std::string>{"layout", bundle(), "--algorithm", "multilevel"},
          std::vector<std::string>{"export-positions", bundle(), "--out", at("p.csv").string()}}) {
      const auto r = run(args);
      ASSERT_EQ(r.status, 0) << args[0] << ": " << r.err;
    }
  }
  static void TearDownTestSuite() {
    delete tmp_;
    tmp_ = nullptr;
  }

  static fs::path at(const std::string& name) { return tmp_->path() / name; }
  static std::string bundle() { return at("g.zorva").string(); }
  static zorva::testkit::ProcessRun run(std::vector<std::string> args) {
    args.insert(args.begin(), ZORVA_PROGRAM);
    return zorva::testkit::run_process(args, {"ZORVA_LOCK_DIR=" + at("locks").string()});
  }
  // The stored results, layouts and indexes, to show that a refusal wrote nothing.
  static std::vector<std::string> derived() {
    std::vector<std::string> out;
    for (const char* kind : {"analysis", "layout", "index"})
      for (const auto& e : fs::recursive_directory_iterator(fs::path(bundle()) / "derived" / kind))
        out.push_back(fs::relative(e.path(), bundle()).string() + " " +
                      (e.is_regular_file() ? std::to_string(e.file_size()) : std::string()));
    std::sort(out.begin(), out.end());
    return out;
  }

  static zorva::testkit::TempDir* tmp_;
};
zorva::testkit::TempDir* Refusals::tmp_ = nullptr;

TEST_F(Refusals, MeaninglessInputsAreNamedAndNothingIsWritten) {
  const std::string csv = slurp(at("p.csv"));
  const std::string header = csv.substr(0, csv.find('\n') + 1);
  const std::string first = csv.substr(header.size(), csv.find('\n', header.size()) + 1 - header.size());
  std::ofstream(at("twice.csv")) << csv << first;
  std::ofstream(at("word.csv")) << header << "n0,1,abc,fine\n";
  std::ofstream(at("nan.csv")) << header << "n0,nan,1,fine\n";
  fs::create_directories(at("folder"));
  const std::string long_name(300, 'n');

  struct Case {
    std::vector<std::string> args;
    std::string error;  // the whole line of the report
  };
  const std::vector<Case> cases = {
      {{"analyze", bundle(), "--only", "pagerank,degree", "--param", "dampnig=0.5"},
       "Error: no chosen analysis takes a parameter `dampnig` (chosen: pagerank, degree; see --list)"},
      {{"analyze", bundle(), "--only", "pagerank", "--param", "damping=2"},
       "Error: validation error: `damping` must lie in [0, 1), got 2"},
      {{"analyze", bundle(), "--only", "leiden_ladder", "--param", "resolutions=1, x ,2"},
       "Error: validation error: `x` is not a resolution"},
      {{"analyze", bundle(), "--only", "degree", "--window", "2025-01-01,2020-01-01"},
       "Error: validation error: the time window [1735689600000000, 1577836800000000) µs is reversed: its end "
       "comes before its start"},
      {{"analyze", bundle(), "--only", "degree", "--name", long_name},
       "Error: validation error: `" + long_name + "`: result names hold at most 200 bytes, this has 300"},
      {{"layout-quality", bundle(), "--metrics", "np,frob"},
       "Error: unknown metric `frob` in --metrics (np, global, trust, leaves, silhouette)"},
      {{"layout-quality", bundle(), "--metrics", "silhouette"},
       "Error: --metrics silhouette needs --partition (the groups to measure)"},
      {{"export", bundle(), "--out", at("e.graphml").string(), "--analyses", "degree, degree"},
       "Error: --analyses names `degree` twice"},
      {{"layout", bundle(), "--algorithm", "multilevel", "--slot", "none"},
       "Error: validation error: `none` cannot name a layout slot: where a slot is chosen, it means no layout"},
      {{"import-positions", bundle(), at("p.csv").string(), "--slot", "none"},
       "Error: validation error: `none` cannot name a layout slot: where a slot is chosen, it means no layout"},
      {{"import-positions", bundle(), at("twice.csv").string()},
       "Error: " + at("twice.csv").string() + ": records 1 and 61 both place the node `n0`"},
      {{"import-positions", bundle(), at("word.csv").string()},
       "Error: " + at("word.csv").string() + ": record 1, column `y`: `abc` is not a number (invalid float literal)"},
      {{"import-positions", bundle(), at("nan.csv").string()},
       "Error: " + at("nan.csv").string() + ": record 1, column `x`: `nan` is not a finite number"},
      {{"index", bundle(), "--scope", "degree/in=1000"},
       "Error: validation error: the scope selects no node with a non-zero embedding: there is nothing to index"},
      {{"diff", bundle(), bundle(), "--json", at("folder").string()},
       "Error: " + at("folder").string() + " is a folder: give --json a file path"},
      // Options that set a request's field are named as typed, not as the field.
      {{"layout", bundle(), "--anchor-from", ".", "--anchor-weight", "3"},
       "Error: validation error: --anchor-weight must be between 0 and 1 (got 3)"},
      {{"layout", bundle(), "--category-regions", "degree/in", "--category-strength", "2"},
       "Error: validation error: --category-strength must be between 0 and 1 (got 2)"},
      {{"layout", bundle(), "--pivots", "5000"}, "Error: validation error: --pivots must be at most 1024 (got 5000)"},
      {{"layout", bundle(), "--exaggeration=-1"},
       "Error: validation error: --exaggeration must be finite and at least 0 (got -1)"},
      {{"knn", at("v.arrow").string(), "--vector", "v", "--out", at("v.knn-tables").string()},
       "Error: --out " + at("v.knn-tables").string() +
           " ends in .knn-tables, the extension of the tables folder written beside the bundle; give the bundle "
           "another extension (such as .zorva)"},
  };
  const std::vector<std::string> before = derived();
  for (const Case& c : cases) {
    const auto r = run(c.args);
    EXPECT_EQ(r.status, 1) << c.args[0] << " " << c.args.back();
    // Progress lines may come first; the report is the line that begins "Error: ".
    const auto at_error = r.err.find("Error: ");
    ASSERT_NE(at_error, std::string::npos) << r.err;
    EXPECT_EQ(r.err.substr(at_error, r.err.find('\n', at_error) - at_error), c.error) << r.err;
  }
  EXPECT_EQ(derived(), before);
  EXPECT_FALSE(fs::exists(at("e.graphml")));
  EXPECT_FALSE(fs::exists(at("v.knn-tables")));

  // The default grouping is looked for quietly; one that is named must be usable.
  const auto similar = run({"similar", bundle(), "n1", "--k", "3"});
  EXPECT_EQ(similar.status, 0) << similar.err;
}

// Every command that reads or writes a bundle says so when none is at the path it was
// given (nothing there, a file, a folder without a manifest), whichever step met it first:
// the writer lock, the open, or a view read from the bundle. Nothing is written.
TEST_F(Refusals, APathWithoutABundleIsNamed) {
  std::ofstream(at("plain.txt")) << "not a bundle\n";
  fs::create_directories(at("empty"));
  const std::string p = "{}";
  const std::vector<std::vector<std::string>> commands = {
      {"analyze", p, "--only", "degree"},
      {"layout", p},
      {"layouts", p},
      {"layouts", p, "--activate", "multilevel"},
      {"index", p},
      {"similar", p, "n1"},
      {"suggest", p, "n1"},
      {"info", p},
      {"verify", p},
      {"export", p, "--out", at("out.graphml").string()},
      {"export-positions", p, "--out", at("out.csv").string()},
      {"import-positions", p, at("p.csv").string()},
      {"layout-quality", p},
      {"render", p, "--out", at("out.svg").string()},
      {"snapshot", p, "--out", at("out.png").string()},
      {"share", p, "--out", at("out-share").string()},
      {"compose", p, "c", "--out", at("out-still.png").string()},
      {"bench-view", p, "--out", at("out-view.json").string()},
      {"diff", p, bundle()},
      {"diff", bundle(), p},
      {"layout", bundle(), "--anchor-from", p},
  };
  const std::pair<fs::path, std::string> paths[] = {
      {at("gone.zorva"), "Error: no dataset bundle at " + at("gone.zorva").string() + ": the path does not exist"},
      {at("plain.txt"), "Error: no dataset bundle at " + at("plain.txt").string() + ": it is not a folder"},
      {at("empty"), "Error: format error: " + at("empty").string() + " is not a Zorva dataset"},
  };
  const std::vector<std::string> before = derived();
  for (const auto& [path, error] : paths) {
    for (std::vector<std::string> args : commands) {
      std::replace(args.begin(), args.end(), p, path.string());
      const auto r = run(args);
      EXPECT_EQ(r.status, 1) << args[0] << " " << path;
      const auto at_error = r.err.find("Error: ");
      ASSERT_NE(at_error, std::string::npos) << r.err;
      EXPECT_EQ(r.err.substr(at_error, r.err.find('\n', at_error) - at_error), error) << args[0];
    }
  }
  EXPECT_EQ(derived(), before);
  EXPECT_FALSE(fs::exists(at("gone.zorva")));
  EXPECT_TRUE(fs::is_empty(at("empty")));
  for (const char* out : {"out.graphml", "out.csv", "out.svg", "out.png", "out-share", "out-still.png", "out-view.json"})
    EXPECT_FALSE(fs::exists(at(out))) << out;
}

// A damaged pointer to the active layout is named where a command would follow it, never
// replaced by another slot without a word; `layouts` still lists, and `--activate` mends it.
TEST_F(Refusals, ADamagedActiveLayoutIsNamed) {
  const fs::path active = fs::path(bundle()) / "derived" / "layout" / "active.json";
  const std::string kept = slurp(active);
  std::ofstream(active, std::ios::trunc) << "{\"slot\": ";
  const auto exported = run({"export-positions", bundle(), "--out", at("q.csv").string()});
  EXPECT_EQ(exported.status, 1);
  EXPECT_EQ(exported.err.rfind("Error: format error: " + active.string() + ": not an active-layout record", 0), 0u)
      << exported.err;
  EXPECT_FALSE(fs::exists(at("q.csv")));
  const auto listed = run({"layouts", bundle()});
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(listed.err.rfind("warning: format error: " + active.string(), 0), 0u) << listed.err;
  EXPECT_EQ(listed.out.rfind("  multilevel ", 0), 0u) << listed.out;
  const auto mended = run({"layouts", bundle(), "--activate", "multilevel"});
  EXPECT_EQ(mended.status, 0) << mended.err;
  EXPECT_EQ(slurp(active), kept);
  EXPECT_EQ(run({"export-positions", bundle(), "--out", at("q.csv").string()}).status, 0);
}

}  // namespace
