// The community view jobs on real bundles: meta-node edge counts, the region grid, the
// meta-graph, the member matrix, the attribute flows and the arrangement subgraph.
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

#include "job_fixture.h"
#include "zorva/core/progress.h"
#include "zorva/render/community/meta_graph.h"
#include "zorva/render/community/regions.h"
#include "zorva/render/packet/packet.h"
#include "zorva/render/scene/columns.h"
#include "zorva/render/spatial/aggregate.h"
#include "zorva/render/scene/scene.h"
#include "zorva/render/spatial/scene_index.h"
#include "zorva/store/dataset.h"
#include "zorva/workbench/jobs/bodies.h"

namespace zorva::workbench::jobs {
namespace {

using namespace testing;
using progress::JobPhase;
using K = store::schema::PropType::Kind;

// Packs four channels into one word with red in the low byte and alpha in the high byte, so
// rgba(10, 20, 30) is 0xFF1E140A. The matrix test rebuilds words from picture bytes in R, G, B, A
// order with it, and the colour tables take the same layout, so both sides of a comparison are
// built alike. Channels must stay within 0 to 255, since a larger value would spill into the next
// one.
std::uint32_t rgba(std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a = 255) {
  return r | (g << 8) | (b << 16) | (a << 24);
}

// Derives the member counts from the codes, so the two agree: {7, 7, 7, 9, kNoCode} gives 3 for
// code 7 and 1 for code 9, and the uncoded node counts nowhere. No colours are set here; a test
// that needs one writes it into `colors` afterwards, and a code left out there meets the jobs'
// fallback colour.
std::shared_ptr<render::scene::CategoryLookup> grouping(std::vector<std::uint32_t> codes,
                                                        std::vector<std::string> labels = {}) {
  auto g = std::make_shared<render::scene::CategoryLookup>();
  g->codes = std::move(codes);
  g->labels = std::move(labels);
  // The loop walks the stored codes because the parameter has already been moved from.
  for (const std::uint32_t c : g->codes)
    if (c != render::columns::kNoCode) ++g->counts[c];
  return g;
}

// Points are given in node order, entry i for node i, and move into a shared constant vector that
// the index is built over.
PositionsHandle index_of(const store::dataset::DatasetHandle& ds, std::vector<geometry::Position> points) {
  auto shared = std::make_shared<const std::vector<geometry::Position>>(std::move(points));
  return std::make_shared<const render::scene::SceneIndex>(render::scene::build_spatial_index(1, ds, shared));
}

TEST(MetaNodeEdges, CountsEachOrderedPairOfDistinctMetaNodes) {
  at::TempDir dir;
  // A = {0, 1, 2}, B = {2, 3}: 0->3 (A to B), 0->1 (inside A), 2->3 (A to B; node 2 is
  // in both, and B->B adds nothing), 3->0 (B to A).
  auto ds = at::build_graph(dir / "g.zorva", at::plain(4, true, {{0, 3}, {0, 1}, {2, 3}, {3, 0}}));
  ASSERT_TRUE(ds);
  // Each set has one bit per node of the graph. The two overlap on node 2, so an edge touching
  // that node can belong to more than one pair of sets.
  auto a = std::make_shared<BitSet>(4), b = std::make_shared<BitSet>(4);
  for (std::uint32_t v : {0, 1, 2}) a->set(v);
  for (std::uint32_t v : {2, 3}) b->set(v);
  auto r = group_edge_counts(MetaNodeEdgesInput{ds, {a, b}, 5}, JobHandle::make("meta-node edges"));
  ASSERT_TRUE(r);
  const auto& m = std::get<msg::MetaNodeEdges>(*r);
  EXPECT_EQ(m.generation, 5u);
  EXPECT_EQ(m.counts->k, 2u);
  // Edge 0->1 has both ends in A only; 0->3: A to B; 2->3: from A (and B) to B: A->B once;
  // 3->0: B to A. The diagonal stays 0.
  EXPECT_EQ(m.counts->counts, (std::vector<std::uint64_t>{0, 2, 1, 0}));
}

// The counts go into the layout's shared cache, where the next packet finds them; the job
// sends no data, and a cancel request does not stop it: only its word that they are there
// is dropped.
TEST(AggregateEdges, CountsIntoTheLayoutsCacheAndSendsNoData) {
  at::TempDir dir;
  auto ds = at::build_graph(dir / "g.zorva", at::plain(4, true, {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {0, 2}}));
  ASSERT_TRUE(ds);
  const auto positions = index_of(ds, {{0, 0}, {10, 0}, {10, 10}, {0, 10}});
  constexpr std::uint8_t depth = 1;
  // The first request returns true and must come before the run. The same call at the end returns
  // false, because by then the entry is filled.
  ASSERT_TRUE(render::scene::request_aggregated_edges(*positions, depth, std::nullopt));  // the window's pending mark
  // The closing `true` asks for cancellation. The phase therefore ends Cancelled with the end
  // message alone, while the cache read below still finds the counts.
  const auto run = run_job("aggregate edges", [&](const JobHandle& h, const JobSender&) {
    return aggregate_edges(AggregateEdgesInput{positions, nullptr, depth}, h);
  }, true);
  EXPECT_EQ(run.phase(), JobPhase::Cancelled);
  ASSERT_EQ(run.messages.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<msg::JobEnded>(run.messages[0]));
  EXPECT_EQ(run.handle.state->snapshot().stage, "exact directed counts at depth 1");
  const auto counts = render::scene::cached_aggregated_edges(*positions, depth, std::nullopt);
  ASSERT_TRUE(counts);
  EXPECT_EQ(counts->depth, depth);
  // An edge is either internal to a cell or crosses between two, so the two totals add up to the
  // five edges however the cells happen to divide the points.
  EXPECT_EQ(counts->internal_total + counts->cross_total, 5u) << "every edge counted once";
  EXPECT_FALSE(render::scene::request_aggregated_edges(*positions, depth, std::nullopt)) << "cached: not asked again";
}

TEST(RegionsAndMetaGraph, UseTheGroupingsColorsAndMinimumSize) {
  at::TempDir dir;
  auto ds = at::build_graph(dir / "g.zorva", at::plain(5, true, {{0, 1}, {1, 2}, {3, 4}}));
  ASSERT_TRUE(ds);
  // Three nodes lie near the origin and two near (5, 5), which keeps groups 7 and 9 apart so that
  // each can dominate cells of its own. The fifth node has no code and belongs to neither group.
  const auto positions = index_of(ds, {{0, 0}, {0.1f, 0}, {0, 0.1f}, {5, 5}, {5.1f, 5}});
  auto scene = std::make_shared<render::scene::Scene>();
  auto lookup = grouping({7, 7, 7, 9, render::columns::kNoCode});
  lookup->colors[9] = rgba(255, 0, 0);
  scene->categories = lookup;
  // An aliasing pointer: it points at the codes but shares ownership of the whole lookup, so the
  // vector stays alive as long as either is held and nothing is copied.
  auto codes = std::shared_ptr<const std::vector<std::uint32_t>>(lookup, &lookup->codes);

  // The rectangle from (-1, -1) to (6, 6) encloses all five positions, so both groups show up in
  // the grid.
  RegionsInput regions{"key-1", positions, scene, codes, {-1, -1, 6, 6}, 8, 8};
  auto grid = region_grid(regions, JobHandle::make("community regions"));
  ASSERT_TRUE(grid) << grid.error().text();
  const auto& r = std::get<msg::CommunityRegions>(*grid);
  EXPECT_EQ(r.key, "key-1");
  const auto& cells = r.grid->cells;
  // The checks in the loop run only for cells that a group dominates. Without these flags a grid
  // that lost a group would pass with nothing checked.
  bool seen_plain = false, seen_red = false;
  for (std::size_t i = 0; i < cells.dominant.size(); ++i) {
    if (cells.dominant[i] == 7) {
      // Group 7 has no colour of its own: (92, 94, 105).
      EXPECT_NEAR(cells.mix[i].r * 255.0f, 92.0f, 1.0f);
      // Mix channels are floats from 0 to 1, so they are scaled by 255 before the comparison, with
      // one step of tolerance for rounding.
      EXPECT_NEAR(cells.mix[i].b * 255.0f, 105.0f, 1.0f);
      seen_plain = true;
    }
    if (cells.dominant[i] == 9) {
      EXPECT_NEAR(cells.mix[i].r, 1.0f, 0.01f);
      seen_red = true;
    }
  }
  EXPECT_TRUE(seen_plain && seen_red);

  // The contraction takes the same codes as the grid but no scene, so neither colours nor labels
  // reach it.
  auto meta = contract_communities(MetaGraphInput{"meta-1", ds, positions, codes}, JobHandle::make("community meta-graph"));
  ASSERT_TRUE(meta);
  const auto& g = std::get<msg::MetaGraph>(*meta);
  EXPECT_EQ(g.key, "meta-1");
  // The minimum size is 2 below 600000 nodes: group 9 (one member) is left out.
  ASSERT_EQ(g.graph->nodes.size(), 1u);
  // A meta-node carries the group's code, not its place in the list: the single entry at index 0
  // is group 7.
  EXPECT_EQ(g.graph->nodes[0].group, 7u);
  EXPECT_EQ(g.graph->nodes[0].members, 3u);
}

// Runs the matrix job for one community through the full job runner, so a test sees the message,
// the phase and the final error text. The lambda holds its own references to the dataset and the
// lookup. The lookup itself is shared, not copied, so a change a test makes to it between two
// drills is seen by the second one.
class MemberMatrix : public ::testing::Test {
 protected:
  JobRun drill(const store::dataset::DatasetHandle& ds, std::shared_ptr<render::scene::CategoryLookup> g,
               std::uint32_t code) {
    return run_job("community matrix", [ds, g, code](const JobHandle& h, const JobSender&) {
      return group_matrix(MatrixInput{ds, g, code}, h);
    });
  }
  at::TempDir dir_;
};

TEST_F(MemberMatrix, DrawsTheMembersInReverseCuthillMcKeeOrder) {
  // Members of code 1: nodes 1, 2, 4. 1<->2 reciprocal, 4->4 self-loop, 1->3 leaves the
  // community, 2->4 inside.
  auto ds = at::build_graph(dir_ / "g.zorva", at::plain(5, true, {{1, 2}, {2, 1}, {4, 4}, {1, 3}, {2, 4}}));
  ASSERT_TRUE(ds);
  auto g = grouping({0, 1, 1, 0, 1}, {"zero", "one"});
  g->colors[1] = rgba(10, 20, 30);
  const auto run = drill(ds, g, 1);
  const auto* m = run.find<msg::CommunityMatrix>();
  ASSERT_TRUE(m) << run.error();
  const MatrixResult& mx = *m->matrix;
  EXPECT_EQ(mx.code, 1u);
  // Only edges with both ends inside count: 1->2, 2->1, 4->4 and 2->4 make four, and 1->3 is
  // dropped. Below, three members give 3 * 3 pixels of 4 bytes, which is 36.
  EXPECT_EQ(mx.edge_count, 4u);
  ASSERT_EQ(mx.members.size(), 3u);
  EXPECT_EQ(mx.pixels.size(), 36u);
  // Maps a node to its row and column, the inverse of the member list. The checks below go through
  // it, so they hold for whatever order the members come in.
  std::vector<std::size_t> at(5);
  for (std::size_t p = 0; p < 3; ++p) at[mx.members[p]] = p;
  // Rows are sources and columns are targets. With three members and four bytes a pixel, the node
  // at place 1 pointing to the one at place 2 starts at byte (1 * 3 + 2) * 4 = 20.
  const auto cell = [&](std::uint32_t from, std::uint32_t to) {
    const std::uint8_t* c = &mx.pixels[(at[from] * 3 + at[to]) * 4];
    return rgba(c[0], c[1], c[2], c[3]);
  };
  EXPECT_EQ(cell(1, 2), rgba(10, 20, 30));
  EXPECT_EQ(cell(2, 1), rgba(10, 20, 30));
  EXPECT_EQ(cell(4, 4), rgba(10, 20, 30));  // the self-loop paints the diagonal
  // A diagonal cell without a self-loop gets a grey of its own, while an empty cell off the
  // diagonal, such as 4 to 1 below, stays fully transparent at 0.
  EXPECT_EQ(cell(1, 1), rgba(60, 60, 66));
  EXPECT_EQ(cell(4, 1), 0u);
  EXPECT_EQ(cell(2, 4), rgba(10, 20, 30));

  // Without a colour of its own the community is drawn in (92, 94, 105).
  g->colors.clear();
  const auto plain = drill(ds, g, 1);
  // Reuses the positions from the first drill, which works because clearing the colours leaves the
  // members and their order as they were. Only the red byte is compared.
  EXPECT_EQ(plain.find<msg::CommunityMatrix>()->matrix->pixels[(at[1] * 3 + at[2]) * 4], 92);
  // A code without members: an empty picture.
  const auto empty = drill(ds, g, 5);
  // The job still sends its message for code 5 and does not fail, even though the code has no
  // label either.
  ASSERT_TRUE(empty.find<msg::CommunityMatrix>());
  EXPECT_TRUE(empty.find<msg::CommunityMatrix>()->matrix->members.empty());
  EXPECT_EQ(empty.find<msg::CommunityMatrix>()->matrix->edge_count, 0u);
}

TEST_F(MemberMatrix, TakesUpToThreeThousandMembers) {
  auto ds = at::build_graph(dir_ / "g.zorva", at::plain(3001, true, {{0, 1}}));
  ASSERT_TRUE(ds);
  std::vector<std::uint32_t> codes(3001, 77);
  // Moving one node to another code leaves exactly 3000 members in 77, the largest community
  // accepted. Putting it back makes 3001, which is refused.
  codes[3000] = 1;
  EXPECT_EQ(drill(ds, grouping(codes, {"a", "b"}), 77).find<msg::CommunityMatrix>()->matrix->members.size(), 3000u);
  codes[3000] = 77;
  const auto refused = drill(ds, grouping(codes, {"a", "b"}), 77);
  EXPECT_EQ(refused.phase(), JobPhase::Failed);
  // With two labels, code 77 has no name and appears as #77, while code 1 further down appears by
  // its label, b. The member count is written with a thin space between thousands.
  EXPECT_EQ(refused.error(),
            "community matrix: validation error: #77 has 3\u2009001 members; the matrix drill-down takes up to 3 000");
  codes.assign(3001, 1);
  EXPECT_EQ(drill(ds, grouping(codes, {"a", "b"}), 1).error(),
            "community matrix: validation error: b has 3\u2009001 members; the matrix drill-down takes up to 3 000");
}

TEST(AttributeFlows, CountsEdgesBetweenKeptValuesAndCommunitiesBothWays) {
  at::TempDir dir;
  // Values: "x" on 3 nodes, "y" and "z" on 2 each (y has the smaller code), 11 more values
  // on one node each.
  const std::uint32_t n = 18;
  std::vector<std::optional<std::string>> kind;
  for (const char* v : {"x", "x", "x", "y", "y", "z", "z"}) kind.push_back(std::string(v));
  for (std::uint32_t i = 7; i < n; ++i) kind.push_back("v" + std::to_string(i));
  at::TestGraph g = at::plain(n, true, {{0, 3}, {3, 0}, {5, 17}, {17, 1}});
  g.node_props.push_back(text_prop("kind", K::Categorical, kind));
  // A column with no value on any node. It is still categorical, so the job accepts it and puts
  // everything in the last slot.
  g.node_props.push_back(text_prop("empty", K::Categorical, std::vector<std::optional<std::string>>(n)));
  g.node_props.push_back(text_prop("title", K::Utf8, std::vector<std::optional<std::string>>(n, "t")));
  at::TestNodeProp score{"score", store::schema::PropType::of(K::F64), {}, {}};
  for (std::uint32_t i = 0; i < n; ++i) score.cells.push_back(store::props::PropValue::f64(i));
  g.node_props.push_back(score);
  auto ds = at::build_graph(dir / "g.zorva", g);
  ASSERT_TRUE(ds);
  // 13 communities: code c holds node c (and 13..17 are in community 0 too).
  std::vector<std::uint32_t> codes(n);
  // Nodes 13 to 17 join node 0, so community 0 has six members and the twelve others have one
  // each, which leaves equal sizes to be ordered by code.
  for (std::uint32_t i = 0; i < n; ++i) codes[i] = i < 13 ? i : 0;
  const auto flows = [&](std::string attribute) {
    return run_job("sankey", [&, attribute](const JobHandle& h, const JobSender&) {
      return attribute_flows(FlowsInput{attribute, "k|" + attribute, ds, grouping(codes)}, h);
    });
  };
  const auto run = flows("kind");
  const auto* f = run.find<msg::AttributeFlows>();
  ASSERT_TRUE(f) << run.error();
  EXPECT_EQ(f->key, "k|kind");
  const FlowsResult& r = *f->flows;
  // Eight kept values: x, y, z, then five of the one-node values by their codes.
  ASSERT_EQ(r.value_names.size(), 9u);
  EXPECT_EQ((std::vector<std::string>(r.value_names.begin(), r.value_names.begin() + 3)),
            (std::vector<std::string>{"x", "y", "z"}));
  EXPECT_EQ(r.value_names.back(), "other / none");
  // Twelve kept communities: 0 (6 nodes) first, then 1..11; 12 falls into the last slot.
  ASSERT_EQ(r.communities.size(), 12u);
  EXPECT_EQ(r.communities[0], 0u);
  EXPECT_EQ(r.communities[11], 11u);
  // Each axis has one slot more than it keeps: 12 communities plus the rest, and 8 values plus
  // \"other / none\". A cell is value * nc + community in one table and community * nv + value in
  // the other.
  const std::size_t nc = 13, nv = 9;
  ASSERT_EQ(r.value_to_community.size(), nv * nc);
  // 0->3: value x to community 3; 3->0: y to 0; 5->17: z to community 0; 17->1: other to 1.
  EXPECT_EQ(r.value_to_community[0 * nc + 3], 1u);
  EXPECT_EQ(r.value_to_community[1 * nc + 0], 1u);
  EXPECT_EQ(r.value_to_community[2 * nc + 0], 1u);
  // Node 17 holds a one-node value that is not among the five kept, so its edge lands in the last
  // value slot, index 8.
  EXPECT_EQ(r.value_to_community[8 * nc + 1], 1u);
  // The total equals the number of edges, so none is lost or counted in two cells.
  EXPECT_EQ(std::accumulate(r.value_to_community.begin(), r.value_to_community.end(), std::uint64_t{0}), 4u);
  // Community to value: 0->3 is community 0 to y; 17->1 community 0 to x.
  EXPECT_EQ(r.community_to_value[0 * nv + 1], 1u);
  // The table goes by the source's community: node 17 is in community 0 and its target, node 1,
  // holds x, value 0.
  EXPECT_EQ(r.community_to_value[0 * nv + 0], 1u);

  const auto none = flows("empty");
  ASSERT_TRUE(none.find<msg::AttributeFlows>()) << none.error();
  EXPECT_EQ(none.find<msg::AttributeFlows>()->flows->value_names, std::vector<std::string>{"other / none"});
  EXPECT_EQ(flows("score").error(), "sankey: validation error: `score` is not categorical");
  // The resolver's own refusal passes through.
  EXPECT_TRUE(flows("title").error().starts_with("sankey: unsupported: `title` is free text")) << flows("title").error();
}

TEST(Arrangement, NodeScopeKeepsTheBestConnectedAndCutsTheEdges) {
  at::TempDir dir;
  // 2001 nodes: node 0 has the most edges, a self-loop and two parallel edges to 1; node
  // 2000 has no edge and is the one left out.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs{{0, 0}, {0, 1}, {0, 1}};
  // Closes a ring over nodes 1 to 1999: 1->2, 2->3 and so on, with 1999 % 1999 + 1 = 1 leading
  // back to the start. That is 1999 edges, and each of these nodes has at least two edge ends, so
  // node 2000 ranks last.
  for (std::uint32_t i = 1; i < 2000; ++i) pairs.emplace_back(i, (i % 1999) + 1);
  for (std::uint32_t i = 2; i < 60; ++i) pairs.emplace_back(0, i);
  auto ds = at::build_graph(dir / "g.zorva", at::plain(2001, true, pairs));
  ASSERT_TRUE(ds);
  std::vector<std::uint32_t> all(2001);
  std::iota(all.begin(), all.end(), 0u);
  // Passes a node list and no scene, so the colours come from the job's default grey and the items
  // are named by node ID.
  const auto arrange = [&](std::optional<std::vector<std::uint32_t>> nodes) {
    auto r = collect_subgraph(ArrangementInput{"set:1", ds, std::move(nodes), nullptr, nullptr, nullptr},
                              JobHandle::make("arrangement"));
    EXPECT_TRUE(r);
    return std::get<msg::ArrangementReady>(*r).arrangement;
  };
  const auto g = arrange(all);
  EXPECT_TRUE(g->truncated);
  ASSERT_EQ(g->nodes.size(), 2000u);
  EXPECT_EQ(g->nodes[0], 0u);
  EXPECT_EQ(std::count(g->nodes.begin(), g->nodes.end(), 2000u), 0);
  EXPECT_EQ(g->items[0], "0");
  EXPECT_EQ(g->colors[0], rgba(153, 153, 153));
  // Node 0's edges first: no self-loop, both parallel edges to node 1.
  ASSERT_GE(g->edges.size(), 2u);
  EXPECT_EQ(g->edges[0].to, g->edges[1].to);
  // Parallel edges are not merged into one of weight 2; each stays a separate edge of weight 1.
  EXPECT_EQ(g->edges[0].weight, 1u);
  // Two parallel edges to node 1, 58 from node 0 to nodes 2 to 59, and the ring of 1999 make 2059.
  // The self-loop is left out.
  const std::size_t edges = 2 + 58 + 1999;
  EXPECT_EQ(g->edges.size(), edges);
  EXPECT_EQ(g->label, "2000 nodes, " + std::to_string(edges) + " edges");
  // Exactly 2000 nodes fit the limit, so nothing is cut and the flag stays false.
  std::vector<std::uint32_t> first(all.begin(), all.begin() + 2000);
  EXPECT_FALSE(arrange(first)->truncated);

  // Neither a node list nor a meta-graph is given, and the job answers with an error instead of an
  // empty arrangement.
  const auto refused = collect_subgraph(ArrangementInput{"meta:x", ds, std::nullopt, nullptr, nullptr, nullptr},
                                        JobHandle::make("arrangement"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "validation error: no meta-graph");
}

TEST(Arrangement, AtMostFortyThousandEdges) {
  at::TempDir dir;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
  for (std::uint32_t i = 0; i < 210; ++i)
    for (std::uint32_t j = 0; j < 210; ++j)
      if (i != j) pairs.emplace_back(i, j);
  auto ds = at::build_graph(dir / "g.zorva", at::plain(210, true, pairs));
  ASSERT_TRUE(ds);
  std::vector<std::uint32_t> all(210);
  std::iota(all.begin(), all.end(), 0u);
  auto r = collect_subgraph(ArrangementInput{"set:2", ds, all, nullptr, nullptr, nullptr}, JobHandle::make("arrangement"));
  ASSERT_TRUE(r);
  const auto& g = *std::get<msg::ArrangementReady>(*r).arrangement;
  // The complete directed graph has 210 * 209 = 43890 edges, so 3890 are cut. The label states the
  // number kept, not the number found.
  EXPECT_EQ(g.edges.size(), 40000u);
  EXPECT_EQ(g.label, "210 nodes, 40000 edges");
}

TEST(Arrangement, CommunityScopeTakesTheLargestCommunitiesOfTheMetaGraph) {
  at::TempDir dir;
  auto ds = at::build_graph(dir / "g.zorva", at::plain(3, true, {}));
  ASSERT_TRUE(ds);
  auto meta = std::make_shared<render::community::MetaGraph>();
  // Sizes fall from 300 to 99 as the code rises, so the 200 largest are codes 0 to 199, and 200
  // and 201 are left out.
  for (std::uint32_t c = 0; c < 202; ++c) meta->nodes.push_back({static_cast<std::uint64_t>(300 - c), {0, 0}, 0, 0, 0, c, 0});
  // Each entry joins two communities and carries a count for either direction. A zero count gives
  // no edge, so the first entry yields one and the second yields 1->2 and 2->1. The third is
  // dropped because 201 is not among those kept.
  meta->edges = {{0, 1, 5, 0}, {1, 2, 5, 3}, {0, 201, 9, 9}};
  auto scene = std::make_shared<render::scene::Scene>();
  auto lookup = grouping({}, {"zero"});
  // Code 0 has a label but no colour and code 1 a colour but no label, so both fallbacks are met:
  // #1 as a name and a translucent grey as a colour.
  lookup->colors[1] = rgba(1, 2, 3);
  scene->categories = lookup;
  auto r = collect_subgraph(ArrangementInput{"meta:k", ds, std::nullopt, meta, nullptr, scene}, JobHandle::make("arrangement"));
  ASSERT_TRUE(r);
  const auto& g = *std::get<msg::ArrangementReady>(*r).arrangement;
  EXPECT_TRUE(g.truncated);
  EXPECT_EQ(g.items.size(), 200u);
  EXPECT_EQ(g.items[0], "zero");
  EXPECT_EQ(g.items[1], "#1");
  EXPECT_EQ(g.colors[1], rgba(1, 2, 3));
  EXPECT_EQ(g.colors[2], rgba(92, 94, 105, 153));
  ASSERT_EQ(g.edges.size(), 3u);
  EXPECT_EQ(g.edges[0].weight, 5u);
  EXPECT_EQ(g.edges[2].from, 2u);
  EXPECT_EQ(g.edges[2].weight, 3u);
  EXPECT_EQ(g.label, "200 largest communities, 3 connections");
  // The items stand for communities here, so there are no dataset nodes to list.
  EXPECT_TRUE(g.nodes.empty());
}

}  // namespace
}  // namespace zorva::workbench::jobs
