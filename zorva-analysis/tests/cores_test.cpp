// Compact view adjacency and the `cores` analysis: hand-made cases with known answers,
// peers as oracles (networkx core_number and onion_layers, igraph coreness), thread-count
// independence and cancellation.
#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "zorva/store/dataset.h"
#include "zorva/testkit/graph_fixture.h"
#include "zorva/base/determinism.h"
#include "zorva/analysis/run.h"
#include "structure/cores.h"
#include "zorva/base/json.h"
#include "zorva/testkit/peer.h"

namespace zorva::analysis::cores {
namespace {

using namespace testkit;  // NOLINT
using registry::RunContext;
using view::BitSet;

using Lists = std::vector<std::vector<std::uint32_t>>;

// Copies each row out into a vector of its own, so that a whole adjacency can be compared with a
// literal.
Lists lists(const ViewCsr& c) {
  Lists out;
  for (std::uint32_t v = 0; v < c.node_count(); ++v) out.emplace_back(c.row(v).begin(), c.row(v).end());
  return out;
}

// ---- view_csr ----------------------------------------------------------------------------

TEST(ViewCsr, DistinctSortedNeighboursWithoutLoopsWithinTheView) {
  TempDir dir;
  // 0: a loop only; 1 -> 2 three times; 3 <-> 4; 5 outside the scope with edges to 1 and 4;
  // 6 -> 1 masked out by the edge mask.
  TestGraph g = plain(7, true, {{0, 0}, {1, 2}, {1, 2}, {1, 2}, {3, 4}, {4, 3}, {5, 1}, {4, 5}, {6, 1}, {0, 0}});
  auto ds = build_graph(dir / "g", g);
  ASSERT_TRUE(ds);
  // The two masks work separately: this one takes node 5 out with its edges at either end, while
  // the edge mask leaves node 6 in the view and removes only its link.
  BitSet scope = BitSet::full(7);
  scope.reset(5);
  // Bits stand for edge positions in the dataset. The loop finds them through the stored source,
  // so the test does not depend on how the build numbers edges.
  BitSet edges = BitSet::full(ds->edge_count());
  for (std::uint32_t e = 0; e < ds->edge_count(); ++e)
    if (ds->src[e] == 6) edges.reset(e);
  const auto v = view::with_edge_mask(view::with_node_scope(view::whole(ds), scope, "s"), edges);
  const DirectedViewCsr pair = directed_view_csr(v);
  // 4->5 goes because its target is out of scope, the loops on 0 go, and the three links 1->2
  // become one.
  EXPECT_EQ(lists(pair.out), (Lists{{}, {2}, {}, {4}, {3}, {}, {}}));
  // Row 1 is empty because its two incoming links came from 5, out of scope, and 6, masked.
  EXPECT_EQ(lists(pair.in), (Lists{{}, {}, {1}, {4}, {3}, {}, {}}));
  // Seven nodes give eight offsets. Node 5 keeps an empty row in place, so rows are still found by
  // the dataset's own node index.
  EXPECT_EQ(pair.out.offsets, (std::vector<std::uint64_t>{0, 0, 1, 1, 2, 3, 3, 3}));
  EXPECT_EQ(pair.out.degree(1), 1u);
  // Node 4 is both an out- and an in-neighbour of 3 and must be listed once.
  EXPECT_EQ(pair.both_neighbours(3), (std::vector<std::uint32_t>{4}));
  EXPECT_EQ(pair.both_neighbours(1), (std::vector<std::uint32_t>{2}));

  // An empty node set: every list empty, every offset 0.
  const auto none = view::with_node_scope(view::whole(ds), BitSet(7), "none");
  EXPECT_EQ(view_csr(none, true).offsets, std::vector<std::uint64_t>(8, 0));
  EXPECT_TRUE(view_csr(none, false).neighbours.empty());
}

TEST(ViewCsr, LongListsComeOutSortedAndEmptyDatasetHasOneOffset) {
  TempDir dir;
  // Node 0 points to 40 nodes in descending order, each twice; node 1 to five in shuffled order.
  TestGraph g;
  g.n = 41;
  // The counter is unsigned, so the loop ends at 1; a test for t >= 0 would never be false.
  for (std::uint32_t t = 40; t >= 1; --t) g.edges.push_back({0, t});
  for (std::uint32_t t = 40; t >= 1; --t) g.edges.push_back({0, t});
  // Six links with 3 given twice, so five neighbours are left after sorting and merging.
  for (std::uint32_t t : {9u, 3u, 7u, 3u, 5u, 2u}) g.edges.push_back({1, t});
  auto ds = build_graph(dir / "g", g);
  ASSERT_TRUE(ds);
  // The flag true asks for out-neighbours, so rows 0 and 1 hold the targets listed above.
  const ViewCsr out = view_csr(view::whole(ds), true);
  std::vector<std::uint32_t> want;
  for (std::uint32_t t = 1; t <= 40; ++t) want.push_back(t);
  EXPECT_EQ(std::vector<std::uint32_t>(out.row(0).begin(), out.row(0).end()), want);
  EXPECT_EQ(std::vector<std::uint32_t>(out.row(1).begin(), out.row(1).end()), (std::vector<std::uint32_t>{2, 3, 5, 7, 9}));

  auto empty = build_graph(dir / "e", TestGraph{});
  ASSERT_TRUE(empty);
  const ViewCsr e = view_csr(view::whole(empty), true);
  // The rule of one more offset than nodes holds for no nodes too.
  EXPECT_EQ(e.offsets, std::vector<std::uint64_t>{0});
  EXPECT_EQ(e.node_count(), 0u);
  EXPECT_TRUE(e.neighbours.empty());
}

TEST(CoreKernels, ConcatPruneAndSigned) {
  // The lists are joined in the order given and not sorted.
  EXPECT_EQ(concat_lists({{3, 1}, {}, {2}}), (std::vector<std::uint32_t>{3, 1, 2}));
  // Indexed by node: the degree each has at this moment, with kNone for one already removed.
  const std::vector<std::uint32_t> degree{2, kNone, 3, 2};  // 1 removed, 2 moved on
  std::vector<std::uint32_t> bucket{3, 1, 2, 0};
  // A bucket can hold entries that went stale as degrees changed. Nodes 3 and 0 still have degree
  // 2 and stay in their order; node 1 is removed and node 2 now has degree 3, so both go.
  prune_bucket(bucket, 2, degree);
  EXPECT_EQ(bucket, (std::vector<std::uint32_t>{3, 0}));
  std::vector<std::uint32_t> stale{1, 2};
  prune_bucket(stale, 2, degree);
  EXPECT_TRUE(stale.empty());
  // The marker for no value becomes -1, the form in which the stored columns show nodes outside
  // the view.
  EXPECT_EQ(to_signed({0, kNone, 7}), (std::vector<std::int64_t>{0, -1, 7}));
}

// ---- the analysis --------------------------------------------------------------------------

struct CoresRun {
  std::vector<std::int64_t> core, onion;
  // -1 is a value no case expects, so a run that failed and left the defaults cannot pass for a
  // graph with degeneracy 0.
  double degeneracy = -1, layers = -1;
  // One row for each k from 0 up: k, the nodes whose core number is exactly k, and those with k or
  // more. {1, 1, 4} means one node of core 1 and four of at least 1.
  std::vector<std::vector<double>> shells;
};

DatasetResult<result::AnalysisResult> run_cores(const view::GraphView& v, const progress::JobHandle& job) {
  registry::ParamMap params;
  return run(RunContext{v, params, job, registry::default_budget()});
}

// Reads the columns by position, core then onion. A missing statistic or table makes at() throw
// instead of giving a zero.
CoresRun unpack(const result::AnalysisResult& r) {
  CoresRun out;
  out.core = std::get<std::vector<std::int64_t>>(r.data[0]);
  out.onion = std::get<std::vector<std::int64_t>>(r.data[1]);
  out.degeneracy = r.meta.stats.at("degeneracy").value;
  out.layers = r.meta.stats.at("layers").value;
  for (const auto& row : r.tables.at(0).rows) {
    out.shells.emplace_back();
    for (const auto& c : row) out.shells.back().push_back(c.number_as_f64());
  }
  return out;
}

// EXPECT is used because an ASSERT cannot return from a function that gives a value. On failure
// the caller gets the defaults, and its own comparisons fail as well.
CoresRun cores_of(const view::GraphView& v) {
  auto job = progress::JobHandle::make("c");
  auto r = run_cores(v, job);
  EXPECT_TRUE(r) << r.error().text();
  return r ? unpack(*r) : CoresRun{};
}

TEST(Cores, HandMadeGraphs) {
  struct Case {
    const char* name;
    TestGraph g;
    std::vector<std::int64_t> core, onion;
    double degeneracy, layers;
    std::vector<std::vector<double>> shells;
  };
  // On the path the two ends go in layer 1; node 1 then has degree 0 but keeps core 1, as core
  // numbers never fall during peeling, and goes in layer 2. The pendant leaves first with core 1,
  // then the triangle goes at once with core 2. With no nodes there is still one row, {0, 0, 0}.
  const std::vector<Case> cases = {
      {"path", plain(3, true, {{0, 1}, {1, 2}}), {1, 1, 1}, {1, 2, 1}, 1, 2, {{0, 0, 3}, {1, 3, 3}}},
      {"triangle with a pendant", plain(4, true, {{0, 1}, {1, 2}, {2, 0}, {3, 0}}), {2, 2, 2, 1}, {2, 2, 2, 1}, 2, 2,
       {{0, 0, 4}, {1, 1, 4}, {2, 3, 3}}},
      {"isolated nodes", plain(3, true, {}), {0, 0, 0}, {1, 1, 1}, 0, 1, {{0, 3, 3}}},
      // Loops, parallel edges and reversed duplicates change nothing.
      {"triangle with loops and parallels", plain(4, false, {{0, 1}, {1, 0}, {1, 2}, {1, 2}, {2, 0}, {3, 0}, {0, 0}, {3, 3}}),
       {2, 2, 2, 1}, {2, 2, 2, 1}, 2, 2, {{0, 0, 4}, {1, 1, 4}, {2, 3, 3}}},
      {"no nodes", plain(0, true, {}), {}, {}, 0, 0, {{0, 0, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto ds = build_graph(dir / "g", c.g);
    ASSERT_TRUE(ds);
    const CoresRun r = cores_of(view::whole(ds));
    EXPECT_EQ(r.core, c.core);
    EXPECT_EQ(r.onion, c.onion);
    EXPECT_EQ(r.degeneracy, c.degeneracy);
    EXPECT_EQ(r.layers, c.layers);
    EXPECT_EQ(r.shells, c.shells);
  }
}

TEST(Cores, NodesOutsideTheViewReadMinusOneAndLowerNoDegree) {
  TempDir dir;
  // K4 on 0..3 plus node 4 joined to all of them; 4 out of scope leaves the K4 a 3-core.
  auto ds = build_graph(dir / "g", plain(5, true, {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}, {4, 0}, {4, 1}, {4, 2}, {4, 3}}));
  ASSERT_TRUE(ds);
  // With node 4 the graph is the complete graph on five nodes, so each has degree 4 and core 4.
  EXPECT_EQ(cores_of(view::whole(ds)).core, (std::vector<std::int64_t>{4, 4, 4, 4, 4}));
  BitSet scope = BitSet::full(5);
  scope.reset(4);
  const CoresRun r = cores_of(view::with_node_scope(view::whole(ds), scope, "s"));
  // The links to node 4 no longer count towards the others' degrees, which fall to 3.
  EXPECT_EQ(r.core, (std::vector<std::int64_t>{3, 3, 3, 3, -1}));
  // All four have the same degree, so they leave together in the first layer.
  EXPECT_EQ(r.onion, (std::vector<std::int64_t>{1, 1, 1, 1, -1}));
  // The last row counts four nodes, not five: a node outside the view is in no shell.
  EXPECT_EQ(r.shells.back(), (std::vector<double>{3, 4, 4}));

  const CoresRun none = cores_of(view::with_node_scope(view::whole(ds), BitSet(5), "none"));
  EXPECT_EQ(none.core, std::vector<std::int64_t>(5, -1));
  EXPECT_EQ(none.onion, std::vector<std::int64_t>(5, -1));
  EXPECT_EQ(none.shells, (std::vector<std::vector<double>>{{0, 0, 0}}));
}

TEST(Cores, CancelLetsThePeelingFinishThenFails) {
  TempDir dir;
  auto ds = build_graph(dir / "g", plain(3, true, {{0, 1}, {1, 2}}));
  ASSERT_TRUE(ds);
  auto job = progress::JobHandle::make("c");
  // Set before the run, so the result does not depend on when the flag is read.
  job.cancel->store(true);
  auto r = run_cores(view::whole(ds), job);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "cancelled");
}

// A random multigraph with loops, parallel edges and a dense corner, the same on every run.
TestGraph random_graph(std::uint32_t n, std::uint32_t m, unsigned seed) {
  std::mt19937 rng(seed);
  // Both bounds are inclusive. For n = 200 the corner is nodes 0 to 25.
  std::uniform_int_distribution<std::uint32_t> pick(0, n - 1), corner(0, n / 8);
  TestGraph g;
  g.n = n;
  // The parity of the seed picks the direction, so seeds 1 to 4 cover both kinds twice.
  g.directed = seed % 2 == 0;
  // The two draws sit in a braced list, which is evaluated left to right, so source and target
  // cannot swap between compilers.
  for (std::uint32_t i = 0; i < m; ++i) g.edges.push_back({pick(rng), pick(rng)});
  // Half as many edges again go into the corner: 300 among 26 nodes for n = 200 and m = 600, which
  // gives the peeling a deep core to reach.
  for (std::uint32_t i = 0; i < m / 2; ++i) g.edges.push_back({corner(rng), corner(rng)});
  // This repeat and the loop after it make sure that both kinds are present whatever was drawn.
  g.edges.push_back(g.edges.front());
  g.edges.push_back({3, 3});
  return g;
}

TEST(Cores, MatchNetworkxAndIgraph) {
  for (auto [n, m, seed] : {std::tuple{30u, 40u, 1u}, {200u, 600u, 2u}, {1000u, 4000u, 3u}, {500u, 250u, 4u}}) {
    SCOPED_TRACE(n);
    TempDir dir;
    const TestGraph g = random_graph(n, m, seed);
    auto ds = build_graph(dir / "g", g);
    ASSERT_TRUE(ds);
    // The script gets the edges alone, with no word on direction, because cores are taken over the
    // links either way.
    const json::Value want = testkit::run_python_json(std::string(ZORVA_TEST_DATA) + "/cores_peer.py",
                                                      {write_peer_edges(dir / "edges.txt", g).string()});
    ASSERT_TRUE(want.is_object());
    auto ints = [&](const char* key) {
      std::vector<std::int64_t> out;
      for (const auto& x : want.find(key)->as_array()) out.push_back(static_cast<std::int64_t>(x.number_as_f64()));
      return out;
    };
    const CoresRun r = cores_of(view::whole(ds));
    // Core numbers and layers are fixed by the graph, so they are compared value by value, with no
    // matching of labels.
    EXPECT_EQ(r.core, ints("nx_core"));
    EXPECT_EQ(r.core, ints("ig_core"));
    EXPECT_EQ(r.onion, ints("nx_onion"));
  }
}

TEST(Cores, SameResultOnOneTwoAndEightThreads) {
  TempDir dir;
  auto ds = build_graph(dir / "g", random_graph(5000, 30000, 6));
  ASSERT_TRUE(ds);
  BitSet scope = BitSet::full(5000);
  // Takes out 1667 of the 5000 nodes, spread over the whole index range, so that the parallel work
  // meets gaps throughout.
  for (std::uint32_t i = 0; i < 5000; i += 3) scope.reset(i);
  for (const auto& v : {view::whole(ds), view::with_node_scope(view::whole(ds), scope, "s")}) {
    std::vector<CoresRun> runs;
    std::vector<DirectedViewCsr> csrs;
    for (int threads : {1, 2, 8}) {
      determinism::ThreadPool pool(threads);
      runs.push_back(pool.run([&] { return cores_of(v); }));
      // The adjacency is built again under the same pool, so a difference in it can be told from
      // one in the peeling.
      csrs.push_back(pool.run([&] { return directed_view_csr(v); }));
    }
    // Run 0, on one thread, is what the others are held to.
    for (std::size_t i = 1; i < runs.size(); ++i) {
      EXPECT_EQ(runs[i].core, runs[0].core);
      EXPECT_EQ(runs[i].onion, runs[0].onion);
      EXPECT_EQ(runs[i].shells, runs[0].shells);
      EXPECT_EQ(csrs[i].out.offsets, csrs[0].out.offsets);
      // Compared in stored order, so the order in which threads fill the rows must not show.
      EXPECT_EQ(csrs[i].out.neighbours, csrs[0].out.neighbours);
      EXPECT_EQ(csrs[i].in.neighbours, csrs[0].in.neighbours);
    }
  }
}

}  // namespace
}  // namespace zorva::analysis::cores
