// The revision diff: a version against itself, an edited version (nodes and pairs added and
// removed, a reversed edge, a parallel edge, a community split), pairs ordered only between
// directed versions, ID matching across ID types, the in-degree z-scores and cancellation.
#include <gtest/gtest.h>

#include <cmath>

#include <fmt/format.h>

#include "zorva/store/dataset.h"
#include "zorva/testkit/graph_fixture.h"
#include "community/nmi.h"
#include "zorva/analysis/diff.h"
#include "zorva/analysis/result.h"
#include "zorva/core/budget.h"

namespace zorva::analysis::diff {
namespace {

using namespace testkit;  // NOLINT
constexpr std::uint32_t kNone = 4294967295u;

void store_leiden(const store::dataset::Dataset& ds, std::vector<std::uint32_t> codes,
                  std::vector<std::pair<std::string, double>> stats) {
  auto r = result::AnalysisResult::make("leiden", "test", "any");
  r.meta.dataset_id = ds.manifest.dataset_id;
  r.add_column("community", result::EntityKind::Node, result::Partition{3, 0}, "", std::move(codes));
  for (auto& [name, value] : stats) r.set_stat(name, value);
  ASSERT_TRUE(result::write(ds, r));
}

std::vector<std::uint32_t> nodes_of(const std::vector<NodeChange>& changes) {
  std::vector<std::uint32_t> out;
  for (const auto& c : changes) out.push_back(c.node);
  return out;
}

TEST(RevisionDiff, AVersionAgainstItself) {
  TempDir dir;
  auto ds = build_graph(dir / "g", random_multigraph(true, 60, 150, 4));
  ASSERT_TRUE(ds);
  auto d = compare_revisions(*ds, *ds, nullptr);
  ASSERT_TRUE(d) << d.error().text();
  EXPECT_EQ(d->older_nodes, 60u);
  EXPECT_EQ(d->newer_nodes, 60u);
  EXPECT_EQ(d->nodes_added + d->nodes_removed + d->pairs_added + d->pairs_removed, 0u);
  EXPECT_EQ(d->older_pairs, d->newer_pairs);
  EXPECT_LT(d->older_pairs, ds->edge_count());  // the parallel edge counts once
  EXPECT_EQ(d->kept_edges.count(), ds->edge_count());
  // Nothing moved, so nothing rose or fell.
  EXPECT_TRUE(d->rising.empty());
  EXPECT_TRUE(d->falling.empty());
  EXPECT_FALSE(d->community);
  EXPECT_TRUE(d->stats.empty());
}

TEST(RevisionDiff, AnEditedVersion) {
  TempDir dir;
  // Older: a path 0-1-2-3-4 and an isolated 5, integer IDs.
  auto older = build_graph(dir / "old", plain(6, true, {{0, 1}, {1, 2}, {2, 3}, {3, 4}}));
  // Newer: text IDs, 5 gone and 9 new; 0->1 doubled, 1->2 reversed, 9->4 and 4->0 added.
  TestGraph g = plain(6, true, {{0, 1}, {0, 1}, {2, 1}, {2, 3}, {3, 4}, {5, 4}, {4, 0}});
  g.text_ids = {"0", "1", "2", "3", "4", "9"};
  auto newer = build_graph(dir / "new", g);
  ASSERT_TRUE(older && newer);
  store_leiden(*older, {0, 0, 0, 1, 1, 1}, {{"q", 0.4}, {"only_old", 1}});
  store_leiden(*newer, {0, 0, 2, 1, 1, 1}, {{"q", 0.3}});

  auto d = compare_revisions(*older, *newer, nullptr);
  ASSERT_TRUE(d) << d.error().text();
  EXPECT_EQ(d->nodes_added, 1u);
  EXPECT_EQ(d->nodes_removed, 1u);
  EXPECT_EQ(d->older_pairs, 4u);
  EXPECT_EQ(d->newer_pairs, 6u);
  EXPECT_EQ(d->pairs_added, 3u);  // 2->1, 9->4, 4->0
  EXPECT_EQ(d->pairs_removed, 1u);  // 1->2
  std::vector<bool> kept;
  for (std::uint64_t e = 0; e < newer->edge_count(); ++e) kept.push_back(d->kept_edges.test(e));
  EXPECT_EQ(kept, (std::vector<bool>{true, true, false, true, true, false, false}));

  // In-degrees 0,1,1,1,1,0 before and 1,3,0,1,2,0 now; the five matched nodes move.
  const std::vector<double> z_old = in_degree_z(*older), z_new = in_degree_z(*newer);
  const double mean = 4.0 / 6, sd = std::sqrt(2.0 / 9);
  EXPECT_NEAR(z_old[0], -mean / sd, 1e-12);
  EXPECT_NEAR(z_old[1], (1 - mean) / sd, 1e-12);
  // Rising: the nodes whose in-degree rose (0, 1 and 4), by Δz; falling: node 2, whose
  // in-degree fell from 1 to 0. Node 3 kept its in-degree of 1: its Δz of about −0.86 only
  // reflects the others' moves, and it is in neither list.
  EXPECT_EQ(nodes_of(d->rising), (std::vector<std::uint32_t>{0, 1, 4}));
  EXPECT_EQ(d->rising[0], (NodeChange{z_new[0] - z_old[0], 0, 1, 0}));
  EXPECT_EQ(d->rising[1], (NodeChange{z_new[1] - z_old[1], 1, 3, 1}));
  EXPECT_EQ(nodes_of(d->falling), (std::vector<std::uint32_t>{2}));
  EXPECT_EQ(d->falling[0], (NodeChange{z_new[2] - z_old[2], 1, 0, 2}));
  for (const auto& c : d->rising) EXPECT_GT(c.delta_z, 0.0);
  EXPECT_LT(z_new[3] - z_old[3], 0.0);

  // Community 0 split: nodes 0, 1 stay together, node 2 leaves for a new community.
  ASSERT_TRUE(d->community);
  EXPECT_EQ(d->community->older_top, (std::vector<std::uint32_t>{0, 1}));
  EXPECT_EQ(d->community->newer_top, (std::vector<std::uint32_t>{1, 0, 2}));
  EXPECT_EQ(d->community->cross_counts, (std::vector<std::uint64_t>{0, 2, 1, 0,  //
                                                                    2, 0, 0, 0,  //
                                                                    0, 0, 0, 0}));
  EXPECT_DOUBLE_EQ(d->community->nmi, community::nmi(std::vector<std::uint32_t>{0, 0, 0, 1, 1},
                                                     std::vector<std::uint32_t>{0, 0, 2, 1, 1}));
  ASSERT_EQ(d->stats.size(), 1u);
  EXPECT_EQ(d->stats[0].label, "leiden/q");
  EXPECT_EQ(d->stats[0].older_value, 0.4);
  EXPECT_EQ(d->stats[0].newer_value, 0.3);

  // With the stored partition in one version only there is no comparison, the rest stays.
  auto bare = build_graph(dir / "bare", plain(6, true, {{0, 1}}));
  ASSERT_TRUE(bare);
  auto half = compare_revisions(*bare, *newer, nullptr);
  ASSERT_TRUE(half);
  EXPECT_FALSE(half->community);
  EXPECT_EQ(half->nodes_added, 1u);
}

// Pairs keep their order only when both versions are directed; an undirected version (on
// either side) makes every pair unordered, so an edge written the other way round, or
// twice both ways, is the pair it was.
TEST(RevisionDiff, PairsAreOrderedOnlyBetweenDirectedVersions) {
  struct Case {
    bool older_directed, newer_directed;
    std::uint64_t older_pairs, newer_pairs, added, removed;
    std::vector<bool> kept;
  };
  const std::vector<Case> cases = {
      {true, true, 2, 3, 2, 1, {false, true, false}},
      {false, false, 2, 2, 0, 0, {true, true, true}},
      {true, false, 2, 2, 0, 0, {true, true, true}},
      {false, true, 2, 2, 0, 0, {true, true, true}},
  };
  TempDir dir;
  int at = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(at);
    auto older = build_graph(dir / fmt::format("old{}", at), plain(3, c.older_directed, {{0, 1}, {1, 2}}));
    auto newer = build_graph(dir / fmt::format("new{}", at), plain(3, c.newer_directed, {{1, 0}, {1, 2}, {2, 1}}));
    ++at;
    ASSERT_TRUE(older && newer);
    auto d = compare_revisions(*older, *newer, nullptr);
    ASSERT_TRUE(d) << d.error().text();
    EXPECT_EQ(d->older_pairs, c.older_pairs);
    EXPECT_EQ(d->newer_pairs, c.newer_pairs);
    EXPECT_EQ(d->pairs_added, c.added);
    EXPECT_EQ(d->pairs_removed, c.removed);
    std::vector<bool> kept;
    for (std::uint64_t e = 0; e < newer->edge_count(); ++e) kept.push_back(d->kept_edges.test(e));
    EXPECT_EQ(kept, c.kept);
  }
}

// A directed and an undirected version of the same edges compare one measure, the total
// degree, both ways round: no node moves. Between two directed versions the in-degree is
// compared, and reversing every edge moves the nodes.
TEST(RevisionDiff, ADirectedAndAnUndirectedVersionCompareTheSameDegree) {
  TempDir dir;
  TestGraph g = random_multigraph(false, 40, 120, 3);
  g.edges.resize(g.edges.size() - 1);  // a loop's two ends count once in an in-degree
  auto undirected = build_graph(dir / "u", g);
  g.directed = true;
  auto directed = build_graph(dir / "d", g);
  auto reversed = build_graph(dir / "r", rewritten(g, {Ends::Swapped, false, false}).graph);
  ASSERT_TRUE(undirected && directed && reversed);
  for (const auto& [older, newer] : {std::pair{&undirected, &directed}, {&directed, &undirected}}) {
    auto d = compare_revisions(**older, **newer, nullptr);
    ASSERT_TRUE(d) << d.error().text();
    EXPECT_EQ(d->degree, store::dataset::DegreeKind::Total);
    EXPECT_TRUE(d->rising.empty()) << d->rising.front().delta_z;
    EXPECT_TRUE(d->falling.empty());
  }
  auto d = compare_revisions(*directed, *reversed, nullptr);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->degree, store::dataset::DegreeKind::In);
  EXPECT_FALSE(d->rising.empty());
  EXPECT_FALSE(d->falling.empty());
}

// Nodes whose degree moved alike are listed by ID, so the lists name the same nodes in the
// same order however the newer version's file wrote its edges and numbered its nodes.
TEST(RevisionDiff, EqualMovesAreListedByNodeId) {
  TempDir dir;
  TestGraph older = random_multigraph(false, 60, 90, 7);
  TestGraph newer = older;
  // Two edges more at each of a dozen nodes, and every edge of a dozen others gone: many
  // equal moves, more than fit in either list.
  for (std::uint32_t v = 0; v < 12; ++v) {
    newer.edges.push_back({v, v + 20});
    newer.edges.push_back({v, v + 30});
  }
  std::erase_if(newer.edges, [](const TestEdge& e) { return e.s >= 48 || e.t >= 48; });
  auto before = build_graph(dir / "before", older);
  ASSERT_TRUE(before);
  std::vector<std::string> want;
  for (const Rewriting how : {Rewriting{}, Rewriting{Ends::Swapped, false, true}, Rewriting{Ends::HalfSwapped, true, true}}) {
    auto after = build_graph(dir / fmt::format("after{}", want.size()), rewritten(newer, how).graph);
    ASSERT_TRUE(after);
    auto d = compare_revisions(*before, *after, nullptr);
    ASSERT_TRUE(d);
    std::string listed;
    for (const auto* list : {&d->rising, &d->falling})
      for (const NodeChange& c : *list)
        listed += fmt::format("{}:{:.12g}:{}:{} ", store::ids::node_id_text(*after, c.node), c.delta_z, c.older_in_degree,
                              c.newer_in_degree);
    want.push_back(listed);
    EXPECT_EQ(listed, want.front());
  }
}

TEST(RevisionDiff, MatchingAcrossIdTypesAndFlatDegrees) {
  TempDir dir;
  TestGraph texts = plain(3, true, {{0, 1}, {1, 2}, {2, 0}});
  texts.text_ids = {"42", "x", "7"};
  auto t = build_graph(dir / "t", texts);
  auto ints = build_graph(dir / "i", plain(43, true, {{42, 7}}));
  ASSERT_TRUE(t && ints);
  EXPECT_EQ(match_node_by_id(*ints, *t, 0), 42u);    // text 42 -> integer 42
  EXPECT_EQ(match_node_by_id(*ints, *t, 1), kNone);  // "x" is no integer
  EXPECT_EQ(match_node_by_id(*t, *ints, 42), 0u);    // integer 42 -> text "42"
  EXPECT_EQ(match_node_by_id(*t, *ints, 3), kNone);
  EXPECT_EQ(match_nodes(*ints, *t), (std::vector<std::uint32_t>{42, kNone, 7}));
  // Every in-degree equal: the spread falls to 1e-12 and every z is 0.
  EXPECT_EQ(in_degree_z(*t), (std::vector<double>{0, 0, 0}));
  EXPECT_EQ(top_labels(std::vector<std::uint32_t>{5, kNone, 5, 3, kNone, 1, 2, 4, 6, 7, 8, 9, 10, 11}),
            (std::vector<std::uint32_t>{5, kNone, 1, 2, 3, 4, 6, 7, 8, 9}));

  std::atomic<bool> cancel{true};
  auto stopped = compare_revisions(*t, *t, &cancel);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().kind(), DatasetError::Kind::Cancelled);
}

// What the comparison holds is admitted before it is held: a budget short of the matching
// and keys refuses before anything, one short of the stored communities refuses there, and
// neither keeps a byte reserved; a roomy one gives what no budget gives.
TEST(RevisionDiff, WhatItHoldsIsAdmittedFirst) {
  TempDir dir;
  TestGraph g = plain(6, true, {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {5, 4}});
  g.text_ids = {"a", "bb", "ccc", "d", "e", "ffffff"};
  auto older = build_graph(dir / "old", plain(5, true, {{0, 1}, {1, 2}, {2, 3}}));
  auto newer = build_graph(dir / "new", g);
  ASSERT_TRUE(older && newer);
  store_leiden(*older, {0, 0, 1, 1, 1}, {});
  store_leiden(*newer, {0, 0, 2, 1, 1, 7}, {});
  const std::uint64_t plain_bytes = comparison_bytes(*older, *newer);
  const std::uint64_t read_bytes = plain_bytes + label_bytes(5) + label_bytes(6);
  const auto none = [] { return std::uint64_t{0}; };
  for (const std::uint64_t limit : {plain_bytes - 1, read_bytes - 1, read_bytes}) {
    SCOPED_TRACE(limit);
    const budget::SharedBudget memory = budget::MemoryBudget::make(limit, none);
    auto d = compare_revisions(*older, *newer, nullptr, memory);
    EXPECT_EQ(memory->reserved(), 0u);
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error().kind(), DatasetError::Kind::Admission);
    EXPECT_TRUE(d.error().message().starts_with("the comparison of old with new needs ")) << d.error().message();
    EXPECT_TRUE(d.error().message().ends_with("; run it where more memory is free")) << d.error().message();
  }
  const budget::SharedBudget roomy = budget::MemoryBudget::make(std::uint64_t{1} << 30, none);
  auto admitted = compare_revisions(*older, *newer, nullptr, roomy);
  auto unaccounted = compare_revisions(*older, *newer, nullptr);
  ASSERT_TRUE(admitted && unaccounted);
  EXPECT_EQ(roomy->reserved(), 0u);
  EXPECT_GT(roomy->peak(), read_bytes);
  EXPECT_EQ(admitted->kept_edges.words, unaccounted->kept_edges.words);
  EXPECT_EQ(admitted->rising, unaccounted->rising);
  EXPECT_EQ(admitted->falling, unaccounted->falling);
  ASSERT_TRUE(admitted->community && unaccounted->community);
  EXPECT_EQ(admitted->community->cross_counts, unaccounted->community->cross_counts);
  EXPECT_EQ(admitted->pairs_added, unaccounted->pairs_added);
  EXPECT_EQ(admitted->nodes_added, unaccounted->nodes_added);
}

}  // namespace
}  // namespace zorva::analysis::diff
