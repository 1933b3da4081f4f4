// The `klcore` analysis and its kernels: graphs with known answers, a naive fixed point as
// the oracle on random graphs, parameter checks, thread-count independence and cancellation.
#include <gtest/gtest.h>

#include <random>

#include "zorva/testkit/graph_fixture.h"
#include "zorva/base/determinism.h"
#include "zorva/analysis/params.h"
#include "zorva/analysis/run.h"
#include "structure/klcore.h"

namespace zorva::analysis::klcore {
namespace {

using namespace testkit;  // NOLINT
using registry::RunContext;
using Rows = std::vector<std::vector<std::uint64_t>>;

// Checks (k,l)-cores, the largest node sets in which each node has at least k in-neighbours and l
// out-neighbours inside the set. run_kl passes parameters straight to the analysis, and kl_of
// unpacks a successful result into this struct: membership flags, core size and frontier rows.
// Those are compared with hand-made answers and with naive, a slow sweep that serves as the
// oracle. Other cases call the kernels directly or look at the error texts.
struct KlRun {
  std::vector<std::uint8_t> member;
  double size = -1;
  Rows frontier;
};

DatasetResult<result::AnalysisResult> run_kl(const view::GraphView& v, std::uint64_t k, std::uint64_t l,
                                             std::uint64_t frontier_k, const progress::JobHandle& job) {
  // The values go in as 64-bit JSON numbers without passing the command-line parser, so a count
  // such as 2^32 reaches the range check inside run itself.
  registry::ParamMap params{{"k", json::Value(k)}, {"l", json::Value(l)}, {"frontier_k", json::Value(frontier_k)}};
  return run(RunContext{v, params, job, registry::default_budget()});
}

// A failed run is reported here and comes back as a default KlRun, whose size of -1 matches no
// real count. EXPECT is used because gtest's ASSERT macros need a function returning void.
KlRun kl_of(const view::GraphView& v, std::uint64_t k, std::uint64_t l, std::uint64_t frontier_k = 16) {
  auto job = progress::JobHandle::make("k");
  auto r = run_kl(v, k, l, frontier_k, job);
  EXPECT_TRUE(r) << r.error().text();
  if (!r) return {};
  KlRun out{std::get<std::vector<std::uint8_t>>(r->data[0]), r->meta.stats.at("size").value, {}};
  for (const auto& row : r->tables.at(0).rows) {
    out.frontier.emplace_back();
    for (const auto& c : row) out.frontier.back().push_back(c.as_u64());
  }
  return out;
}

TEST(KlCore, GraphsWithKnownAnswers) {
  struct Case {
    const char* name;
    TestGraph g;
    std::uint64_t k, l;
    std::vector<std::uint8_t> member;
    Rows frontier;
  };
  const TestGraph cycle = plain(3, true, {{0, 1}, {1, 2}, {2, 0}});
  // 0 <-> 1 with loops and parallel edges; 2 -> 0 feeds the pair, 1 -> 3 leaves it.
  const TestGraph pair = plain(4, true, {{0, 1}, {1, 0}, {0, 1}, {0, 0}, {1, 1}, {2, 0}, {1, 3}});
  const TestGraph dag = plain(4, true, {{0, 1}, {0, 2}, {1, 2}, {2, 3}});
  // The complete digraph on 0..3 (every ordered pair) and 4 <-> 0.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> k4;
  for (std::uint32_t a = 0; a < 4; ++a)
    for (std::uint32_t b = 0; b < 4; ++b)
      if (a != b) k4.push_back({a, b});
  k4.push_back({4, 0});
  k4.push_back({0, 4});
  // A frontier row is k, the largest l that still leaves a non-empty core, and that core's size.
  // It does not depend on the case's own k and l: the cycle has the same frontier for (2,2), where
  // the core is empty. In the complete digraph, node 4 belongs to the (1,1)-core, but the row for
  // k = 1 is {1, 3, 4}, since at l = 3 only nodes 0 to 3 remain.
  const std::vector<Case> cases = {
      {"cycle (1,1)", cycle, 1, 1, {1, 1, 1}, {{1, 1, 3}}},
      {"cycle (2,2)", cycle, 2, 2, {0, 0, 0}, {{1, 1, 3}}},
      {"two nodes both ways, loops and parallels", pair, 1, 1, {1, 1, 0, 0}, {{1, 1, 2}}},
      {"pair, k = 0 and l = 1: the feeder joins", pair, 0, 1, {1, 1, 1, 0}, {{1, 1, 2}}},
      {"pair, k = 1 and l = 0: the leaf joins", pair, 1, 0, {1, 1, 0, 1}, {{1, 1, 2}}},
      {"dag (1,1)", dag, 1, 1, {0, 0, 0, 0}, {}},
      {"dag, k = l = 0: everything", dag, 0, 0, {1, 1, 1, 1}, {}},
      {"complete digraph (3,3)", plain(5, true, k4), 3, 3, {1, 1, 1, 1, 0}, {{1, 3, 4}, {2, 3, 4}, {3, 3, 4}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto ds = build_graph(dir / "g", c.g);
    ASSERT_TRUE(ds);
    const KlRun r = kl_of(view::whole(ds), c.k, c.l);
    EXPECT_EQ(r.member, c.member);
    EXPECT_EQ(r.size, static_cast<double>(std::count(c.member.begin(), c.member.end(), 1)));
    EXPECT_EQ(r.frontier, c.frontier);
  }
}

TEST(KlCore, FrontierZeroSkipsItAndNeverReadsTheCancelFlag) {
  TempDir dir;
  auto ds = build_graph(dir / "g", plain(3, true, {{0, 1}, {1, 2}, {2, 0}}));
  ASSERT_TRUE(ds);
  auto job = progress::JobHandle::make("k");
  // The flag is set before both runs, which differ only in frontier_k, so the second run's error
  // must come from the frontier work.
  job.cancel->store(true);
  auto quiet = run_kl(view::whole(ds), 1, 1, 0, job);
  ASSERT_TRUE(quiet) << quiet.error().text();
  EXPECT_TRUE(quiet->tables.at(0).rows.empty());
  EXPECT_EQ(std::get<std::vector<std::uint8_t>>(quiet->data[0]), (std::vector<std::uint8_t>{1, 1, 1}));
  auto cancelled = run_kl(view::whole(ds), 1, 1, 1, job);
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().text(), "cancelled");
}

TEST(KlCore, RefusesUndirectedGraphsAndOutOfRangeCounts) {
  TempDir dir;
  auto und = build_graph(dir / "u", plain(2, false, {{0, 1}}));
  ASSERT_TRUE(und);
  auto job = progress::JobHandle::make("k");
  auto r = run_kl(view::whole(und), 1, 1, 1, job);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "unsupported: (k,l)-cores need a directed graph; use `cores`");

  auto dir_ds = build_graph(dir / "d", plain(2, true, {{0, 1}}));
  ASSERT_TRUE(dir_ds);
  auto big = run_kl(view::whole(dir_ds), 1ull << 32, 1, 1, job);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().text(), "validation error: `k` must be an integer from 0 to 4294967295");
  // The declarations refuse the same values from the command line.
  const auto specs = params();
  EXPECT_FALSE(registry::param_value_of(specs[1], "-1"));
  EXPECT_FALSE(registry::param_value_of(specs[2], "4294967296"));
  EXPECT_TRUE(registry::param_value_of(specs[0], "4294967295"));
}

TEST(KlCoreKernels, SeedsMembersAndRestriction) {
  const std::vector<std::uint8_t> alive{1, 1, 0};
  const std::vector<std::uint32_t> in{2, 2, 0}, out{1, 2, 0};
  // Node 0 is a seed because its out-degree 1 is below l = 2. Node 1 meets both bounds, and node 2
  // is already dead, so its zero degrees do not make it a seed. With l = 1 below, node 0 passes
  // too.
  EXPECT_EQ(peel_seeds(alive, in, out, 2, 2), (std::vector<std::uint32_t>{0}));
  EXPECT_TRUE(peel_seeds(alive, in, out, 2, 1).empty());
  EXPECT_EQ(member_list(std::vector<std::uint8_t>{0, 1, 1, 0, 1}), (std::vector<std::uint32_t>{1, 2, 4}));

  // 0 -> 1 -> 3 -> 0 and 2 -> 3, restricted to {0, 1, 3}.
  cores::DirectedViewCsr pair;
  pair.out = {{0, 1, 2, 3, 4}, {1, 3, 3, 0}};
  // The in-lists hold the same four arcs as the out-lists, seen from their targets. Both are
  // written by hand, so a change to one must be repeated in the other.
  pair.in = {{0, 1, 2, 2, 4}, {3, 0, 1, 2}};
  // Members are renumbered by position, so 0, 1, 3 become 0, 1, 2. Arc 1 -> 3 turns into 1 -> 2,
  // and arc 2 -> 3 vanishes from both directions because node 2 is out.
  const auto r = cores::restrict_to(pair, std::vector<std::uint8_t>{1, 1, 0, 1});
  EXPECT_EQ(r.members, (std::vector<std::uint32_t>{0, 1, 3}));
  EXPECT_EQ(r.pair.out.offsets, (std::vector<std::uint64_t>{0, 1, 2, 3}));
  EXPECT_EQ(r.pair.out.neighbours, (std::vector<std::uint32_t>{1, 2, 0}));
  EXPECT_EQ(r.pair.in.neighbours, (std::vector<std::uint32_t>{2, 0, 1}));
}

// The (k,l)-core by repeated sweeps until nothing changes.
std::vector<std::uint8_t> naive(const cores::DirectedViewCsr& p, std::uint32_t k, std::uint32_t l) {
  const auto n = p.out.node_count();
  std::vector<std::uint8_t> in_set(n, 1);
  for (bool changed = true; changed;) {
    changed = false;
    for (std::uint32_t v = 0; v < n; ++v) {
      if (!in_set[v]) continue;
      std::uint32_t a = 0, b = 0;
      // Flags are 0 or 1, so adding them counts the neighbours still in the set.
      for (auto w : p.in.row(v)) a += in_set[w];
      for (auto w : p.out.row(v)) b += in_set[w];
      // A removal takes effect at once, within the same sweep. The order does not alter the final
      // set, because a node that falls short can never recover as others leave.
      if (a < k || b < l) in_set[v] = 0, changed = true;
    }
  }
  return in_set;
}

TEST(KlCore, MatchesANaiveFixedPointAndTheThreadCountChangesNothing) {
  TempDir dir;
  std::mt19937 rng(9);
  TestGraph g;
  g.n = 400;
  std::uniform_int_distribution<std::uint32_t> pick(0, g.n - 1), corner(0, 60);
  for (int i = 0; i < 1600; ++i) g.edges.push_back({pick(rng), pick(rng)});
  // These edges fall on nodes 0 to 60 only, about 25 per node against 4 per node from the line
  // above. The dense corner keeps cores non-empty for several values of k.
  for (int i = 0; i < 1500; ++i) g.edges.push_back({corner(rng), corner(rng)});
  auto ds = build_graph(dir / "g", g);
  ASSERT_TRUE(ds);
  const auto v = view::whole(ds);
  const auto pair = cores::directed_view_csr(v);
  Rows frontier;
  for (std::uint32_t k = 1;; ++k) {
    std::uint32_t l = 0;
    std::uint64_t size = 0;
    // Raising t can only shrink the core, so the first empty one ends the search and l keeps the
    // last value that left nodes.
    for (std::uint32_t t = 1;; ++t) {
      const auto m = naive(pair, k, t);
      const auto s = static_cast<std::uint64_t>(std::count(m.begin(), m.end(), 1));
      if (s == 0) break;
      l = t;
      size = s;
    }
    // The bound of 16 must match the default frontier_k of kl_of, or the two frontiers would
    // differ in length.
    if (l == 0 || k > 16) break;
    frontier.push_back({k, l, size});
  }
  // Guards against a random graph so sparse that the frontier comparison would show little.
  ASSERT_GT(frontier.size(), 3u);
  std::vector<KlRun> runs;
  for (int threads : {1, 2, 8}) {
    determinism::ThreadPool pool(threads);
    runs.push_back(pool.run([&] { return kl_of(v, 3, 4); }));
  }
  // Only the single-thread run is held against the oracle; the loop below ties the runs on 2 and 8
  // threads to it.
  EXPECT_EQ(runs[0].member, naive(pair, 3, 4));
  EXPECT_EQ(runs[0].frontier, frontier);
  for (const auto& r : runs) {
    EXPECT_EQ(r.member, runs[0].member);
    EXPECT_EQ(r.frontier, runs[0].frontier);
  }
}

}  // namespace
}  // namespace zorva::analysis::klcore
