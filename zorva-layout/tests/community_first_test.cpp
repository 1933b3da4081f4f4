// The community-first layout of whole datasets: discs that hold their members and do not
// overlap, singletons, radial roles on small directed graphs, refusals, and the same bytes
// at any thread count.
#include <fmt/core.h>
#include <gtest/gtest.h>
#include <oneapi/tbb/global_control.h>

#include <cmath>
#include <cstring>
#include <map>
#include <random>

#include "zorva/store/dataset.h"
#include "zorva/testkit/graph_fixture.h"
#include "zorva/analysis/progress.h"
#include "zorva/analysis/run.h"
#include "community/community.h"
#include "zorva/layout/driver/driver.h"

namespace zorva::layout {
namespace {

using testkit::TempDir;
using testkit::TestGraph;
using meta::AlgorithmId;

float dist(const slot::Position& a, const slot::Position& b) { return std::hypot(a[0] - b[0], a[1] - b[1]); }

// The index 3 must match the place of CommunityParams among the algorithm alternatives, here and
// in cp below.
LayoutParams community_first(std::string partition = "label") {
  LayoutParams p = LayoutParams::for_algorithm(AlgorithmId::CommunityFirst);
  std::get<3>(p.algorithm).partition = std::move(partition);
  return p;
}
// Returns a reference into p, so edits through it change the request itself and it must not
// outlive p.
CommunityParams& cp(LayoutParams& p) { return std::get<3>(p.algorithm); }

// Planted groups: dense inside, a few edges between; nodes with no label at the end.
TestGraph planted(const std::vector<std::uint32_t>& sizes, std::uint32_t unlabelled, unsigned seed) {
  // The fixed seed makes repeated builds alike. The standard leaves the distributions' algorithm
  // open, so edges may differ between standard libraries, and tests should rely on the planted
  // structure and not on particular edges.
  std::mt19937 rng(seed);
  TestGraph g;
  g.directed = false;
  std::vector<std::optional<std::string>> labels;
  std::vector<std::uint32_t> first;
  for (std::size_t k = 0; k < sizes.size(); ++k) {
    first.push_back(g.n);
    for (std::uint32_t i = 0; i < sizes[k]; ++i) labels.push_back(fmt::format("g{}", k));
    g.n += sizes[k];
  }
  for (std::size_t k = 0; k < sizes.size(); ++k) {
    const std::uint32_t s = sizes[k];
    // A group of one has no inner edges; the test also keeps s - 1 from wrapping round at zero.
    if (s < 2) continue;
    std::uniform_int_distribution<std::uint32_t> pick(0, s - 1);
    // Linking node i to an earlier node of its group, chosen by the remainder, builds a tree, so
    // the group is connected whatever is drawn. For i = 3 a draw of 7 gives node 1. The denser
    // edges below may repeat or be self-loops.
    for (std::uint32_t i = 1; i < s; ++i) g.edges.push_back({first[k] + i, first[k] + pick(rng) % i});
    for (std::uint32_t e = 0; e < 3 * s; ++e) g.edges.push_back({first[k] + pick(rng), first[k] + pick(rng)});
  }
  for (std::size_t k = 1; k < sizes.size(); ++k) g.edges.push_back({first[k - 1], first[k]});  // groups joined
  if (g.n > 0) {
    std::uniform_int_distribution<std::uint32_t> any(0, g.n - 1);
    // g.n does not count the unlabelled nodes yet, so these edges stay among the labelled ones.
    // Fewer than 10 labelled nodes get none.
    for (std::uint32_t e = 0; e < g.n / 10; ++e) g.edges.push_back({any(rng), any(rng)});
  }
  for (std::uint32_t i = 0; i < unlabelled; ++i) labels.push_back(std::nullopt);
  // Must come before g.n grows, while g.n is still the index of the first unlabelled node. With no
  // labelled nodes there is nothing to join it to.
  if (unlabelled > 0 && g.n > 0) g.edges.push_back({g.n, 0});  // one unlabelled node joined, the others alone
  g.n += unlabelled;
  g.node_props.push_back(testkit::label_prop(labels));
  return g;
}

class CommunityFirst : public ::testing::Test {
 protected:
  // The counter gives every dataset its own file, so one test can build several in the same
  // directory.
  store::dataset::DatasetHandle build(const TestGraph& g) {
    return testkit::build_graph(tmp_ / ("g" + std::to_string(count_++) + ".zorva"), g);
  }
  // Returns the raw result, so that tests of refusals and cancellation can look at the error.
  static DatasetResult<LayoutResult> run_with(const store::dataset::Dataset& ds, const LayoutParams& p,
                                              const std::atomic<bool>* cancel = nullptr) {
    LayoutRunContext ctx;
    ctx.cancel = cancel;
    return run(ds, p, ctx);
  }
  // For runs that must succeed. It uses EXPECT because the ASSERT macros need a function returning
  // void; after a failure the caller goes on with an empty result.
  LayoutResult layout(const store::dataset::Dataset& ds, const LayoutParams& p) {
    auto r = run_with(ds, p);
    EXPECT_TRUE(r) << r.error().text();
    return r ? std::move(*r) : LayoutResult{};
  }
  TempDir tmp_;
  int count_ = 0;
};

TEST_F(CommunityFirst, DiscsHoldTheirMembersAndDoNotOverlap) {
  // Groups laid out by SNAP-tFDP (150), the quiet multilevel layout (90), the small-graph
  // layout (40, 2) and alone (1), and four unlabelled nodes.
  const std::vector<std::uint32_t> sizes{150, 90, 40, 2, 1};
  auto ds = build(planted(sizes, 4, 3));
  ASSERT_TRUE(ds);
  LayoutParams p = community_first();
  // Puts just the group of 150 at or above the limit, hence the single large community expected in
  // the report.
  cp(p).snap_min_nodes = 100;
  const LayoutResult r = layout(*ds, p);
  ASSERT_EQ(r.positions.size(), ds->node_count());

  // Communities as the layout numbers them: groups by label, then each unlabelled node.
  std::vector<std::vector<std::uint32_t>> groups;
  // Relies on planted numbering nodes group by group with the unlabelled ones last. That gives 5
  // groups and 4 single nodes, the 9 communities expected below.
  std::uint32_t v = 0;
  for (const std::uint32_t s : sizes) {
    groups.emplace_back();
    for (std::uint32_t i = 0; i < s; ++i) groups.back().push_back(v++);
  }
  for (; v < ds->node_count(); ++v) groups.push_back({v});
  const float spread = cp(p).spread;
  std::vector<slot::Position> centre;
  std::vector<float> radius;
  for (const auto& g : groups) {
    double sx = 0, sy = 0;
    for (const std::uint32_t u : g) {
      sx += r.positions[u][0];
      sy += r.positions[u][1];
    }
    // Without a radial pull the members' mean is the disc's centre.
    centre.push_back({static_cast<float>(sx / g.size()), static_cast<float>(sy / g.size())});
    radius.push_back(community::disc_radius(static_cast<double>(g.size()), spread));
    std::size_t inside = 0;
    for (const std::uint32_t u : g) inside += dist(r.positions[u], centre.back()) <= radius.back() * 1.001f ? 1 : 0;
    // Most members, not all, must lie in the disc: 143 of 150, 86 of 90 and 39 of 40. For groups
    // of 2 and 1 the formula asks for every member.
    EXPECT_GE(inside, std::min(g.size() - 1, 95 * g.size() / 100) + 1) << "group of " << g.size() << " at " << g[0];
    // A community of one is marked 254 here; members of larger ones carry 0.
    const std::uint8_t expected = g.size() == 1 ? 254 : 0;
    for (const std::uint32_t u : g) EXPECT_EQ(r.status[u], expected) << u;
  }
  for (std::size_t a = 0; a < groups.size(); ++a) {
    for (std::size_t b = a + 1; b < groups.size(); ++b) {
      // Discs may touch: the centres need be no further apart than the two radii together, less
      // 0.1% for rounding.
      EXPECT_GE(dist(centre[a], centre[b]), (radius[a] + radius[b]) * 0.999f) << a << " " << b;
    }
  }

  const meta::LayoutMeta& m = r.meta;
  EXPECT_EQ(m.algorithm_id, AlgorithmId::CommunityFirst);
  EXPECT_EQ(m.name, "community-first");
  EXPECT_EQ(m.status, "completed");
  EXPECT_EQ(m.backend, "cpu");
  EXPECT_TRUE(m.stochastic);
  EXPECT_EQ(m.coordinate_system, "layout units (about one unit of area per node in each community disc), +y up");
  EXPECT_EQ(m.projection, json::Value::object({{"communities", "label"}, {"connectivity", "symmetric"}, {"self_loops", "excluded"}}));
  // The joined unlabelled node shares a piece with the groups; the other three are alone.
  EXPECT_EQ(m.components, 4u);
  EXPECT_EQ(m.largest_component, 0u);
  // Comparing the whole object also fails on an extra key. Anchor and radial are null because this
  // request sets neither.
  EXPECT_EQ(m.giant, json::Value::object({{"anchor", json::Value()},
                                          {"communities", std::uint64_t{9}},
                                          {"community_graph_pieces", std::uint64_t{4}},
                                          {"gpu", false},
                                          {"hyperbolic", false},
                                          {"large_communities", std::uint64_t{1}},
                                          {"partition", "label"},
                                          {"radial", json::Value()}}));
  EXPECT_FALSE(r.hub);
}

TEST_F(CommunityFirst, EveryNodeAloneOrEveryCommunityLarge) {
  TestGraph t = planted({}, 30, 1);  // no node carries a label
  // Joins 0-1, 2-3 and so on up to 28-29. The edges must not merge anything: without labels every
  // node stays a community of its own.
  for (std::uint32_t i = 0; i + 1 < 30; i += 2) t.edges.push_back({i, i + 1});
  auto ds = build(t);
  ASSERT_TRUE(ds);
  LayoutParams p = community_first();
  const LayoutResult alone = layout(*ds, p);
  const float r = community::disc_radius(1.0, cp(p).spread);
  for (std::uint32_t v = 0; v < 30; ++v) {
    EXPECT_EQ(alone.status[v], 254) << v;
    // Two discs of one node have the same radius, so their centres must be at least 2r apart.
    for (std::uint32_t u = v + 1; u < 30; ++u) EXPECT_GE(dist(alone.positions[v], alone.positions[u]), 2 * r * 0.999f);
  }
  EXPECT_EQ(alone.meta.giant.find("communities")->as_u64(), 30u);
  EXPECT_EQ(alone.meta.giant.find("large_communities")->as_u64(), 0u);

  // With the limit at 0 even a single node counts as a large community, so the status becomes 0
  // where it was 254 and all 30 are reported as large.
  cp(p).snap_min_nodes = 0;
  const LayoutResult large = layout(*ds, p);
  EXPECT_EQ(large.status, std::vector<std::uint8_t>(30, 0));
  EXPECT_EQ(large.meta.giant.find("large_communities")->as_u64(), 30u);
  EXPECT_EQ(large.positions, alone.positions);  // a lone member sits on its centre either way

  // A dataset without nodes must give a successful, empty layout and not an error.
  auto empty = build(planted({}, 0, 1));
  ASSERT_TRUE(empty);
  const LayoutResult none = layout(*empty, community_first());
  EXPECT_TRUE(none.positions.empty());
}

// A directed graph whose nodes all carry the label "a", so they form one community.
TestGraph one_community(std::uint32_t n, std::vector<std::pair<std::uint32_t, std::uint32_t>> arcs) {
  TestGraph g = testkit::plain(n, true, std::move(arcs));
  g.node_props.push_back(testkit::label_prop(std::vector<std::optional<std::string>>(n, "a")));
  return g;
}

TEST_F(CommunityFirst, RadialRolesPlaceNodesByRole) {
  struct Case {
    const char* name;
    RadialRole role;
    TestGraph graph;
    std::uint32_t at_centre;     // a node whose role is 0: it sits on the disc's centre
    std::vector<float> share;    // expected distance from the centre / R, per node
  };
  // A node sits at sqrt(role) * R, so the share of the disc's area inside its circle equals its
  // role. Out-share 0.5 gives sqrt(0.5), about 0.707. In the depth case the head of the chain is
  // at depth 1 of 5, so its role is 1 - 1/5 = 0.8 and its distance sqrt(0.8).
  const float h = std::sqrt(0.5f);
  const std::vector<Case> cases{
      // 0 a pure source, 1..4 pure sinks, 5 without edges, 6 and 7 a reciprocal pair.
      {"out-share", RadialRole::OutShare, one_community(8, {{0, 1}, {0, 2}, {0, 3}, {0, 4}, {6, 7}, {7, 6}}), 1,
       {1.0f, 0.0f, 0.0f, 0.0f, 0.0f, h, h, h}},
      // A chain: depth 0 on the rim down to the last node on the centre; 5 and 6 a cycle
      // feeding the chain's head share depth 0.
      {"depth", RadialRole::Depth, one_community(7, {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {5, 6}, {6, 5}, {6, 0}}), 4,
       {std::sqrt(0.8f), std::sqrt(0.6f), std::sqrt(0.4f), std::sqrt(0.2f), 0.0f, 1.0f, 1.0f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto ds = build(c.graph);
    ASSERT_TRUE(ds);
    // The depth role reads a stored condensation analysis, so it has to be run and written to the
    // dataset before the layout.
    if (c.role == RadialRole::Depth) {
      auto job = analysis::progress::JobHandle::make("t");
      auto res = analysis::registry::prepare_run(ds, analysis::registry::RunRequest::make("condensation"), job,
                                                 analysis::registry::default_budget());
      ASSERT_TRUE(res) << res.error().text();
      ASSERT_TRUE(analysis::result::write(*ds, *res));
    }
    LayoutParams p = community_first();
    cp(p).radial = c.role;
    // At full strength the nodes should sit on their role's circle, which lets the test compare
    // distances to within 1e-4 of R.
    cp(p).radial_strength = 1.0f;
    const LayoutResult r = layout(*ds, p);
    const float R = community::disc_radius(static_cast<double>(c.graph.n), cp(p).spread);
    // The members' mean need not be the disc's centre once roles pull them about, so the node with
    // role 0 marks it.
    const slot::Position o = r.positions[c.at_centre];
    for (std::uint32_t v = 0; v < c.graph.n; ++v) EXPECT_NEAR(dist(r.positions[v], o), c.share[v] * R, 1e-4 * R) << v;
    EXPECT_EQ(*r.meta.giant.find("radial"), json::Value(c.name));
  }
}

// An undirected edge leaves and enters both its ends: a star's centre, its leaves and an
// isolated node are all halfway, however the edges were written.
TEST_F(CommunityFirst, UndirectedOutSharesAreHalf) {
  for (const bool swapped : {false, true}) {
    // The edge between 4 and 0 is written towards the centre and the others away from it, so both
    // spellings occur even before the swap.
    TestGraph g = one_community(6, {{0, 1}, {0, 2}, {0, 3}, {4, 0}});
    g.directed = false;
    if (swapped)
      for (auto& e : g.edges) std::swap(e.s, e.t);
    auto ds = build(g);
    ASSERT_TRUE(ds);
    auto roles = community::role_values(*ds, RadialRole::OutShare);
    // Two checks in one: the call succeeded, and it returned values for this role.
    ASSERT_TRUE(roles && *roles);
    EXPECT_EQ(**roles, std::vector<float>(6, 0.5f)) << swapped;
  }
}

TEST_F(CommunityFirst, RefusalsNameTheFault) {
  auto ds = build(planted({5, 5}, 1, 2));
  ASSERT_TRUE(ds);
  struct Case {
    const char* name;
    LayoutParams params;
    std::string error;
  };
  std::vector<Case> cases;
  cases.push_back({"depth without condensation", community_first(), ""});
  // Each case is finished through cases.back(), so its edits must come before the next push_back.
  cp(cases.back().params).radial = RadialRole::Depth;
  cases.back().error = "validation error: the depth role needs the `condensation` analysis; run it first";
  cases.push_back({"stripping", community_first(), "unsupported: community-first layout does not strip leaves"});
  cases.back().params.fringe.strip_leaves = true;
  cases.push_back({"weights", community_first(), "validation error: Community-first does not support edge weights"});
  cases.back().params.weight_field = "w";
  // The partition names a node property that the dataset does not have.
  cases.push_back({"no such property", community_first("prop:nope"), "validation error: no node property `nope`"});
  for (const Case& c : cases) {
    auto r = run_with(*ds, c.params);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().text(), c.error) << c.name;
  }
  // The flag is set before the run starts, so the run must notice it by itself and return the
  // cancelled error in place of a layout.
  const std::atomic<bool> cancel{true};
  auto stopped = run_with(*ds, community_first(), &cancel);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().text(), "cancelled");
}

TEST_F(CommunityFirst, StoredAsASlotAnchoredAndRegioned) {
  auto ds = build(planted({20, 20, 20}, 2, 4));
  ASSERT_TRUE(ds);
  LayoutParams p = community_first();
  p.slot_name = "base";
  const LayoutResult base = layout(*ds, p);
  ASSERT_TRUE(slot::save(*ds, base));
  // Saving the slot is also expected to make it the active one.
  EXPECT_EQ(slot::active_name(*ds), std::optional<std::string>("base"));
  auto loaded = slot::load_positions(*ds, "base");
  ASSERT_TRUE(loaded) << loaded.error().text();
  // Exact equality: storing and loading must not round the coordinates.
  EXPECT_EQ(loaded->positions, base.positions);
  EXPECT_EQ(loaded->status, base.status);

  // Category regions and the fit onto the stored drawing add their keys to the report.
  LayoutParams q = community_first();
  // Another seed, so the request differs from the base layout in more than its anchor and regions.
  q.seed = 5;
  q.anchor = AnchorParams{std::nullopt, "base", 0.8};
  q.category_anchor = CategoryAnchor{"label", 0.5f};
  const LayoutResult moved = layout(*ds, q);
  // One region for each of the labels g0, g1 and g2; the two unlabelled nodes add none.
  EXPECT_EQ(moved.meta.giant.find("category_regions")->as_u64(), 3u);
  const json::Value* anchor = moved.meta.giant.find("anchor");
  ASSERT_TRUE(anchor != nullptr && anchor->is_object());
  EXPECT_EQ(*anchor->find("slot"), json::Value("base"));
}

// Packs the positions, 8 bytes for each pair of floats, and then the statuses. Bytes are stricter
// than comparing floats, where -0 equals +0, and they let equal NaN patterns match.
std::vector<std::uint8_t> bytes_of(const LayoutResult& r) {
  std::vector<std::uint8_t> out(r.positions.size() * 8);
  std::memcpy(out.data(), r.positions.data(), out.size());
  out.insert(out.end(), r.status.begin(), r.status.end());
  return out;
}

TEST_F(CommunityFirst, SameBytesAtOneAndEightThreads) {
  auto ds = build(planted({160, 120, 80, 70, 30, 12, 3, 1}, 20, 9));
  ASSERT_TRUE(ds);
  std::vector<LayoutParams> requests(3, community_first());
  // Makes the groups of 160 and 120 large while the rest stay below the limit, so both kinds of
  // community are tested for thread independence.
  cp(requests[0]).snap_min_nodes = 100;
  cp(requests[1]).hyperbolic = true;
  cp(requests[1]).radial = RadialRole::OutShare;
  // A copy of the first request in which just the seed changes, so a difference between the two
  // results comes from the seed alone.
  requests[2] = requests[0];
  requests[2].seed = 2;
  std::vector<std::vector<std::uint8_t>> seeds;
  for (const LayoutParams& p : requests) {
    std::vector<std::vector<std::uint8_t>> runs;
    for (const int threads : {1, 8}) {
      // The limit lasts as long as this object, so it covers one layout and is lifted before the
      // next thread count is set.
      tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
      runs.push_back(bytes_of(layout(*ds, p)));
    }
    EXPECT_EQ(runs[0], runs[1]);
    seeds.push_back(runs[0]);
  }
  // Guards against a layout that ignores its seed, which would pass the thread comparison above.
  EXPECT_NE(seeds[0], seeds[2]);
}

}  // namespace
}  // namespace zorva::layout
