// The Leiden analyses and Louvain through the framework: result columns, statistics and
// tables on graphs with known answers, node scopes, warm starts (this bundle and an
// earlier one), the ladder's and the stability analysis's own rules, refusals, progress
// texts, reproducibility; and every figure recomputed by igraph on small graphs.
#include <fmt/core.h>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "zorva/core/budget.h"
#include "zorva/core/progress.h"
#include "zorva/store/dataset.h"
#include "zorva/testkit/graph_fixture.h"
#include "community/leiden_engine.h"
#include "community/louvain.h"
#include "community/nmi.h"
#include "zorva/base/determinism.h"
#include "zorva/analysis/run.h"
#include "zorva/base/format.h"
#include "zorva/testkit/peer.h"

namespace zorva::analysis::leiden {
namespace {

using namespace testkit;  // NOLINT
namespace fs = std::filesystem;
using Params = std::vector<std::pair<std::string, std::string>>;
// Code of a node without a community: one outside the scope, or one an earlier partition does not
// cover.
constexpr std::uint32_t X = kUnassigned;

// Sends a request through the registry and returns the outcome unopened, so that a test can look
// at either the result or the refusal. Pass a job when the progress text matters; otherwise each
// call gets a fresh one.
DatasetResult<result::AnalysisResult> analyze(const store::dataset::DatasetHandle& ds, const std::string& name,
                                              Params params = {}, std::optional<std::string> scope = {},
                                              progress::JobHandle job = progress::JobHandle::make("t")) {
  auto req = registry::RunRequest::make(name);
  req.params = std::move(params);
  req.scope = std::move(scope);
  return registry::prepare_run(ds, req, job, registry::default_budget());
}

// Unwraps a run that must succeed. An ASSERT cannot be used in a function that returns a value, so
// a failure is recorded and an empty result handed back; a later `at()` on it then throws. The
// error text is read only when the check fails.
result::AnalysisResult ok(DatasetResult<result::AnalysisResult> r) {
  EXPECT_TRUE(r) << r.error().text();
  return r ? std::move(*r) : result::AnalysisResult{};
}

// Refers into `r`, so the result must outlive the use. A missing column or one that does not hold
// 32-bit codes throws instead of giving an empty answer.
const std::vector<std::uint32_t>& codes(const result::AnalysisResult& r, std::size_t i) {
  return std::get<std::vector<std::uint32_t>>(r.data.at(i));
}
// Throws on an absent name, so a renamed statistic cannot pass as zero; ask `has_stat` first where
// absence is allowed.
double stat(const result::AnalysisResult& r, const std::string& name) { return r.meta.stats.at(name).value; }
bool has_stat(const result::AnalysisResult& r, const std::string& name) { return r.meta.stats.count(name) > 0; }
std::vector<std::string> column_names(const result::AnalysisResult& r) {
  std::vector<std::string> out;
  for (const auto& c : r.meta.columns) out.push_back(c.name);
  return out;
}

// Builds `k` cliques of `s` nodes numbered clique by clique, so node v belongs to clique v / s and
// the expected partition can be read off the ids. With bridges the cliques form a ring; this needs
// s >= 2, as an edge arrives at the second node of a clique.
TestGraph cliques(std::uint32_t k, std::uint32_t s, bool bridges) {
  TestGraph g;
  g.n = k * s;
  g.directed = false;
  for (std::uint32_t c = 0; c < k; ++c) {
    for (std::uint32_t i = 0; i < s; ++i)
      for (std::uint32_t j = i + 1; j < s; ++j) g.edges.push_back({c * s + i, c * s + j});
    // Leaves from the clique's first node and enters the next one's second, wrapping at the end:
    // with k = 12 and s = 4 the last bridge is 44 to 1. For k = 2 this gives two different
    // bridges, not one edge twice.
    if (bridges) g.edges.push_back({c * s, ((c + 1) % k) * s + 1});
  }
  return g;
}

TEST(LeidenAnalysis, TwoTrianglesAndTheStatisticsEachSettingAdds) {
  TempDir dir;
  auto ds = build_graph(dir / "g", cliques(2, 3, false));
  ASSERT_TRUE(ds);
  auto job = progress::JobHandle::make("t");
  const auto r = ok(analyze(ds, "leiden", {}, {}, job));
  // Codes are dense and start at 0, here in node order.
  EXPECT_EQ(codes(r, 0), (std::vector<std::uint32_t>{0, 0, 0, 1, 1, 1}));
  EXPECT_EQ(r.meta.algorithm, "parallel Leiden (modularity)");
  EXPECT_EQ(r.meta.direction, "symmetric projection (edge multiplicity as weight, loops dropped)");
  EXPECT_EQ(json::to_compact(r.tables.at(0).rows), "[[0,3],[1,3]]");
  EXPECT_EQ(r.tables.at(0).columns, (std::vector<std::string>{"community", "size"}));
  EXPECT_EQ(stat(r, "communities"), 2);
  // Each triangle holds 3 of the 6 edges and half of the total degree: 2 * (1/2 - (1/2)^2) = 0.5.
  EXPECT_DOUBLE_EQ(stat(r, "modularity"), 0.5);
  for (const char* s : {"coverage", "conductance_mean", "conductance_median", "singletons", "largest_share",
                        "disconnected", "passes"})
    EXPECT_TRUE(has_stat(r, s)) << s;
  // At resolution 1 the modularity already is the γ = 1 figure, so no second one is reported; the
  // CPM value belongs to the other objective.
  EXPECT_FALSE(has_stat(r, "cpm"));
  EXPECT_FALSE(has_stat(r, "modularity_gamma1"));
  // The summary is filled by a warm start; a cold run leaves it null.
  EXPECT_TRUE(r.meta.summary.is_null());
  // Two communities at level 0, as no intermediate level column comes with them.
  EXPECT_EQ(std::get<result::Partition>(r.meta.columns[0].kind), (result::Partition{2, 0}));
  // The last pass text stays the detail.
  const auto snap = job.state->snapshot();
  ASSERT_TRUE(snap.detail);
  // `rfind` with position 0 can match only at the start, which makes this a prefix test.
  EXPECT_EQ(snap.detail->rfind("pass ", 0), 0u) << *snap.detail;
  EXPECT_NE(snap.detail->find(" communities"), std::string::npos);

  // Away from resolution 1 the plain modularity is reported beside the resolved one, to stay
  // comparable between runs.
  const auto g2 = ok(analyze(ds, "leiden", {{"resolution", "2"}}));
  EXPECT_TRUE(has_stat(g2, "modularity_gamma1"));
  EXPECT_FALSE(has_stat(g2, "cpm"));
  const auto cpm = ok(analyze(ds, "leiden", {{"objective", "cpm"}, {"resolution", "1"}}));
  EXPECT_EQ(cpm.meta.algorithm, "parallel Leiden (CPM)");
  EXPECT_TRUE(has_stat(cpm, "cpm"));
  EXPECT_FALSE(has_stat(cpm, "modularity_gamma1"));

  // The dataset has no weights, so asking for them is refused, not silently run with unit weights.
  auto weighted = analyze(ds, "leiden", {{"weighted", "true"}});
  ASSERT_FALSE(weighted);
  EXPECT_EQ(weighted.error().text(), "validation error: weighted=true needs a weight role; this dataset declares none");
}

TEST(LeidenAnalysis, LevelsScopesAndSizesTable) {
  TempDir dir;
  // A ring of 40 triangles: several passes, so intermediate levels are kept.
  auto ds = build_graph(dir / "g", cliques(40, 3, true));
  ASSERT_TRUE(ds);
  const auto r = ok(analyze(ds, "leiden"));
  const auto names = column_names(r);
  // Guards the index below: the final partition comes first and the kept levels follow it.
  ASSERT_GE(names.size(), 2u);
  EXPECT_EQ(names[1], "level0");
  // The final column counts as the level after the kept ones: with `level0` and `level1` stored it
  // would be level 2.
  EXPECT_EQ(std::get<result::Partition>(r.meta.columns[0].kind).level, names.size() - 1);
  EXPECT_EQ(stat(r, "disconnected"), 0);
  // A scope of the first 60 nodes: the others are unassigned everywhere.
  ASSERT_TRUE(result::write(*ds, [&] {
    // Stores a hand-made result in the bundle, so that its columns can be addressed as `half/m`
    // and `half/pr`. The column lengths must match the 40 * 3 = 120 nodes.
    auto m = result::AnalysisResult::make("t", "t", "t");
    m.meta.name = "half";
    m.meta.dataset_id = ds->manifest.dataset_id;
    std::vector<std::uint8_t> mask(120, 0);
    // Nodes 0 to 59 are the first twenty triangles, so the scope cuts no triangle apart.
    for (int i = 0; i < 60; ++i) mask[i] = 1;
    m.add_column("m", result::EntityKind::Node, result::Mask{}, "", mask);
    m.add_column("pr", result::EntityKind::Node, result::Numeric{}, "", std::vector<double>(120, 0.5));
    return m;
  }()));
  const auto s = ok(analyze(ds, "leiden", {}, "half/m"));
  std::uint64_t counted = 0;
  // Checks the kept levels too, not just the final partition.
  for (std::size_t c = 0; c < s.data.size(); ++c)
    for (std::uint32_t v = 60; v < 120; ++v) EXPECT_EQ(codes(s, c)[v], X);
  // The sizes add up to the scope, so unassigned nodes are not listed as a community of their own.
  for (const auto& row : s.tables.at(0).rows) counted += row[1].as_u64();
  EXPECT_EQ(counted, 60u);
  // A numeric column is no partition.
  auto bad = analyze(ds, "leiden", {{"warm_start", "half/pr"}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "validation error: `half/pr` is not a partition");
  // More than 1000 communities: the table stops at 1000 rows.
  TestGraph lone;
  // Without edges nothing can merge, and each node stays a community: 1500 of them.
  lone.n = 1500;
  lone.directed = false;
  auto many = build_graph(dir / "lone", lone);
  ASSERT_TRUE(many);
  const auto m = ok(analyze(many, "leiden"));
  // The statistic counts all communities even though the table below is cut.
  EXPECT_EQ(stat(m, "communities"), 1500);
  EXPECT_EQ(m.tables.at(0).rows.size(), 1000u);
}

TEST(LeidenAnalysis, WarmStartsFromThisBundleAndAnEarlierOne) {
  TempDir dir;
  auto old = build_graph(dir / "old", cliques(4, 4, true));
  ASSERT_TRUE(old);
  ok(analyze(old, "leiden"));  // stored as "leiden"
  // A warm start names result and column of the same bundle, so it depends on the run stored just
  // above.
  const auto here = ok(analyze(old, "leiden", {{"warm_start", "leiden/community"}}));
  EXPECT_EQ(json::to_compact(here.meta.summary),
            R"j({"note":"started from the given partition (naive dynamic Leiden)","warm_start":"leiden/community"})j");
  // A newer version with four more nodes: they have no code in the old one.
  auto grown = build_graph(dir / "new", cliques(5, 4, true));
  ASSERT_TRUE(grown);
  // An earlier bundle is addressed as its path, a colon and the result name; the column may be
  // left out.
  const std::string text = (dir / "old").string() + ":leiden";
  auto codes_new = read_warm_start(*grown, text);
  ASSERT_TRUE(codes_new) << codes_new.error().text();
  auto codes_old = read_warm_start(*old, "leiden");
  ASSERT_TRUE(codes_old);
  // Old nodes keep their ids in the grown graph, since the cliques are numbered in order and the
  // fifth is appended.
  for (std::uint32_t v = 0; v < 16; ++v) EXPECT_EQ((*codes_new)[v], (*codes_old)[v]);
  for (std::uint32_t v = 16; v < 20; ++v) EXPECT_EQ((*codes_new)[v], X);
  const auto r = ok(analyze(grown, "leiden", {{"warm_start", text}}));
  // The unassigned nodes 16 to 19 are still placed: they form the fifth community beside the four
  // taken over.
  EXPECT_EQ(stat(r, "communities"), 5);
  auto missing = analyze(grown, "leiden", {{"warm_start", "nothing"}});
  EXPECT_FALSE(missing);
}

// An earlier bundle opened for its partition holds its category names while it is read: they
// count in the run's budget, not beside it.
TEST(LeidenAnalysis, AnEarlierBundleIsOpenedInTheRunsBudget) {
  TempDir dir;
  // Large enough for sixteen names, 1.6 MB together, to stand out in the peak.
  const std::size_t name_bytes = 100'000;
  std::uint64_t peaks[2] = {};
  // Runs the same warm start twice, from an earlier bundle without and with names. The grown graph
  // is nameless both times, so the difference in peak comes from the earlier bundle.
  for (const bool named : {false, true}) {
    TestGraph g = cliques(4, 4, true);
    if (named) {
      std::vector<std::optional<std::string>> names;
      // Each name repeats a letter of its own, so no two are equal and none can be stored once for
      // several nodes.
      for (std::uint32_t v = 0; v < g.n; ++v) names.push_back(std::string(name_bytes, static_cast<char>('a' + v)));
      g.node_props.push_back(label_prop(names));
    }
    const fs::path old = dir / (named ? "named" : "plain");
    auto earlier = build_graph(old, g);
    ASSERT_TRUE(earlier);
    // Runs under the default budget, which keeps this first analysis out of the measured peak.
    ok(analyze(earlier, "leiden"));
    auto grown = build_graph(dir / (named ? "named-new" : "plain-new"), cliques(5, 4, true));
    ASSERT_TRUE(grown);
    // A new budget per round keeps the peaks apart; the limit of 2^40 bytes is far above what
    // these graphs need, so nothing is refused.
    const auto budget = budget::MemoryBudget::make(std::uint64_t{1} << 40, [] { return std::uint64_t{0}; });
    auto req = registry::RunRequest::make("leiden");
    req.params = {{"warm_start", old.string() + ":leiden"}};
    ok(registry::prepare_run(grown, req, progress::JobHandle::make("t"), budget));
    // Whatever the run reserved is given back by its end, the opened bundle included.
    EXPECT_EQ(budget->reserved(), 0u);
    peaks[named] = budget->peak();
  }
  EXPECT_GE(peaks[1], peaks[0] + 16 * name_bytes);
}

TEST(LeidenLadder, ParsingRungsColumnsAndTable) {
  // The parser trims blanks but keeps order and repeats; sorting and dropping duplicates is left
  // to the analysis, as the `2, 1,2` run below shows.
  EXPECT_EQ(*parse_resolutions(" 2, 1,2 ,0.5"), (std::vector<double>{2, 1, 2, 0.5}));
  // An empty piece is refused wherever it stands, also after a trailing comma. The message quotes
  // the trimmed piece, so ` a ` is reported as `a`; nan and inf are refused although they read as
  // numbers.
  for (auto [text, piece] : std::vector<std::pair<std::string, std::string>>{
           {"1,2,", ""}, {"", ""}, {"1,,2", ""}, {"1,x", "x"}, {"1, a ", "a"}, {"nan", "nan"}, {"1,inf", "inf"}}) {
    auto r = parse_resolutions(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().text(), "validation error: `" + piece + "` is not a resolution") << text;
  }
  // Each rung is held to the range of the single resolution.
  EXPECT_EQ(parse_resolutions("1, -0.5").error().text(),
            "validation error: `resolutions` must lie in [0, \u221e), got -0.5");
  // Zero is the closed lower end of the range.
  EXPECT_EQ(*parse_resolutions("0,1"), (std::vector<double>{0, 1}));
  TempDir dir;
  auto ds = build_graph(dir / "g", cliques(12, 4, true));
  ASSERT_TRUE(ds);
  const auto r = ok(analyze(ds, "leiden_ladder"));
  // The default rungs double from 0.25 to 8, one column each in rising order.
  EXPECT_EQ(column_names(r), (std::vector<std::string>{"gamma_0.25", "gamma_0.5", "gamma_1", "gamma_2", "gamma_4", "gamma_8"}));
  EXPECT_EQ(r.meta.columns[2].description, "communities at resolution γ = 1");
  const auto& rows = r.tables.at(0).rows;
  ASSERT_EQ(rows.size(), 6u);
  // The sixth cell has no value on the first rung and one on the second.
  EXPECT_TRUE(rows[0][5].is_null());
  EXPECT_FALSE(rows[1][5].is_null());
  // Figures differ per rung, so they stand in the table and not in the statistics.
  EXPECT_TRUE(r.meta.stats.empty());
  const auto two = ok(analyze(ds, "leiden_ladder", {{"resolutions", "2, 1,2"}, {"objective", "cpm"}}));
  EXPECT_EQ(column_names(two), (std::vector<std::string>{"gamma_1", "gamma_2"}));
  // CPM: the quality cell is the CPM value, the modularity cell the modularity at γ = 1.
  const auto direct = ok(analyze(ds, "leiden", {{"objective", "cpm"}, {"resolution", "1"}}));
  // Row 0 is γ = 1 after sorting. A rung gives the same quality as a single run with the same
  // settings, seed included.
  EXPECT_DOUBLE_EQ(two.tables.at(0).rows[0][2].as_f64(), stat(direct, "cpm"));
}

TEST(LeidenStability, RunsAgreementAndConsensus) {
  TempDir dir;
  auto ds = build_graph(dir / "g", cliques(2, 3, false));
  ASSERT_TRUE(ds);
  const auto r = ok(analyze(ds, "leiden_stability", {{"runs", "2"}}));
  EXPECT_EQ(r.tables.at(0).columns, (std::vector<std::string>{"run0", "run1"}));
  // The full symmetric matrix, diagonal included: two separate triangles leave no room for
  // disagreement.
  EXPECT_EQ(json::to_compact(r.tables.at(0).rows), "[[1.0,1.0],[1.0,1.0]]");
  EXPECT_EQ(stat(r, "mean_nmi"), 1.0);
  EXPECT_EQ(stat(r, "min_nmi"), 1.0);
  EXPECT_EQ(stat(r, "medoid_run"), 1.0);  // ties go to the later run
  EXPECT_EQ(stat(r, "unstable_share"), 0.0);
  // Column 1 holds the share of runs agreeing on each node, here for six nodes.
  EXPECT_EQ(std::get<std::vector<double>>(r.data.at(1)), std::vector<double>(6, 1.0));
  // The quality of the consensus goes under its own name, so it cannot be mistaken for that of a
  // single run.
  EXPECT_TRUE(has_stat(r, "consensus_modularity"));
  EXPECT_FALSE(has_stat(r, "modularity"));
  EXPECT_FALSE(has_stat(r, "communities"));
  // Parameter list: one seed, after runs.
  const auto list = stability_params();
  EXPECT_EQ(list.back().name, "seed");
  EXPECT_EQ(list[list.size() - 2].name, "runs");
  EXPECT_EQ(std::count_if(list.begin(), list.end(), [](const auto& p) { return p.name == "seed"; }), 1);
  // The ladder takes a list of resolutions, so the single one is removed from its parameters.
  const auto ladder = ladder_params();
  EXPECT_TRUE(std::none_of(ladder.begin(), ladder.end(), [](const auto& p) { return p.name == "resolution"; }));

  // Each unordered pair once: 4 * 3 / 2 = 6, and none for a single run.
  EXPECT_EQ(run_pairs(4).size(), 6u);
  EXPECT_TRUE(run_pairs(1).empty());
  // JSON has no NaN, so an undefined agreement is written as null.
  EXPECT_EQ(json::to_compact(nmi_rows({{1.0, std::nan("")}})), "[[1.0,null]]");
  // Seven of ten runs agree on the first node, giving 0.7. The second is unassigned and gets NaN,
  // not 0, which would read as complete disagreement.
  const auto st = node_stability(std::vector<std::uint32_t>{0, X}, std::vector<std::uint32_t>{7, 0}, 10);
  EXPECT_DOUBLE_EQ(st[0], 0.7);
  EXPECT_TRUE(std::isnan(st[1]));
}

TEST(LeidenStability, RunsAreBoundedAndAdmittedBeforeTheFirstRun) {
  TempDir dir;
  auto ds = build_graph(dir / "g", cliques(2, 4, false));
  ASSERT_TRUE(ds);
  // The values just outside both ends and a negative one; the message repeats the number as given.
  for (const char* runs : {"1", "-4", "1001"})
    EXPECT_EQ(analyze(ds, "leiden_stability", {{"runs", runs}}).error().text(),
              fmt::format("validation error: `runs` must lie in [2, 1000], got {}", runs));
  // The memberships and the pairwise table grow with the runs, the table with their square.
  EXPECT_EQ(stability_bytes(2, 8), 2 * 8 * 4 + 1 * 24 + 4 * (8 + 2 * sizeof(json::Value) + 24));
  EXPECT_GT(stability_bytes(1000, 8), 1000ull * 1000 * 8);

  auto job = progress::JobHandle::make("t");
  auto req = registry::RunRequest::make("leiden_stability");
  req.params = {{"runs", "1000"}};
  // The budget is 1 MiB, while 1000 runs need more than 8 MB even on 8 nodes, so the refusal comes
  // from the number of runs and not from the graph.
  auto refused = registry::prepare_run(ds, req, job, budget::MemoryBudget::make(1 << 20));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), DatasetError::Kind::Admission);
  EXPECT_NE(refused.error().message().find("stability runs"), std::string::npos) << refused.error().text();
  EXPECT_EQ(job.state->snapshot().stage, "Leiden seed stability");  // no run had started
}

TEST(LeidenStability, EveryNodeAgreesAtLeastWithTheMedoidRun) {
  // Ten triangles in a ring, at a resolution where runs may differ: the medoid run itself
  // always agrees, so every stability lies in [1/R, 1].
  TempDir dir;
  auto ds = build_graph(dir / "g", cliques(10, 3, true));
  ASSERT_TRUE(ds);
  const auto r = ok(analyze(ds, "leiden_stability", {{"runs", "4"}, {"resolution", "0.3"}}));
  for (double s : std::get<std::vector<double>>(r.data.at(1))) {
    // 1/R for the four runs asked for.
    EXPECT_GE(s, 0.25);
    EXPECT_LE(s, 1.0);
  }
  EXPECT_EQ(r.tables.at(0).rows.size(), 4u);
}

TEST(Louvain, KnownAnswersReproducibilityAndScopes) {
  TempDir dir;
  auto ds = build_graph(dir / "g", cliques(2, 5, true));
  ASSERT_TRUE(ds);
  const auto r = ok(analyze(ds, "louvain"));
  // Two bridges against ten edges inside each clique are too few to join them.
  EXPECT_EQ(codes(r, 0), (std::vector<std::uint32_t>{0, 0, 0, 0, 0, 1, 1, 1, 1, 1}));
  EXPECT_EQ(r.meta.algorithm, "louvain-modularity");
  EXPECT_EQ(stat(r, "communities"), 2);
  EXPECT_EQ(r.tables.at(0).columns, (std::vector<std::string>{"group", "size"}));
  // Counts the nodes of each level: 10 at the start, 2 after merging.
  EXPECT_EQ(json::to_compact(r.meta.summary), R"({"levels":[10,2]})");

  TestGraph bare;
  bare.n = 4;
  bare.directed = false;
  auto none = build_graph(dir / "bare", bare);
  ASSERT_TRUE(none);
  auto job = progress::JobHandle::make("t");
  const auto b = ok(analyze(none, "louvain", {}, {}, job));
  EXPECT_EQ(stat(b, "communities"), 4);
  // With no edge weight to divide by, modularity is reported as 0 and not as NaN.
  EXPECT_EQ(stat(b, "modularity"), 0);
  EXPECT_EQ(json::to_compact(b.meta.summary), R"({"levels":[4]})");
  // No pass runs on a graph without edges, so the text of the projection step stays the last one.
  EXPECT_EQ(job.state->snapshot().detail, std::optional<std::string>("building the symmetric projection"));

  // The same seed gives the same partition on any number of threads; a negative seed is 0.
  auto big = build_graph(dir / "big", random_multigraph(false, 3000, 12000, 4));
  ASSERT_TRUE(big);
  std::optional<std::vector<std::uint32_t>> first;
  for (int threads : {1, 8}) {
    determinism::ThreadPool pool(threads);
    const auto o = pool.run([&] { return ok(analyze(big, "louvain", {{"seed", "7"}})); });
    // Must be a copy, as `o` ends with each round. The first round compares with itself; the check
    // counts from 8 threads on.
    if (!first) first = codes(o, 0);
    EXPECT_EQ(codes(o, 0), *first);
  }
  EXPECT_EQ(codes(ok(analyze(big, "louvain", {{"seed", "-3"}})), 0), codes(ok(analyze(big, "louvain", {{"seed", "0"}})), 0));
}

// ---- against igraph ------------------------------------------------------------------------

json::Value peer(const fs::path& dir, const TestGraph& g, const std::vector<std::uint32_t>& membership, double gamma) {
  // Has igraph score the given membership at this resolution and also report its own partitions.
  // The two file names are fixed, so a later call in the same directory replaces the input of the
  // earlier one.
  return testkit::run_python_json(std::string(ZORVA_TEST_DATA) + "/leiden_peer.py",
                                  {write_peer_edges(dir / "edges.txt", g, true).string(),
                                   write_peer_values(dir / "membership.txt", membership).string(), format::plain(gamma)});
}

TEST(LeidenPeer, QualityFiguresAndNmiAgreeWithIgraph) {
  TempDir dir;
  struct Case {
    const char* name;
    TestGraph g;
    Params params;
    // Repeats the resolution in `params` as a number for the peer; the two must agree, or both
    // sides score different objectives.
    double gamma;
  };
  TestGraph weighted = random_multigraph(false, 60, 200, 3);
  weighted.weights = true;
  // Weights cycle through 0.5, 1.5, up to 6.5, so treating them as equal would show in the
  // figures.
  for (std::size_t i = 0; i < weighted.edges.size(); ++i) weighted.edges[i].w = 0.5 + static_cast<double>(i % 7);
  TestGraph directed = random_multigraph(true, 80, 240, 5);
  std::vector<Case> cases{
      {"ring", cliques(12, 4, true), {}, 1.0},
      {"random", random_multigraph(false, 120, 400, 8), {}, 1.0},
      {"directed", directed, {}, 1.0},
      {"gamma", random_multigraph(false, 120, 400, 9), {{"resolution", "1.7"}}, 1.7},
      {"weighted", weighted, {{"weighted", "true"}}, 1.0},
      {"cpm", random_multigraph(false, 100, 500, 10), {{"objective", "cpm"}, {"resolution", "0.1"}}, 0.1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto ds = build_graph(dir / c.name, c.g);
    ASSERT_TRUE(ds);
    const auto r = ok(analyze(ds, "leiden", c.params));
    // igraph scores our partition instead of having to find the same one, so the figures can be
    // held to 1e-9.
    const json::Value want = peer(dir.path(), c.g, codes(r, 0), c.gamma);
    ASSERT_TRUE(want.is_object());
    EXPECT_NEAR(stat(r, "modularity"), want.find("modularity")->as_f64(), 1e-9);
    EXPECT_NEAR(stat(r, "coverage"), want.find("coverage")->as_f64(), 1e-9);
    if (has_stat(r, "cpm")) {
      EXPECT_NEAR(stat(r, "cpm"), want.find("cpm")->as_f64(), 1e-9);
    }
    if (has_stat(r, "modularity_gamma1")) {
      EXPECT_NEAR(stat(r, "modularity_gamma1"), want.find("modularity_gamma1")->as_f64(), 1e-9);
    }
    // Holds for the ring, random and directed cases. The others optimise a different objective or
    // use weights, so only their figures are compared.
    if (c.gamma == 1.0 && c.params.empty()) {
      // Within a small margin of igraph's own Leiden (iterated until stable) and multilevel;
      // one run of ours is a single iteration.
      EXPECT_GE(stat(r, "modularity"), want.find("peer_leiden_modularity")->as_f64() - 0.02);
      EXPECT_GE(stat(r, "modularity"), want.find("peer_multilevel_modularity")->as_f64() - 0.02);
      const auto lv = ok(analyze(ds, "louvain"));
      // A second call is needed because the figures in `want` belong to the Leiden membership.
      const json::Value lw = peer(dir.path(), c.g, codes(lv, 0), 1.0);
      EXPECT_NEAR(stat(lv, "modularity"), lw.find("modularity")->as_f64(), 1e-9);
      EXPECT_GE(stat(lv, "modularity"), want.find("peer_multilevel_modularity")->as_f64() - 0.02);
    }
  }
}

TEST(LeidenPeer, NmiAgreesWithIgraph) {
  TempDir dir;
  const TestGraph g = random_multigraph(false, 90, 300, 12);
  for (std::uint32_t mod : {3u, 7u, 40u}) {
    std::vector<std::uint32_t> m(g.n);
    // Multiplying by 7 gives three groups of 30 for 3, a single group for 7, where each product
    // leaves remainder 0, and forty groups of two or three nodes for 40.
    for (std::uint32_t v = 0; v < g.n; ++v) m[v] = (v * 7) % mod;
    const json::Value want = peer(dir.path(), g, m, 1.0);
    ASSERT_TRUE(want.is_object());
    std::vector<std::uint32_t> theirs;
    for (const json::Value& c : want.find("peer_leiden_membership")->as_array())
      theirs.push_back(static_cast<std::uint32_t>(c.as_u64()));
    // Both sides compare the same two partitions, so this checks the formula alone and not how
    // well either was found.
    EXPECT_NEAR(community::nmi(m, theirs), want.find("nmi_to_peer_leiden")->as_f64(), 1e-9) << mod;
  }
}

}  // namespace
}  // namespace zorva::analysis::leiden
