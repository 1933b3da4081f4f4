// Neighbourhood preservation, global distance agreement, trustworthiness and continuity,
// and leaf occlusion and reach on small bundles with known answers, and against a direct
// Python computation.
#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <bit>
#include <cmath>
#include <fstream>
#include <limits>
#include <numbers>

#include "zorva/base/rng.h"
#include "zorva/store/dataset.h"
#include "zorva/testkit/graph_fixture.h"
#include "zorva/testkit/peer.h"
#include "zorva/layout/quality/quality.h"

namespace zorva::layout::quality {
namespace {

using testkit::build_graph;
using testkit::plain;
using testkit::TempDir;
namespace fs = std::filesystem;
using Pairs = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

constexpr std::uint32_t kRadii[] = {1, 2};

// A w x h grid graph (node x + y w) and its perfect drawing.
Pairs grid_edges(std::uint32_t w, std::uint32_t h) {
  Pairs e;
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      if (x + 1 < w) e.push_back({x + y * w, x + 1 + y * w});
      if (y + 1 < h) e.push_back({x + y * w, x + (y + 1) * w});
    }
  return e;
}
std::vector<Position> grid_drawing(std::uint32_t w, std::uint32_t h) {
  std::vector<Position> p;
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) p.push_back({static_cast<float>(x), static_cast<float>(y)});
  return p;
}
std::vector<Position> shuffled(std::vector<Position> p, std::uint64_t seed) {
  rng::Xoshiro256 r(seed);
  for (std::size_t i = p.size(); i > 1; --i) std::swap(p[i - 1], p[r.below(i)]);
  return p;
}
Pairs path_edges(std::uint32_t n) {
  Pairs e;
  for (std::uint32_t i = 0; i + 1 < n; ++i) e.push_back({i, i + 1});
  return e;
}
std::vector<Position> line_drawing(std::uint32_t n, float step) {
  std::vector<Position> p;
  for (std::uint32_t i = 0; i < n; ++i) p.push_back({static_cast<float>(i) * step, 0.0f});
  return p;
}

struct Bundle {
  TempDir dir;
  store::dataset::DatasetHandle ds;
  Bundle(std::uint32_t n, const Pairs& e, bool directed = false) : ds(build_graph(dir / "g.zorva", plain(n, directed, e))) {}
};

std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }

const std::atomic<bool> kGo{false};

TEST(QualityNp, GridDrawingsWithKnownAnswers) {
  const Bundle b(36, grid_edges(6, 6));
  ASSERT_TRUE(b.ds);
  const auto perfect = neighbourhood_preservation(*b.ds, grid_drawing(6, 6), kRadii, 10000, 1, 10000, kGo);
  ASSERT_TRUE(perfect) << perfect.error().text();
  EXPECT_EQ(perfect->sample, 36u);
  ASSERT_EQ(perfect->np.size(), 2u);
  for (const NpRow& row : perfect->np) {
    EXPECT_EQ(row.mean, 1.0) << row.r;  // the r-hop diamond is exactly the nearest drawn nodes
    EXPECT_EQ(row.evaluated, 36u);
  }
  EXPECT_EQ(perfect->edge_length_cv, 0.0);  // every edge drawn at length 1
  const auto mixed = neighbourhood_preservation(*b.ds, shuffled(grid_drawing(6, 6), 3), kRadii, 10000, 1, 10000, kGo);
  ASSERT_TRUE(mixed);
  EXPECT_LT(mixed->np[0].mean, 0.35);
  EXPECT_GT(mixed->edge_length_cv, 0.2);
}

TEST(QualityNp, AllOnOnePointKeepsTheLowestIndices) {
  // Path 0-1-2-3 drawn on one point: nearest h nodes are the lowest other indices, so the
  // values are 1, 1, 1/3 and 0.
  const Bundle b(4, path_edges(4));
  ASSERT_TRUE(b.ds);
  const auto r = neighbourhood_preservation(*b.ds, std::vector<Position>(4, Position{2, 2}), kRadii, 100, 1, 100, kGo);
  ASSERT_TRUE(r);
  EXPECT_DOUBLE_EQ(r->np[0].mean, (1.0 + 1.0 + 1.0 / 3.0 + 0.0) / 4.0);
  EXPECT_TRUE(std::isnan(r->edge_length_cv));  // every length 0
}

TEST(QualityNp, SkipsAndCap) {
  // Star 0 -> 1..5 (directed: leaves have only incoming edges), isolated node 6, node 7
  // with only a self-loop.
  Pairs e{{0, 1}, {0, 2}, {0, 3}, {0, 4}, {0, 5}, {7, 7}};
  const Bundle b(8, e, true);
  ASSERT_TRUE(b.ds);
  std::vector<Position> p;
  for (int i = 0; i < 8; ++i) p.push_back({static_cast<float>(i), static_cast<float>(i * i % 5)});
  struct Case {
    std::uint64_t cap;
    NpRow r1, r2;
  };
  // Hub: 5 within 1 and 2 hops; leaves: 1 within 1 hop, 5 within 2 hops.
  const std::vector<Case> cases{
      {5, {1, 0, 6, 2, 0}, {2, 0, 6, 2, 0}},
      {4, {1, 0, 5, 2, 1}, {2, 0, 0, 2, 6}},
      {0, {1, 0, 0, 2, 6}, {2, 0, 0, 2, 6}},
  };
  for (const Case& c : cases) {
    const auto r = neighbourhood_preservation(*b.ds, p, kRadii, 100, 1, c.cap, kGo);
    ASSERT_TRUE(r);
    for (std::size_t a = 0; a < 2; ++a) {
      const NpRow& got = r->np[a];
      const NpRow& want = a == 0 ? c.r1 : c.r2;
      EXPECT_EQ(got.r, want.r);
      EXPECT_EQ(got.evaluated, want.evaluated) << "cap " << c.cap << " r " << want.r;
      EXPECT_EQ(got.skipped_isolated, want.skipped_isolated) << "cap " << c.cap;
      EXPECT_EQ(got.skipped_over_cap, want.skipped_over_cap) << "cap " << c.cap;
      EXPECT_EQ(got.evaluated == 0, std::isnan(got.mean));
    }
  }
}

TEST(QualityNp, EdgeLengthSpread) {
  const Bundle loop(1, Pairs{{0, 0}});
  ASSERT_TRUE(loop.ds);
  EXPECT_TRUE(std::isnan(edge_length_cv(*loop.ds, std::vector<Position>{{0, 0}})));
  // Lengths 1 and 3: mean 2, population deviation 1.
  const Bundle two(3, Pairs{{0, 1}, {1, 2}});
  ASSERT_TRUE(two.ds);
  EXPECT_DOUBLE_EQ(edge_length_cv(*two.ds, std::vector<Position>{{0, 0}, {1, 0}, {1, 3}}), 0.5);
}

TEST(QualityNp, CancelledAndMismatchedInputs) {
  const Bundle b(4, path_edges(4));
  ASSERT_TRUE(b.ds);
  const std::atomic<bool> stop{true};
  const auto r = neighbourhood_preservation(*b.ds, line_drawing(4, 1), kRadii, 10, 1, 10, stop);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), DatasetError::Kind::Cancelled);
  const auto g = global_metrics(*b.ds, line_drawing(4, 1), 10, 200, 1, stop);
  ASSERT_FALSE(g);
  EXPECT_EQ(g.error().kind(), DatasetError::Kind::Cancelled);
  const auto short_list = trust_metrics(*b.ds, line_drawing(3, 1), 2, 10, 10, 1);
  ASSERT_FALSE(short_list);
  EXPECT_EQ(short_list.error().text(), "validation error: 3 positions for 4 nodes");
  // A budget too small for the scratch refuses the run before any work.
  const auto tight = leaf_metrics(*b.ds, line_drawing(4, 1), 10, 1, 0.25f, budget::MemoryBudget::make(16));
  ASSERT_FALSE(tight);
  EXPECT_EQ(tight.error().kind(), DatasetError::Kind::Admission);
}

TEST(QualityGlobal, KnownDrawings) {
  const Bundle b(8, path_edges(8));
  ASSERT_TRUE(b.ds);
  struct Case {
    const char* name;
    std::vector<Position> p;
    double spearman, stress;
  };
  const std::vector<Case> cases{
      {"distances proportional to hops", line_drawing(8, 2.5f), 1.0, 0.0},
      {"doubled", line_drawing(8, 5.0f), 1.0, 0.0},
      {"all on one point", std::vector<Position>(8, Position{1, 1}), 0.0, 1.0},
  };
  for (const Case& c : cases) {
    const auto g = global_metrics(*b.ds, c.p, 100, 200, 1, kGo);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->pairs, 8u * 7u) << c.name;  // every node a pivot, every other node paired
    EXPECT_NEAR(g->spearman, c.spearman, 1e-12) << c.name;
    EXPECT_NEAR(g->normalized_stress, c.stress, 1e-12) << c.name;
  }
  // Two paths of three: pairs never cross components; a reservoir of 1 keeps one per pivot.
  const Bundle two(6, Pairs{{0, 1}, {1, 2}, {3, 4}, {4, 5}});
  ASSERT_TRUE(two.ds);
  EXPECT_EQ(global_metrics(*two.ds, line_drawing(6, 1), 100, 200, 1, kGo)->pairs, 12u);
  EXPECT_EQ(global_metrics(*two.ds, line_drawing(6, 1), 100, 1, 1, kGo)->pairs, 6u);
  // No edges: nothing to pair.
  const Bundle none(3, Pairs{});
  ASSERT_TRUE(none.ds);
  const auto empty = global_metrics(*none.ds, line_drawing(3, 1), 10, 200, 1, kGo);
  EXPECT_EQ(empty->pairs, 0u);
  EXPECT_EQ(empty->spearman, 0.0);
  EXPECT_EQ(empty->normalized_stress, 0.0);
}

TEST(QualityGlobal, RanksAndCorrelation) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    std::vector<double> v, ranks;
  };
  const std::vector<Case> cases{
      {{3, 1, 2}, {3, 1, 2}},
      {{5, 5, 5, 5}, {2.5, 2.5, 2.5, 2.5}},
      {{2, 1, 2, 1, 9}, {3.5, 1.5, 3.5, 1.5, 5}},
      {{1, nan, 1}, {1.5, 3, 1.5}},
      {{}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(average_ranks(c.v), c.ranks);
  EXPECT_DOUBLE_EQ(spearman(std::vector<double>{1, 2, 3}, std::vector<double>{30, 20, 10}), -1.0);
  EXPECT_EQ(spearman(std::vector<double>{1, 2, 3}, std::vector<double>{4, 4, 4}), 0.0);
  EXPECT_EQ(spearman(std::vector<double>{}, std::vector<double>{}), 0.0);
}

TEST(QualityTrust, KnownDrawings) {
  const Bundle path(10, path_edges(10));
  ASSERT_TRUE(path.ds);
  const auto perfect = trust_metrics(*path.ds, line_drawing(10, 1), 2, 100, 1000, 1);
  ASSERT_TRUE(perfect);
  EXPECT_EQ(perfect->sample, 10u);
  EXPECT_EQ(perfect->trustworthiness, 1.0);
  EXPECT_EQ(perfect->continuity, 1.0);
  const auto mixed = trust_metrics(*path.ds, shuffled(line_drawing(10, 1), 5), 2, 100, 1000, 1);
  EXPECT_LT(mixed->trustworthiness, 1.0);
  EXPECT_LT(mixed->continuity, 1.0);
  // 2 pool - 3k - 1 <= 0: the normaliser is clamped at 1 and Q = 2.
  const auto clamp = trust_metrics(*path.ds, shuffled(line_drawing(10, 1), 5), 5, 1, 5, 1);
  const auto one = trust_terms(*path.ds, PointGrid::build(shuffled(line_drawing(10, 1), 5)),
                               sample_nodes(1, 10, [](std::uint32_t) { return true; }, 1)[0], 5, 5);
  EXPECT_EQ(clamp->trustworthiness, 1.0 - 2.0 * one.first);
  EXPECT_EQ(clamp->continuity, 1.0 - 2.0 * one.second);
  // No edges: no node sampled, both 1.
  const Bundle none(4, Pairs{});
  ASSERT_TRUE(none.ds);
  const auto empty = trust_metrics(*none.ds, line_drawing(4, 1), 2, 100, 1000, 1);
  EXPECT_EQ(empty->sample, 0u);
  EXPECT_EQ(empty->trustworthiness, 1.0);
  EXPECT_EQ(empty->continuity, 1.0);
}

TEST(QualityTrust, DrawnNeighbourBeyondThePoolKeepsItsTrueDepth) {
  // Star: hub 0 with leaves 1..6. From leaf 1 a pool of 2 reaches only the hub and leaf 2;
  // leaf 6, drawn next to leaf 1, is two hops away through the hub (common neighbour).
  const Bundle star(7, Pairs{{0, 1}, {0, 2}, {0, 3}, {0, 4}, {0, 5}, {0, 6}});
  ASSERT_TRUE(star.ds);
  const std::vector<Position> p{{0, 0}, {10, 0}, {-10, 0}, {0, 10}, {0, -10}, {-7, -7}, {10, 0.5f}};
  const PointGrid g = PointGrid::build(p);
  const auto list = graph_list(*star.ds, 1, 2);
  EXPECT_EQ(list, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0, 1}, {2, 2}}));
  // k = 1: leaf 6 (depth 2, found by the common-neighbour test) is drawn nearest; Dk = 1;
  // depth 2 first appears at rank 2 of the list: trust term 2 - 1 = 1. The hub, first in
  // the graph list, is drawn second: continuity term 2 - 1 = 1.
  const auto [t, c] = trust_terms(*star.ds, g, 1, 1, 2);
  EXPECT_EQ(t, 1.0);
  EXPECT_EQ(c, 1.0);
}

TEST(QualityLeaves, KnownDrawings) {
  // Hub 0 with leaves 1..4 on a circle of radius 3; node 5-6 an edge (both leaves).
  const Bundle b(7, Pairs{{0, 1}, {0, 2}, {0, 3}, {0, 4}, {5, 6}});
  ASSERT_TRUE(b.ds);
  const std::vector<Position> p{{0, 0}, {3, 0}, {0, 3}, {-3, 0}, {0, -3}, {5, 5}, {5, 6}};
  const auto m = leaf_metrics(*b.ds, p, 100, 1, 0.25f, nullptr);
  ASSERT_TRUE(m);
  const float s = mean_spacing(p);
  EXPECT_FLOAT_EQ(s, std::sqrt(8.0f * 9.0f / 7.0f));
  EXPECT_EQ(m->leaves, 6u);
  EXPECT_EQ(m->radius, 0.25f);
  EXPECT_EQ(m->occlusion, 0.0);
  // Star leaves: 3 / (sqrt(4) s); the pair: 1 / (1 s). Sorted: 2 pair values, 4 star
  // values; the median is at index 3, the 90th percentile at index 5.
  const double star = static_cast<double>(3.0f / (2.0f * s));
  EXPECT_EQ(m->reach_median, star);
  EXPECT_EQ(m->reach_p90, star);
  const auto two = leaf_metrics(*b.ds, p, 2, 4, 0.25f);  // an even count: the upper middle value
  ASSERT_EQ(two->leaves, 2u);
  const auto picked =
      sample_nodes(2, 7, [&](std::uint32_t v) { return b.ds->sym_projection.degree(v) == 1; }, 4);
  EXPECT_EQ(two->reach_median, std::max(leaf_reach(*b.ds, p, s, picked[0]), leaf_reach(*b.ds, p, s, picked[1])));
  // One sampled leaf: both percentiles are its reach.
  const auto single = leaf_metrics(*b.ds, p, 1, 1, 0.25f);
  EXPECT_EQ(single->leaves, 1u);
  EXPECT_EQ(single->reach_median, single->reach_p90);
  // All on one point: every leaf occluded, every reach 0.
  const auto same = leaf_metrics(*b.ds, std::vector<Position>(7, Position{3, 3}), 100, 1, 0.25f);
  EXPECT_EQ(same->occlusion, 1.0);
  EXPECT_EQ(same->reach_median, 0.0);
  EXPECT_EQ(same->reach_p90, 0.0);
  // No leaves (a triangle).
  const Bundle tri(3, Pairs{{0, 1}, {1, 2}, {2, 0}});
  ASSERT_TRUE(tri.ds);
  const auto none = leaf_metrics(*tri.ds, line_drawing(3, 1), 100, 1, 0.25f);
  EXPECT_EQ(none->leaves, 0u);
  EXPECT_EQ(none->occlusion, 0.0);
  EXPECT_TRUE(std::isnan(none->reach_median));
  EXPECT_TRUE(std::isnan(none->reach_p90));
}

TEST(QualityLeaves, FewEligibleNodesEndTheDrawsEarly) {
  // One leaf among 2001 nodes: a target of 10 stops after 500 draws with at most that
  // leaf, and a huge target ends once every leaf is held instead of drawing 50 times the
  // target.
  Pairs e = path_edges(2000);
  e.push_back({1999, 0});  // a ring: no leaves
  e.push_back({0, 2000});  // ... but one pendant node
  const Bundle b(2001, e);
  ASSERT_TRUE(b.ds);
  std::vector<Position> p = line_drawing(2001, 1);
  EXPECT_LE(leaf_metrics(*b.ds, p, 10, 1, 0.25f)->leaves, 1u);
  EXPECT_EQ(leaf_metrics(*b.ds, p, 4'000'000'000ull, 1, 0.25f)->leaves, 1u);
}

TEST(QualityMetrics, SameRecordsOnOneAndManyThreads) {
  rng::Xoshiro256 r(11);
  Pairs e;
  for (int i = 0; i < 3000; ++i) e.push_back({static_cast<std::uint32_t>(r.below(1500)), static_cast<std::uint32_t>(r.below(1500))});
  for (std::uint32_t i = 1500; i < 1600; ++i) e.push_back({i, static_cast<std::uint32_t>(r.below(1500))});
  const Bundle b(1600, e);
  ASSERT_TRUE(b.ds);
  std::vector<Position> p(1600);
  for (auto& q : p) q = {static_cast<float>(r.uniform() * 50), static_cast<float>(r.uniform() * 50)};
  std::vector<std::uint32_t> codes(1600);
  for (auto& c : codes) c = static_cast<std::uint32_t>(r.below(6));
  auto run = [&] {
    std::vector<double> v;
    const auto np = neighbourhood_preservation(*b.ds, p, kRadii, 500, 3, 10000, kGo);
    for (const NpRow& row : np->np) v.insert(v.end(), {row.mean, static_cast<double>(row.evaluated)});
    v.push_back(np->edge_length_cv);
    const auto g = global_metrics(*b.ds, p, 20, 200, 3, kGo);
    v.insert(v.end(), {g->spearman, g->normalized_stress, static_cast<double>(g->pairs)});
    const auto t = trust_metrics(*b.ds, p, 10, 300, 1000, 3);
    v.insert(v.end(), {t->trustworthiness, t->continuity});
    const auto l = leaf_metrics(*b.ds, p, 10000, 3, 0.25f);
    v.insert(v.end(), {l->occlusion, l->reach_median, l->reach_p90, static_cast<double>(l->leaves)});
    v.push_back(silhouette(p, codes, 3000, 3));
    return v;
  };
  std::vector<double> one, many;
  tbb::task_arena(1).execute([&] { one = run(); });
  tbb::task_arena(8).execute([&] { many = run(); });
  ASSERT_EQ(one.size(), many.size());
  for (std::size_t a = 0; a < one.size(); ++a) EXPECT_EQ(bits(one[a]), bits(many[a])) << "value " << a;
  // A fresh stream per metric: the sample of one metric does not depend on another's run.
  const auto alone = trust_metrics(*b.ds, p, 10, 300, 1000, 3);
  EXPECT_EQ(bits(alone->trustworthiness), bits(one[8]));
}

// A connected random graph (a spanning path plus chords) with a noisy drawing, written for
// the peer.
struct PeerCase {
  Pairs edges;
  std::vector<Position> points;
};
PeerCase peer_case(std::uint32_t n, std::uint64_t seed) {
  rng::Xoshiro256 r(seed);
  PeerCase c;
  c.edges = path_edges(n);
  for (std::uint32_t i = 0; i < n / 2; ++i)
    c.edges.push_back({static_cast<std::uint32_t>(r.below(n)), static_cast<std::uint32_t>(r.below(n))});
  for (std::uint32_t i = 0; i < n; ++i) {
    const double a = 2.0 * std::numbers::pi * i / n;
    c.points.push_back({static_cast<float>(10 * std::cos(a) + 3 * r.uniform()), static_cast<float>(10 * std::sin(a) + 3 * r.uniform())});
  }
  return c;
}

// Writes a graph and its drawing for the peer; the peer's three arguments.
std::vector<std::string> write_for_peer(const fs::path& dir, std::uint32_t n, const Pairs& edges,
                                        const std::vector<Position>& points, std::uint64_t k) {
  std::ofstream e(dir / "edges.txt"), p(dir / "points.txt");
  e << n << "\n";
  for (auto [s, t] : edges) e << s << " " << t << "\n";
  p.precision(9);
  for (const Position& q : points) p << q[0] << " " << q[1] << "\n";
  return {(dir / "edges.txt").string(), (dir / "points.txt").string(), std::to_string(k)};
}

TEST(QualityMetrics, AgreeWithADirectPythonComputation) {
  // A noisy drawing of a random connected graph, and a perfect drawing of a path.
  constexpr std::uint32_t n = 60, path_n = 30;
  constexpr std::uint64_t k = 5;
  const PeerCase c = peer_case(n, 1);
  const Bundle b(n, c.edges);
  const Bundle path(path_n, path_edges(path_n));
  ASSERT_TRUE(b.ds);
  ASSERT_TRUE(path.ds);
  std::vector<std::string> args{"graph"};
  for (const auto& a : write_for_peer(b.dir.path(), n, c.edges, c.points, k)) args.push_back(a);
  for (const auto& a : write_for_peer(path.dir.path(), path_n, path_edges(path_n), line_drawing(path_n, 1), 2))
    args.push_back(a);
  const json::Value peer = testkit::run_python_json(std::string(ZORVA_TEST_DATA) + "/quality_peer.py", args);
  ASSERT_TRUE(peer.is_array());
  const json::Value& noisy = peer.as_array()[0];
  const json::Value& line = peer.as_array()[1];
  const auto want = [](const json::Value& v, const char* key) { return v.find(key)->number_as_f64(); };

  // Every node sampled, every pivot's whole component paired, pools beyond the graph.
  const auto np = neighbourhood_preservation(*b.ds, c.points, kRadii, n, 1, n, kGo);
  EXPECT_NEAR(np->np[0].mean, want(noisy, "np1"), 1e-12);
  EXPECT_NEAR(np->np[1].mean, want(noisy, "np2"), 1e-12);
  const auto g = global_metrics(*b.ds, c.points, n, n, 1, kGo);
  EXPECT_EQ(g->pairs, std::uint64_t{n} * (n - 1));
  EXPECT_NEAR(g->normalized_stress, want(noisy, "stress"), 1e-9);
  EXPECT_NEAR(g->spearman, want(noisy, "spearman"), 1e-9);
  const auto t = trust_metrics(*b.ds, c.points, k, n, n, 1);
  EXPECT_NEAR(t->trustworthiness, want(noisy, "trust"), 1e-12);
  EXPECT_NEAR(t->continuity, want(noisy, "continuity"), 1e-12);
  // scikit-learn breaks hop-distance ties by node order where ours gives the tied nodes
  // the best rank, so its penalties are never smaller; this drawing is poor enough for the
  // two to differ.
  EXPECT_GE(t->trustworthiness, want(noisy, "sklearn_trust") - 1e-12);
  EXPECT_LT(t->trustworthiness, 0.999);

  // Without tied ranks that matter the two trustworthiness definitions coincide.
  const auto perfect = trust_metrics(*path.ds, line_drawing(path_n, 1), 2, path_n, path_n, 1);
  EXPECT_EQ(perfect->trustworthiness, 1.0);
  EXPECT_NEAR(want(line, "sklearn_trust"), 1.0, 1e-12);
  EXPECT_NEAR(want(line, "stress"), 0.0, 1e-12);
  EXPECT_NEAR(want(line, "np1"), 1.0, 1e-12);
  const auto line_global = global_metrics(*path.ds, line_drawing(path_n, 1), path_n, path_n, 1, kGo);
  EXPECT_NEAR(line_global->normalized_stress, want(line, "stress"), 1e-12);
}

}  // namespace
}  // namespace zorva::layout::quality
