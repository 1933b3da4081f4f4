// The core / fringe analysis and its classification operations: roles, the 2-core, leaf
// hubs and connector groups on graphs with known answers, scoped views, the hub table's
// length and order, thread-count independence and cancellation.
#include <gtest/gtest.h>

#include <random>

#include "zorva/testkit/graph_fixture.h"
#include "zorva/base/determinism.h"
#include "zorva/analysis/params.h"
#include "zorva/analysis/run.h"
#include "zorva/analysis/structure/decompose.h"

namespace zorva::analysis::decompose {
namespace {

using namespace testkit;  // NOLINT
using registry::RunContext;
using view::BitSet;

DatasetResult<result::AnalysisResult> run_decompose(const view::GraphView& v, json::Value limit,
                                                    const progress::JobHandle& job) {
  registry::ParamMap params{{"connector_max_degree", std::move(limit)}};
  return run(RunContext{v, params, job, registry::default_budget()});
}

result::AnalysisResult decompose_of(const view::GraphView& v, json::Value limit = json::Value(64)) {
  auto job = progress::JobHandle::make("d");
  auto r = run_decompose(v, std::move(limit), job);
  EXPECT_TRUE(r) << r.error().text();
  return r ? *r : result::AnalysisResult{};
}

template <class T>
const std::vector<T>& col(const result::AnalysisResult& r, std::size_t i) {
  return std::get<std::vector<T>>(r.data.at(i));
}
double stat(const result::AnalysisResult& r, const char* name) { return r.meta.stats.at(name).value; }

TEST(Classify, ConnectorGroupsOfACompleteBipartiteGraph) {
  TempDir dir;
  const std::vector<std::uint32_t> kInOrder{0, 1, 2, 3, 4, 5, 6, 7};  // IDs in node order
  // Parts {0, 1} and {2, 3, 4}; 5 - 6 adjacent with the same other neighbour 7 (never grouped).
  auto ds = build_graph(dir / "g", plain(8, false, {{0, 2}, {0, 3}, {0, 4}, {1, 2}, {1, 3}, {1, 4}, {5, 6}, {5, 7}, {6, 7}}));
  ASSERT_TRUE(ds);
  const auto adj = view::symmetric_adjacency(view::whole(ds));
  const auto three = classify(adj, 3, kInOrder);
  EXPECT_EQ(three.group, (std::vector<std::int32_t>{1, 1, 0, 0, 0, -1, -1, -1}));
  EXPECT_EQ(three.sizes, (std::vector<std::uint64_t>{3, 2}));
  EXPECT_EQ(classify(adj, 2, kInOrder).group, (std::vector<std::int32_t>{-1, -1, 0, 0, 0, -1, -1, -1}));
  for (std::uint64_t limit : {0u, 1u}) {
    EXPECT_EQ(classify(adj, limit, kInOrder).group, std::vector<std::int32_t>(8, -1));
    EXPECT_TRUE(classify(adj, limit, kInOrder).sizes.empty());
  }
  // Groups of equal size are numbered by their smallest members.
  auto pairs = build_graph(dir / "p", plain(8, false, {{4, 0}, {4, 1}, {5, 0}, {5, 1}, {2, 6}, {2, 7}, {3, 6}, {3, 7}}));
  ASSERT_TRUE(pairs);
  const auto eq = classify(view::symmetric_adjacency(view::whole(pairs)), 64, kInOrder);
  EXPECT_EQ(eq.group, (std::vector<std::int32_t>{0, 0, 1, 1, 2, 2, 3, 3}));
  EXPECT_EQ(eq.sizes, (std::vector<std::uint64_t>{2, 2, 2, 2}));
  // By their first members in ID order, when the IDs run otherwise.
  const std::vector<std::uint32_t> reversed{7, 6, 5, 4, 3, 2, 1, 0};
  EXPECT_EQ(classify(view::symmetric_adjacency(view::whole(pairs)), 64, reversed).group,
            (std::vector<std::int32_t>{3, 3, 2, 2, 1, 1, 0, 0}));
}

TEST(Decompose, RolesCoresLeavesAndGroups) {
  TempDir dir;
  // 0 -> 1 -> 2 -> 0 a cycle; 3 -> 0 a source; 1 -> 4 a sink (parallel edges); 5 loops only.
  auto ds = build_graph(dir / "g", plain(6, true, {{0, 1}, {1, 2}, {2, 0}, {3, 0}, {1, 4}, {1, 4}, {5, 5}}));
  ASSERT_TRUE(ds);
  const auto r = decompose_of(view::whole(ds));
  EXPECT_EQ(r.meta.direction, "directed roles; symmetric projection for cores and groups");
  EXPECT_EQ(col<std::uint8_t>(r, 0), (std::vector<std::uint8_t>{3, 3, 3, 1, 2, 0}));
  EXPECT_EQ(col<std::uint8_t>(r, 1), (std::vector<std::uint8_t>{1, 1, 1, 0, 0, 0}));
  EXPECT_EQ(col<std::uint8_t>(r, 2), (std::vector<std::uint8_t>{1, 1, 1, 0, 0, 0}));
  EXPECT_EQ(col<std::int64_t>(r, 3), (std::vector<std::int64_t>{-1, -1, -1, 0, 1, -1}));
  EXPECT_EQ(col<std::uint32_t>(r, 4), (std::vector<std::uint32_t>{1, 1, 0, 0, 0, 0}));
  EXPECT_EQ(col<std::uint32_t>(r, 5), std::vector<std::uint32_t>(6, 0xffffffffu));
  EXPECT_EQ(stat(r, "sources"), 1);
  EXPECT_EQ(stat(r, "sinks"), 1);
  EXPECT_EQ(stat(r, "transit"), 3);
  EXPECT_EQ(stat(r, "isolated"), 1);
  EXPECT_EQ(stat(r, "core_share"), 0.5);
  EXPECT_EQ(stat(r, "two_core"), 3);
  EXPECT_EQ(stat(r, "leaves"), 2);
  // Equal leaf counts come by node index.
  EXPECT_EQ(json::to_compact(r.tables.at(0).rows), R"([[0,"0",1],[1,"1",1]])");
  EXPECT_EQ(json::to_compact(r.meta.summary), R"({"largest_connector_groups":[]})");
}

TEST(Decompose, UndirectedStarScopedViewsAndAnEmptyView) {
  TempDir dir;
  // A star 0 with leaves 1..3, and 4 - 5 leaves of each other.
  auto ds = build_graph(dir / "g", plain(6, false, {{0, 1}, {2, 0}, {0, 3}, {4, 5}}));
  ASSERT_TRUE(ds);
  const auto r = decompose_of(view::whole(ds));
  EXPECT_EQ(r.meta.direction, "symmetric projection");
  EXPECT_EQ(col<std::uint8_t>(r, 0), std::vector<std::uint8_t>(6, 3));
  EXPECT_EQ(col<std::uint8_t>(r, 2), std::vector<std::uint8_t>(6, 0));
  EXPECT_EQ(col<std::int64_t>(r, 3), (std::vector<std::int64_t>{-1, 0, 0, 0, 5, 4}));
  EXPECT_EQ(col<std::uint32_t>(r, 4), (std::vector<std::uint32_t>{3, 0, 0, 0, 1, 1}));
  EXPECT_EQ(json::to_compact(r.tables.at(0).rows), R"([[0,"0",3],[4,"4",1],[5,"5",1]])");
  EXPECT_EQ(stat(r, "sources") + stat(r, "sinks"), 0);
  EXPECT_EQ(stat(r, "connector_groups"), 0);

  // Scope {0, 1, 2}: the others are isolated, and shares divide by the 3 nodes in view.
  BitSet scope(6);
  for (std::uint32_t u : {0u, 1u, 2u}) scope.set(u);
  const auto s = decompose_of(view::with_node_scope(view::whole(ds), scope, "s"));
  EXPECT_EQ(col<std::uint8_t>(s, 0), (std::vector<std::uint8_t>{3, 3, 3, 0, 0, 0}));
  EXPECT_EQ(col<std::int64_t>(s, 3), (std::vector<std::int64_t>{-1, 0, 0, -1, -1, -1}));
  EXPECT_EQ(stat(s, "isolated"), 3);
  EXPECT_EQ(stat(s, "core_share"), 1);
  EXPECT_DOUBLE_EQ(stat(s, "leaf_share"), 2.0 / 3);

  const auto none = decompose_of(view::with_node_scope(view::whole(ds), BitSet(6), "none"));
  EXPECT_EQ(stat(none, "core_share"), 0);
  EXPECT_EQ(stat(none, "leaf_share"), 0);
}

TEST(Decompose, HubTableKeepsFiftyConnectorSummaryAndThreads) {
  TempDir dir;
  // 60 hubs, hub h with h % 3 + 1 leaves, and connector groups.
  TestGraph g;
  g.directed = false;
  std::uint32_t next = 60;
  for (std::uint32_t h = 0; h < 60; ++h)
    for (std::uint32_t k = 0; k < h % 3 + 1; ++k) g.edges.push_back({h, next++});
  // 12 groups of connectors: group j has j + 2 members, each joined to anchors a and b.
  for (std::uint32_t j = 0; j < 12; ++j) {
    const std::uint32_t a = next++, b = next++;
    for (std::uint32_t m = 0; m < j + 2; ++m) {
      g.edges.push_back({next, a});
      g.edges.push_back({next++, b});
    }
  }
  g.n = next;
  auto ds = build_graph(dir / "g", g);
  ASSERT_TRUE(ds);
  std::vector<result::AnalysisResult> runs;
  for (int threads : {1, 2, 8}) {
    determinism::ThreadPool pool(threads);
    runs.push_back(pool.run([&] { return decompose_of(view::whole(ds)); }));
  }
  const auto& rows = runs[0].tables.at(0).rows;
  ASSERT_EQ(rows.size(), 50u);
  // 20 hubs with 3 leaves (2, 5, ...), then 20 with 2, then the first 10 with 1.
  EXPECT_EQ(rows[0][0].as_u64(), 2u);
  EXPECT_EQ(rows[19][0].as_u64(), 59u);
  EXPECT_EQ(rows[20][0].as_u64(), 1u);
  EXPECT_EQ(rows[49][0].as_u64(), 27u);
  EXPECT_EQ(json::to_compact(runs[0].meta.summary), R"({"largest_connector_groups":[13,12,11,10,9,8,7,6,5,4]})");
  EXPECT_EQ(stat(runs[0], "connector_groups"), 24);  // each pair of anchors is a group too
  for (const auto& r : runs) {
    EXPECT_EQ(r.data, runs[0].data);
    EXPECT_EQ(r.tables, runs[0].tables);
  }
  // A limit of 1 groups nothing.
  const auto off = decompose_of(view::whole(ds), json::Value(1));
  EXPECT_EQ(stat(off, "connector_nodes"), 0);
  EXPECT_EQ(json::to_compact(off.meta.summary), R"({"largest_connector_groups":[]})");
}

TEST(Decompose, CancelStopsAfterTheRoles) {
  TempDir dir;
  auto ds = build_graph(dir / "g", plain(2, true, {{0, 1}}));
  ASSERT_TRUE(ds);
  auto job = progress::JobHandle::make("d");
  job.cancel->store(true);
  auto r = run_decompose(view::whole(ds), json::Value(64), job);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "cancelled");
}

}  // namespace
}  // namespace zorva::analysis::decompose
