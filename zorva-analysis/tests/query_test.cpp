// The graph queries on small hand-made graphs whose answers are known: limits, tie orders,
// directions and the time-respecting fixed point.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>

#include "zorva/testkit/graph_fixture.h"
#include "zorva/analysis/query/focus.h"
#include "zorva/analysis/query/links.h"
#include "zorva/analysis/query/paths.h"
#include "zorva/analysis/query/reach.h"

namespace zorva::analysis::query {
namespace {

using namespace testkit;  // NOLINT
using store::dataset::DatasetHandle;
using P = std::pair<std::uint32_t, std::uint32_t>;
using V = std::vector<std::uint32_t>;

class Queries : public ::testing::Test {
 protected:
  DatasetHandle make(const TestGraph& g) {
    auto ds = build_graph(dir_ / ("g" + std::to_string(count_++) + ".zorva"), g);
    EXPECT_TRUE(ds);
    return ds;
  }
  TempDir dir_;
  int count_ = 0;
};

TEST_F(Queries, ShortestPathOutcomes) {
  // 0->1->3, 0->2->3 (two shortest paths), 4->0 only, 5 isolated.
  auto ds = make(plain(6, true, {{0, 1}, {0, 2}, {1, 3}, {2, 3}, {4, 0}}));
  auto und = make(plain(6, false, {{0, 1}, {0, 2}, {1, 3}, {2, 3}, {4, 0}}));
  struct Case {
    DatasetHandle ds;
    std::uint32_t s, t;
    std::uint64_t budget;
    PathOutcome want;
  };
  const Case cases[] = {
      {ds, 3, 3, 0, PathFound{{3}, {}}},
      {ds, 0, 5, 100, NoPath{}},
      {ds, 0, 3, 1, BudgetExhausted{2}},
      {ds, 0, 4, 100, NoPath{}},                // only 4 -> 0 exists
      {und, 0, 4, 100, PathFound{{0, 4}, {4}}},  // usable both ways
      {ds, 0, 3, 100, PathFound{{0, 1, 3}, {0, 2}}},  // node 1's ID comes before node 2's
      {ds, 4, 3, 100, PathFound{{4, 0, 1, 3}, {4, 0, 2}}},
  };
  for (const Case& c : cases) {
    auto got = shortest_path(*c.ds, c.s, c.t, c.budget);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, c.want) << c.s << "->" << c.t << " budget " << c.budget;
  }
  EXPECT_EQ(shortest_path(*ds, 0, 6, 10).error().text(),
            "validation error: node index 6 is out of range: the dataset has 6 nodes");
}

// A set cancel flag ends the search with the cancelled error; a clear one changes nothing,
// also across a hub whose row alone is longer than the stride between looks.
TEST_F(Queries, ShortestPathEndsWhenCancelled) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> star;
  for (std::uint32_t v = 1; v < 20000; ++v) star.emplace_back(0, v);
  star.emplace_back(19999, 20000);
  auto hub = make(plain(20001, true, star));
  auto chain = make(plain(6, true, {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}}));
  std::atomic<bool> set{true}, clear{false};
  EXPECT_EQ(shortest_path(*chain, 0, 5, 100, &set).error().text(), "cancelled");
  auto found = shortest_path(*hub, 0, 20000, 1'000'000, &clear);
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, PathOutcome(PathFound{{0, 19999, 20000}, {19998, 19999}}));
}

// Of equal shortest paths the one whose node IDs come first lights up, whichever list each
// edge was stored in: the 4-cycle a-b, a-c, b-d, c-d gives a-b-d, also with its last row
// written d,c, with every row reversed, and with its nodes numbered otherwise. The nodes of
// one hop come by ID too.
TEST_F(Queries, EqualShortestPathsAndHopsGoByNodeIds) {
  TestGraph cycle = plain(4, false, {{0, 1}, {0, 2}, {1, 3}, {2, 3}});
  cycle.text_ids = {"a", "b", "c", "d"};
  const auto ids = [](const store::dataset::Dataset& d, const std::vector<std::uint32_t>& nodes) {
    std::string out;
    for (const std::uint32_t v : nodes) out += store::ids::node_id_text(d, v) + " ";
    return out;
  };
  TestGraph last_reversed = cycle;
  std::swap(last_reversed.edges[3].s, last_reversed.edges[3].t);
  for (const TestGraph& g : {cycle, last_reversed, rewritten(cycle, {Ends::Swapped, false, true}).graph,
                             rewritten(cycle, {Ends::HalfSwapped, true, true}).graph}) {
    auto ds = make(g);
    ASSERT_TRUE(ds);
    const auto a = *store::ids::find_node(ds->node_id_column, ds->node_sorted.values(), "a");
    const auto d = *store::ids::find_node(ds->node_id_column, ds->node_sorted.values(), "d");
    for (const auto& [from, to, want] : {std::tuple{a, d, "a b d "}, {d, a, "d b a "}}) {
      auto got = shortest_path(*ds, from, to, 100);
      ASSERT_TRUE(got);
      const auto* found = std::get_if<PathFound>(&*got);
      ASSERT_NE(found, nullptr);
      EXPECT_EQ(ids(*ds, found->nodes), want);
    }
    const std::uint32_t seeds[] = {a};
    auto hops = hop_distances(*ds, seeds, NeighbourDirection::Both, 2, 100, 100);
    ASSERT_TRUE(hops);
    std::vector<std::uint32_t> reached;
    for (const auto& [v, h] : hops->pairs) reached.push_back(v);
    EXPECT_EQ(ids(*ds, reached), "a b c d ");
  }
}

TEST_F(Queries, HopDistanceLimits) {
  // A path 0-1-2-3 plus 0->0 and 1->0.
  auto ds = make(plain(4, true, {{0, 1}, {1, 2}, {2, 3}, {0, 0}, {1, 0}}));
  struct Case {
    V seeds;
    NeighbourDirection dir;
    std::uint32_t hops;
    std::uint64_t cap, budget;
    HopSet want;
  };
  const auto Out = NeighbourDirection::Out;
  const Case cases[] = {
      {{}, Out, 5, 10, 10, {{}, {}, false}},
      {{1, 0, 1}, Out, 0, 10, 10, {{{0, 0}, {1, 0}}, {0, 3, 4}, false}},  // one hop's nodes by ID
      {{0}, Out, 2, 10, 100, {{{0, 0}, {1, 1}, {2, 2}}, {0, 1, 3, 4}, false}},
      {{3}, NeighbourDirection::In, 9, 10, 100, {{{3, 0}, {2, 1}, {1, 2}, {0, 3}}, {0, 1, 2, 3, 4}, false}},
      {{0}, Out, 2, 1, 100, {{{0, 0}}, {3}, true}},  // the cap stops at the first new node
      // Budget 1: the first entry (0->1) is scanned, the loop after it stops the search
      // (count 2), and the edge collection's first entry takes the same count past twice
      // the budget.
      {{0}, Out, 9, 10, 1, {{{0, 0}, {1, 1}}, {}, true}},
  };
  for (const Case& c : cases) {
    auto got = hop_distances(*ds, c.seeds, c.dir, c.hops, c.cap, c.budget);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->pairs, c.want.pairs);
    EXPECT_EQ(got->edges, c.want.edges);
    EXPECT_EQ(got->truncated, c.want.truncated);
  }
}

TEST_F(Queries, NeighbourhoodFocusSelection) {
  // Seed 0; 0-1, 0-2, 1-3, 3-4, 2-5, 5-6 (undirected), and 0-7, 0-8 for expansion.
  auto ds = make(plain(9, false, {{0, 1}, {0, 2}, {1, 3}, {3, 4}, {2, 5}, {5, 6}, {0, 7}, {0, 8}}));
  std::vector<double> rank = {0, 1, 1, 1, 50, 1, 1, 3, 2};
  FocusRequest r;
  r.seeds = {0};
  r.direction = NeighbourDirection::Both;
  r.max_hops = 3;
  r.top_n = 1;
  r.rank = [&](std::uint32_t v) { return rank[v]; };
  // The best node (4, depth 3) comes with its path back to the seed: 3, then 1.
  auto got = neighbourhood(*ds, r);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->nodes, (std::vector<P>{{0, 0}, {4, 3}, {3, 2}, {1, 1}}));
  EXPECT_EQ(got->edges, (V{0, 2, 3}));
  EXPECT_EQ(got->hidden, (std::vector<std::uint64_t>{3, 0, 0, 0}));
  EXPECT_EQ(got->visited, 9u);
  EXPECT_FALSE(got->truncated);

  // Expanding the seed adds its best unselected neighbours at depth 1.
  r.top_n = 0;
  r.expanded = {0, 5};  // 5 is not selected: ignored
  r.per_expanded = 2;
  got = neighbourhood(*ds, r);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->nodes, (std::vector<P>{{0, 0}, {7, 1}, {8, 1}}));

  // All ranks zero: the depth term and node order decide; max_hops 0 divides by 1.
  r.rank = [](std::uint32_t) { return 0.0; };
  r.max_hops = 0;
  r.expanded = {0};
  r.per_expanded = 3;
  got = neighbourhood(*ds, r);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->visited, 1u);
  EXPECT_EQ(got->nodes, (std::vector<P>{{0, 0}, {1, 1}, {2, 1}, {7, 1}}));
  EXPECT_DOUBLE_EQ(interest_score(r, 1, 1, 1e-300), -0.6);

  // The node cap ends the search; what was reached is still ranked.
  r.max_hops = 5;
  r.expanded.clear();
  r.top_n = 10;
  r.node_cap = 3;
  got = neighbourhood(*ds, r);
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->truncated);
  EXPECT_EQ(got->visited, 3u);
  EXPECT_EQ(got->nodes.size(), 3u);
}

TestGraph timed(std::uint32_t n, bool directed, std::vector<std::tuple<std::uint32_t, std::uint32_t, std::int64_t, std::int64_t>> es,
                store::semantics::TimeSemantics sem = store::semantics::TimeSemantics::Event) {
  TestGraph g;
  g.n = n;
  g.directed = directed;
  g.times = g.end_times = true;
  g.semantics = sem;
  for (auto [s, t, a, b] : es) g.edges.push_back({s, t, {}, {}, a, b});
  return g;
}

TEST_F(Queries, TimeRespectingReachability) {
  using R = ReachRecord;
  const std::uint32_t none = view::kNone;
  auto ab_bc = make(timed(4, true, {{0, 1, 10, 20}, {1, 2, 5, 8}}));
  struct Case {
    DatasetHandle ds;
    std::uint32_t seed;
    std::int64_t t0;
    bool forward;
    std::vector<R> want;
  };
  auto und = make(timed(3, false, {{1, 0, 10, 20}, {2, 1, 12, 30}}));
  const Case cases[] = {
      {ab_bc, 0, 0, true, {{0, 0, none}, {10, 1, 0}}},  // 1 is left at 10 or later; 1->2 ended at 8
      {ab_bc, 0, 15, true, {{15, 0, none}, {15, 1, 0}}},
      {ab_bc, 1, 30, false, {{30, 1, none}, {20, 0, 0}}},
      {ab_bc, 3, 7, true, {{7, 3, none}}},  // no timed edges
      {und, 0, 0, true, {{0, 0, none}, {10, 1, 0}, {12, 2, 1}}},
  };
  for (const Case& c : cases) {
    std::vector<std::uint32_t> seeds{c.seed};
    auto got = reachable(*c.ds, seeds, c.t0, c.forward);
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(got->records, c.want) << "seed " << c.seed << " t0 " << c.t0;
    EXPECT_FALSE(got->upper_bound);
  }
  auto plain_ds = make(plain(2, true, {{0, 1}}));
  std::vector<std::uint32_t> seed0{0};
  EXPECT_EQ(reachable(*plain_ds, seed0, 0, true).error().text(), "validation error: this dataset declares no time role");

  // Equal times by node ID; observation times are upper bounds.
  auto fan = make(timed(4, true, {{0, 3, 5, 5}, {0, 1, 5, 5}, {0, 2, 5, 5}}, store::semantics::TimeSemantics::ObservedFirst));
  auto got = reachable(*fan, seed0, 0, true);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->records, (std::vector<R>{{0, 0, none}, {5, 1, 1}, {5, 2, 2}, {5, 3, 0}}));
  EXPECT_TRUE(got->upper_bound);
  // Nodes whose IDs run against their numbers: node 3 ("a") comes first.
  TestGraph named = timed(4, true, {{0, 3, 5, 5}, {0, 1, 5, 5}, {0, 2, 5, 5}});
  named.text_ids = {"s", "c", "b", "a"};
  auto by_id = reachable(*make(named), seed0, 0, true);
  ASSERT_TRUE(by_id);
  EXPECT_EQ(by_id->records, (std::vector<R>{{0, 0, none}, {5, 3, 0}, {5, 2, 2}, {5, 1, 1}}));
}

TEST_F(Queries, ReachabilityRunsToAFixedPointAndHonoursCancel) {
  // A chain 0->1->...->12 whose edges are stored (and, with equal starts, sorted) from the
  // far end back: each pass gets one node further, so twelve passes are needed.
  std::vector<std::tuple<std::uint32_t, std::uint32_t, std::int64_t, std::int64_t>> es;
  for (std::uint32_t i = 12; i-- > 0;) es.emplace_back(i, i + 1, 0, 100);
  auto chain = make(timed(13, true, es));
  std::vector<std::uint32_t> seed0{0};
  auto got = reachable(*chain, seed0, 0, true);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->records.size(), 13u);  // eight passes would have stopped at node 8
  EXPECT_EQ(got->records.back(), (ReachRecord{0, 12, 0}));

  std::atomic<bool> cancel{true};
  EXPECT_EQ(reachable(*chain, seed0, 0, true, &cancel).error().text(), "cancelled");
}

TEST_F(Queries, LinkCandidates) {
  // Star centre 0 with leaves 1..4; 5-6-7 where 5 and 7 share 6 and 8; 9 isolated.
  auto ds = make(plain(10, false, {{0, 1}, {0, 2}, {0, 3}, {0, 4}, {5, 6}, {6, 7}, {5, 8}, {8, 7}, {8, 8}}));
  auto leaf = two_hop_candidates(*ds, 2, 10, 1000);
  ASSERT_TRUE(leaf);
  EXPECT_FALSE(leaf->truncated);
  const double aa = 1.0 / std::log(4.0);
  EXPECT_EQ(leaf->candidates,
            (std::vector<LinkCandidate>{{1, aa, 0.25, 1}, {3, aa, 0.25, 1}, {4, aa, 0.25, 1}}));
  auto two = two_hop_candidates(*ds, 5, 10, 1000);
  ASSERT_TRUE(two);
  ASSERT_EQ(two->candidates.size(), 1u);
  EXPECT_EQ(two->candidates[0].node, 7u);
  EXPECT_EQ(two->candidates[0].common, 2u);
  EXPECT_DOUBLE_EQ(two->candidates[0].adamic_adar, 2.0 / std::log(2.0));  // the loop on 8 is no neighbour
  EXPECT_DOUBLE_EQ(two->candidates[0].resource_allocation, 1.0);
  struct Case {
    std::uint32_t node;
    std::uint64_t k, budget;
    std::size_t count;
    bool truncated;
  };
  const Case cases[] = {
      {9, 10, 1000, 0, false},  // no neighbours
      {0, 10, 1000, 0, false},  // star centre
      {2, 2, 1000, 2, false},   // k below the candidates
      {2, 0, 1000, 0, false},
      {2, 3, 3, 0, true},  // below the only neighbour's degree
  };
  for (const Case& c : cases) {
    auto got = two_hop_candidates(*ds, c.node, c.k, c.budget);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->candidates.size(), c.count) << c.node;
    EXPECT_EQ(got->truncated, c.truncated) << c.node;
  }
}

TEST_F(Queries, NeighbourPages) {
  // Node 0: out-edges 0, 1, 2 and in-edges 3, 4.
  auto ds = make(plain(4, true, {{0, 1}, {0, 2}, {0, 3}, {1, 0}, {2, 0}}));
  using E = NeighbourEntry;
  const std::vector<std::vector<E>> pages = {
      {{1, 0, true}, {2, 1, true}}, {{3, 2, true}, {1, 3, false}}, {{2, 4, false}}, {}};
  for (std::size_t i = 0; i < pages.size(); ++i) {
    auto got = neighbours_page(*ds, 0, NeighbourDirection::Both, 2 * i, 2);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->entries, pages[i]) << "page " << i;
    EXPECT_EQ(got->total, 5u);
    EXPECT_EQ(got->start, 2 * i);
  }
  auto in = neighbours_page(*ds, 0, NeighbourDirection::In, 0, 100);
  ASSERT_TRUE(in);
  EXPECT_EQ(in->entries, (std::vector<E>{{1, 3, false}, {2, 4, false}}));
}

// An undirected node's edges, each once (its loop too) and lowest first, whatever the
// direction asked and whichever end each edge was written with.
TEST_F(Queries, UndirectedNeighbourPages) {
  using Edges = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
  using E = NeighbourEntry;
  // Node 0: edges 0 and 4 written from it, 1 and 3 into it, 2 a loop.
  const Edges written{{0, 1}, {2, 0}, {0, 0}, {3, 0}, {0, 2}};
  const std::vector<std::vector<E>> pages = {{{1, 0, true}, {2, 1, true}}, {{0, 2, true}, {3, 3, true}}, {{2, 4, true}}, {}};
  struct Case {
    const char* name;
    Edges edges;
  };
  const Case cases[] = {{"as written", written},
                        {"every edge swapped", {{1, 0}, {0, 2}, {0, 0}, {0, 3}, {2, 0}}},
                        {"two swapped", {{0, 1}, {0, 2}, {0, 0}, {3, 0}, {2, 0}}}};
  for (const Case& c : cases) {
    auto ds = make(plain(4, false, c.edges));
    for (const auto dir : {NeighbourDirection::Out, NeighbourDirection::In, NeighbourDirection::Both})
      for (std::size_t i = 0; i < pages.size(); ++i) {
        auto got = neighbours_page(*ds, 0, dir, 2 * i, 2);
        ASSERT_TRUE(got);
        EXPECT_EQ(got->entries, pages[i]) << c.name << ", direction " << static_cast<int>(dir) << ", page " << i;
        EXPECT_EQ(got->total, 5u) << c.name;  // its degree, 6, counts the loop twice
        EXPECT_EQ(got->start, 2 * i);
      }
    auto far = neighbours_page(*ds, 3, NeighbourDirection::Both, 0, 25);
    ASSERT_TRUE(far);
    EXPECT_EQ(far->entries, (std::vector<E>{{0, 3, true}})) << c.name;
  }
}

}  // namespace
}  // namespace zorva::analysis::query
