// Breadth-first levels and the bow-tie: every class on one hand-made graph, acyclic graphs,
// masks, thread-count independence, cancellation and the refusal of undirected graphs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "zorva/testkit/graph_fixture.h"
#include "zorva/base/determinism.h"
#include "zorva/analysis/run.h"
#include "structure/bfs.h"
#include "structure/bowtie.h"

namespace zorva::analysis::bowtie {
namespace {

using namespace testkit;  // NOLINT
using bfs::BfsDirection;
using view::kNone;
using U = std::vector<std::uint32_t>;

// Marks, in the expected lists below, the nodes that must have no distance.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Uses the analysis entry point with an empty parameter map, so checks made before the
// classification, such as the refusal of undirected graphs, are covered too.
DatasetResult<result::AnalysisResult> run_view(const view::GraphView& v) {
  auto job = progress::JobHandle::make("t");
  const registry::ParamMap params;
  const auto budget = registry::default_budget();
  return run(registry::RunContext{v, params, job, budget});
}

// NaN never equals itself, so comparing the vectors whole would fail on nodes without a distance;
// those entries are tested with isnan instead.
void expect_distances(const std::vector<double>& got, const std::vector<double>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    if (std::isnan(want[i])) {
      EXPECT_TRUE(std::isnan(got[i])) << "node " << i;
    } else {
      EXPECT_EQ(got[i], want[i]) << "node " << i;
    }
  }
}

TEST(Bfs, LevelsByDirectionAndRestriction) {
  TempDir dir;
  auto ds = build_graph(dir / "g.zorva", plain(4, true, {{0, 1}, {1, 2}, {2, 3}}));
  ASSERT_TRUE(ds);
  const auto v = view::whole(ds);
  const U src{1, 1};  // a repeated source enters once
  // Node 0 lies upstream of the source, so a forward search leaves it at kNone.
  EXPECT_EQ(*bfs::levels(v, src, BfsDirection::Forward, nullptr), (U{kNone, 0, 1, 2}));
  EXPECT_EQ(*bfs::levels(v, src, BfsDirection::Backward, nullptr), (U{1, 0, kNone, kNone}));
  EXPECT_EQ(*bfs::levels(v, src, BfsDirection::Both, nullptr), (U{1, 0, 1, 2}));
  EXPECT_EQ(*bfs::levels(v, U{}, BfsDirection::Both, nullptr), U(4, kNone));
  // Node 2 is assigned: neither reached nor passed through.
  const std::vector<std::uint8_t> classes{6, 6, 0, 6};
  // Code 6 counts as unassigned here. The only way to node 3 is through node 2, so blocking 2
  // leaves 3 unreached as well.
  EXPECT_EQ(*bfs::levels_through_unassigned(v, U{0}, BfsDirection::Forward, classes, nullptr), (U{0, 1, kNone, kNone}));
  // A source outside the scope gets 0 and reaches nothing.
  view::BitSet mask(4);
  mask.set(2);
  mask.set(3);
  const auto scoped = view::with_node_scope(v, mask, "t");
  EXPECT_EQ(*bfs::levels(scoped, U{1}, BfsDirection::Forward, nullptr), (U{kNone, 0, kNone, kNone}));

  std::atomic<bool> flag{true};
  auto cancelled = bfs::levels(v, U{0}, BfsDirection::Forward, &flag);
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().text(), DatasetError::cancelled().text());
  // With no source the call succeeds even though the flag is already set.
  EXPECT_TRUE(bfs::levels(v, U{}, BfsDirection::Forward, &flag));
}

TEST(Bowtie, EveryClassOccurs) {
  TempDir dir;
  auto ds = build_graph(dir / "g.zorva", plain(8, true, {{0, 1}, {1, 0}, {2, 0}, {1, 3}, {2, 4}, {5, 3}, {2, 6}, {6, 3}}));
  ASSERT_TRUE(ds);
  auto r = run_view(view::whole(ds));
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->meta.algorithm, "scc + forward/backward BFS");
  // Nodes 0 and 1 form the core. 2 leads into it and 3 is led to from it; 4 hangs off 2, 5 points
  // at 3, and 6 joins 2 to 3 past the core. 7 has no edges.
  EXPECT_EQ(std::get<std::vector<std::uint8_t>>(r->data[0]), (std::vector<std::uint8_t>{0, 0, 1, 2, 3, 4, 5, 6}));
  // Distances are signed: negative steps on the in side, positive on the out side, 0 in the core.
  expect_distances(std::get<std::vector<double>>(r->data[1]), {0, 0, -1, 1, kNaN, kNaN, kNaN, kNaN});
  // Two of eight nodes; this and 1/8 are exact in binary, so plain equality holds.
  EXPECT_EQ(r->meta.stats.at("scc_share").value, 0.25);
  for (const char* s : {"in", "out", "in_tendril", "out_tendril", "tube", "disconnected"})
    EXPECT_EQ(r->meta.stats.at(std::string(s) + "_share").value, 0.125) << s;
  EXPECT_EQ(json::to_compact(r->meta.summary),
            R"({"counts":{"disconnected":1,"in":1,"in-tendril":1,"out":1,"out-tendril":1,"scc":2,"tube":1}})");
}

TEST(Bowtie, AcyclicGraphsScopesAndEmptyViews) {
  TempDir dir;
  // A DAG: the giant component is node 0, the smallest index; a chain 3 -> 4 -> 0 -> 1 -> 2.
  auto ds = build_graph(dir / "g.zorva", plain(6, true, {{3, 4}, {4, 0}, {0, 1}, {1, 2}, {5, 5}}));
  ASSERT_TRUE(ds);
  auto b = classify(view::whole(ds), nullptr);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->classes, (std::vector<std::uint8_t>{0, 2, 2, 1, 1, 6}));
  // Node 3 needs two steps to reach node 0, hence -2. Node 5 has only a self-loop and gets no
  // distance.
  expect_distances(b->distance, {0, 1, 2, -2, -1, kNaN});

  // Leaving out 4 and 0 cuts the chain: 3 loses its link and becomes disconnected, while 1, the
  // smallest index left, becomes the core with 2 behind it. Nodes outside the scope get 7.
  view::BitSet mask(6);
  for (std::uint32_t v : {1u, 2u, 3u}) mask.set(v);
  auto scoped = run_view(view::with_node_scope(view::whole(ds), mask, "t"));
  ASSERT_TRUE(scoped);
  EXPECT_EQ(std::get<std::vector<std::uint8_t>>(scoped->data[0]), (std::vector<std::uint8_t>{7, 0, 2, 6, 7, 7}));
  // The share is taken over the three nodes in scope, not all six.
  EXPECT_EQ(scoped->meta.stats.at("scc_share").value, 1.0 / 3);

  auto empty = run_view(view::with_node_scope(view::whole(ds), view::BitSet(6), "none"));
  ASSERT_TRUE(empty);
  EXPECT_EQ(std::get<std::vector<std::uint8_t>>(empty->data[0]), std::vector<std::uint8_t>(6, 7));
  // An empty scope must yield zeros; a 0/0 share would be NaN and fail this comparison.
  for (const auto& [name, stat] : empty->meta.stats) EXPECT_EQ(stat.value, 0.0) << name;

  auto und = build_graph(dir / "u.zorva", plain(2, false, {{0, 1}}));
  ASSERT_TRUE(und);
  auto refused = run_view(view::whole(und));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "unsupported: the bow-tie needs a directed graph");
}

TEST(Bowtie, SameAtAnyThreadCountAndCancelled) {
  TempDir dir;
  std::mt19937 rng(5);
  std::uniform_int_distribution<std::uint32_t> pick(0, 29999);
  TestGraph g;
  g.n = 30000;
  // About 1.2 out-edges per node, just above the point where a random directed graph grows a giant
  // strongly connected component, which leaves room for the other classes too.
  for (int i = 0; i < 36000; ++i) g.edges.push_back({pick(rng), pick(rng)});
  auto ds = build_graph(dir / "g.zorva", g);
  ASSERT_TRUE(ds);
  std::optional<Bowtie> first;
  for (int t : {1, 2, 8}) {
    determinism::ThreadPool pool(t);
    auto b = pool.run([&] { return classify(view::whole(ds), nullptr); });
    ASSERT_TRUE(b);
    if (!first) {
      first = std::move(*b);
      // The one-thread run becomes the reference. It must contain all seven classes, or the
      // comparisons below would leave some of them untested.
      for (std::uint8_t c = 0; c < 7; ++c) EXPECT_NE(std::count(first->classes.begin(), first->classes.end(), c), 0) << int(c);
      continue;
    }
    EXPECT_EQ(b->classes, first->classes) << t;
    // Compared as bytes because the distances contain NaN, which == would report as different.
    EXPECT_EQ(std::memcmp(b->distance.data(), first->distance.data(), b->distance.size() * sizeof(double)), 0) << t;
  }
  std::atomic<bool> flag{true};
  auto cancelled = classify(view::whole(ds), &flag);
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().text(), DatasetError::cancelled().text());
}

}  // namespace
}  // namespace zorva::analysis::bowtie
