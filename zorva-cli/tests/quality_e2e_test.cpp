// End to end through the built zorva-graph: a grid graph with its perfect drawing imported
// as a layout slot, measured by layout-quality.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "zorva/base/json.h"
#include "zorva/testkit/process.h"
#include "zorva/testkit/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using zorva::testkit::slurp;

// Builds small grids whose ideal drawing is known, so that expected measurements can be worked out
// by hand. Each test has its own temporary folder, and grid() leaves there a bundle ready to be
// measured.
class QualityEndToEnd : public ::testing::Test {
 protected:
  fs::path at(const std::string& name) const { return dir_ / name; }
  zorva::testkit::ProcessRun run(std::vector<std::string> args) const {
    args.insert(args.begin(), ZORVA_PROGRAM);
    return zorva::testkit::run_process(args, {});
  }
  // A w x h grid graph imported, with `positions` (x, y per node) stored as slot "drawn".
  std::string grid(const std::string& name, int w, int h, const std::vector<std::pair<float, float>>& positions) const {
    std::ofstream e(at(name + ".csv"));
    e << "source,target\n";
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        // The node at column x and row y is n(x + y * w); in a grid 3 wide, column 1 of row 2 is
        // n7. Each node is linked only to its right and lower neighbours, so no edge is written
        // twice: a 3 x 3 grid has 12.
        if (x + 1 < w) e << "n" << x + y * w << ",n" << x + 1 + y * w << "\n";
        if (y + 1 < h) e << "n" << x + y * w << ",n" << x + (y + 1) * w << "\n";
      }
    // A single node has no neighbour and would leave the file without any record to name it. The
    // self-loop brings n0 into the graph.
    if (w * h == 1) e << "n0,n0\n";
    // The stream is still in scope when the program runs, so it must be closed here for the other
    // process to see all the rows.
    e.close();
    const std::string bundle = at(name + ".zorva").string();
    const auto r = run({"import", at(name + ".csv").string(), "--out", bundle});
    // EXPECT and not ASSERT, because ASSERT can only return from a void function and this one
    // returns the bundle path.
    EXPECT_EQ(r.status, 0) << r.err;
    std::ofstream p(at(name + "-pos.csv"));
    p << "id,x,y\n";
    // Position i goes to node n(i), so the list must run row by row, as perfect() builds it.
    for (std::size_t i = 0; i < positions.size(); ++i) p << "n" << i << "," << positions[i].first << "," << positions[i].second << "\n";
    p.close();
    const auto imported = run({"import-positions", bundle, at(name + "-pos.csv").string(), "--slot", "drawn"});
    EXPECT_EQ(imported.status, 0) << imported.err;
    return bundle;
  }
  // Puts each node at its own column and row, in the order of the node numbers, so every edge of
  // the grid is drawn with length 1.
  static std::vector<std::pair<float, float>> perfect(int w, int h) {
    std::vector<std::pair<float, float>> p;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) p.push_back({static_cast<float>(x), static_cast<float>(y)});
    return p;
  }
  // Names come in the order the object yields them, and callers compare them with alphabetical
  // lists.
  static std::vector<std::string> keys(const zorva::json::Value& v) {
    std::vector<std::string> k;
    for (const auto& [name, _] : v.as_object()) k.push_back(name);
    return k;
  }
  zorva::testkit::TempDir tmp_{"zorva-quality-e2e"};
  const fs::path dir_ = tmp_.path();
};

TEST_F(QualityEndToEnd, PerfectGridDrawingReport) {
  const std::string bundle = grid("g", 8, 8, perfect(8, 8));
  const auto r = run({"layout-quality", bundle, "--out", at("report.json").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  auto report = zorva::json::parse(r.out);
  ASSERT_TRUE(report) << r.out;
  EXPECT_EQ(keys(*report), (std::vector<std::string>{"algorithm", "dataset_id", "global", "layout", "layout_seconds",
                                                     "leaves", "quality", "stochastic", "trust"}));
  EXPECT_EQ(report->find("algorithm")->as_string(), "Imported positions");
  EXPECT_EQ(report->find("layout")->as_string(), "drawn");
  const auto& quality = *report->find("quality");
  // 8 x 8 gives 64 nodes, and all of them are sampled, so the exact values below do not depend on
  // which nodes were drawn.
  EXPECT_EQ(quality.find("sample")->number_as_f64(), 64.0);
  for (const auto& row : quality.find("np")->as_array()) {
    EXPECT_EQ(row.find("mean")->number_as_f64(), 1.0);
    EXPECT_EQ(row.find("evaluated")->number_as_f64(), 64.0);
  }
  // All edges have length 1, so their lengths do not vary.
  EXPECT_EQ(quality.find("edge_length_cv")->number_as_f64(), 0.0);
  EXPECT_GT(report->find("global")->find("spearman")->number_as_f64(), 0.9);
  EXPECT_GT(report->find("trust")->find("trustworthiness")->number_as_f64(), 0.95);
  const auto& leaves = *report->find("leaves");
  // Even a corner of the grid has two neighbours, so there are no leaves, and a median over none
  // is null and not 0.
  EXPECT_EQ(leaves.find("leaves")->number_as_f64(), 0.0);
  EXPECT_TRUE(leaves.find("reach_median")->is_null());
  // Looks at the printed text, not the parsed value: the first radius must be written as 0.25 and
  // be followed by a comma.
  EXPECT_EQ(r.out.find("\"radius\": 0.25,"), r.out.find("\"radius\""));
  // The file holds the printed report without its final line break.
  EXPECT_EQ(slurp(at("report.json")) + "\n", r.out);
  // Sampling is seeded: a second run differs only in the timings.
  const auto again = run({"layout-quality", bundle});
  auto second = zorva::json::parse(again.out);
  ASSERT_TRUE(second);
  for (const char* key : {"quality", "global", "trust", "leaves"}) {
    // Works on copies and gives both the same null `seconds`, so the timing drops out and
    // everything else in the section must be equal.
    auto a = *report->find(key), b = *second->find(key);
    a.insert("seconds", zorva::json::Value());
    b.insert("seconds", zorva::json::Value());
    EXPECT_EQ(a, b) << key;
  }
}

TEST_F(QualityEndToEnd, ShuffledDrawingScoresLower) {
  auto p = perfect(8, 8);
  // Reverses the positions of nodes 8 to 39, which are rows 1 to 4. The block is turned by half a
  // circle: n8 moves from (0,1) to (7,4), far from its neighbour n0 at (0,0). Links inside the
  // block keep their length and only those to rows 0 and 5 are stretched, so the score drops
  // without collapsing.
  std::reverse(p.begin() + 8, p.begin() + 40);
  const std::string bundle = grid("s", 8, 8, p);
  const auto r = run({"layout-quality", bundle, "--metrics", "np"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto report = zorva::json::parse(r.out);
  ASSERT_TRUE(report);
  EXPECT_LT(report->find("quality")->find("np")->as_array()[0].find("mean")->number_as_f64(), 0.9);
}

TEST_F(QualityEndToEnd, MetricChoiceAndPartition) {
  const std::string bundle = grid("m", 6, 6, perfect(6, 6));
  struct Case {
    std::vector<std::string> extra;
    std::vector<std::string> keys;
  };
  // These keys are in the report whatever metrics are chosen.
  const std::vector<std::string> head{"algorithm", "dataset_id", "layout", "layout_seconds", "stochastic"};
  // Adds the sections a case expects and sorts the result, because keys() is compared in order.
  auto with = [&](std::vector<std::string> more) {
    std::vector<std::string> k = head;
    k.insert(k.end(), more.begin(), more.end());
    std::sort(k.begin(), k.end());
    return k;
  };
  // The partition must be stored in the bundle before --partition can name it.
  ASSERT_EQ(run({"analyze", bundle, "--only", "leiden"}).status, 0);
  // An empty --metrics turns off every section, yet --partition still adds silhouette without its
  // being listed. The metric `np` is reported under the key `quality`.
  const std::vector<Case> cases{
      {{"--metrics", "trust"}, with({"trust"})},
      {{"--metrics", ""}, with({})},
      {{"--metrics", "", "--partition", "leiden"}, with({"silhouette"})},
      {{"--metrics", "np,leaves", "--partition", "leiden", "--sample", "5"}, with({"leaves", "quality", "silhouette"})},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"layout-quality", bundle};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const auto r = run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    auto report = zorva::json::parse(r.out);
    ASSERT_TRUE(report);
    EXPECT_EQ(keys(*report), c.keys) << c.extra[1];
    if (const auto* s = report->find("silhouette")) {
      EXPECT_EQ(s->find("partition")->as_string(), "leiden");
      EXPECT_GT(s->find("mean")->number_as_f64(), 0.0);  // communities of a grid are regions
    }
    // Only the last case yields this section, and it asks for a sample of 5 out of 36 nodes.
    if (const auto* q = report->find("quality")) {
      EXPECT_EQ(q->find("sample")->number_as_f64(), 5.0);
    }
    if (const auto* l = report->find("leaves")) {
      EXPECT_EQ(l->find("leaves")->number_as_f64(), 0.0);
    }
  }
}

TEST_F(QualityEndToEnd, Failures) {
  const std::string bundle = grid("f", 3, 3, perfect(3, 3));
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // A bundle that is imported but never laid out, for the case that needs a missing layout.
  const std::string bare = at("bare.zorva").string();
  {
    std::ofstream(at("bare.csv")) << "source,target\na,b\n";
    ASSERT_EQ(run({"import", at("bare.csv").string(), "--out", bare}).status, 0);
  }
  // The first case gives the full message; the others give only the name or path that the message
  // has to mention. The loop separately requires each report to begin with "Error: ".
  const std::vector<Case> cases{
      {{"layout-quality", bare}, "Error: dataset has no layout; run `zorva-graph layout` first\n"},
      {{"layout-quality", bundle, "--layout", "nope"}, "nope"},
      {{"layout-quality", bundle, "--partition", "no-such-result"}, "no-such-result"},
      {{"layout-quality", bundle, "--out", at("missing/dir/r.json").string()}, "missing/dir/r.json"},
  };
  for (const Case& c : cases) {
    const auto r = run(c.args);
    EXPECT_EQ(r.status, 1) << c.args.back();
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    EXPECT_EQ(r.err.rfind("Error: ", 0), 0u) << r.err;
  }
  // Size options beyond their bounds are usage errors.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--k", "10001"}, {"--pivots", "100001"},
                                              {"--sample", "4294967296"}, {"--cap", "4294967296"}}) {
    std::vector<std::string> full{"layout-quality", bundle};
    full.insert(full.end(), args.begin(), args.end());
    // 4294967296 is 2^32, one more than a 32-bit unsigned number can hold. These values are
    // refused while the command line is parsed, hence status 2 and not 1.
    EXPECT_EQ(run(full).status, 2) << args[0];
  }
}

TEST_F(QualityEndToEnd, OneNodeAndOnePointGiveDefinedValues) {
  const auto one = run({"layout-quality", grid("one", 1, 1, {{0.0f, 0.0f}})});
  ASSERT_EQ(one.status, 0) << one.err;
  auto report = zorva::json::parse(one.out);
  ASSERT_TRUE(report);
  // The only edge is the self-loop, which gives the node no neighbour, so it is skipped as
  // isolated.
  EXPECT_EQ(report->find("quality")->find("np")->as_array()[0].find("skipped_isolated")->number_as_f64(), 1.0);
  EXPECT_TRUE(report->find("quality")->find("edge_length_cv")->is_null());
  // One node forms no pair.
  EXPECT_EQ(report->find("global")->find("pairs")->number_as_f64(), 0.0);
  EXPECT_EQ(report->find("trust")->find("trustworthiness")->number_as_f64(), 1.0);

  // All sixteen nodes lie on one point, so every drawn distance is 0.
  const auto same = run({"layout-quality", grid("same", 4, 4, std::vector<std::pair<float, float>>(16, {1.0f, 1.0f}))});
  ASSERT_EQ(same.status, 0) << same.err;
  auto flat = zorva::json::parse(same.out);
  ASSERT_TRUE(flat);
  // Equal distances cannot be ranked, so the correlation is reported as 0 and not as an undefined
  // number.
  EXPECT_EQ(flat->find("global")->find("spearman")->number_as_f64(), 0.0);
  EXPECT_EQ(flat->find("global")->find("normalized_stress")->number_as_f64(), 1.0);
  // With every edge of length 0 the mean length is 0 too, and a spread relative to it has no
  // value.
  EXPECT_TRUE(flat->find("quality")->find("edge_length_cv")->is_null());
}

}  // namespace
