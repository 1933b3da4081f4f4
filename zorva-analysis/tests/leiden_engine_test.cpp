// The Leiden engine: the working graph, the quality figures, the renumbering and
// aggregation steps, local moving and refinement, and the pass loop on graphs with known
// answers; thread-count independence in both modes.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>
#include <set>

#include "community/leiden_engine.h"
#include "community/nmi.h"
#include "zorva/base/determinism.h"
#include "zorva/base/rng.h"
#include "zorva/testkit/hash.h"

namespace zorva::analysis::leiden {
namespace {

using Edges = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
constexpr std::uint32_t X = kUnassigned;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A symmetric adjacency from undirected edges (parallel edges fold into multiplicities,
// loops are dropped); weights, when given, are summed per pair.
view::SymmetricAdjacency adjacency(std::uint32_t n, const Edges& edges, const std::vector<float>& weights = {}) {
  std::vector<std::map<std::uint32_t, std::pair<std::uint32_t, float>>> rows(n);
  for (std::size_t i = 0; i < edges.size(); ++i) {
    auto [a, b] = edges[i];
    if (a == b) continue;
    const float w = weights.empty() ? 1.0f : weights[i];
    for (auto [x, y] : {std::pair{a, b}, std::pair{b, a}}) {
      auto& cell = rows[x][y];
      cell.first += 1;
      cell.second += w;
    }
  }
  view::SymmetricAdjacency::Owned o;
  o.offsets.push_back(0);
  for (const auto& row : rows) {
    for (const auto& [y, cell] : row) {
      o.neighbours.push_back(y);
      o.multiplicities.push_back(cell.first);
      o.weights.push_back(cell.second);
    }
    o.offsets.push_back(o.neighbours.size());
  }
  o.has_weights = !weights.empty();
  return view::SymmetricAdjacency::own(std::move(o));
}

LeidenGraph graph_of(std::uint32_t n, const Edges& edges) { return working_graph(adjacency(n, edges), false); }

// k cliques of size s in a ring, neighbouring cliques joined by one edge.
Edges ring_of_cliques(std::uint32_t k, std::uint32_t s) {
  Edges e;
  for (std::uint32_t c = 0; c < k; ++c) {
    for (std::uint32_t i = 0; i < s; ++i)
      for (std::uint32_t j = i + 1; j < s; ++j) e.emplace_back(c * s + i, c * s + j);
    e.emplace_back(c * s, ((c + 1) % k) * s + 1);
  }
  return e;
}

// A planted partition: `blocks` blocks of `size` nodes, p_in inside, about `out` edges per
// node between blocks.
Edges planted(std::uint32_t blocks, std::uint32_t size, double p_in, double out_per_node, unsigned seed) {
  std::mt19937_64 stream(seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  Edges e;
  const std::uint32_t n = blocks * size;
  for (std::uint32_t b = 0; b < blocks; ++b)
    for (std::uint32_t i = 0; i < size; ++i)
      for (std::uint32_t j = i + 1; j < size; ++j)
        if (u(stream) < p_in) e.emplace_back(b * size + i, b * size + j);
  std::uniform_int_distribution<std::uint32_t> pick(0, n - 1);
  const auto cross = static_cast<std::uint64_t>(out_per_node * n / 2);
  for (std::uint64_t i = 0; i < cross; ++i) e.emplace_back(pick(stream), pick(stream));
  return e;
}

LeidenOutcome run_ok(const LeidenGraph& g, LeidenParams p = {}, std::optional<std::span<const std::uint32_t>> warm = {},
                     const KeepFn& keep = {}) {
  auto r = run(g, p, warm, keep, nullptr, {});
  EXPECT_TRUE(r) << r.error().text();
  return r ? *r : LeidenOutcome{};
}

TEST(LeidenGraph, ArcWeightsStrengthsAndTotalWeight) {
  // No arcs at all.
  const LeidenGraph empty = graph_of(3, {});
  EXPECT_TRUE(empty.neighbours.empty());
  EXPECT_EQ(node_strengths(empty), (std::vector<double>{0, 0, 0}));
  // Parallel edges give weight 2 when unweighted; a NaN weight falls back to the multiplicity.
  const auto adj = adjacency(3, {{0, 1}, {0, 1}, {1, 2}}, {1.5f, 2.0f, kNaN});
  const LeidenGraph plain = working_graph(adj, false);
  EXPECT_EQ(plain.arc_weights, (std::vector<float>{2, 2, 1, 1}));
  const LeidenGraph weighted = working_graph(adj, true);
  EXPECT_EQ(weighted.arc_weights, (std::vector<float>{3.5f, 3.5f, 1, 1}));
  EXPECT_EQ(weighted.self_loops, (std::vector<double>{0, 0, 0}));
  EXPECT_EQ(weighted.node_sizes, (std::vector<double>{1, 1, 1}));
  EXPECT_EQ(node_strengths(weighted), (std::vector<double>{3.5, 4.5, 1}));
  // A self-arc counts once.
  LeidenGraph loop;
  loop.offsets = {0, 2};
  loop.neighbours = {0, 0};
  loop.arc_weights = {1.0f, 2.0f};
  loop.self_loops = {0.5};
  loop.node_sizes = {1.0};
  EXPECT_EQ(node_strengths(loop), (std::vector<double>{3.5}));
}

TEST(Quality, WorkedFigures) {
  // Triangle {0,1,2} and an edge {3,4}, plus an isolated node 5.
  const LeidenGraph g = graph_of(6, {{0, 1}, {1, 2}, {0, 2}, {3, 4}});
  {
    const PartitionQuality q = quality(g, std::vector<std::uint32_t>{0, 0, 0, 5, 5, X}, 0.5);
    // 2m = 8; in = 6 and 2; vol = 6 and 2.
    EXPECT_DOUBLE_EQ(q.modularity, 6.0 / 8 - 0.5 * 0.75 * 0.75 + 2.0 / 8 - 0.5 * 0.25 * 0.25);
    EXPECT_DOUBLE_EQ(q.cpm, (3 - 0.5 * 3 * 2 * 0.5) + (1 - 0.5 * 2 * 1 * 0.5));
    EXPECT_DOUBLE_EQ(q.coverage, 1.0);
    EXPECT_EQ(q.singletons, 0u);
    EXPECT_DOUBLE_EQ(q.largest_share, 3.0 / 5);
    EXPECT_EQ(q.disconnected, 0u);
    EXPECT_EQ(q.conductance_max, 0.0);
  }
  // A community of two unconnected nodes is disconnected; a singleton never is.
  const PartitionQuality split = quality(g, std::vector<std::uint32_t>{0, 0, 1, 0, 2, 3}, 1.0);
  EXPECT_EQ(split.disconnected, 1u);
  EXPECT_EQ(split.singletons, 3u);
  // Every node unassigned: all zero.
  const PartitionQuality none = quality(g, std::vector<std::uint32_t>(6, X), 1.0);
  EXPECT_EQ(none.modularity, 0.0);
  EXPECT_EQ(none.coverage, 0.0);
  EXPECT_EQ(none.largest_share, 0.0);
  // No arcs: 2m = 0, so modularity is NaN, coverage and conductances 0.
  const PartitionQuality bare = quality(graph_of(2, {}), std::vector<std::uint32_t>{0, 1}, 1.0);
  EXPECT_TRUE(std::isnan(bare.modularity));
  EXPECT_EQ(bare.coverage, 0.0);
  EXPECT_EQ(bare.conductance_mean, 0.0);
  // The upper middle element is the median of an even count.
  EXPECT_EQ(conductances(std::vector<std::uint64_t>{1, 0, 2}, std::vector<double>{1, 9, 4},
                         std::vector<double>{0, 9, 4}, 4),
            (std::vector<double>{1.0, 0.0}));
  const LeidenGraph path = graph_of(8, {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 6}, {6, 7}});
  const PartitionQuality halves = quality(path, std::vector<std::uint32_t>{0, 0, 0, 0, 1, 1, 1, 1}, 1.0);
  EXPECT_DOUBLE_EQ(halves.conductance_median, 1.0 / 7);
}

TEST(Quality, DisconnectedCountsCommunitiesInSeveralPieces) {
  // A path with gaps and a few chords, cut into short runs: a run is in one piece only when
  // none of its path edges is missing, some ids are given to two runs far apart, and
  // unassigned nodes break runs. The count must match the communities that splitting divides.
  const std::uint32_t n = 3000;
  std::mt19937_64 stream(2);
  Edges e;
  for (std::uint32_t v = 0; v + 1 < n; ++v)
    if (stream() % 10 < 8) e.emplace_back(v, v + 1);
  for (int c = 0; c < 300; ++c) e.emplace_back(stream() % n, stream() % n);
  const LeidenGraph g = graph_of(n, e);
  for (std::uint32_t reuse : {0u, 5u, 50u}) {
    std::vector<std::uint32_t> m(n);
    std::uint32_t id = 0;
    for (std::uint32_t v = 0; v < n; ++id) {
      const std::uint32_t len = 1 + static_cast<std::uint32_t>(stream() % 5);
      const std::uint32_t code = reuse > 0 && stream() % reuse == 0 && id > 0 ? static_cast<std::uint32_t>(stream() % id) : id;
      for (std::uint32_t i = 0; i < len && v < n; ++i, ++v) m[v] = stream() % 20 == 0 ? X : code;
    }
    std::vector<std::uint32_t> plain(m);
    for (std::uint32_t v = 0; v < n; ++v)
      if (plain[v] == X) plain[v] = id + v;  // alone, so that splitting keeps it apart
    const std::vector<std::uint32_t> pieces = split_disconnected(g, plain);
    std::map<std::uint32_t, std::set<std::uint32_t>> pieces_of;
    for (std::uint32_t v = 0; v < n; ++v)
      if (m[v] != X) pieces_of[m[v]].insert(pieces[v]);
    std::uint64_t expected = 0;
    for (const auto& [c, p] : pieces_of) expected += p.size() > 1;
    EXPECT_GT(expected, 10u);
    for (int threads : {1, 4}) {
      determinism::ThreadPool pool(threads);
      EXPECT_EQ(pool.run([&] { return quality(g, m, 1.0); }).disconnected, expected) << reuse << " " << threads;
    }
  }
}

TEST(Quality, EmptySlotsAddNothing) {
  const LeidenGraph g = graph_of(4, {{0, 1}, {2, 3}});
  const PartitionQuality a = quality(g, std::vector<std::uint32_t>{0, 0, 5, 5}, 1.0);
  const PartitionQuality b = quality(g, std::vector<std::uint32_t>{0, 0, 1, 1}, 1.0);
  EXPECT_EQ(a.modularity, b.modularity);
  EXPECT_EQ(a.cpm, b.cpm);
  EXPECT_EQ(a.conductance_mean, b.conductance_mean);
  EXPECT_EQ(a.singletons, 0u);
}

TEST(Renumbering, CompactRenumberRelabelSlices) {
  EXPECT_EQ(compact(std::vector<std::uint32_t>{5, 5, 2, 7, 2}), (std::pair{std::vector<std::uint32_t>{0, 0, 1, 2, 1}, 3u}));
  EXPECT_EQ(compact(std::vector<std::uint32_t>{7, 100, 7}), (std::pair{std::vector<std::uint32_t>{0, 1, 0}, 2u}));
  EXPECT_EQ(compact(std::vector<std::uint32_t>{4000000000u, 3, 4000000000u}).second, 2u);
  auto [m, sizes] = renumber_by_size(std::vector<std::uint32_t>{0, 1, 1, 2, 2, X});
  EXPECT_EQ(m, (std::vector<std::uint32_t>{2, 0, 0, 1, 1, X}));
  EXPECT_EQ(sizes, (std::vector<std::uint64_t>{2, 2, 1}));
  auto [m2, sizes2] = renumber_by_size(std::vector<std::uint32_t>{3, 3, 1, 1, X, 0});
  EXPECT_EQ(m2, (std::vector<std::uint32_t>{1, 1, 0, 0, X, 2}));
  EXPECT_EQ(sizes2, (std::vector<std::uint64_t>{2, 2, 1}));
  EXPECT_EQ(relabel(std::vector<std::uint32_t>{2, 0, 1}, std::vector<std::uint32_t>{7, 8, 9}),
            (std::vector<std::uint32_t>{9, 7, 8}));
  std::vector<std::uint64_t> many(2500, 3);
  many[0] = 9;
  const auto rows = collect_slices(many, 1000, 0);
  ASSERT_EQ(rows.size(), 1000u);
  EXPECT_EQ(json::to_compact(rows[0]), "[0,9]");
  EXPECT_EQ(json::to_compact(rows[999]), "[999,3]");
}

TEST(Renumbering, LongMembershipsBySizeThenId) {
  // Long enough to be counted by several workers: few ids (per-worker tables), many ids
  // (shared counters, and more ids than a comparison sort is used for), with many equal
  // counts and unassigned entries.
  const std::uint32_t n = 200000;
  std::mt19937_64 stream(4);
  for (std::uint32_t ids : {300u, 150000u}) {
    std::vector<std::uint32_t> m(n);
    for (std::uint32_t& c : m) c = stream() % 30 == 0 ? X : static_cast<std::uint32_t>(stream() % ids);
    std::map<std::uint32_t, std::uint64_t> count;
    for (std::uint32_t c : m)
      if (c != X) ++count[c];
    std::vector<std::pair<std::uint64_t, std::uint32_t>> order;  // (count, id)
    for (const auto& [c, k] : count) order.emplace_back(k, c);
    std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
      return a.first != b.first ? a.first > b.first : a.second < b.second;
    });
    std::map<std::uint32_t, std::uint32_t> rank;
    std::vector<std::uint64_t> sizes;
    for (const auto& [k, c] : order) {
      rank[c] = static_cast<std::uint32_t>(sizes.size());
      sizes.push_back(k);
    }
    std::vector<std::uint32_t> expected(n);
    for (std::uint32_t i = 0; i < n; ++i) expected[i] = m[i] == X ? X : rank[m[i]];
    for (int threads : {1, 8}) {
      determinism::ThreadPool pool(threads);
      const auto [out, got] = pool.run([&] { return renumber_by_size(m); });
      EXPECT_TRUE(out == expected) << ids << " " << threads;
      EXPECT_EQ(got, sizes) << ids << " " << threads;
    }
  }
}

TEST(Aggregation, CollapsesCommunitiesAndKeepsStrengths) {
  // Communities {0,1} and {2,3}: arcs 0-2 (1.0) and 1-3 (2.0) between them.
  const auto adj = adjacency(4, {{0, 1}, {2, 3}, {0, 2}, {1, 3}}, {1, 1, 1, 2});
  const LeidenGraph g = working_graph(adj, true);
  const LeidenGraph a = aggregate(g, std::vector<std::uint32_t>{0, 0, 1, 1}, 2);
  EXPECT_EQ(a.offsets, (std::vector<std::uint64_t>{0, 1, 2}));
  EXPECT_EQ(a.neighbours, (std::vector<std::uint32_t>{1, 0}));
  EXPECT_EQ(a.arc_weights, (std::vector<float>{3, 3}));
  EXPECT_EQ(a.self_loops, (std::vector<double>{2, 2}));
  EXPECT_EQ(a.node_sizes, (std::vector<double>{2, 2}));
  // One community: a lone node carrying all of 2m and every node's size.
  const LeidenGraph one = aggregate(g, std::vector<std::uint32_t>{0, 0, 0, 0}, 1);
  EXPECT_TRUE(one.neighbours.empty());
  EXPECT_EQ(one.self_loops[0], 10.0);
  EXPECT_EQ(one.node_sizes[0], 4.0);
  // Sums are formed in f64 and narrowed once: 2^24 + 1 + 1 is 16777218 (a float), where
  // adding in f32 would lose both ones.
  const auto big = adjacency(4, {{0, 1}, {0, 2}, {0, 3}}, {16777216.0f, 1.0f, 1.0f});
  const LeidenGraph b = aggregate(working_graph(big, true), std::vector<std::uint32_t>{0, 1, 1, 1}, 2);
  EXPECT_EQ(b.arc_weights, (std::vector<float>{16777218.0f, 16777218.0f}));
}

// Each community on its own, in member then arc order, with ordered maps: the sums the
// aggregated graph must hold exactly, however its work is cut up between workers.
LeidenGraph aggregate_one_by_one(const LeidenGraph& g, const std::vector<std::uint32_t>& m, std::uint32_t k) {
  std::vector<std::map<std::uint32_t, double>> arcs(k);
  LeidenGraph out;
  out.self_loops.assign(k, 0.0);
  out.node_sizes.assign(k, 0.0);
  for (std::uint32_t c = 0; c < k; ++c)
    for (std::uint32_t u = 0; u < g.node_count(); ++u) {
      if (m[u] != c) continue;
      out.node_sizes[c] += g.node_sizes[u];
      out.self_loops[c] += g.self_loops[u];
      for (std::uint64_t a = g.offsets[u]; a < g.offsets[u + 1]; ++a) {
        const std::uint32_t x = m[g.neighbours[a]];
        if (x == c) out.self_loops[c] += g.arc_weights[a];
        else arcs[c][x] += g.arc_weights[a];
      }
    }
  out.offsets.push_back(0);
  for (const auto& row : arcs) {
    for (const auto& [x, w] : row) {
      out.neighbours.push_back(x);
      out.arc_weights.push_back(static_cast<float>(w));
    }
    out.offsets.push_back(out.neighbours.size());
  }
  return out;
}

void expect_same_graph(const LeidenGraph& got, const LeidenGraph& want, int threads) {
  EXPECT_EQ(got.offsets, want.offsets) << threads;
  EXPECT_EQ(got.neighbours, want.neighbours) << threads;
  EXPECT_EQ(got.arc_weights, want.arc_weights) << threads;
  EXPECT_EQ(got.self_loops, want.self_loops) << threads;
  EXPECT_EQ(got.node_sizes, want.node_sizes) << threads;
}

TEST(Aggregation, SumsDoNotDependOnHowCommunitiesAreShared) {
  // Weights of many magnitudes (the order of f64 additions shows in the narrowed sums), one
  // community holding half the nodes beside many small ones, ids scattered over the nodes;
  // the graph is aggregated twice so that self-loops and sizes feed in too.
  const std::uint32_t n = 6000;
  Edges e = planted(60, 100, 0.05, 6, 3);
  std::mt19937_64 stream(5);
  std::vector<float> w(e.size());
  for (float& x : w) x = std::ldexp(static_cast<float>(stream() % 1000 + 1), static_cast<int>(stream() % 40) - 20);
  const LeidenGraph g = working_graph(adjacency(n, e, w), true);
  std::vector<std::uint32_t> m(n);
  for (std::uint32_t v = 0; v < n; ++v) m[v] = v % 2 == 0 ? 0 : 1 + static_cast<std::uint32_t>(stream() % 1500);
  const auto compacted = compact(m);
  const std::vector<std::uint32_t>& cm = compacted.first;
  const std::uint32_t k = compacted.second;
  for (int threads : {1, 3, 8}) {
    determinism::ThreadPool pool(threads);
    const LeidenGraph a = pool.run([&] { return aggregate(g, cm, k); });
    const LeidenGraph ref = aggregate_one_by_one(g, cm, k);
    expect_same_graph(a, ref, threads);
    std::vector<std::uint32_t> m2(k);
    for (std::uint32_t c = 0; c < k; ++c) m2[c] = c % 7 == 0 ? 0 : c % 97 + 1;
    const auto compacted2 = compact(m2);
    const std::vector<std::uint32_t>& cm2 = compacted2.first;
    const std::uint32_t k2 = compacted2.second;
    const LeidenGraph b = pool.run([&] { return aggregate(a, cm2, k2); });
    const LeidenGraph ref2 = aggregate_one_by_one(ref, cm2, k2);
    expect_same_graph(b, ref2, threads);
    // Built in the arrays of a spent graph: a larger one (stale values beyond and within
    // the new lengths) and a smaller one.
    const LeidenGraph in_larger = pool.run([&] { return aggregate(a, cm2, k2, LeidenGraph(g)); });
    const LeidenGraph in_smaller = pool.run([&] { return aggregate(g, cm, k, LeidenGraph(b)); });
    for (const LeidenGraph* got : {&in_larger, &in_smaller}) {
      expect_same_graph(*got, got == &in_larger ? ref2 : ref, threads);
    }
  }
  // No nodes at all: no communities, one offset.
  const LeidenGraph none = aggregate(graph_of(0, {}), std::vector<std::uint32_t>{}, 0);
  EXPECT_EQ(none.offsets, (std::vector<std::uint64_t>{0}));
  EXPECT_TRUE(none.neighbours.empty() && none.self_loops.empty());
}

TEST(Aggregation, SplitDisconnectedNumbersPiecesBySmallestNode) {
  const LeidenGraph g = graph_of(5, {{0, 1}, {2, 3}, {3, 4}});
  // Community 0 = {0, 2, 4}: 0 alone, 2 alone (3 is elsewhere), 4 alone.
  EXPECT_EQ(split_disconnected(g, std::vector<std::uint32_t>{0, 1, 0, 1, 0}),
            (std::vector<std::uint32_t>{0, 1, 2, 3, 4}));
  EXPECT_EQ(split_disconnected(g, std::vector<std::uint32_t>{0, 0, 1, 1, 1}),
            (std::vector<std::uint32_t>{0, 0, 1, 1, 1}));
}

TEST(LocalMoving, SeedsAndTieRules) {
  EXPECT_EQ(rng::mix_seed(0, 0), rng::splitmix_finalise(0x9e3779b97f4a7c15ull));
  const LeidenGraph g = graph_of(3, {{0, 2}, {1, 2}});
  const auto k = node_strengths(g);
  const MoveContext ctx = move_context(0.0, 4.0, LeidenObjective::Cpm);
  std::vector<std::uint32_t> m{0, 1, 2};
  auto moved = local_moving(g, k, m, ctx, LeidenParams{}, 7, nullptr);
  ASSERT_TRUE(moved);
  // CPM at γ = 0: joining costs nothing, so the path collapses into one community.
  EXPECT_EQ(m[0], m[1]);
  EXPECT_EQ(m[1], m[2]);
  // A cancelled call leaves the membership as it was.
  std::atomic<bool> cancel{true};
  std::vector<std::uint32_t> m2{0, 1, 2};
  auto c = local_moving(g, k, m2, ctx, LeidenParams{}, 7, &cancel);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().text(), "cancelled");
  EXPECT_EQ(m2, (std::vector<std::uint32_t>{0, 1, 2}));
}

TEST(Refinement, StaysInsideCoarseCommunitiesAndIsReproducible) {
  const Edges e = planted(20, 30, 0.3, 3, 5);
  const LeidenGraph g = graph_of(600, e);
  const auto k = node_strengths(g);
  double two_m = 0;
  for (double x : k) two_m += x;
  std::vector<std::uint32_t> coarse(600);
  for (std::uint32_t v = 0; v < 600; ++v) coarse[v] = v / 60;  // pairs of blocks
  const MoveContext ctx = move_context(1.0, two_m, LeidenObjective::Modularity);
  const auto r1 = refine(g, k, coarse, ctx, 11);
  const auto r2 = refine(g, k, coarse, ctx, 11);
  EXPECT_EQ(r1, r2);
  std::set<std::uint32_t> ids(r1.begin(), r1.end());
  EXPECT_LT(ids.size(), 600u);
  for (std::uint32_t v = 0; v < 600; ++v) EXPECT_EQ(coarse[v], coarse[r1[v]]) << v;
  // A single node stays alone.
  const LeidenGraph one = graph_of(1, {});
  EXPECT_EQ(refine(one, node_strengths(one), std::vector<std::uint32_t>{0}, ctx, 3), (std::vector<std::uint32_t>{0}));
}

TEST(Driver, SmallGraphsWithKnownAnswers) {
  // Two 5-cliques joined by one edge: two communities, equal sizes numbered by smallest node.
  Edges two;
  for (std::uint32_t c = 0; c < 2; ++c)
    for (std::uint32_t i = 0; i < 5; ++i)
      for (std::uint32_t j = i + 1; j < 5; ++j) two.emplace_back(c * 5 + i, c * 5 + j);
  two.emplace_back(4, 5);
  const LeidenOutcome o = run_ok(graph_of(10, two));
  EXPECT_EQ(o.membership, (std::vector<std::uint32_t>{0, 0, 0, 0, 0, 1, 1, 1, 1, 1}));
  EXPECT_EQ(o.sizes, (std::vector<std::uint64_t>{5, 5}));

  // No arcs: one pass, every node alone, no levels.
  const LeidenOutcome bare = run_ok(graph_of(4, {}));
  EXPECT_EQ(bare.passes, 1u);
  EXPECT_EQ(bare.sizes, (std::vector<std::uint64_t>{1, 1, 1, 1}));
  EXPECT_TRUE(bare.levels.empty());

  // Ring of 30 triangles: modularity's resolution limit merges neighbouring cliques, CPM
  // with γ = 0.5 keeps every clique.
  const LeidenGraph ring = graph_of(90, ring_of_cliques(30, 3));
  const LeidenOutcome mod = run_ok(ring);
  EXPECT_LT(mod.sizes.size(), 30u);
  LeidenParams cpm;
  cpm.objective = LeidenObjective::Cpm;
  cpm.resolution = 0.5;
  const LeidenOutcome c = run_ok(ring, cpm);
  EXPECT_EQ(c.sizes, std::vector<std::uint64_t>(30, 3));
  for (std::uint32_t v = 0; v < 90; ++v) EXPECT_EQ(c.membership[v], c.membership[v / 3 * 3]);

  // Disconnected parts and isolated nodes: never in one community with anything else.
  Edges parts = ring_of_cliques(4, 4);
  for (auto& [a, b] : Edges(parts)) parts.emplace_back(a + 16, b + 16);
  const LeidenOutcome d = run_ok(graph_of(34, parts));
  for (std::uint32_t v = 0; v < 16; ++v)
    for (std::uint32_t w = 16; w < 34; ++w) EXPECT_NE(d.membership[v], d.membership[w]);
  EXPECT_NE(d.membership[32], d.membership[33]);
}

TEST(Driver, KeepWarmStartAndProgress) {
  const LeidenGraph g = graph_of(90, ring_of_cliques(30, 3));
  // Rejected nodes are unassigned everywhere and counted nowhere.
  const LeidenOutcome o = run_ok(g, {}, {}, [](std::uint32_t v) { return v >= 3; });
  for (std::uint32_t v = 0; v < 3; ++v) EXPECT_EQ(o.membership[v], X);
  std::uint64_t total = 0;
  for (auto s : o.sizes) total += s;
  EXPECT_EQ(total, 87u);
  for (const auto& level : o.levels) EXPECT_EQ(level[0], X);

  EXPECT_EQ(fill_singletons(std::vector<std::uint32_t>{0, 0, X, 1}, 4, 2), (std::vector<std::uint32_t>{0, 0, 4, 1}));
  // Codes near 2^32 neither wrap onto other codes nor size any array.
  EXPECT_EQ(fill_singletons(std::vector<std::uint32_t>{X, X}, 2, 4294967294u), (std::vector<std::uint32_t>{4294967294u, 4294967294u}));
  std::vector<std::uint32_t> warm(90, X);
  for (std::uint32_t v = 0; v < 45; ++v) warm[v] = 4294967290u;
  const LeidenOutcome w = run_ok(g, {}, std::span<const std::uint32_t>(warm));
  EXPECT_EQ(w.membership.size(), 90u);

  std::vector<std::string> lines;
  auto r = run(g, {}, std::nullopt, {}, nullptr, [&](std::string s) { lines.push_back(std::move(s)); });
  ASSERT_TRUE(r);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0].rfind("pass 1: 90 nodes, ", 0), 0u) << lines[0];
  EXPECT_EQ(lines.size(), r->passes);

  std::atomic<bool> cancel{true};
  auto c = run(g, {}, std::nullopt, {}, &cancel, {});
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().text(), "cancelled");
}

// Twelve whole runs at 20,000 nodes: in the Release lane. Under the sanitizers the parallel
// chunks run in LocalMoving's and Aggregation's cases.
TEST(DriverAtScale, SameMembershipsOnAnyNumberOfThreadsInBothModes) {
  // Large enough for parallel chunks (at least 4096 arcs per chunk of 4096 nodes).
  const LeidenGraph g = graph_of(20000, planted(200, 100, 0.08, 4, 9));
  for (LeidenObjective obj : {LeidenObjective::Modularity, LeidenObjective::Cpm}) {
    LeidenParams p;
    p.objective = obj;
    p.resolution = obj == LeidenObjective::Cpm ? 0.02 : 1.0;
    p.seed = 42;
    std::optional<LeidenOutcome> first;
    for (bool det : {false, true})
      for (int threads : {1, 2, 8}) {
        p.deterministic = det;
        determinism::ThreadPool pool(threads);
        const LeidenOutcome o = pool.run([&] { return run_ok(g, p); });
        if (!first) {
          first = o;
          // Refinement never leaves a community in pieces.
          EXPECT_EQ(quality(g, o.membership, p.resolution).disconnected, 0u);
          for (const auto& level : o.levels) EXPECT_EQ(quality(g, level, p.resolution).disconnected, 0u);
          continue;
        }
        EXPECT_EQ(o.membership, first->membership) << det << " " << threads;
        EXPECT_EQ(o.levels, first->levels);
        EXPECT_EQ(o.passes, first->passes);
      }
    // The planted blocks are found.
    std::vector<std::uint32_t> truth(20000);
    for (std::uint32_t v = 0; v < 20000; ++v) truth[v] = v / 100;
    EXPECT_GT(community::nmi(truth, first->membership), 0.9);
  }
}

}  // namespace
}  // namespace zorva::analysis::leiden

namespace zorva::analysis::leiden {
namespace {

// Preferential attachment from the seeded mixing function alone (portable across standard
// libraries): each new node links to 4 ends drawn from the list of all ends so far.
Edges attachment_graph(std::uint32_t n, std::uint64_t seed) {
  Edges e{{0, 1}, {1, 2}, {2, 0}};
  std::vector<std::uint32_t> ends{0, 1, 1, 2, 2, 0};
  for (std::uint32_t v = 3; v < n; ++v)
    for (std::uint32_t j = 0; j < 4; ++j) {
      const std::uint32_t u = ends[rng::mix_seed(seed, std::uint64_t{v} * 4 + j) % ends.size()];
      e.emplace_back(v, u);
      ends.push_back(v);
      ends.push_back(u);
    }
  return e;
}

// The same graph with the weight of each connection (both its arcs) drawn from its ends.
LeidenGraph uneven_weights(LeidenGraph g, float base, std::uint32_t p, std::uint32_t q, std::uint32_t mod,
                           float div) {
  for (std::uint32_t v = 0; v < g.node_count(); ++v)
    for (std::uint64_t a = g.offsets[v]; a < g.offsets[v + 1]; ++a) {
      const std::uint32_t u = g.neighbours[a];
      g.arc_weights[a] = base + static_cast<float>((std::min(u, v) * p + std::max(u, v) * q) % mod) / div;
    }
  return g;
}

TEST(LocalMoving, ParallelChunksGiveTheDefinedMemberships) {
  // Hubs touch most chunks, so many proposals of a parallel chunk find a neighbour that
  // moved before them and must be priced again; skipping or misreading that check changes
  // the outcome. The pinned figures come from the plain arc-by-arc stamp check. Uneven
  // weights make the sums depend on the order the arcs are added in, which a re-pricing
  // must keep.
  const LeidenGraph plain = graph_of(10000, attachment_graph(10000, 3));
  const LeidenGraph uneven = uneven_weights(plain, 0.1f, 31, 17, 13, 7.0f);
  struct Case {
    LeidenObjective objective;
    double gamma;
    bool weighted;
    std::uint64_t moved, moving_hash, refined_hash;
  };
  for (const Case& c :
       {Case{LeidenObjective::Modularity, 1.0, false, 6365, 13142179974529348592ull, 13816629513027252699ull},
        Case{LeidenObjective::Cpm, 0.001, false, 6776, 1097543296142721117ull, 13881714774533281962ull},
        Case{LeidenObjective::Modularity, 1.0, true, 7563, 2392896793984419190ull, 1956046353593180070ull},
        Case{LeidenObjective::Cpm, 0.01, true, 7665, 472680466651869596ull, 1936065370810205143ull}}) {
    const LeidenGraph& g = c.weighted ? uneven : plain;
    const auto k = node_strengths(g);
    double two_m = 0;
    for (double x : k) two_m += x;
    const MoveContext ctx = move_context(c.gamma, two_m, c.objective);
    for (int threads : {1, 8}) {
      determinism::ThreadPool pool(threads);
      std::vector<std::uint32_t> m(10000);
      for (std::uint32_t v = 0; v < 10000; ++v) m[v] = v;
      const auto moved = pool.run([&] { return local_moving(g, k, m, ctx, LeidenParams{}, 5, nullptr); });
      ASSERT_TRUE(moved);
      const auto refined = pool.run([&] { return refine(g, k, m, ctx, 9); });
      EXPECT_EQ(*moved, c.moved) << threads << ' ' << c.weighted;
      EXPECT_EQ(testkit::code_digest(m), c.moving_hash) << threads << ' ' << c.weighted;
      EXPECT_EQ(testkit::code_digest(refined), c.refined_hash) << threads << ' ' << c.weighted;
    }
  }
}

}  // namespace
}  // namespace zorva::analysis::leiden

namespace zorva::analysis::leiden {
namespace {

// The pass loop written out plainly (no warm start, every node kept): its levels before
// they are split into connected pieces.
std::vector<std::vector<std::uint32_t>> plain_levels(const LeidenGraph& g, const LeidenParams& p) {
  const auto strengths = node_strengths(g);
  double two_m = 0;
  for (double x : strengths) two_m += x;
  const MoveContext ctx = move_context(p.resolution, two_m, p.objective);
  std::vector<std::uint32_t> level_map(g.node_count()), membership;
  for (std::uint32_t v = 0; v < g.node_count(); ++v) level_map[v] = v;
  membership = level_map;
  std::vector<std::vector<std::uint32_t>> levels;
  LeidenGraph current = g;
  std::vector<double> k = strengths;
  for (std::uint32_t pass = 0; pass < p.max_passes; ++pass) {
    const std::uint32_t nodes = current.node_count();
    auto moved = local_moving(current, k, membership, ctx, p, rng::mix_seed(p.seed, pass), nullptr);
    EXPECT_TRUE(moved);
    const auto [cl, communities] = compact(membership);
    levels.push_back(relabel(level_map, cl));
    if (pass > 0 && *moved == 0 && communities == nodes) break;
    const auto [rc, count] = compact(refine(current, k, membership, ctx, rng::mix_seed(p.seed ^ 0xA5A5u, pass)));
    if (count == nodes) break;
    std::vector<std::uint32_t> next(count);
    for (std::uint32_t i = 0; i < nodes; ++i) next[rc[i]] = cl[i];
    current = aggregate(current, rc, count);
    k = node_strengths(current);
    level_map = relabel(level_map, rc);
    membership = compact(next).first;
  }
  return levels;
}

TEST(Driver, LevelsAreThePassPartitionsSplitOnTheInputGraph) {
  // The driver splits each level on the graph of its pass, not on the input graph; the
  // levels must be the same. In this run a community of the second pass falls into two
  // pieces of the input graph (checked first, so that the case keeps showing something).
  const LeidenGraph g = graph_of(3000, attachment_graph(3000, 4));
  LeidenParams p;
  p.seed = 2;
  const auto levels = plain_levels(g, p);
  ASSERT_GE(levels.size(), 2u);
  EXPECT_GT(compact(split_disconnected(g, levels[1])).second, compact(levels[1]).second);
  const std::vector<std::vector<std::uint32_t>> split = map_levels(g, levels);
  const LeidenOutcome o = run_ok(g, p);
  EXPECT_EQ(o.membership, renumber_by_size(split.back()).first);
  std::vector<std::vector<std::uint32_t>> kept;
  for (std::size_t i = 0; i + 1 < split.size(); ++i)
    if (split[i] != split.back() && (kept.empty() || split[i] != kept.back())) kept.push_back(split[i]);
  ASSERT_EQ(o.levels.size(), kept.size());
  for (std::size_t i = 0; i < kept.size(); ++i) EXPECT_EQ(o.levels[i], renumber_by_size(kept[i]).first) << i;
}

}  // namespace
}  // namespace zorva::analysis::leiden

namespace zorva::analysis::leiden {
namespace {

// Local moving and refinement written out plainly, one node at a time: a parallel chunk is
// priced against a copy of the state at its start, and its proposals are then taken in
// order, priced again when an arc neighbour moved earlier in the chunk, else checked
// against the current totals. The engine's chunked walk must give exactly these results.
struct PlainRule {
  const LeidenGraph& g;
  const MoveContext& ctx;
  std::vector<double> share;  // strength (modularity) or size (CPM)
  bool modularity() const { return ctx.objective == LeidenObjective::Modularity; }
  double scale(std::uint32_t v) const {
    return modularity() ? ctx.gamma * share[v] / ctx.total_weight : ctx.gamma * share[v];
  }
  std::uint64_t chunk() const {
    const std::uint64_t l = g.node_count() / 32;
    return l >= 4097 ? l : 4096;
  }
  std::uint64_t arcs(std::span<const std::uint32_t> nodes) const {
    std::uint64_t d = 0;
    for (std::uint32_t v : nodes) d += g.degree(v);
    return d;
  }
  // Arc weights by the community of the far end (arcs where `keep` holds), in the order
  // the arcs meet the communities.
  template <class Keep>
  std::vector<std::pair<std::uint32_t, double>> sums(std::uint32_t v, const std::vector<std::uint32_t>& of,
                                                     Keep keep) const {
    std::vector<std::pair<std::uint32_t, double>> acc;
    for (std::uint64_t a = g.offsets[v]; a < g.offsets[v + 1]; ++a) {
      const std::uint32_t u = g.neighbours[a];
      if (!keep(u)) continue;
      auto it = std::find_if(acc.begin(), acc.end(), [&](const auto& e) { return e.first == of[u]; });
      if (it == acc.end())
        acc.emplace_back(of[u], static_cast<double>(g.arc_weights[a]));
      else
        it->second += static_cast<double>(g.arc_weights[a]);
    }
    return acc;
  }
  bool moved_before(std::uint32_t v, const std::vector<std::uint32_t>& stamp, std::uint32_t r) const {
    for (std::uint64_t a = g.offsets[v]; a < g.offsets[v + 1]; ++a)
      if (stamp[g.neighbours[a]] == r) return true;
    return false;
  }

  std::optional<MoveProposal> best_move(std::uint32_t v, const std::vector<std::uint32_t>& m,
                                        const std::vector<double>& t) const {
    const auto acc = sums(v, m, [](std::uint32_t) { return true; });
    const std::uint32_t a = m[v];
    double w_a = 0.0;
    for (const auto& [c, w] : acc)
      if (c == a) w_a = w;
    std::uint32_t best = a;
    double best_value = w_a - scale(v) * (t[a] - share[v]), best_weight = w_a;
    for (const auto& [c, w] : acc) {
      if (c == a) continue;
      const double value = w - scale(v) * t[c];
      if (value > best_value + 1e-12 || (value == best_value && best != a && c < best)) {
        best = c;
        best_value = value;
        best_weight = w;
      }
    }
    if (best == a) return std::nullopt;
    return MoveProposal{w_a, best_weight, v, best};
  }

  std::uint64_t local_moving(std::vector<std::uint32_t>& m, std::uint64_t pass_seed) const {
    const std::uint32_t n = g.node_count();
    std::vector<double> t(n, 0.0);
    for (std::uint32_t v = 0; v < n; ++v) t[m[v]] += share[v];
    std::vector<std::uint8_t> active(n, 1);
    std::vector<std::uint32_t> stamp(n, 0), moved;
    std::uint32_t batch = 0;
    std::uint64_t first = 0;
    auto apply = [&](const MoveProposal& p) {
      const std::uint32_t a = m[p.node];
      m[p.node] = p.target;
      t[a] -= share[p.node];
      t[p.target] += share[p.node];
      moved.push_back(p.node);
    };
    for (std::uint32_t sweep = 0; sweep < 20; ++sweep) {
      const std::uint64_t sigma = rng::mix_seed(pass_seed, sweep);
      std::vector<std::uint32_t> queue;
      for (std::uint32_t v = 0; v < n; ++v)
        if (active[v]) queue.push_back(v), active[v] = 0;
      std::sort(queue.begin(), queue.end(), [&](std::uint32_t x, std::uint32_t y) {
        return std::pair(rng::mix_seed(sigma, x), x) < std::pair(rng::mix_seed(sigma, y), y);
      });
      moved.clear();
      for (std::uint64_t lo = 0; lo < queue.size(); lo += chunk()) {
        const auto nodes = std::span<const std::uint32_t>(queue).subspan(lo, std::min(chunk(), queue.size() - lo));
        if (arcs(nodes) <= 4095) {
          for (std::uint32_t v : nodes)
            if (auto p = best_move(v, m, t)) apply(*p);
          continue;
        }
        const std::uint32_t r = ++batch;
        const std::vector<std::uint32_t> m0 = m;
        const std::vector<double> t0 = t;
        std::vector<MoveProposal> proposals;
        for (std::uint32_t v : nodes)
          if (auto p = best_move(v, m0, t0)) proposals.push_back(*p);
        for (const MoveProposal& p : proposals) {
          const std::uint32_t v = p.node;
          if (moved_before(v, stamp, r)) {
            if (auto q = best_move(v, m, t)) apply(*q), stamp[v] = r;
          } else if (p.target_weight - scale(v) * t[p.target] > p.own_weight - scale(v) * (t[m[v]] - share[v]) + 1e-12) {
            apply(p);
            stamp[v] = r;
          }
        }
      }
      for (std::uint32_t v : moved)
        for (std::uint64_t a = g.offsets[v]; a < g.offsets[v + 1]; ++a) active[g.neighbours[a]] = 1;
      if (sweep == 0) first = moved.size();
      if (static_cast<double>(n) * 0.001 >= static_cast<double>(moved.size())) break;
    }
    return first;
  }

  std::vector<std::uint32_t> refine(std::span<const std::uint32_t> coarse, std::uint64_t seed) const {
    const std::uint32_t n = g.node_count();
    std::vector<std::uint32_t> refined(n), count(n, 1), stamp(n, 0), order(n);
    std::vector<double> ct(n, 0.0), rt = share;
    for (std::uint32_t v = 0; v < n; ++v) refined[v] = order[v] = v, ct[coarse[v]] += share[v];
    rng::Xoshiro256 stream(seed);
    for (std::uint64_t i = n - 1; n > 1 && i >= 1; --i) std::swap(order[i], order[rng::range_draw(stream.next(), i + 1)]);
    auto gain = [&](const std::vector<double>& totals, std::uint32_t v, std::uint32_t c, double w) {
      return modularity() ? w - ctx.gamma * share[v] * totals[c] / ctx.total_weight
                          : w - ctx.gamma * share[v] * totals[c];
    };
    auto best = [&](std::uint32_t v, const std::vector<std::uint32_t>& of, const std::vector<std::uint32_t>& cnt,
                    const std::vector<double>& totals) -> std::optional<MoveProposal> {
      if (of[v] != v || cnt[v] != 1) return std::nullopt;
      const std::uint32_t a = coarse[v];
      const auto acc = sums(v, of, [&](std::uint32_t u) { return coarse[u] == a; });
      double w_in = 0.0;
      for (std::uint64_t e = g.offsets[v]; e < g.offsets[v + 1]; ++e)
        if (coarse[g.neighbours[e]] == a) w_in += static_cast<double>(g.arc_weights[e]);
      const double need = modularity() ? ctx.gamma * share[v] * (ct[a] - share[v]) / ctx.total_weight
                                       : ctx.gamma * share[v] * (ct[a] - share[v]);
      if (w_in < need) return std::nullopt;
      std::optional<MoveProposal> pick;
      double pick_gain = 0.0;
      for (const auto& [c, w] : acc) {
        const double f = gain(totals, v, c, w);
        if (c == v || !(f > 0.0)) continue;
        if (!pick || f > pick_gain || (f == pick_gain && c < pick->target)) pick = MoveProposal{0.0, w, v, c}, pick_gain = f;
      }
      return pick;
    };
    auto apply = [&](const MoveProposal& p) {
      const std::uint32_t v = p.node, c = p.target;
      if (count[v] != 1 || count[c] == 0 || !(gain(rt, v, c, p.target_weight) > 0.0)) return false;
      refined[v] = c;
      count[v] = 0;
      count[c] += 1;
      rt[c] += share[v];
      rt[v] -= share[v];
      return true;
    };
    std::uint32_t batch = 0;
    for (std::uint64_t lo = 0; lo < n; lo += chunk()) {
      const auto nodes = std::span<const std::uint32_t>(order).subspan(lo, std::min<std::uint64_t>(chunk(), n - lo));
      if (arcs(nodes) <= 4095) {
        for (std::uint32_t v : nodes)
          if (auto p = best(v, refined, count, rt)) apply(*p);
        continue;
      }
      const std::uint32_t r = ++batch;
      const auto refined0 = refined;
      const auto count0 = count;
      const auto rt0 = rt;
      std::vector<MoveProposal> proposals;
      for (std::uint32_t v : nodes)
        if (auto p = best(v, refined0, count0, rt0)) proposals.push_back(*p);
      for (const MoveProposal& p : proposals) {
        std::optional<MoveProposal> q = p;
        if (moved_before(p.node, stamp, r)) q = best(p.node, refined, count, rt);
        if (q && apply(*q)) stamp[p.node] = r;
      }
    }
    return refined;
  }
};

TEST(LocalMoving, ChunkedWalksFollowThePlainRule) {
  // Hubs give many proposals that a neighbour's earlier move forces to be priced again;
  // the sparse tail gives sweeps that mix parallel chunks with chunks of few arcs, handled
  // node by node; uneven weights make the order of the sums matter.
  Edges mixed = planted(40, 200, 0.05, 2, 13);
  for (std::uint32_t v = 8000; v + 1 < 14000; v += 2) mixed.emplace_back(v, v + 1);
  const LeidenGraph hubs = graph_of(12000, attachment_graph(12000, 21));
  const LeidenGraph sparse = graph_of(14000, mixed);
  const LeidenGraph uneven = uneven_weights(hubs, 0.3f, 7, 29, 11, 3.0f);
  struct Case {
    const LeidenGraph* graph;
    LeidenObjective objective;
    double gamma;
    int threads;
  };
  for (const Case& c : {Case{&hubs, LeidenObjective::Modularity, 1.0, 8}, Case{&hubs, LeidenObjective::Cpm, 0.002, 1},
                        Case{&sparse, LeidenObjective::Modularity, 1.0, 8}, Case{&sparse, LeidenObjective::Cpm, 0.01, 2},
                        Case{&uneven, LeidenObjective::Modularity, 0.7, 8}, Case{&uneven, LeidenObjective::Cpm, 0.05, 1}}) {
    const LeidenGraph& g = *c.graph;
    const auto k = node_strengths(g);
    double two_m = 0;
    for (double x : k) two_m += x;
    const MoveContext ctx = move_context(c.gamma, two_m, c.objective);
    const PlainRule plain{g, ctx, c.objective == LeidenObjective::Modularity ? k : g.node_sizes};
    std::vector<std::uint32_t> start(g.node_count());
    for (std::uint32_t v = 0; v < g.node_count(); ++v) start[v] = v;
    std::vector<std::uint32_t> expected = start;
    const std::uint64_t expected_moved = plain.local_moving(expected, 77);
    const auto expected_refined = plain.refine(expected, 78);

    determinism::ThreadPool pool(c.threads);
    std::vector<std::uint32_t> m = start;
    const auto moved = pool.run([&] { return local_moving(g, k, m, ctx, LeidenParams{}, 77, nullptr); });
    ASSERT_TRUE(moved);
    EXPECT_EQ(*moved, expected_moved) << g.node_count() << ' ' << c.gamma;
    EXPECT_EQ(m, expected) << g.node_count() << ' ' << c.gamma;
    EXPECT_EQ(pool.run([&] { return refine(g, k, expected, ctx, 78); }), expected_refined)
        << g.node_count() << ' ' << c.gamma;
  }
}

}  // namespace
}  // namespace zorva::analysis::leiden
