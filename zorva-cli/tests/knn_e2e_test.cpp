// `knn` end to end: a vector table written by the apache-arrow npm peer (skipped when it
// is not installed) becomes an imported, laid-out bundle; failures leave nothing at --out.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "zorva/testkit/process.h"
#include "zorva/testkit/temp_dir.h"

namespace {

namespace fs = std::filesystem;

const fs::path kPeer = fs::path(ZORVA_SOURCE_DIR) / "zorva-store" / "tests" / "arrow-peer";

class KnnCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kPeer / "node_modules" / "apache-arrow" / "package.json")) {
      GTEST_SKIP() << "the apache-arrow peer is not installed (scripts/setup.sh --test-peers)";
    }
    // Two clusters of 20 rows in 4 dimensions, with a text column.
    std::string vecs, names;
    for (int i = 0; i < 40; ++i) {
      const double a = i < 20 ? 1.0 : 0.0, jitter = 0.01 * (i % 7);
      vecs += (i ? "," : "") + std::string("[") + std::to_string(a + jitter) + "," + std::to_string(1 - a) + "," +
              std::to_string(jitter) + ",0.5]";
      names += (i ? "," : "") + std::string("\"n") + std::to_string(i) + "\"";
    }
    std::ofstream(dir_ / "spec.json") << R"({"batches":[40],"columns":[{"name":"v","type":"fsl32:4","values":[)"
                                      << vecs << R"(]},{"name":"name","type":"utf8","values":[)" << names << "]}]}";
    auto w = zorva::testkit::run_process(
        {"node", (kPeer / "write_table.mjs").string(), (dir_ / "emb.arrow").string(), (dir_ / "spec.json").string()});
    ASSERT_EQ(w.status, 0) << w.err;
  }

  zorva::testkit::ProcessRun run(std::vector<std::string> args) const {
    args.insert(args.begin(), ZORVA_PROGRAM);
    return zorva::testkit::run_process(args, {"ZORVA_LOCK_DIR=" + (dir_ / "locks").string()});
  }

  zorva::testkit::TempDir tmp_{"zorva-knn"};
  const fs::path dir_ = tmp_.path();
};

TEST_F(KnnCommand, ImportsAndLaysOut) {
  const std::string out = (dir_ / "g.zorva").string();
  auto r = run({"knn", (dir_ / "emb.arrow").string(), "--out", out, "--vector", "v", "--k", "5"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("40 rows × 4 dims → "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("; tables in " + (dir_ / "g.knn-tables").string() + "\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("imported " + out + "\n"), std::string::npos) << r.err;
  EXPECT_TRUE(fs::exists(dir_ / "g.knn-tables" / "manifest.json"));
  // The same again needs --force; with it, no layout is asked for here.
  auto again = run({"knn", (dir_ / "emb.arrow").string(), "--out", out, "--vector", "v", "--no-layout"});
  EXPECT_EQ(again.status, 1);
  auto forced = run({"knn", (dir_ / "emb.arrow").string(), "--out", out, "--vector", "v", "--no-layout", "--force"});
  EXPECT_EQ(forced.status, 0) << forced.err;
}

TEST_F(KnnCommand, FailuresLeaveNothingAtOut) {
  std::ofstream(dir_ / "bad.arrow") << "ARROW1 not really";
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{"knn", (dir_ / "bad.arrow").string(), "--vector", "v"},
       "Error: format error: " + (dir_ / "bad.arrow").string() +
           ": arrow: not an Arrow IPC file (no ARROW1 magic at its start and end)\n"},
      {{"knn", (dir_ / "emb.arrow").string(), "--vector", "name"}, "Error: validation error: `name` is not a list of floats\n"},
      {{"knn", (dir_ / "emb.arrow").string(), "--vector", "v", "--id", "nope"}, "Error: validation error: no column `nope`\n"},
  };
  for (const Case& k : cases) {
    auto args = k.args;
    args.insert(args.end(), {"--out", (dir_ / "x.zorva").string()});
    auto r = run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, k.error);
    EXPECT_FALSE(fs::exists(dir_ / "x.zorva"));
  }
}

}  // namespace
