/*
 * Tests pivot-based multidimensional scaling from its building blocks up to complete layouts. The
 * breadth-first search and the matrix update are held against simple serial versions, and the
 * small gathering functions against values worked out by hand. Whole layouts are then judged by
 * shape, since paths and grids must keep their order along the axes. Many comparisons are exact to
 * the bit, between repeated runs and between thread counts. The last tests cover declined input,
 * memory budgets and cancellation.
 */
#include "solvers/pmds.h"

#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <queue>

namespace zorva::layout {
namespace {

// Marks nodes the search has not reached. Distance arrays must be filled with it beforehand,
// because a node counts as free only while it holds this value.
constexpr std::uint32_t U = pmds::kUnvisited;

// Builds an undirected graph with unit masses and no arc weights. Each edge becomes two arcs,
// except a self-loop, which would otherwise be entered twice in the same row.
LayoutGraph from_edges(std::uint32_t n, const std::vector<std::pair<std::uint32_t, std::uint32_t>>& edges) {
  std::vector<graph::Row> rows(n);
  for (auto [a, b] : edges) {
    rows[a].emplace_back(b, 1.0f);
    if (a != b) rows[b].emplace_back(a, 1.0f);
  }
  LayoutGraph g = graph::from_rows(std::move(rows), std::vector<float>(n, 1.0f));
  g.weights.clear();
  return g;
}

LayoutGraph path(std::uint32_t n) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> e;
  for (std::uint32_t i = 0; i + 1 < n; ++i) e.emplace_back(i, i + 1);
  return from_edges(n, e);
}

// Nodes are numbered row by row, so cell (r, c) is r * cols + c. Linking only to the right and
// downwards enters each edge once.
LayoutGraph grid(std::uint32_t rows, std::uint32_t cols) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> e;
  for (std::uint32_t r = 0; r < rows; ++r) {
    for (std::uint32_t c = 0; c < cols; ++c) {
      if (c + 1 < cols) e.emplace_back(r * cols + c, r * cols + c + 1);
      if (r + 1 < rows) e.emplace_back(r * cols + c, (r + 1) * cols + c);
    }
  }
  return from_edges(rows * cols, e);
}

// Serial search with a queue, the yardstick for bfs_levels. The distance is set when a node is
// pushed, so no node enters the queue twice.
std::vector<std::uint32_t> reference_bfs(const LayoutGraph& g, std::uint32_t s) {
  std::vector<std::uint32_t> d(g.node_count(), U);
  std::queue<std::uint32_t> q;
  d[s] = 0;
  q.push(s);
  while (!q.empty()) {
    const auto u = q.front();
    q.pop();
    for (auto e = g.offsets[u]; e < g.offsets[u + 1]; ++e) {
      const auto v = g.targets[e];
      // The comma joins the assignment and the push into one statement, so both depend on the
      // test.
      if (d[v] == U) d[v] = d[u] + 1, q.push(v);
    }
  }
  return d;
}

TEST(PmdsFrontier, ClaimsEachNodeOnce) {
  // 0 - 1, 0 - 2, 1 - 3, 2 - 3 (3 shared by two frontier nodes), self-loop on 1.
  const LayoutGraph g = from_edges(5, {{0, 1}, {0, 2}, {1, 3}, {2, 3}, {1, 1}});
  std::vector<std::uint32_t> dist(5, U);
  dist[0] = 0;
  const std::vector<std::uint32_t> f0{0};
  const auto f1 = pmds::expand_frontier(g, dist, f0, 1);
  EXPECT_EQ(f1, (std::vector<std::uint32_t>{1, 2}));
  std::vector<std::uint32_t> f2;
  // The frontier {1, 2} is expanded in two chunks that both lead to node 3. The first call claims
  // it by writing distance 2, the second finds it taken, and f2 ends with a single entry. Each
  // call appends to f2 and leaves what is already there.
  pmds::expand_frontier_chunk(g, dist, std::span(f1).first(1), 2, f2);
  pmds::expand_frontier_chunk(g, dist, std::span(f1).last(1), 2, f2);
  EXPECT_EQ(f2, (std::vector<std::uint32_t>{3}));
  // The self-loop on 1 changes nothing, as 1 is already visited. Node 4 has no edges and stays
  // unvisited.
  EXPECT_EQ(dist, (std::vector<std::uint32_t>{0, 1, 1, 2, U}));
  // A pivot without neighbours.
  std::vector<std::uint32_t> d4(5, U);
  EXPECT_EQ(pmds::bfs_levels(g, d4, 4), 0u);
  EXPECT_EQ(d4, (std::vector<std::uint32_t>{U, U, U, U, 0}));
}

// Random graph of n nodes and m edges on the node range [base, base + n).
void add_random(std::vector<std::pair<std::uint32_t, std::uint32_t>>& e, std::uint32_t base, std::uint32_t n,
                std::uint32_t m, std::uint64_t seed) {
  // A linear congruential generator with a fixed seed, so the graph is the same on every run. The
  // multiplication wraps modulo 2^64, and the shift keeps the upper 31 bits, since the low bits of
  // such a generator repeat quickly.
  std::uint64_t x = seed;
  auto next = [&] {
    x = x * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<std::uint32_t>(x >> 33);
  };
  // Self-loops and repeated pairs can occur. The two next() calls may run in either order, which
  // only swaps the ends of an undirected edge.
  for (std::uint32_t i = 0; i < m; ++i) e.emplace_back(base + next() % n, base + next() % n);
}

TEST(PmdsFrontier, ParallelLevelsMatchBreadthFirstSearch) {
  // Wide frontiers: a grid and a two-level star.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> star;
  for (std::uint32_t i = 1; i <= 3000; ++i) star.emplace_back(0, i);
  // The 3000 inner nodes share 500 outer ones, 3001 to 3500, so each outer node can be reached
  // from six frontier nodes at once.
  for (std::uint32_t i = 1; i <= 3000; ++i) star.emplace_back(i, 3001 + (i % 500));
  const LayoutGraph s = from_edges(3501, star);
  const LayoutGraph gr = grid(300, 300);
  // Two dense random clusters (whose middle levels hold most of the nodes) joined by a
  // path of 40 nodes, and three isolated nodes: the search switches between expanding
  // the frontier and claiming from the unvisited side, both ways.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> two;
  add_random(two, 0, 20000, 160000, 1);
  for (std::uint32_t i = 0; i < 40; ++i) two.emplace_back(i == 0 ? 7 : 20000 + i - 1, 20000 + i);
  add_random(two, 20040, 10000, 80000, 2);
  two.emplace_back(20039, 20040);
  // The first cluster is 0 to 19999, the path 20000 to 20039, the second cluster 20040 to 30039,
  // and the last three nodes have no edges.
  const LayoutGraph clusters = from_edges(30043, two);
  struct Case {
    const LayoutGraph* g;
    std::uint32_t source;
  };
  // The clusters are searched from inside each of them, from the middle of the path and from an
  // isolated node, where only the source itself is reached.
  for (const Case& c : std::vector<Case>{{&s, 0}, {&gr, 0}, {&clusters, 0}, {&clusters, 20020}, {&clusters, 25000},
                                         {&clusters, 30042}}) {
    const auto ref = reference_bfs(*c.g, c.source);
    std::uint32_t top = 0;
    // The largest finite distance is what bfs_levels must return; unreached nodes are left out, as
    // their marker would win.
    for (const std::uint32_t d : ref) top = d == U ? top : std::max(top, d);
    for (int threads : {1, 8}) {
      std::vector<std::uint32_t> dist(c.g->node_count(), U);
      std::uint32_t ecc = 0;
      tbb::task_arena(threads).execute([&] { ecc = pmds::bfs_levels(*c.g, dist, c.source); });
      EXPECT_EQ(dist, ref) << c.g->node_count() << " nodes from " << c.source << ", " << threads << " threads";
      EXPECT_EQ(ecc, top);
    }
  }
}

TEST(PmdsGram, SameBitsAsOneUpdatePerRow) {
  // Row counts and widths around the 4 x 4 tiles, values of mixed sign and magnitude so
  // that any change of summation order shows in the last bits.
  for (const std::size_t k : {1u, 3u, 4u, 5u, 8u, 13u}) {
    for (const std::size_t len : {1u, 7u, 64u}) {
      std::vector<double> b(len * k);
      for (std::size_t i = 0; i < b.size(); ++i) b[i] = std::sin(static_cast<double>(i) * 1.7) * std::pow(10.0, i % 7);
      // Starts at 0.25 instead of 0 to show that add_gram adds to what is already in the output.
      std::vector<double> expect(k * k, 0.25);
      std::vector<double> got = expect;
      for (std::size_t t = 0; t < len; ++t) {
        for (std::size_t a = 0; a < k; ++a) {
          // Only the cells with c >= a are filled and compared. Rows are added one after another,
          // and add_gram has to keep this order within every cell, since floating-point sums
          // depend on it.
          for (std::size_t c = a; c < k; ++c) expect[a * k + c] += b[t * k + a] * b[t * k + c];
        }
      }
      pmds::add_gram(b.data(), len, k, got.data());
      for (std::size_t a = 0; a < k; ++a) {
        for (std::size_t c = a; c < k; ++c) {
          EXPECT_EQ(got[a * k + c], expect[a * k + c]) << "k " << k << " rows " << len << " at " << a << "," << c;
        }
      }
    }
  }
}

TEST(PmdsGathers, DiagonalColumnAndEigenOrder) {
  const std::vector<double> m{1, 2, 3, 4, 5, 6, 7, 8, 9};
  EXPECT_EQ(pmds::diagonal(m, 3, 0, 3), (std::vector<double>{1, 5, 9}));
  // The last two arguments are a half-open range: from 1 to 3 skips the first entry.
  EXPECT_EQ(pmds::diagonal(m, 3, 1, 3), (std::vector<double>{5, 9}));
  const std::vector<std::size_t> order{2, 0, 1};
  // The column is looked up through order: order[0] is 2, giving 3, 6, 9. Next, order[1] is 0 and
  // rows 1 to 2 give 4, 7.
  EXPECT_EQ(pmds::column(m, 3, order, 0, 0, 3), (std::vector<double>{3, 6, 9}));
  EXPECT_EQ(pmds::column(m, 3, order, 1, 1, 3), (std::vector<double>{4, 7}));

  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<double> ev{3, nan, 5, 5};
  // Largest first, with the positive NaN ahead of all numbers and the two equal fives in index
  // order.
  EXPECT_EQ(pmds::eigen_order(ev), (std::vector<std::size_t>{1, 2, 3, 0}));
  const std::vector<double> zeros{-0.0, 0.0, -1.0, -nan};
  // The sign counts even for zeros and NaN: 0.0 comes before -0.0, and a negative NaN goes last.
  EXPECT_EQ(pmds::eigen_order(zeros), (std::vector<std::size_t>{1, 0, 2, 3}));
}

budget::SharedBudget big_budget() { return budget::MemoryBudget::make(1ull << 34); }

// Strict in one direction, so equal neighbours fail. Either direction is accepted, because the
// sign of an eigenvector, and so the mirroring of an axis, is arbitrary.
bool monotonic(const std::vector<double>& v) {
  bool up = true, down = true;
  for (std::size_t i = 1; i < v.size(); ++i) {
    up = up && v[i] > v[i - 1];
    down = down && v[i] < v[i - 1];
  }
  return up || down;
}

TEST(PivotMds, PathIsPlacedInOrderAlongOneAxis) {
  const LayoutGraph g = path(200);
  auto r = pmds::distance_rows(g, 20, 7, nullptr, big_budget());
  ASSERT_TRUE(r.has_value()) << r.error().text();
  ASSERT_TRUE(r->has_value());
  // Two layers are unwrapped: the outer result can hold an error, the inner optional is empty when
  // the layout is declined.
  const PmdsLayout& out = **r;
  EXPECT_TRUE(out.report.one_dimensional);
  EXPECT_EQ(out.report.pivots, 20u);
  EXPECT_EQ(out.report.distance_bits, 8u);
  EXPECT_FALSE(out.report.saturated);
  std::vector<double> xs;
  for (const auto& p : out.positions) xs.push_back(p[0]);
  EXPECT_TRUE(monotonic(xs));
  // Evenly spaced, fitted to the unit square: x spans [0, 1], y only the jitter.
  EXPECT_NEAR(std::abs(xs[100] - xs[99]), 1.0 / 199.0, 1e-3);
  double ymax = 0;
  for (const auto& p : out.positions) ymax = std::max(ymax, p[1]);
  EXPECT_LT(ymax, 0.002);
  auto again = pmds::distance_rows(g, 20, 7, nullptr, big_budget());
  // memcmp compares the bytes of all 200 positions, which is stricter than ==, where 0.0 equals
  // -0.0.
  EXPECT_EQ(std::memcmp(out.positions.data(), (*again)->positions.data(), 200 * sizeof(Position64)), 0);
}

TEST(PivotMds, GridRowsAndColumnsKeepTheirOrder) {
  const std::uint32_t rows = 12, cols = 30;
  const LayoutGraph g = grid(rows, cols);
  auto r = pmds::distance_rows(g, 50, 3, nullptr, big_budget());
  ASSERT_TRUE(r.has_value() && r->has_value());
  const auto& p = (*r)->positions;
  EXPECT_FALSE((*r)->report.one_dimensional);
  // The long side lies along x, the short side along y.
  for (std::uint32_t row = 0; row < rows; ++row) {
    std::vector<double> xs;
    for (std::uint32_t c = 0; c < cols; ++c) xs.push_back(p[row * cols + c][0]);
    EXPECT_TRUE(monotonic(xs)) << "row " << row;
  }
  for (std::uint32_t c = 0; c < cols; ++c) {
    std::vector<double> ys;
    for (std::uint32_t row = 0; row < rows; ++row) ys.push_back(p[row * cols + c][1]);
    EXPECT_TRUE(monotonic(ys)) << "column " << c;
  }
}

// A grid large enough to be searched in a relabelled copy, numbered in an order unrelated
// to its shape (so the copy is taken), optionally with isolated nodes after it.
LayoutGraph scrambled_grid(std::uint32_t rows, std::uint32_t cols, std::uint32_t isolated) {
  // Multiplying by 7919 modulo n renumbers the cells without collisions only if n is not a
  // multiple of this prime, which holds for 120 * 600 = 72000. The product is taken in 64 bits so
  // that it does not wrap for larger grids. Isolated nodes are numbered from n on and stay outside
  // the scramble.
  const std::uint32_t n = rows * cols;
  auto id = [&](std::uint32_t r, std::uint32_t c) { return static_cast<std::uint32_t>((std::uint64_t{r * cols + c} * 7919) % n); };
  std::vector<std::pair<std::uint32_t, std::uint32_t>> e;
  for (std::uint32_t r = 0; r < rows; ++r) {
    for (std::uint32_t c = 0; c < cols; ++c) {
      if (c + 1 < cols) e.emplace_back(id(r, c), id(r, c + 1));
      if (r + 1 < rows) e.emplace_back(id(r, c), id(r + 1, c));
    }
  }
  return from_edges(n + isolated, e);
}

TEST(PivotMds, RelabelledSearchKeepsTheCallersNodeOrder) {
  const std::uint32_t rows = 120, cols = 600;
  // Keeps the grid large enough for the relabelled search. Below this size the test could pass
  // without ever using it.
  static_assert(rows * cols >= pmds::kReorderMinNodes);
  const LayoutGraph g = scrambled_grid(rows, cols, 0);
  auto r = pmds::distance_rows(g, 20, 3, nullptr, big_budget());
  ASSERT_TRUE(r.has_value() && r->has_value());
  const auto& p = (*r)->positions;
  // Finds a cell by the same formula as in scrambled_grid, and the two must stay in step.
  auto at = [&](std::uint32_t row, std::uint32_t c) { return p[(std::uint64_t{row * cols + c} * 7919) % (rows * cols)]; };
  // Steps of 17 and 97 check 8 of the 120 rows and 7 of the 600 columns.
  for (std::uint32_t row = 0; row < rows; row += 17) {
    std::vector<double> xs;
    for (std::uint32_t c = 0; c < cols; ++c) xs.push_back(at(row, c)[0]);
    EXPECT_TRUE(monotonic(xs)) << "row " << row;
  }
  for (std::uint32_t c = 0; c < cols; c += 97) {
    std::vector<double> ys;
    for (std::uint32_t row = 0; row < rows; ++row) ys.push_back(at(row, c)[1]);
    EXPECT_TRUE(monotonic(ys)) << "column " << c;
  }
  // Unreachable nodes come last in the copy: still saturated, finite and the same bits
  // on any number of threads.
  const LayoutGraph split = scrambled_grid(rows, cols, 5);
  std::vector<std::vector<Position64>> out;
  for (int threads : {1, 8}) {
    // Declared outside so that the result outlives the lambda run in the arena.
    DatasetResult<std::optional<PmdsLayout>> s;
    tbb::task_arena(threads).execute([&] { s = pmds::distance_rows(split, 12, 4, nullptr, big_budget()); });
    ASSERT_TRUE(s.has_value() && s->has_value());
    EXPECT_TRUE((*s)->report.saturated);
    for (const auto& q : (*s)->positions) ASSERT_TRUE(std::isfinite(q[0]) && std::isfinite(q[1]));
    out.push_back((*s)->positions);
  }
  EXPECT_EQ(std::memcmp(out[0].data(), out[1].data(), out[0].size() * sizeof(Position64)), 0);
}

TEST(PivotMds, SameBitsOnAnyThreadCount) {
  const LayoutGraph g = grid(150, 120);  // several node blocks
  std::vector<std::vector<Position64>> out;
  for (int threads : {1, 3, 8}) {
    DatasetResult<std::optional<PmdsLayout>> r;
    tbb::task_arena(threads).execute([&] { r = pmds::distance_rows(g, 30, 5, nullptr, big_budget()); });
    ASSERT_TRUE(r.has_value() && r->has_value());
    out.push_back((*r)->positions);
  }
  // The layout from one thread is the reference for those from 3 and 8.
  for (std::size_t i = 1; i < out.size(); ++i) {
    EXPECT_EQ(std::memcmp(out[0].data(), out[i].data(), out[0].size() * sizeof(Position64)), 0);
  }
}

TEST(PivotMds, DeclinesErrorsAndReportFlags) {
  const auto budget = big_budget();
  // Too few pivots or nodes: declined without reserving anything.
  for (auto [n, k] : std::vector<std::pair<std::uint32_t, std::uint64_t>>{{50, 0}, {50, 2}, {2, 10}}) {
    auto r = pmds::distance_rows(path(n), k, 1, nullptr, budget);
    ASSERT_TRUE(r.has_value());
    EXPECT_FALSE(r->has_value()) << n << " " << k;
    EXPECT_EQ(budget->peak(), 0u);
  }
  // More pivots than nodes: every node is a pivot.
  auto all = pmds::distance_rows(path(6), 100, 1, nullptr, budget);
  ASSERT_TRUE(all.has_value() && all->has_value());
  EXPECT_EQ((*all)->report.pivots, 6u);
  // The budget outlives the call, so a finished run must have given back all it reserved.
  EXPECT_EQ(budget->reserved(), 0u);
  // Long path: eccentricity above 127 switches to 16-bit cells.
  auto wide = pmds::distance_rows(path(300), 10, 1, nullptr, budget);
  ASSERT_TRUE(wide.has_value() && wide->has_value());
  // From any node of a 300-node path the far end is at least 150 steps away, so the choice of
  // pivots does not matter here.
  EXPECT_EQ((*wide)->report.distance_bits, 16u);
  // Disconnected input: saturated, still placed.
  const LayoutGraph two = from_edges(40, {{0, 1}, {1, 2}, {2, 3}, {10, 11}, {11, 12}});
  auto split = pmds::distance_rows(two, 8, 1, nullptr, budget);
  ASSERT_TRUE(split.has_value());
  // Declining is accepted as well; only a layout that was produced has to be saturated and finite.
  if (split->has_value()) {
    EXPECT_TRUE((*split)->report.saturated);
    for (const auto& p : (*split)->positions) EXPECT_TRUE(std::isfinite(p[0]) && std::isfinite(p[1]));
  }
  // Budget refusal names what was sized.
  auto tiny = budget::MemoryBudget::make(1000);
  // 500 nodes and 50 pivots make 25000 distance cells, far beyond a budget of 1000.
  auto refused = pmds::distance_rows(path(500), 50, 1, nullptr, tiny);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), DatasetError::Kind::Admission);
  EXPECT_NE(refused.error().text().find("PivotMDS distance rows"), std::string::npos);
  // Cancelled before the first pivot; the reservation goes back.
  std::atomic<bool> cancel{true};
  auto cancelled = pmds::distance_rows(path(50), 10, 1, &cancel, budget);
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_EQ(cancelled.error().kind(), DatasetError::Kind::Cancelled);
  EXPECT_EQ(budget->reserved(), 0u);
}

TEST(PivotMds, GraphWithoutEdgesIsDeclinedOrFinite) {
  // Only the pivots themselves are below the cap; whatever comes out is finite and
  // marked saturated.
  const LayoutGraph g = from_edges(20, {});
  auto r = pmds::distance_rows(g, 5, 1, nullptr, big_budget());
  ASSERT_TRUE(r.has_value());
  if (r->has_value()) {
    EXPECT_TRUE((*r)->report.saturated);
    for (const auto& p : (*r)->positions) EXPECT_TRUE(std::isfinite(p[0]) && std::isfinite(p[1]));
  }
}

}  // namespace
}  // namespace zorva::layout
