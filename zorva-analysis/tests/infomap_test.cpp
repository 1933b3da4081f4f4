// Infomap: the flow graph's PageRank flows and kernels, the map-equation search on graphs
// with known modules, its budget and cancel handling, the analysis result, and igraph's
// codelengths as a peer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <random>
#include <set>

#include "zorva/core/budget.h"
#include "zorva/store/dataset.h"
#include "zorva/testkit/graph_fixture.h"
#include "community/infomap.h"
#include "community/nmi.h"
#include "zorva/base/determinism.h"
#include "zorva/analysis/params.h"
#include "zorva/analysis/run.h"
#include "zorva/testkit/peer.h"

namespace zorva::analysis::infomap {
namespace {

using namespace testkit;  // NOLINT
namespace fs = std::filesystem;
constexpr std::uint32_t kNone = 4294967295u;

std::vector<FlowArc> arcs_of(const view::GraphView& v) {
  const auto n = static_cast<std::uint32_t>(v.node_count());
  const auto nodes = view::nodes_in_view(v, 0, n);
  std::vector<std::uint32_t> local(n, kNone);
  for (std::uint32_t i = 0; i < nodes.size(); ++i) local[nodes[i]] = i;
  std::vector<FlowArc> arcs;
  for (std::uint32_t u : nodes) flow_arcs(u, v, local, arcs);
  return arcs;
}

InfomapFlowGraph graph_of(std::uint32_t n, std::vector<FlowArc> arcs, double tau = 0.15) {
  auto g = flow_graph(n, arcs, tau);
  EXPECT_TRUE(g);
  return g ? std::move(*g) : InfomapFlowGraph{};
}

// Two 4-cycles with chords, joined by one arc each way.
TestGraph two_rings(bool directed) {
  return plain(8, directed, {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {0, 2}, {4, 5}, {5, 6}, {6, 7}, {7, 4}, {4, 6}, {3, 4}, {7, 0}});
}

// Two 4-cliques joined by one edge; on a directed dataset every link runs both ways.
TestGraph two_cliques(bool directed) {
  TestGraph g = plain(8, directed, {{3, 4}});
  for (std::uint32_t base : {0u, 4u})
    for (std::uint32_t a = 0; a < 4; ++a)
      for (std::uint32_t b = a + 1; b < 4; ++b) g.edges.push_back({base + a, base + b});
  if (directed) {
    const auto forward = g.edges;
    for (const TestEdge& e : forward) g.edges.push_back({e.t, e.s});
  }
  return g;
}

DatasetResult<result::AnalysisResult> run_infomap(const view::GraphView& v, std::uint64_t max_nodes = 3000000,
                                                  std::uint64_t budget = 600,
                                                  budget::SharedBudget mem = registry::default_budget(),
                                                  const progress::JobHandle& job = progress::JobHandle::make("i")) {
  registry::ParamMap p{{"teleport", json::Value(0.15)},
                       {"max-nodes", json::Value(max_nodes)},
                       {"budget", json::Value(budget)}};
  return run(registry::RunContext{v, p, job, mem});
}

double stat(const result::AnalysisResult& r, const char* name) { return r.meta.stats.at(name).value; }
const std::vector<std::uint32_t>& modules(const result::AnalysisResult& r) {
  return std::get<std::vector<std::uint32_t>>(r.data.at(0));
}

TEST(InfomapFlow, ArcsFollowDirectionViewAndWeightRules) {
  TempDir dir;
  TestGraph g = plain(4, false, {{0, 1}, {1, 2}, {2, 2}, {2, 3}});
  g.weights = true;
  g.edges[0].w = 0.0;   // counts as 1
  g.edges[1].w = 2.5;
  g.edges[3].w = -4.0;  // counts as 1
  auto ds = build_graph(dir / "u", g);
  ASSERT_TRUE(ds);
  // Undirected: every edge both ways, out-edges first.
  EXPECT_EQ(arcs_of(view::whole(ds)),
            (std::vector<FlowArc>{{0, 1, 1.0}, {1, 2, 2.5}, {1, 0, 1.0}, {2, 2, 1.0}, {2, 3, 1.0}, {2, 1, 2.5}, {2, 2, 1.0}, {3, 2, 1.0}}));
  // Node 1 out of the view: it gives no arcs and nobody links to it; indices are local.
  view::BitSet mask = view::BitSet::full(4);
  mask.reset(1);
  EXPECT_EQ(arcs_of(view::with_node_scope(view::whole(ds), mask, "x")),
            (std::vector<FlowArc>{{1, 1, 1.0}, {1, 2, 1.0}, {1, 1, 1.0}, {2, 1, 1.0}}));

  auto dd = build_graph(dir / "d", plain(3, true, {{0, 1}, {1, 2}}));
  ASSERT_TRUE(dd);
  EXPECT_EQ(arcs_of(view::whole(dd)), (std::vector<FlowArc>{{0, 1, 1.0}, {1, 2, 1.0}}));
}

TEST(InfomapFlow, PageRankFlowsAndTheirEdgeCases) {
  // 0 -> 1 twice (parallel), 1 -> 0, 2 dangling, a self-loop at 1 and a zero-weight arc.
  const std::vector<FlowArc> arcs{{0, 1, 1.0}, {0, 1, 1.0}, {1, 0, 1.0}, {1, 1, 5.0}, {1, 2, 0.0}};
  const InfomapFlowGraph g = graph_of(3, arcs);
  EXPECT_EQ(g.out_links(0).size(), 2u);  // parallel arcs stay two links
  EXPECT_EQ(g.out_links(1).size(), 1u);  // loop and zero weight dropped
  EXPECT_TRUE(g.out_links(2).empty());
  double total = 0.0;
  for (double p : g.node_flow) total += p;
  EXPECT_NEAR(total, 1.0, 1e-12);
  EXPECT_EQ(g.teleport_flow[2], g.node_flow[2]);  // dangling: all its flow teleports
  EXPECT_DOUBLE_EQ(g.teleport_flow[0], 0.15 * g.node_flow[0]);
  // Stationarity: node 2 receives only teleport flow.
  const double d = g.node_flow[2];
  EXPECT_NEAR(g.node_flow[2], ((1 - d) * 0.15 + d) / 3, 1e-12);
  EXPECT_DOUBLE_EQ(g.out_links(0)[0].flow, g.node_flow[0] * 0.85 / 2);
  ASSERT_EQ(g.in_links(1).size(), 2u);
  EXPECT_EQ(g.in_links(1)[0].node, 0u);
  const auto rec = node_records(g, 0, 3);
  EXPECT_DOUBLE_EQ(rec[0].out_flow, g.out_links(0)[0].flow + g.out_links(0)[1].flow);
  EXPECT_EQ(rec[2].out_flow, 0.0);
  EXPECT_EQ(rec[2].size, 1u);

  const InfomapFlowGraph all_teleport = graph_of(3, arcs, 1.0);
  for (double p : all_teleport.node_flow) EXPECT_DOUBLE_EQ(p, 1.0 / 3);
  for (const Link& l : all_teleport.out) EXPECT_EQ(l.flow, 0.0);

  const InfomapFlowGraph empty = graph_of(0, {});
  EXPECT_EQ(empty.node_count(), 0u);
  auto s = search(empty, 600);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->codelength, 0.0);
  EXPECT_EQ(s->levels, 0u);
}

TEST(InfomapKernels, DenseIdsComposeAndDeadlines) {
  EXPECT_EQ(dense_ids(std::vector<std::uint32_t>{7, 7, 3, 9, 3}), (std::vector<std::uint32_t>{0, 0, 1, 2, 1}));
  EXPECT_EQ(compose(std::vector<std::uint32_t>{2, 0, 2}, std::vector<std::uint32_t>{5, 6, 7}),
            (std::vector<std::uint32_t>{7, 5, 7}));
  const auto now = std::chrono::steady_clock::now();
  EXPECT_EQ(deadline_after(now, 10), now + std::chrono::seconds(10));
  EXPECT_FALSE(deadline_after(now, std::numeric_limits<std::uint64_t>::max()));
  EXPECT_FALSE(deadline_after(now, std::uint64_t{1} << 62));
}

TEST(InfomapSearch, FindsTheTwoCliquesAndIsReproducible) {
  TempDir dir;
  for (bool directed : {true, false}) {
    auto ds = build_graph(dir / (directed ? "d" : "u"), two_cliques(directed));
    ASSERT_TRUE(ds);
    const auto r = run_infomap(view::whole(ds));
    ASSERT_TRUE(r) << r.error().text();
    const auto& m = modules(*r);
    EXPECT_EQ(m, (std::vector<std::uint32_t>{m[0], m[0], m[0], m[0], m[4], m[4], m[4], m[4]}));
    EXPECT_NE(m[0], m[4]);
    EXPECT_EQ(stat(*r, "modules"), 2.0);
    EXPECT_LT(stat(*r, "codelength_bits"), stat(*r, "one_module_bits"));
    EXPECT_GT(stat(*r, "savings"), 0.0);
    EXPECT_EQ(stat(*r, "budget_hit"), 0.0);
    EXPECT_EQ(r->tables.at(0).rows.size(), 2u);
    EXPECT_FALSE(r->meta.stats.count("nmi_leiden"));
    // The same run on any number of threads gives the same result, bit for bit.
    for (int threads : {1, 3}) {
      determinism::ThreadPool pool(threads);
      const auto again = pool.run([&] { return run_infomap(view::whole(ds)); });
      ASSERT_TRUE(again);
      EXPECT_EQ(modules(*again), m);
      EXPECT_EQ(again->meta.stats, r->meta.stats);
    }
  }
}

TEST(InfomapSearch, GraphsWithoutLinksKeepEveryNodeAlone) {
  TempDir dir;
  auto ds = build_graph(dir / "g", plain(5, true, {{2, 2}}));
  ASSERT_TRUE(ds);
  const auto r = run_infomap(view::whole(ds));
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(modules(*r), (std::vector<std::uint32_t>{0, 1, 2, 3, 4}));
  EXPECT_NEAR(stat(*r, "codelength_bits"), std::log2(5.0), 1e-12);
  EXPECT_EQ(stat(*r, "codelength_bits"), stat(*r, "one_module_bits"));
  EXPECT_EQ(stat(*r, "savings"), 0.0);
  EXPECT_EQ(stat(*r, "levels"), 0.0);

  // An empty view.
  const auto e = run_infomap(view::with_node_scope(view::whole(ds), view::BitSet(5), "none"));
  ASSERT_TRUE(e);
  EXPECT_EQ(modules(*e), std::vector<std::uint32_t>(5, kNone));
  EXPECT_EQ(stat(*e, "codelength_bits"), 0.0);
  EXPECT_EQ(stat(*e, "one_module_bits"), 0.0);
  EXPECT_EQ(stat(*e, "savings"), 1.0);
  EXPECT_EQ(stat(*e, "modules"), 0.0);
  EXPECT_TRUE(e->tables.at(0).rows.empty());
}

TEST(InfomapRun, CapBudgetAdmissionCancelAndViewNodes) {
  TempDir dir;
  auto ds = build_graph(dir / "g", two_rings(true));
  ASSERT_TRUE(ds);
  const auto v = view::whole(ds);
  auto capped = run_infomap(v, 7);
  ASSERT_FALSE(capped);
  EXPECT_EQ(capped.error().text(),
            "validation error: Infomap is capped at 7 nodes and this view has 8; scope it, e.g. --scope decompose/core");
  EXPECT_TRUE(run_infomap(v, 8));

  auto refused = run_infomap(v, 8, 600, budget::MemoryBudget::make(100));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), DatasetError::Kind::Admission);
  EXPECT_NE(refused.error().message().find("Infomap flow graph"), std::string::npos);

  // No time at all: the search stops at its first node visit, keeps every node alone and
  // says so; the result is still a full one.
  const auto hurried = run_infomap(v, 8, 0);
  ASSERT_TRUE(hurried);
  EXPECT_EQ(stat(*hurried, "budget_hit"), 1.0);
  EXPECT_EQ(stat(*hurried, "modules"), 8.0);
  const auto unbounded = run_infomap(v, 8, std::numeric_limits<std::uint64_t>::max());
  ASSERT_TRUE(unbounded);
  EXPECT_EQ(stat(*unbounded, "modules"), 2.0);

  auto job = progress::JobHandle::make("c");
  job.cancel->store(true);
  auto cancelled = run_infomap(v, 8, 600, registry::default_budget(), job);
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().kind(), DatasetError::Kind::Cancelled);

  view::BitSet mask = view::BitSet::full(8);
  mask.reset(5);
  const auto scoped = run_infomap(view::with_node_scope(v, mask, "x"));
  ASSERT_TRUE(scoped);
  EXPECT_EQ(modules(*scoped)[5], kNone);
  for (std::uint32_t i : {0u, 1u, 2u, 3u, 4u, 6u, 7u}) EXPECT_NE(modules(*scoped)[i], kNone);
}

TEST(InfomapRun, ComparesWithAStoredLeidenPartitionAndCapsItsTable) {
  TempDir dir;
  // 60 isolated pairs: 60 modules of equal flow, numbered in view order.
  TestGraph g;
  g.n = 120;
  g.directed = false;
  for (std::uint32_t i = 0; i < 60; ++i) g.edges.push_back({2 * i, 2 * i + 1});
  auto ds = build_graph(dir / "g", g);
  ASSERT_TRUE(ds);
  std::vector<std::uint32_t> halves(120);
  for (std::uint32_t i = 0; i < 120; ++i) halves[i] = i < 60 ? 0 : 1;
  auto stored = result::AnalysisResult::make("leiden", "test", "undirected");
  stored.meta.dataset_id = ds->manifest.dataset_id;
  stored.add_column("community", result::EntityKind::Node, result::Partition{2, 0}, "", halves);
  ASSERT_TRUE(result::write(*ds, stored));

  const auto r = run_infomap(view::whole(ds));
  ASSERT_TRUE(r) << r.error().text();
  std::vector<std::uint32_t> pairs(120);
  for (std::uint32_t i = 0; i < 120; ++i) pairs[i] = i / 2;
  EXPECT_EQ(modules(*r), pairs);
  EXPECT_EQ(stat(*r, "modules"), 60.0);
  EXPECT_DOUBLE_EQ(stat(*r, "nmi_leiden"), community::nmi(pairs, halves));
  const auto& rows = r->tables.at(0).rows;
  ASSERT_EQ(rows.size(), 50u);
  EXPECT_EQ(rows[49][0], json::Value(std::uint64_t{49}));
  EXPECT_EQ(rows[49][1], json::Value(std::uint64_t{2}));
  EXPECT_NEAR(rows[49][2].as_f64(), 1.0 / 60, 1e-12);
}

// The two-level codelength of a partition, from scratch.
double codelength_of(const InfomapFlowGraph& g, const std::vector<std::uint32_t>& m) {
  const std::uint32_t k = *std::max_element(m.begin(), m.end()) + 1;
  std::vector<double> flow(k, 0.0), teleport(k, 0.0), exit(k, 0.0), size(k, 0.0);
  double h = 0.0;
  for (std::size_t i = 0; i < m.size(); ++i) {
    flow[m[i]] += g.node_flow[i];
    teleport[m[i]] += g.teleport_flow[i];
    size[m[i]] += 1.0;
    h += plogp(g.node_flow[i]);
    for (const Link& l : g.out_links(i))
      if (m[l.node] != m[i]) exit[m[i]] += l.flow;
  }
  double q = 0.0, e = 0.0, w = 0.0;
  for (std::uint32_t j = 0; j < k; ++j) {
    const double qj = (1.0 - size[j] / static_cast<double>(m.size())) * teleport[j] + exit[j];
    q += qj;
    e += plogp(qj);
    w += plogp(qj + flow[j]);
  }
  return plogp(q) - 2.0 * e - h + w;
}

// igraph's community_infomap as the peer: both score a partition alike (within 1e-6 bits,
// the two PageRank iterations stop at different points), and our search ends at igraph's
// codelength or below on graphs with clear modules.
TEST(InfomapPeer, CodelengthAtMostIgraphs) {
  TempDir dir;
  // slack: how far above igraph's codelength ours may end (bits). igraph runs ten trials
  // with recursive sub-module refinement; our search is one Louvain-style descent, so on
  // graphs without clear modules it may stop a little higher.
  struct Case {
    const char* name;
    TestGraph g;
    double slack = 1e-6;
  };
  std::vector<Case> cases{{"rings-d", two_rings(true)}, {"rings-u", two_rings(false)},
                          {"cliques-u", two_cliques(false)}, {"cliques-d", two_cliques(true)}};
  for (unsigned seed : {3u, 5u}) {
    // Planted: four groups of ten, dense inside, a few links between.
    TestGraph p;
    p.n = 40;
    p.directed = seed == 3;
    // Simple graphs only: igraph merges parallel arcs, where we keep each as a link.
    std::mt19937 rng(seed);
    std::uniform_int_distribution<std::uint32_t> pick(0, 39);
    std::set<std::pair<std::uint32_t, std::uint32_t>> seen;
    for (int e = 0; e < 400; ++e) {
      const std::uint32_t s = pick(rng), t = pick(rng);
      const auto key = p.directed ? std::pair(s, t) : std::pair(std::min(s, t), std::max(s, t));
      if (s != t && (s / 10 == t / 10 || e % 10 == 0) && seen.insert(key).second) p.edges.push_back({s, t});
    }
    cases.push_back({seed == 3 ? "planted-d" : "planted-u", p, 0.05});
  }
  for (const Case& c : cases) {
    auto ds = build_graph(dir / c.name, c.g);
    ASSERT_TRUE(ds);
    const auto r = run_infomap(view::whole(ds));
    ASSERT_TRUE(r) << r.error().text();
    const fs::path edges = write_peer_edges(dir / (std::string(c.name) + ".txt"), c.g);
    const json::Value want = testkit::run_python_json(std::string(ZORVA_TEST_DATA) + "/infomap_peer.py",
                                                      {edges.string(), c.g.directed ? "1" : "0"});
    ASSERT_TRUE(want.is_object());
    const double theirs = want.find("codelength")->as_f64();
    std::vector<std::uint32_t> their_membership;
    for (const json::Value& x : want.find("membership")->as_array())
      their_membership.push_back(static_cast<std::uint32_t>(x.as_u64()));
    EXPECT_LE(stat(*r, "codelength_bits"), theirs + c.slack) << c.name;
    // Our map equation scores igraph's partition as igraph does.
    const InfomapFlowGraph fg = graph_of(c.g.n, arcs_of(view::whole(ds)));
    EXPECT_NEAR(codelength_of(fg, their_membership), theirs, 1e-6) << c.name;
    // The running sums of the search end at the codelength of the partition it reports.
    EXPECT_NEAR(codelength_of(fg, modules(*r)), stat(*r, "codelength_bits"), 1e-9) << c.name;
  }
}

}  // namespace
}  // namespace zorva::analysis::infomap
