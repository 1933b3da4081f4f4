// The `densest` analysis: Greedy++ against brute force on small graphs and against
// Charikar's bound on larger ones, the directed [x,y]-core search on graphs with known
// answers, the refusal of zero passes, thread-count independence and cancellation.
#include <gtest/gtest.h>

#include <bit>
#include <random>
#include <set>

#include "zorva/testkit/graph_fixture.h"
#include "zorva/base/determinism.h"
#include "zorva/analysis/params.h"
#include "zorva/analysis/run.h"
#include "structure/cores.h"
#include "structure/densest.h"

namespace zorva::analysis::densest {
namespace {

using namespace testkit;  // NOLINT
using registry::RunContext;

// Passes come in as a raw JSON value so that a test can hand over one the analysis refuses, and
// the job belongs to the caller so that it can be cancelled beforehand. The outcome is returned
// unchecked for tests that expect an error.
DatasetResult<result::AnalysisResult> run_densest(const view::GraphView& v, json::Value passes,
                                                  const progress::JobHandle& job, bool directed = true) {
  registry::ParamMap params{{"passes", std::move(passes)}, {"directed", json::Value(directed)}};
  return run(RunContext{v, params, job, registry::default_budget()});
}

// For runs that should succeed. A failure is recorded without stopping the test and an empty
// result comes back, so the `.at()` lookups in `mask` and `stat` then throw instead of reading out
// of range.
result::AnalysisResult densest_of(const view::GraphView& v, std::uint64_t passes = 4) {
  auto job = progress::JobHandle::make("d");
  auto r = run_densest(v, json::Value(passes), job);
  EXPECT_TRUE(r) << r.error().text();
  return r ? *r : result::AnalysisResult{};
}

// Column 0 flags the members of the undirected subgraph; on directed runs columns 1 and 2 flag the
// sources and the targets. The reference points into `r`, so `r` must outlive it.
const std::vector<std::uint8_t>& mask(const result::AnalysisResult& r, std::size_t i) {
  return std::get<std::vector<std::uint8_t>>(r.data.at(i));
}
double stat(const result::AnalysisResult& r, const char* name) { return r.meta.stats.at(name).value; }
std::string rows_json(const std::vector<std::vector<json::Value>>& rows) { return json::to_compact(rows); }

TEST(Densest, CliqueWithAPendantAndAGraphWithoutEdges) {
  TempDir dir;
  // The clique on 0..3 has 6 edges over 4 nodes, 1.5, while the whole graph has 7 over 5, 1.4.
  // Node 4 has the lowest degree and is peeled first, so a single pass already finds the clique.
  auto ds = build_graph(dir / "k4", plain(5, false, {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}, {3, 4}}));
  ASSERT_TRUE(ds);
  for (std::uint64_t passes : {1u, 4u}) {
    const auto r = densest_of(view::whole(ds), passes);
    EXPECT_EQ(mask(r, 0), (std::vector<std::uint8_t>{1, 1, 1, 1, 0}));
    EXPECT_EQ(stat(r, "density"), 1.5);
    EXPECT_EQ(stat(r, "nodes"), 4);
    EXPECT_EQ(stat(r, "edges"), 6);
    EXPECT_EQ(r.tables.at(0).rows.size(), passes);
    // Undirected: only the undirected part.
    EXPECT_EQ(r.data.size(), 1u);
    EXPECT_EQ(r.meta.stats.size(), 3u);
  }
  // The only edge is a loop, which does not count as an edge here. No node is flagged when the
  // best density is 0, yet each pass still leaves its row, numbered from 1.
  auto bare = build_graph(dir / "bare", plain(3, false, {{1, 1}}));
  ASSERT_TRUE(bare);
  const auto r = densest_of(view::whole(bare), 2);
  EXPECT_EQ(mask(r, 0), (std::vector<std::uint8_t>{0, 0, 0}));
  EXPECT_EQ(stat(r, "density"), 0);
  EXPECT_EQ(stat(r, "edges"), 0);
  EXPECT_EQ(rows_json(r.tables.at(0).rows), "[[1,0.0],[2,0.0]]");
}

TEST(Densest, ZeroPassesAreRefused) {
  TempDir dir;
  auto ds = build_graph(dir / "g", plain(2, false, {{0, 1}}));
  ASSERT_TRUE(ds);
  auto job = progress::JobHandle::make("d");
  auto r = run_densest(view::whole(ds), json::Value(0), job);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "validation error: `passes` must be an integer of at least 1");
  // The bound is also kept where the parameter is parsed from text, not just when the analysis
  // runs.
  EXPECT_FALSE(registry::param_value_of(params()[0], "0"));
  EXPECT_TRUE(registry::param_value_of(params()[0], "1"));
}

TEST(Densest, CancelIsReadBeforeEachPass) {
  TempDir dir;
  auto ds = build_graph(dir / "g", plain(2, false, {{0, 1}}));
  ASSERT_TRUE(ds);
  auto job = progress::JobHandle::make("d");
  // Set before the run starts, so even the only pass asked for must not yield a result.
  job.cancel->store(true);
  auto r = run_densest(view::whole(ds), json::Value(1), job);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "cancelled");
}

TEST(Densest, PassesAreReportedAndPeelingStartsFromTheAliveNodes) {
  TempDir dir;
  auto ds = build_graph(dir / "g", plain(4, false, {{0, 1}, {1, 2}, {2, 0}, {2, 3}}));
  ASSERT_TRUE(ds);
  const view::GraphView v = view::whole(ds);
  std::vector<std::uint64_t> done;
  auto g = densest::greedy_plus_plus(view::symmetric_adjacency(v), v, 3, nullptr,
                                     [&](std::uint64_t k) { done.push_back(k); });
  ASSERT_TRUE(g);
  EXPECT_EQ(done, (std::vector<std::uint64_t>{1, 2, 3}));

  // Node 1 is not alive, so its degree of 9 must not turn up below. The keys are load plus degree,
  // 5+1, 0+3 and 2+1, and the entries stay in node order rather than key order.
  const std::vector<std::uint8_t> alive{1, 0, 1, 1};
  const std::vector<std::uint64_t> load{5, 0, 0, 2}, degree{1, 9, 3, 1};
  EXPECT_EQ(densest::heap_entries(alive, load, degree),
            (std::vector<std::pair<std::uint64_t, std::uint32_t>>{{6, 0}, {3, 2}, {3, 3}}));
  // Just the first two nodes are covered: 0 is alive, 1 is not, and the alive nodes 2 and 3 lie
  // past the end.
  EXPECT_EQ(densest::initial_sources(alive, 2), (std::vector<std::uint8_t>{1, 0}));
}

// Draws `m` edges over all nodes and `m / 2` more among nodes 0..n/3, which makes a denser corner
// worth finding. Loops and repeated pairs can occur, and `n` must be at least 1 or the upper bound
// wraps. Standard libraries may map the same seed to different numbers, so tests should not rely
// on one particular graph.
TestGraph random_graph(std::uint32_t n, std::uint32_t m, unsigned seed, bool directed = false) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<std::uint32_t> pick(0, n - 1), corner(0, n / 3);
  TestGraph g;
  g.n = n;
  g.directed = directed;
  for (std::uint32_t i = 0; i < m; ++i) g.edges.push_back({pick(rng), pick(rng)});
  for (std::uint32_t i = 0; i < m / 2; ++i) g.edges.push_back({corner(rng), corner(rng)});
  return g;
}

// Distinct undirected pairs of the graph without loops, as bit masks of their endpoints.
std::vector<std::uint32_t> pair_masks(const TestGraph& g) {
  // Node numbers must stay below 32 to fit the mask. An edge between 0 and 3 gives 9 whichever way
  // it was written, so sorting brings its copies together, which `std::unique` needs in order to
  // drop them.
  std::vector<std::uint32_t> out;
  for (const auto& e : g.edges)
    if (e.s != e.t) out.push_back((1u << e.s) | (1u << e.t));
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// Edges inside the flagged set, checked against the reported statistics.
void expect_consistent(const result::AnalysisResult& r, const std::vector<std::uint32_t>& pairs) {
  std::uint32_t set = 0;
  const auto& m = mask(r, 0);
  for (std::uint32_t v = 0; v < m.size(); ++v)
    if (m[v]) set |= 1u << v;
  std::uint32_t inside = 0;
  // Equality demands both endpoint bits; a plain non-zero test would also count edges that leave
  // the set.
  for (auto p : pairs) inside += (p & set) == p;
  EXPECT_EQ(stat(r, "edges"), inside);
  EXPECT_EQ(stat(r, "nodes"), std::popcount(set));
  // An empty set has no density to recompute, as the division would be by zero.
  if (set) {
    EXPECT_DOUBLE_EQ(stat(r, "density"), static_cast<double>(inside) / std::popcount(set));
  }
}

TEST(Densest, GreedyPlusPlusFindsTheBruteForceOptimumOnSmallGraphs) {
  for (unsigned seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE(seed);
    const std::uint32_t n = 8 + seed % 9;  // 9 .. 16 nodes
    const TestGraph g = random_graph(n, 2 * n, seed);
    const auto pairs = pair_masks(g);
    double best = 0;
    // Starts at 1 to leave out the empty set. With 16 nodes this visits 65,535 subsets, so the
    // node count has to stay small.
    for (std::uint32_t set = 1; set < (1u << n); ++set) {
      std::uint32_t inside = 0;
      for (auto p : pairs) inside += (p & set) == p;
      best = std::max(best, static_cast<double>(inside) / std::popcount(set));
    }
    TempDir dir;
    auto ds = build_graph(dir / "g", g);
    ASSERT_TRUE(ds);
    const auto one = densest_of(view::whole(ds), 1);
    expect_consistent(one, pairs);
    EXPECT_GE(stat(one, "density"), best / 2);  // Charikar
    EXPECT_LE(stat(one, "density"), best + 1e-12);
    const auto many = densest_of(view::whole(ds), 64);
    expect_consistent(many, pairs);
    EXPECT_NEAR(stat(many, "density"), best, 1e-12);
    // The first of the 64 passes is the same peeling as the single one, and a later pass replaces
    // the best only when it is denser, so more passes cannot lose ground.
    EXPECT_GE(stat(many, "density"), stat(one, "density"));
  }
}

TEST(Densest, WithinCharikarsBoundOnLargerGraphsAndTheSameOnAnyThreadCount) {
  TempDir dir;
  auto ds = build_graph(dir / "g", random_graph(3000, 12000, 5, true));
  ASSERT_TRUE(ds);
  const auto v = view::whole(ds);
  // The densest subgraph's density lies between half the degeneracy and the degeneracy.
  const auto peeled = cores::onion_peel(view::symmetric_adjacency(v), view::node_flags(v, 0, 3000));
  // In the innermost core every node has at least this many neighbours, hence at least half as
  // many edges per node. Peeling in core order charges each edge to the endpoint removed first, at
  // most this many per node, which gives the upper bound.
  const double degeneracy = *std::max_element(peeled.core.begin(), peeled.core.end());
  std::vector<result::AnalysisResult> runs;
  for (int threads : {1, 2, 8}) {
    determinism::ThreadPool pool(threads);
    runs.push_back(pool.run([&] { return densest_of(v, 3); }));
  }
  EXPECT_GE(stat(runs[0], "density"), degeneracy / 2);
  EXPECT_LE(stat(runs[0], "density"), degeneracy);
  for (const auto& r : runs) {
    EXPECT_EQ(r.data, runs[0].data);
    EXPECT_EQ(r.meta.stats, runs[0].meta.stats);
    EXPECT_EQ(r.tables, runs[0].tables);
  }
  // Makes sure the directed search found something, so the comparisons above were not between
  // empty answers.
  EXPECT_GT(stat(runs[0], "directed_edges"), 0);
}

// Greedy++ as plainly as it can be written: one ordered set of (load + remaining degree,
// node) with real decrease-key, smallest key first and ties to the smaller node.
Greedy reference_greedy(const view::GraphView& v, std::uint64_t passes) {
  const view::SymmetricAdjacency adj = view::symmetric_adjacency(v);
  const auto n = static_cast<std::uint32_t>(v.node_count());
  const auto in_view = view::node_flags(v, 0, n);
  // `load` lives outside the pass loop on purpose: what a node gathered in earlier passes changes
  // the order of the next. The queue, the keys and the alive flags start afresh each time.
  std::vector<std::uint64_t> degree(n), load(n, 0);
  std::uint64_t e0 = 0, n0 = 0;
  for (std::uint32_t x = 0; x < n; ++x) {
    degree[x] = view_degree(adj, in_view, x);
    e0 += degree[x];
    n0 += in_view[x];
  }
  // The degree sum met every edge from both of its ends.
  e0 /= 2;
  Greedy g;
  g.best.assign(n, 0);
  for (std::uint64_t pass = 0; pass < passes; ++pass) {
    std::set<std::pair<std::uint64_t, std::uint32_t>> queue;
    std::vector<std::uint64_t> key(n);
    std::vector<std::uint8_t> alive(in_view);
    for (std::uint32_t x = 0; x < n; ++x)
      if (alive[x]) queue.emplace(key[x] = load[x] + degree[x], x);
    std::uint64_t e = e0, nodes = n0, best_e = e0;
    // The unpeeled view is the first candidate, matching `j` = 0, and stays the pass's answer
    // unless some later remainder is denser.
    double k = n0 ? static_cast<double>(e0) / static_cast<double>(n0) : 0.0;
    std::vector<std::uint32_t> order;
    std::size_t j = 0;
    while (!queue.empty()) {
      // Taken by value, because the erase on the next line destroys the element.
      const auto [kv, x] = *queue.begin();
      queue.erase(queue.begin());
      alive[x] = 0;
      // Key minus old load is the degree x still has, so this must come before the load is
      // overwritten. With load 5 and degree 3 the key starts at 8; once two neighbours are gone it
      // is 6, one edge is subtracted and the new load is 6.
      e -= kv - load[x];
      load[x] = kv;
      order.push_back(x);
      --nodes;
      for (std::uint32_t w : adj.row(x))
        if (alive[w]) {
          // Set elements cannot be changed in place, so the entry is removed under its old key
          // before the key drops by one.
          queue.erase({key[w], w});
          queue.emplace(--key[w], w);
        }
      // The strict comparison keeps the earliest, and so the largest, of equally dense remainders.
      // The check on `nodes` avoids dividing by zero after the last removal.
      if (nodes > 0 && static_cast<double>(e) / static_cast<double>(nodes) > k) {
        k = static_cast<double>(e) / static_cast<double>(nodes);
        // The number of nodes removed so far; the members are whatever follows in `order`.
        j = order.size();
        best_e = e;
      }
    }
    g.pass_densities.push_back(k);
    if (k > g.best_density) {
      std::fill(g.best.begin(), g.best.end(), 0);
      for (std::size_t i = j; i < order.size(); ++i) g.best[order[i]] = 1;
      g.best_density = k;
      g.best_edges = best_e;
    }
  }
  return g;
}

// Graphs with hubs (preferential attachment, so many keys fall while far above the current
// one) and with a clique that only later passes single out: every pass's density and the
// members equal the plain ordered-set peeling, on the whole graph and on a scope.
TEST(Densest, PeelingOrderEqualsAPlainOrderedSet) {
  TempDir dir;
  for (unsigned seed : {1u, 2u}) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    TestGraph g;
    g.n = 1500;
    // Holds a node once per edge end, so a uniform draw favours nodes by degree. If node 2 links
    // to 1, the list becomes 0, 1, 2, 1 and node 1 is drawn half the time. Since x is added after
    // its first edge, its later draws can hit x itself.
    std::vector<std::uint32_t> ends = {0, 1};
    g.edges.push_back({0, 1});
    for (std::uint32_t x = 2; x < 1400; ++x)
      for (int i = 0; i < 3; ++i) {
        const std::uint32_t t = ends[std::uniform_int_distribution<std::size_t>(0, ends.size() - 1)(rng)];
        g.edges.push_back({x, t});
        ends.push_back(x);
        ends.push_back(t);
      }
    for (std::uint32_t a = 1400; a < 1430; ++a)  // a clique of 30 beside the hubs
      for (std::uint32_t b = a + 1; b < 1430; ++b) g.edges.push_back({a, b});
    auto ds = build_graph(dir / std::to_string(seed), g);
    ASSERT_TRUE(ds);
    view::BitSet scope = view::BitSet::full(g.n);
    // Drops every seventh node, among them the early node 0 and five clique members (1400, 1407,
    // 1414, 1421, 1428), so the scoped clique has 25 nodes.
    for (std::uint32_t x = 0; x < g.n; x += 7) scope.reset(x);
    for (const auto& v : {view::whole(ds), view::with_node_scope(view::whole(ds), scope, "some")}) {
      for (std::uint64_t passes : {1u, 6u}) {
        auto got = greedy_plus_plus(view::symmetric_adjacency(v), v, passes, nullptr);
        ASSERT_TRUE(got);
        const Greedy want = reference_greedy(v, passes);
        // Exact equality is intended even for the doubles: both sides should divide the same whole
        // numbers.
        EXPECT_EQ(got->pass_densities, want.pass_densities);
        EXPECT_EQ(got->best, want.best);
        EXPECT_EQ(got->best_edges, want.best_edges);
        EXPECT_EQ(got->best_density, want.best_density);
      }
    }
  }
}

TEST(DensestXY, DirectedStarAndAGraphWithoutEdges) {
  TempDir dir;
  // Node 0 is the only source and 1..3 are the targets; the loop is not counted. Three edges over
  // the root of 1·3 give the density. The search doubles x, and at 4 it exceeds the out-degree of
  // 3, so the table ends with x = 2.
  auto star = build_graph(dir / "star", plain(4, true, {{0, 1}, {0, 2}, {0, 3}, {0, 0}}));
  ASSERT_TRUE(star);
  const auto r = densest_of(view::whole(star));
  EXPECT_EQ(mask(r, 1), (std::vector<std::uint8_t>{1, 0, 0, 0}));
  EXPECT_EQ(mask(r, 2), (std::vector<std::uint8_t>{0, 1, 1, 1}));
  EXPECT_EQ(stat(r, "x"), 2);
  EXPECT_EQ(stat(r, "y"), 1);
  EXPECT_EQ(stat(r, "directed_edges"), 3);
  EXPECT_DOUBLE_EQ(stat(r, "directed_density"), 3 / std::sqrt(3.0));
  EXPECT_EQ(rows_json(r.tables.at(1).rows), "[[1,1],[2,1]]");

  auto loops = build_graph(dir / "loops", plain(2, true, {{0, 0}}));
  ASSERT_TRUE(loops);
  const auto e = densest_of(view::whole(loops));
  EXPECT_EQ(mask(e, 1), (std::vector<std::uint8_t>{0, 0}));
  EXPECT_EQ(mask(e, 2), (std::vector<std::uint8_t>{0, 0}));
  // Without edges x and y still read 1, while the masks and the table of pairs stay empty.
  EXPECT_EQ(stat(e, "x"), 1);
  EXPECT_EQ(stat(e, "y"), 1);
  EXPECT_EQ(stat(e, "directed_density"), 0);
  EXPECT_TRUE(e.tables.at(1).rows.empty());

  // `directed` off leaves the directed part out.
  auto job = progress::JobHandle::make("d");
  auto off = run_densest(view::whole(star), json::Value(1), job, false);
  ASSERT_TRUE(off);
  EXPECT_EQ(off->data.size(), 1u);
}

TEST(DensestXY, CoreOfACompleteBipartitePart) {
  // Sources 0..2 each point to targets 3..6; 7 -> 3 only.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> edges{{7, 3}};
  for (std::uint32_t s = 0; s < 3; ++s)
    for (std::uint32_t t = 3; t < 7; ++t) edges.push_back({s, t});
  TempDir dir;
  auto ds = build_graph(dir / "g", plain(8, true, edges));
  ASSERT_TRUE(ds);
  const auto pair = cores::directed_view_csr(view::whole(ds));
  const std::vector<std::uint8_t> all(8, 1);
  // Sources need at least 4 edges into the targets, and targets at least 3 from the sources. Node
  // 7 has one edge and drops out, which takes target 3 from four sources to three, still enough.
  const auto c = xy_core(pair, all, 4, 3);
  EXPECT_EQ(c.s, (std::vector<std::uint8_t>{1, 1, 1, 0, 0, 0, 0, 0}));
  EXPECT_EQ(c.t, (std::vector<std::uint8_t>{0, 0, 0, 1, 1, 1, 1, 0}));
  EXPECT_FALSE(std::ranges::count(xy_core(pair, all, 5, 1).s, 1));
  auto search = xy_core_search(pair, all, nullptr);
  ASSERT_TRUE(search);
  // At x = 1 node 7 counts, so target 3 alone keeps four sources; from x = 2 it is gone and y
  // falls to 3. The products are 4, 6 and 12, and the reported pair is the last.
  EXPECT_EQ(search->frontier, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{1, 4}, {2, 3}, {4, 3}}));
  EXPECT_EQ(search->x, 4u);
  EXPECT_EQ(search->y, 3u);
  EXPECT_EQ(search->directed_edges, 12u);
}

TEST(DensestXY, SearchMatchesAnExhaustiveScanOnARandomGraph) {
  TempDir dir;
  auto ds = build_graph(dir / "g", random_graph(300, 1500, 8, true));
  ASSERT_TRUE(ds);
  const auto pair = cores::directed_view_csr(view::whole(ds));
  const std::vector<std::uint8_t> all(300, 1);
  std::vector<std::pair<std::uint32_t, std::uint32_t>> want;
  // The loop has no bound of its own: it ends at the first power of two for which no y leaves a
  // source. Within it y rises, so the last hit is the largest y.
  for (std::uint32_t x = 1;; x *= 2) {
    std::uint32_t best = 0;
    for (std::uint32_t y = 1; y <= 300; ++y)
      if (std::ranges::count(xy_core(pair, all, x, y).s, 1)) best = y;
    if (best == 0) break;
    want.emplace_back(x, best);
  }
  // Guards against a graph so sparse that matching the search would prove little.
  ASSERT_GT(want.size(), 2u);
  auto got = xy_core_search(pair, all, nullptr);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->frontier, want);
}

}  // namespace
}  // namespace zorva::analysis::densest
