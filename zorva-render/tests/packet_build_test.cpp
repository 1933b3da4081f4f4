#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <numeric>
#include <random>

#include "zorva/testkit/graph_fixture.h"
#include "zorva/testkit/heap_peak.h"
#include "zorva/render/packet/packet.h"
#include "zorva/render/style/color.h"

namespace zorva::render::scene {
namespace {

namespace at = testkit;


constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr double kInfD = std::numeric_limits<double>::infinity();

// A small scene: nodes at given positions, edges between them, a dataset built once.
struct SmallScene {
  at::TempDir dir;
  SceneIndex index;
  Scene scene;

  SmallScene(std::vector<Position> pos, std::vector<std::pair<std::uint32_t, std::uint32_t>> edges) {
    at::TestGraph g;
    g.n = static_cast<std::uint32_t>(pos.size());
    for (const auto& [s, t] : edges) g.edges.push_back({s, t});
    auto ds = at::build_graph(dir / "g", g);
    index = build_spatial_index(3, ds, std::make_shared<const std::vector<Position>>(std::move(pos)));
    scene.layout_key = 3;
    scene.style_generation = 9;
    scene.cell_colors.resize(index.spatial->cells.size());
    for (std::size_t c = 0; c < scene.cell_colors.size(); ++c) scene.cell_colors[c] = 0xFF000000u | std::uint32_t(c);
  }
  const std::vector<Position>& pos() const { return *index.positions; }
};

// A 40 x 40 grid of nodes one unit apart, each joined to its right neighbour.
// Built on first use; its folder goes at exit.
SmallScene& grid() {
  static SmallScene s = [] {
    std::vector<Position> pos;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> edges;
    for (std::uint32_t y = 0; y < 40; ++y)
      for (std::uint32_t x = 0; x < 40; ++x) {
        pos.push_back({float(x), float(y)});
        if (x + 1 < 40) edges.push_back({y * 40 + x, y * 40 + x + 1});
      }
    return SmallScene(std::move(pos), std::move(edges));
  }();
  return s;
}

PacketRequest request(double cx, double cy, double zoom, float w, float h) {
  PacketRequest r;
  r.center = {cx, cy};
  r.zoom = zoom;
  r.viewport = {w, h};
  r.node_px = 4.0f;
  return r;
}

std::uint64_t brute_count(const std::vector<Position>& pos, const geometry::Rect& r) {
  std::uint64_t n = 0;
  for (const Position& p : pos) n += r.contains(p);
  return n;
}

filter::WindowSelection select_nodes(std::size_t n, std::uint64_t generation, bool (*keep)(std::uint32_t)) {
  auto words = std::make_shared<std::vector<std::uint64_t>>((n + 63) / 64, 0);
  std::uint64_t count = 0;
  for (std::uint32_t i = 0; i < n; ++i)
    if (keep(i)) {
      (*words)[i / 64] |= std::uint64_t{1} << (i % 64);
      ++count;
    }
  filter::WindowSelection s;
  s.nodes = words;
  s.generation = generation;
  s.selected = count;
  return s;
}

TEST(PacketBuild, NodeCountsInTheView) {
  SmallScene& s = grid();
  struct Case {
    const char* name;
    double cx, cy, zoom;
    float w, h;
    std::uint64_t budget;
  };
  const Case cases[] = {
      {"whole grid", 19.5, 19.5, 20.0, 800, 800, 1000000},
      {"zoomed corner", 5, 5, 100.0, 400, 300, 1000000},
      {"border through nodes", 10, 10, 50.0, 200, 200, 1000000},  // R = [6,14]^2: borders on nodes
      {"outside everything", 500, 500, 10.0, 100, 100, 1000000},
      {"tight budget", 19.5, 19.5, 20.0, 800, 800, 50},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    PacketRequest r = request(k.cx, k.cy, k.zoom, k.w, k.h);
    r.node_budget = k.budget;
    const Packet p = build(s.index, s.scene, r);
    const PacketRects rects = packet_rects({k.cx, k.cy}, k.zoom, {k.w, k.h});
    EXPECT_EQ(p.region, rects.region);
    EXPECT_EQ(p.stats.nodes_in_region, brute_count(s.pos(), rects.region));
    EXPECT_EQ(p.stats.nodes_drawn, p.node_ids.size());
    EXPECT_EQ(p.stats.groups_drawn, p.groups.size());
    EXPECT_EQ(p.groups.size(), p.group_cells.size());
    EXPECT_LE(p.node_ids.size() + p.groups.size(), k.budget);
    // Every node inside the region is shown once, singly or inside a group.
    std::vector<int> shown(s.pos().size(), 0);
    for (std::uint32_t n : p.node_ids) ++shown[n];
    std::uint64_t represented = 0;
    for (std::size_t i = 0; i < p.groups.size(); ++i) {
      const auto& c = s.index.spatial->cells[p.group_cells[i]];
      for (std::uint32_t j = c.node_start; j < c.node_end; ++j) ++shown[s.index.spatial->order[j]];
      EXPECT_EQ(p.groups[i].count, float(c.node_count()));
      EXPECT_EQ(p.groups[i].color, s.scene.cell_colors[p.group_cells[i]]);
      represented += c.node_count();
    }
    EXPECT_EQ(p.stats.nodes_represented, represented);
    for (std::uint32_t i = 0; i < s.pos().size(); ++i) {
      EXPECT_LE(shown[i], 1);
      if (rects.region.contains(s.pos()[i])) {
        EXPECT_EQ(shown[i], 1) << i;
      }
    }
    EXPECT_EQ(p.layout_key, 3u);
    EXPECT_EQ(p.style_generation, 9u);
    EXPECT_FALSE(p.stats.edge_budget_hit);
  }
}

TEST(PacketBuild, SelectionFiltersNodesAndGroupCounts) {
  SmallScene& s = grid();
  PacketRequest r = request(19.5, 19.5, 20.0, 800, 800);
  r.selection = select_nodes(s.pos().size(), 4, [](std::uint32_t i) { return i % 2 == 0; });
  const Packet p = build(s.index, s.scene, r);
  EXPECT_EQ(p.selection_generation, 4u);
  for (std::uint32_t n : p.node_ids) EXPECT_EQ(n % 2, 0u);
  EXPECT_EQ(p.node_ids.size(), 800u);
  // Edges join an even and an odd node: none survives the endpoint test.
  EXPECT_EQ(p.edge_kind, EdgeKind::Original);
  EXPECT_TRUE(p.edges.empty());

  r.node_budget = 60;  // groups now, counting only the selected members
  const Packet g = build(s.index, s.scene, r);
  ASSERT_FALSE(g.groups.empty());
  EXPECT_EQ(g.stats.nodes_drawn + g.stats.nodes_represented, 800u);
}

TEST(PacketBuild, HiddenGroupRules) {
  // Three groups: radius 5 (20 px at zoom 2: hidden), radius 6 (24 px: shown), and a
  // radius-5 group far outside the view (hidden, not listed).
  std::vector<Position> pos;
  auto ring = [&](float cx, float cy, float r) {
    pos.push_back({cx - r, cy});
    pos.push_back({cx + r, cy});
  };
  ring(10, 10, 5);
  ring(40, 10, 6);
  ring(900, 900, 5);
  SmallScene s(pos, {{0, 1}, {2, 3}});
  s.index = attach_group_index(std::move(s.index), std::vector<std::uint32_t>{0, 0, 1, 1, 2, 2});
  s.scene.cell_colors.assign(s.index.spatial->cells.size(), 0);
  PacketRequest r = request(25, 10, 2.0, 100, 60);  // V = [0, 50] x [-5, 25]
  r.hide_px = 24.0f;
  const Packet p = build(s.index, s.scene, r);
  EXPECT_EQ(p.hidden_groups, std::vector<std::uint32_t>{0});
  std::vector<std::uint32_t> drawn = p.node_ids;
  std::sort(drawn.begin(), drawn.end());
  EXPECT_EQ(drawn, (std::vector<std::uint32_t>{2, 3}));
  // The edge inside the hidden group goes with it.
  EXPECT_EQ(p.edges, std::vector<std::uint32_t>{1});

  r.hide_px = 0.0f;  // hiding off
  const Packet all = build(s.index, s.scene, r);
  EXPECT_TRUE(all.hidden_groups.empty());
  EXPECT_EQ(all.node_ids.size(), 6u);  // one leaf meets the region: all its nodes
}

TEST(PacketBuild, CellOfOnlyHiddenMembersAddsNoGroup) {
  // 200 nodes packed tightly, all in one group, seen from far away with a budget that
  // forces groups: no group record may stand for hidden members.
  std::vector<Position> pos;
  for (int i = 0; i < 200; ++i) pos.push_back({float(i % 20) * 0.01f, float(i / 20) * 0.01f});
  pos.push_back({50, 50});
  SmallScene s(pos, {});
  std::vector<std::uint32_t> codes(201, 0);
  codes[200] = 4294967295u;
  s.index = attach_group_index(std::move(s.index), codes);
  s.scene.cell_colors.assign(s.index.spatial->cells.size(), 0);
  PacketRequest r = request(25, 25, 4.0, 400, 400);
  r.hide_px = 24.0f;
  r.node_budget = 5;
  const Packet p = build(s.index, s.scene, r);
  EXPECT_EQ(p.hidden_groups, std::vector<std::uint32_t>{0});
  EXPECT_EQ(p.stats.nodes_drawn + p.stats.nodes_represented, 1u);
  for (const GroupIn& g : p.groups) EXPECT_GT(g.count, 0.0f);
}

TEST(PacketBuild, LabelSelectionOrder) {
  SmallScene& s = grid();
  auto key = std::make_shared<std::vector<float>>(s.pos().size());
  for (std::uint32_t i = 0; i < key->size(); ++i) (*key)[i] = float((i * 7919u) % 1600u);
  (*key)[0] = kNaN;  // a positive NaN ranks above every number under the total order
  struct Case {
    const char* name;
    std::uint64_t count;
    bool with_key;
  };
  const Case cases[] = {{"key, fewer wanted than candidates", 30, true},
                        {"key, more wanted than candidates", 5000, true},
                        {"no key", 30, false},
                        {"none wanted", 0, true}};
  PacketRequest base = request(10, 10, 40.0, 400, 400);  // V = [5, 15]^2, R = [0, 20]^2
  const PacketRects rects = packet_rects(base.center, base.zoom, base.viewport);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    PacketRequest r = base;
    r.label_count = k.count;
    if (k.with_key) r.label_key = key;
    const Packet p = build(s.index, s.scene, r);
    std::vector<std::uint32_t> cand;
    for (std::uint32_t n : p.node_ids)
      if (rects.view.contains(s.pos()[n])) cand.push_back(n);
    ASSERT_EQ(cand.size(), 121u);  // 11 x 11 grid points in V
    std::vector<std::uint32_t> want = cand;
    if (k.with_key) {
      std::stable_sort(want.begin(), want.end(), [&](std::uint32_t a, std::uint32_t b) {
        const float ka = (*key)[a], kb = (*key)[b];
        if (std::isnan(ka) != std::isnan(kb)) return std::isnan(ka);
        return ka > kb;
      });
    }
    want.resize(std::min<std::size_t>(want.size(), k.count));
    EXPECT_EQ(p.labels, want);
  }
}

TEST(PacketBuild, EdgeCapsWithHysteresis) {
  // 120 edges, all inside the view: cap 100 stops the collection, cap 125 (previous
  // packet drew original edges) keeps them.
  std::vector<Position> pos;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> edges;
  for (std::uint32_t i = 0; i < 121; ++i) pos.push_back({float(i % 11), float(i / 11)});
  for (std::uint32_t i = 0; i < 120; ++i) edges.push_back({i, i + 1});
  SmallScene s(pos, edges);
  struct Case {
    const char* name;
    std::uint64_t edge_budget;
    EdgeKind prev_kind;
    EdgeKind kind;
    bool pending;
  };
  const Case cases[] = {
      {"within the cap", 200, EdgeKind::None, EdgeKind::Original, false},
      {"over the cap, collection stops", 100, EdgeKind::None, EdgeKind::None, true},
      {"over the cap, previous original edges widen it", 100, EdgeKind::Original, EdgeKind::Original, false},
      {"estimate above 8 x cap", 10, EdgeKind::Original, EdgeKind::None, true},
      {"previous aggregate: no widening", 100, EdgeKind::Aggregated, EdgeKind::None, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    PacketRequest r = request(5, 5, 20.0, 800, 800);
    r.edge_budget = k.edge_budget;
    r.prev_edge_kind = k.prev_kind;
    const Packet p = build(s.index, s.scene, r);
    EXPECT_EQ(p.edge_kind, k.kind);
    EXPECT_EQ(p.stats.agg_edges_pending, k.pending);
    if (k.kind == EdgeKind::Original) {
      EXPECT_EQ(p.edges.size(), 120u);
      EXPECT_EQ(p.stats.edges_drawn, 120u);
    } else {
      EXPECT_TRUE(p.edges.empty());
      EXPECT_GE(p.stats.agg_depth_wanted, 1);
    }
  }
  // Edges off: nothing about edges.
  PacketRequest off = request(5, 5, 20.0, 800, 800);
  off.show_edges = false;
  const Packet p = build(s.index, s.scene, off);
  EXPECT_EQ(p.edge_kind, EdgeKind::None);
  EXPECT_EQ(p.stats.edge_px_length, 0.0);
  EXPECT_FALSE(p.stats.agg_edges_pending);
}

TEST(PacketBuild, FillBudgetDropsTheLongestEdges) {
  // Edges of lengths 1..10 units at zoom 10: 10..100 px, 550 px in all.
  std::vector<Position> pos{{0, 0}};
  std::vector<std::pair<std::uint32_t, std::uint32_t>> edges;
  for (std::uint32_t i = 1; i <= 10; ++i) {
    pos.push_back({0, float(i)});
    edges.push_back({0, i});
  }
  SmallScene s(pos, edges);
  struct Case {
    double factor;  // fill budget = w * h * factor / 3 with a 30 x 10 viewport: 100 x factor
    std::vector<std::uint32_t> kept;
    std::uint64_t omitted;
    double px;
  };
  const Case cases[] = {
      {6.0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 0, 550.0},  // 600 px: all fit
      {1.5, {0, 1, 2, 3, 4}, 5, 150.0},                 // 10+20+30+40+50 = 150 fits; +60 does not
      {0.05, {}, 10, 5.0},                              // even the shortest passes 5 px
  };
  for (const Case& k : cases) {
    PacketRequest r = request(0, 5, 10.0, 300, 200);  // V = [-15, 15] x [-5, 15]
    r.px_length_factor = k.factor / 200.0;            // fill = 300 * 200 * f / 3 = 100 * factor
    const Packet p = build(s.index, s.scene, r);
    ASSERT_EQ(p.edge_kind, EdgeKind::Original);
    std::vector<std::uint32_t> kept = p.edges;
    if (k.omitted == 0) std::sort(kept.begin(), kept.end());  // untrimmed: walk order
    EXPECT_EQ(kept, k.kept) << k.factor;
    EXPECT_EQ(p.stats.edges_omitted_density, k.omitted) << k.factor;
    EXPECT_NEAR(p.stats.edge_px_length, k.px, 1e-3) << k.factor;
    EXPECT_EQ(p.stats.edges_drawn, k.kept.size());
  }
}

// Thousands of edges with many equal lengths: the edges kept are the shortest, in length
// order with ties in collection order, up to the first that passes the fill budget.
TEST(PacketBuild, FillBudgetKeepsTheShortestInLengthOrder) {
  std::mt19937 rng(11);
  std::vector<Position> pos;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> edges;
  for (std::uint32_t i = 0; i < 3000; ++i) {
    pos.push_back({float(rng() % 100), float(rng() % 100)});
    pos.push_back({pos.back()[0] + float(rng() % 8), pos.back()[1]});  // lengths 0..7 units
    edges.push_back({2 * i, 2 * i + 1});
  }
  SmallScene s(pos, edges);
  PacketRequest r = request(50, 50, 10.0, 3000, 3000);  // R holds every node
  const auto rects = packet_rects(r.center, r.zoom, r.viewport);
  std::vector<std::uint32_t> collected;
  spatial::edges_in_rect(*s.index.spatial, rects.region, s.pos(), s.index.sources(), s.index.targets(), 1000000,
                         collected);
  ASSERT_EQ(collected.size(), edges.size());
  std::vector<float> len;
  for (std::uint32_t e : collected) len.push_back(std::abs(s.pos()[2 * e + 1][0] - s.pos()[2 * e][0]) * 10.0f);
  std::vector<std::uint32_t> by_length(len.size());
  std::iota(by_length.begin(), by_length.end(), 0u);
  std::stable_sort(by_length.begin(), by_length.end(), [&](std::uint32_t a, std::uint32_t b) { return len[a] < len[b]; });
  for (double share : {0.0, 0.1, 0.5, 0.97}) {
    SCOPED_TRACE(share);
    double total = 0.0;
    for (float l : len) total += l;
    const double fill = total * share;
    r.px_length_factor = fill * 3.0 / (3000.0 * 3000.0);
    std::vector<std::uint32_t> want;
    double running = 0.0;
    for (std::uint32_t i : by_length) {
      running += len[i];
      if (running > fill) break;
      want.push_back(collected[i]);
    }
    const Packet p = build(s.index, s.scene, r);
    ASSERT_EQ(p.edge_kind, EdgeKind::Original);
    EXPECT_EQ(p.edges, want);
    EXPECT_EQ(p.stats.edges_omitted_density, edges.size() - want.size());
    EXPECT_DOUBLE_EQ(p.stats.edge_px_length, std::min(running, fill));
  }
}

TEST(PacketBuild, AggregateDepthBand) {
  struct Case {
    float root_px;
    EdgeKind prev_kind;
    std::uint8_t prev_depth, want;
  };
  const Case cases[] = {
      {2600, EdgeKind::None, 0, 8}, {2600, EdgeKind::Aggregated, 7, 7}, {2700, EdgeKind::Aggregated, 7, 8},
      {12, EdgeKind::None, 0, 1},   {1, EdgeKind::None, 0, 1},       {1e9f, EdgeKind::None, 0, 16},
      {2600, EdgeKind::Original, 7, 8},
  };
  for (const Case& k : cases)
    EXPECT_EQ(wanted_agg_depth(k.root_px, k.prev_kind, k.prev_depth), k.want) << k.root_px << " " << int(k.prev_depth);
}

TEST(PacketBuild, AggregatedConnectionsFromTheNearestCachedDepth) {
  SmallScene& s = grid();
  // Fresh index over the same dataset, so the cache starts empty.
  SceneIndex ix = build_spatial_index(3, s.index.dataset, s.index.positions);
  PacketRequest r = request(19.5, 19.5, 20.0, 800, 800);
  r.edge_budget = 10;  // 1560 edges, above 8 x 10: straight to aggregates
  const Packet none = build(ix, s.scene, r);
  EXPECT_EQ(none.edge_kind, EdgeKind::None);
  EXPECT_TRUE(none.stats.agg_edges_pending);
  const std::uint8_t want = none.stats.agg_depth_wanted;
  ASSERT_GE(want, 2);

  EXPECT_TRUE(request_aggregated_edges(ix, want, std::nullopt));
  EXPECT_FALSE(request_aggregated_edges(ix, want, std::nullopt));
  aggregated_edges(ix, static_cast<std::uint8_t>(want - 1), std::nullopt);  // caches want-1 .. 0
  for (int d = 0; d < want; ++d) EXPECT_TRUE(cached_aggregated_edges(ix, std::uint8_t(d), std::nullopt)) << d;
  const Packet near = build(ix, s.scene, r);
  EXPECT_EQ(near.edge_kind, EdgeKind::Aggregated);
  EXPECT_EQ(near.agg_depth, want - 1);
  EXPECT_TRUE(near.stats.agg_edges_pending);

  const auto exact = aggregated_edges(ix, want, std::nullopt);
  EXPECT_FALSE(request_aggregated_edges(ix, want, std::nullopt));
  const Packet p = build(ix, s.scene, r);
  EXPECT_EQ(p.agg_depth, want);
  EXPECT_FALSE(p.stats.agg_edges_pending);
  EXPECT_EQ(p.stats.internal_edges, exact->internal_total);
  std::uint64_t sum = 0;
  for (const AggIn& a : p.aggs) sum += std::uint64_t(a.count);
  EXPECT_EQ(p.stats.edges_represented, exact->cross_total);  // all cells meet the region
  EXPECT_EQ(sum, exact->cross_total);
  EXPECT_EQ(p.stats.agg_edges_omitted, 0u);
  ASSERT_FALSE(p.aggs.empty());
  EXPECT_EQ(p.aggs[0].color, s.scene.cell_colors[exact->pairs[0].from]);
  EXPECT_EQ(p.aggs[0].color_b, s.scene.cell_colors[exact->pairs[0].to]);

  // agg_budget caps the connections drawn; the rest are counted as omitted.
  r.agg_budget = 3;
  const Packet capped = build(ix, s.scene, r);
  EXPECT_EQ(capped.aggs.size(), 3u);
  EXPECT_EQ(capped.stats.agg_edges_omitted, exact->pairs.size() - 3);

  // A single picture's request caches its own depth only, with the same connections.
  SceneIndex single = build_spatial_index(3, s.index.dataset, s.index.positions);
  const auto alone = aggregated_edges(single, want, std::nullopt, false);
  for (int d = 0; d < want; ++d) EXPECT_FALSE(cached_aggregated_edges(single, std::uint8_t(d), std::nullopt)) << d;
  ASSERT_EQ(alone->pairs.size(), exact->pairs.size());
  for (std::size_t i = 0; i < alone->pairs.size(); ++i) {
    EXPECT_EQ(alone->pairs[i].from, exact->pairs[i].from) << i;
    EXPECT_EQ(alone->pairs[i].to, exact->pairs[i].to) << i;
    EXPECT_EQ(alone->pairs[i].count, exact->pairs[i].count) << i;
  }
  EXPECT_EQ(build(single, s.scene, r).aggs.size(), 3u);
}

// What an aggregated depth keeps in the index's cache: its pairs, with their two counts
// under a baseline, and its cells' internal counts.
std::uint64_t cached_bytes(const spatial::AggregatedEdges& a) {
  std::uint64_t bytes = a.pairs.capacity() * sizeof(spatial::CellPair) + a.internal.size() * 32 +
                        a.internal.bucket_count() * sizeof(void*);
  if (a.split) bytes += a.split->capacity() * sizeof(spatial::SplitCount);
  return bytes;
}

// Depths asked for as a camera path zooms in (each computed with every shallower depth
// not cached yet) and once again: what each call adds to the cache is at most what
// aggregated_bytes said before it, and the call's heap at most that, its working lists and
// the packet build's; a depth already cached adds nothing. Random edges between nodes
// scattered over the plane give every depth many pairs, with and without a baseline.
TEST(PacketBuild, AggregatedDepthsHoldWhatTheyAdmit) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> coord(0.0f, 1000.0f);
  std::vector<Position> pos(6000);
  for (Position& p : pos) p = {coord(rng), coord(rng)};
  std::vector<std::pair<std::uint32_t, std::uint32_t>> edges;
  std::uniform_int_distribution<std::uint32_t> node(0, 5999);
  for (int i = 0; i < 40000; ++i) edges.push_back({node(rng), node(rng)});
  SmallScene s(std::move(pos), std::move(edges));
  filter::WindowSelection split;
  split.generation = 4;
  split.baseline = std::make_shared<analysis::view::BitSet>(analysis::view::BitSet::full(40000));
  const std::optional<filter::WindowSelection> selections[] = {std::nullopt, split};
  for (const auto& sel : selections) {
    SCOPED_TRACE(sel ? "with a baseline" : "without a selection");
    SceneIndex ix = build_spatial_index(3, s.index.dataset, s.index.positions);
    const std::uint64_t packet = build_bytes(ix, request(500, 500, 1, 800, 800));
    for (const std::uint8_t depth : {3, 5, 9, 9}) {
      SCOPED_TRACE("depth " + std::to_string(depth));
      std::vector<bool> had(depth + 1);
      for (int d = 0; d <= depth; ++d) had[d] = cached_aggregated_edges(ix, std::uint8_t(d), sel) != nullptr;
      const AggregateBytes adds = aggregated_bytes(ix, depth, sel);
      std::optional<testkit::HeapPeak> heap;
      if (testkit::HeapPeak::available()) heap.emplace();
      (void)aggregated_edges(ix, depth, sel);
      std::uint64_t added = 0;
      for (int d = 0; d <= depth; ++d) {
        const auto a = cached_aggregated_edges(ix, std::uint8_t(d), sel);
        ASSERT_TRUE(a) << d;
        if (!had[d]) added += cached_bytes(*a);
      }
      EXPECT_LE(added, adds.kept);
      if (had[depth]) {
        EXPECT_EQ(adds.kept, 0u);
        EXPECT_EQ(adds.working, 0u);
      } else {
        EXPECT_GT(added, 0u);
      }
      if (heap) {
        EXPECT_LE(heap->bytes(), adds.kept + adds.working + packet);
      }
    }
  }
}

// Many connections between random cells, views that hold every centroid or cut them,
// and fill and connection budgets that stop the walk early, late or never: the listed,
// represented and drawn connections follow the rules pair by pair.
TEST(PacketBuild, AggregatedConnectionsAgainstTheRules) {
  SmallScene& s = grid();
  SceneIndex ix = build_spatial_index(3, s.index.dataset, s.index.positions);
  const auto& cells = ix.spatial->cells;
  auto agg = std::make_shared<spatial::AggregatedEdges>();
  agg->depth = 3;
  std::mt19937 rng(5);
  for (std::uint32_t i = 0; i < 150000; ++i)
    agg->pairs.push_back({std::uint32_t(rng() % cells.size()), std::uint32_t(rng() % cells.size()), std::uint32_t(1 + rng() % 9)});
  ix.cache->aggregates[{3, 0}] = agg;
  // The same with the centroids read from the cells, as for an index built by hand.
  SceneIndex plain = build_spatial_index(3, s.index.dataset, s.index.positions);
  auto unpacked = std::make_shared<spatial::SpatialIndex>(*ix.spatial);
  unpacked->centroids.clear();
  plain.spatial = unpacked;
  plain.cache->aggregates[{3, 0}] = agg;
  struct Case {
    const char* name;
    double cx, cy, zoom, factor;
    std::uint64_t agg_budget;
  };
  const Case cases[] = {
      {"whole grid, stops in the first block", 19.5, 19.5, 20.0, 60.0, 1000000},
      {"whole grid, stops in a later block", 19.5, 19.5, 20.0, 200.0, 1000000},
      {"whole grid, budget stops it", 19.5, 19.5, 20.0, 1e9, 70000},
      {"whole grid, never stops", 19.5, 19.5, 20.0, 1e9, 1000000},
      {"zoomed, stops", 10.0, 12.0, 150.0, 100.0, 1000000},
      {"zoomed, never stops", 10.0, 12.0, 150.0, 1e9, 1000000},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    PacketRequest r = request(k.cx, k.cy, k.zoom, 800, 800);
    r.edge_budget = 10;  // straight to aggregates
    r.prev_edge_kind = EdgeKind::Aggregated;
    r.prev_agg_depth = 3;
    r.px_length_factor = k.factor;
    r.agg_budget = k.agg_budget;
    const Packet p = build(ix, s.scene, r);
    ASSERT_EQ(p.edge_kind, EdgeKind::Aggregated);
    const Packet q = build(plain, s.scene, r);
    EXPECT_TRUE(q.aggs == p.aggs);
    EXPECT_EQ(q.stats, p.stats);
    const float zoom = static_cast<float>(k.zoom), diag = std::sqrt(800.0f * 800.0f * 2.0f);
    const double fill = 800.0 * 800.0 * k.factor / 3.0;
    std::uint64_t listed = 0, represented = 0;
    double running = 0.0;
    bool stopped = false;
    std::vector<AggIn> drawn;
    for (const auto& pr : agg->pairs) {
      const auto &a = cells[pr.from].centroid, &b = cells[pr.to].centroid;
      if (!spatial::segment_hits_rect(a, b, p.region)) continue;
      ++listed;
      represented += pr.count;
      const float dx = a[0] - b[0], dy = a[1] - b[1];
      const float len = std::min(std::sqrt(dx * dx + dy * dy) * zoom, diag);
      if (stopped || drawn.size() >= k.agg_budget || running + len > fill) {
        stopped = true;
        continue;
      }
      running += len;
      drawn.push_back({a[0], a[1], b[0], b[1], float(pr.count), s.scene.cell_colors[pr.from], s.scene.cell_colors[pr.to]});
    }
    EXPECT_GT(listed, 0u);
    EXPECT_EQ(p.stats.edges_represented, represented);
    EXPECT_EQ(p.stats.agg_edges_omitted, listed - drawn.size());
    EXPECT_EQ(p.stats.edge_px_length, running);
    EXPECT_TRUE(p.aggs == drawn) << p.aggs.size() << " drawn, want " << drawn.size();
  }
}

TEST(PacketBuild, NearestDepthTiesGoShallower) {
  SmallScene& s = grid();
  SceneIndex ix = build_spatial_index(3, s.index.dataset, s.index.positions);
  const filter::WindowSelection sel = select_nodes(s.pos().size(), 8, [](std::uint32_t) { return true; });
  aggregated_edges(ix, 9, sel);  // stores 9 .. 0 for key 8
  EXPECT_EQ(nearest_aggregated_edges(ix, 7, sel)->depth, 7);
  EXPECT_FALSE(nearest_aggregated_edges(ix, 7, std::nullopt));  // key 0 has nothing
  SceneIndex two = build_spatial_index(3, s.index.dataset, s.index.positions);
  auto at_depth = [](std::uint8_t depth) {
    auto a = std::make_shared<spatial::AggregatedEdges>();
    a->depth = depth;
    return a;
  };
  two.cache->aggregates[{5, 0}] = at_depth(5);
  two.cache->aggregates[{9, 0}] = at_depth(9);
  EXPECT_EQ(nearest_aggregated_edges(two, 7, std::nullopt)->depth, 5);
  EXPECT_EQ(nearest_aggregated_edges(two, 8, std::nullopt)->depth, 9);
}

TEST(PacketBuild, BaselineColorsOriginalEdges) {
  std::vector<Position> pos{{0, 0}, {1, 0}, {2, 0}, {3, 0}};
  SmallScene s(pos, {{0, 1}, {1, 2}, {2, 3}});
  filter::WindowSelection sel = select_nodes(4, 2, [](std::uint32_t) { return true; });
  auto window = std::make_shared<analysis::view::BitSet>(3);
  auto baseline = std::make_shared<analysis::view::BitSet>(3);
  window->set(0);
  window->set(1);    // edge 0 in both, edge 1 only now
  baseline->set(0);
  baseline->set(2);  // edge 2 only before
  sel.edges = window;
  sel.baseline = baseline;
  PacketRequest r = request(1.5, 0, 50.0, 400, 200);
  r.selection = sel;
  const Packet p = build(s.index, s.scene, r);
  EXPECT_EQ(p.edge_kind, EdgeKind::Original);
  EXPECT_TRUE(p.edges.empty());
  ASSERT_EQ(p.aggs.size(), 3u);
  std::map<float, std::uint32_t> by_x;
  for (const AggIn& a : p.aggs) by_x[a.x0] = a.color;
  EXPECT_EQ(by_x[0], style::diverging_color(0.0f));
  EXPECT_EQ(by_x[1], style::diverging_color(1.0f));
  EXPECT_EQ(by_x[2], style::diverging_color(-1.0f));
}

TEST(PacketBuild, BadZoomGivesAnEmptyPacket) {
  SmallScene& s = grid();
  for (double zoom : {0.0, -2.0, std::nan(""), kInfD}) {
    PacketRequest r = request(10, 10, zoom, 800, 600);
    r.label_count = 10;
    const Packet p = build(s.index, s.scene, r);
    EXPECT_TRUE(p.node_ids.empty() && p.groups.empty() && p.edges.empty() && p.aggs.empty() && p.labels.empty())
        << zoom;
    EXPECT_EQ(p.stats.nodes_in_region, 0u);
    EXPECT_EQ(p.region, (geometry::Rect{10, 10, 10, 10}));
  }
}

}  // namespace
}  // namespace zorva::render::scene
