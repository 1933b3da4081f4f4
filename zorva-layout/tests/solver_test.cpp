/*
 * Checks the force solver from its parts up to whole runs: the natural length and charges derived
 * from a graph, one force evaluation against a direct sum over all pairs, the step of a single
 * node, then complete solves. The graphs and positions of the larger tests come from seeded
 * generators, so repeated runs see the same input. Where thread counts are compared, the results
 * must agree byte for byte, so a change of summation order that alters one last bit is already a
 * failure.
 */
#include "zorva/layout/solvers/solver.h"

#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

namespace zorva::layout {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// A symmetric weighted random graph with unit masses.
LayoutGraph random_graph(std::size_t n, std::size_t edges, unsigned seed) {
  std::mt19937 rng(seed);
  // Needs n >= 1, since n - 1 wraps around for an empty graph.
  std::uniform_int_distribution<std::uint32_t> node(0, std::uint32_t(n - 1));
  std::uniform_real_distribution<float> weight(0.5f, 2.0f);
  std::vector<graph::Row> rows(n);
  for (std::size_t e = 0; e < edges; ++e) {
    const auto a = node(rng), b = node(rng);
    // Self pairs are dropped, not redrawn, so the graph can hold fewer than the requested edges.
    // The same pair can also be drawn twice, and both entries then go into the rows.
    if (a == b) continue;
    const float w = weight(rng);
    // Each edge is entered in both rows with one weight. The force loops read only a node's own
    // row, so a one-sided entry would pull one end and not the other.
    rows[a].emplace_back(b, w);
    rows[b].emplace_back(a, w);
  }
  return graph::from_rows(std::move(rows), std::vector<float>(n, 1.0f));
}

std::vector<Position> random_positions(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(-20.0f, 20.0f);
  std::vector<Position> p(n);
  for (auto& q : p) q = {u(rng), u(rng)};
  return p;
}

// The force model summed over all pairs in f64.
std::vector<std::array<double, 2>> direct_forces(const LayoutGraph& g,
                                                 const std::vector<Position>& p,
                                                 const ForceParams& fp, Position centre) {
  const std::size_t n = g.node_count();
  const auto s = graph::strengths(g);
  double sum_s = 0, sum_m = 0;
  for (std::size_t i = 0; i < n; ++i) sum_s += s[i], sum_m += g.mass[i];
  // Half the inverse of the mean strength per mass; strengths 4, 1, 3 over masses 1, 2, 1 give 0.5
  // / (8 / 4) = 0.25. The 1e-9 floors keep both divisions finite for a graph without mass or
  // edges.
  const double scale = 0.5 / std::max(sum_s / std::max(sum_m, 1e-9), 1e-9);
  const double eps2 = double(fp.eps * fp.eps);
  std::vector<std::array<double, 2>> f(n, {0.0, 0.0});
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t k = 0; k < n; ++k) {
      // The self pair has dx = dy = 0: it adds nothing while eps is positive, but would give 0 / 0
      // when eps is 0.
      if (k == i) continue;
      double w = 0;
      const double mi = g.mass[i], mk = g.mass[k];
      switch (fp.repulsion) {
        case Repulsion::Unit: w = mi * mk; break;
        // A sum of two products, which is why the solver's charges for this law come in two
        // passes. The Fa2 weight below is a single product and needs no scale.
        case Repulsion::Linear: w = scale * (s[i] * mk + mi * s[k]); break;
        case Repulsion::Fa2: w = (s[i] + mi) * (s[k] + mk); break;
      }
      const double dx = double(p[i][0]) - p[k][0], dy = double(p[i][1]) - p[k][1];
      // dx and dy point from k to i, so a positive c pushes i away. They are not normalised, so
      // dividing by the squared distance leaves a force that falls off as 1 / distance.
      const double c = w * fp.kr / (dx * dx + dy * dy + eps2);
      f[i][0] += c * dx;
      f[i][1] += c * dy;
    }
    for (std::uint64_t e = g.offsets[i]; e < g.offsets[i + 1]; ++e) {
      const auto t = g.targets[e];
      // An empty weight array means that every edge has weight 1.
      const double w = g.weights.empty() ? 1.0 : g.weights[e];
      f[i][0] += fp.ka * w * (double(p[t][0]) - p[i][0]);
      f[i][1] += fp.ka * w * (double(p[t][1]) - p[i][1]);
    }
    f[i][0] -= double(fp.kg) * g.mass[i] * (double(p[i][0]) - centre[0]);
    f[i][1] -= double(fp.kg) * g.mass[i] * (double(p[i][1]) - centre[1]);
  }
  return f;
}

TEST(NaturalLength, Cases) {
  const LayoutGraph empty;
  // Both nodes have mass 2 and strength 3. The linear scale is then 0.5 / (6 / 4) = 1/3, and 1/3 *
  // (3 * 2 + 2 * 3) = 4 equals the mass product 2^2, so the linear case below has the same charge
  // term as the unit case.
  LayoutGraph g = graph::from_rows({{{1, 3.0f}}, {{0, 3.0f}}}, {2.0f, 2.0f});
  struct Case {
    const char* name;
    const LayoutGraph* graph;
    float ka, kr;
    Repulsion law;
    float expected;
  };
  // 0.001 is the result when the formula gives 0 or has no value: no nodes, no repulsion, or 0 /
  // 0. Repulsion without attraction stays infinite and is not capped, so callers can meet an
  // infinite length.
  const std::vector<Case> cases{
      {"empty", &empty, 1, 1, Repulsion::Unit, 0.001f},
      {"unit", &g, 1, 4, Repulsion::Unit, 4.0f},            // sqrt(4 * 2^2 / 1)
      {"linear", &g, 4, 1, Repulsion::Linear, 1.0f},        // sqrt(1 * 2^2 / 4)
      {"fa2", &g, 1, 1, Repulsion::Fa2, 5.0f},              // mean of mass + strength = 5
      {"no attraction", &g, 0, 1, Repulsion::Unit, kInf},
      {"nothing", &g, 0, 0, Repulsion::Unit, 0.001f},       // 0 / 0
      {"no repulsion", &g, 1, 0, Repulsion::Unit, 0.001f},
  };
  for (const Case& c : cases) {
    ForceParams fp;
    fp.ka = c.ka;
    fp.kr = c.kr;
    fp.repulsion = c.law;
    EXPECT_EQ(solver::natural_length(*c.graph, fp), c.expected) << c.name;
  }
}

TEST(RepulsionCharges, ChargesOfTheThreeLaws) {
  // The row sums give strengths 4, 1, 3, which differ from the masses 1, 2, 1, so a mix-up of the
  // two shows.
  const LayoutGraph g = graph::from_rows({{{1, 1.0f}, {2, 3.0f}}, {{0, 1.0f}}, {{0, 3.0f}}},
                                         {1.0f, 2.0f, 1.0f});
  ForceParams fp;
  fp.repulsion = Repulsion::Unit;
  auto c = solver::repulsion_charges(g, fp);
  EXPECT_EQ(c.tree1, g.mass);
  EXPECT_EQ(c.recv1, g.mass);
  EXPECT_FALSE(c.has_pass2);
  EXPECT_EQ(c.factor, 1.0f);

  fp.repulsion = Repulsion::Linear;
  c = solver::repulsion_charges(g, fp);
  const std::vector<float> s{4.0f, 1.0f, 3.0f};
  // Pass 1 stands for s[i] * m[k] and pass 2 for m[i] * s[k], the two terms of the linear law.
  EXPECT_EQ(c.tree1, g.mass);
  EXPECT_EQ(c.recv1, s);
  EXPECT_TRUE(c.has_pass2);
  EXPECT_EQ(c.tree2, s);
  EXPECT_EQ(c.recv2, g.mass);
  EXPECT_EQ(c.factor, float(0.5 / (8.0 / 4.0)));

  fp.repulsion = Repulsion::Fa2;
  c = solver::repulsion_charges(g, fp);
  EXPECT_EQ(c.tree1, (std::vector<float>{5.0f, 3.0f, 4.0f}));
  EXPECT_EQ(c.recv1, c.tree1);
  EXPECT_EQ(c.factor, 1.0f);
}

TEST(EvaluateForces, MatchesDirectSumsForEveryLaw) {
  const LayoutGraph g = random_graph(600, 1500, 3);
  const auto p = random_positions(600, 4);
  // The centre is off the origin, so gravity that ignored it would show up in the comparison.
  const Position centre{1.5f, -2.0f};
  for (Repulsion law : {Repulsion::Unit, Repulsion::Linear, Repulsion::Fa2}) {
    // Theta 0 allows no approximation, so only rounding remains and the bound is 1e-5. At 0.8 far
    // nodes may be grouped, and 3 percent is accepted.
    for (float theta : {0.0f, 0.8f}) {
      ForceParams fp;
      fp.ka = 0.7f;
      fp.kr = 2.0f;
      fp.kg = 0.05f;
      fp.eps = 0.1f;
      fp.theta = theta;
      fp.repulsion = law;
      std::vector<Position> f(600);
      solver::evaluate_forces(g, p, fp, centre, f);
      const auto exact = direct_forces(g, p, fp, centre);
      double err2 = 0, norm2 = 0;
      for (std::size_t i = 0; i < f.size(); ++i) {
        // The error is summed over all nodes before it is divided by the total force. A per-node
        // ratio would blow up at nodes whose forces nearly cancel.
        err2 += std::pow(f[i][0] - exact[i][0], 2) + std::pow(f[i][1] - exact[i][1], 2);
        norm2 += exact[i][0] * exact[i][0] + exact[i][1] * exact[i][1];
      }
      const double rel = std::sqrt(err2 / norm2);
      EXPECT_LT(rel, theta == 0.0f ? 1e-5 : 0.03) << int(law) << " theta " << theta;
    }
  }
}

TEST(EvaluateForces, LinearLawOnEdgelessGraphGivesNoRepulsion) {
  const LayoutGraph g = graph::from_rows(std::vector<graph::Row>(4), std::vector<float>(4, 1.0f));
  ForceParams fp;
  fp.repulsion = Repulsion::Linear;
  fp.kg = 0.0f;
  const auto c = solver::repulsion_charges(g, fp);
  // The total strength is 0, so the floor sets the factor to 5e8. The forces are still exactly 0,
  // because each product of the linear law contains a strength.
  EXPECT_EQ(c.factor, float(0.5 / 1e-9));
  const auto p = random_positions(4, 1);
  std::vector<Position> f(4);
  solver::evaluate_forces(g, p, fp, {0, 0}, f);
  for (const auto& v : f) EXPECT_EQ(v, (Position{0.0f, 0.0f}));
}

TEST(EvaluateForces, AttractionAndGravityOfOneNode) {
  const LayoutGraph g = graph::from_rows({{{1, 2.0f}}, {{0, 2.0f}}, {}}, {1.0f, 1.0f, 3.0f});
  const std::vector<Position> p{{0, 0}, {1, 2}, {4, 0}};
  ForceParams fp;
  fp.ka = 0.5f;
  fp.kg = 0.25f;
  // Starts from a nonzero value to show that attract_node adds to the force and does not overwrite
  // it. Node 0 sits on the centre, so gravity adds nothing here.
  Position f{10.0f, 20.0f};
  solver::attract_node(0, p, g, fp, {0, 0}, f);
  EXPECT_EQ(f, (Position{11.0f, 22.0f}));  // 0.5 * 2 * (1, 2)
  Position iso{0, 0};
  solver::attract_node(2, p, g, fp, {1, 0}, iso);  // isolated: only gravity, 3 * 0.25 * (3, 0)
  EXPECT_EQ(iso, (Position{-2.25f, 0.0f}));
  fp.kg = 0.0f;
  Position none{0, 0};
  solver::attract_node(2, p, g, fp, {100, 100}, none);
  EXPECT_EQ(none, (Position{0.0f, 0.0f}));
}

TEST(EvaluateForces, BitIdenticalOnAnyThreadCount) {
  // Large enough for the tree build's parallel radix sort.
  const LayoutGraph g = random_graph(70000, 200000, 8);
  const auto p = random_positions(70000, 9);
  for (Repulsion law : {Repulsion::Unit, Repulsion::Linear}) {
    ForceParams fp;
    fp.repulsion = law;
    std::vector<std::vector<Position>> results;
    // The second 8 catches results that vary between runs at the same thread count.
    for (int threads : {1, 2, 8, 8}) {
      std::vector<Position> f(p.size());
      tbb::task_arena(threads).execute([&] { solver::evaluate_forces(g, p, fp, {0, 0}, f); });
      results.push_back(std::move(f));
    }
    for (std::size_t r = 1; r < results.size(); ++r) {
      EXPECT_EQ(std::memcmp(results[0].data(), results[r].data(), p.size() * sizeof(Position)), 0);
    }
  }
}

TEST(EvaluateForces, DegenerateInputs) {
  ForceParams fp;
  // No nodes: nothing to do.
  const LayoutGraph empty;
  solver::evaluate_forces(empty, {}, fp, {0, 0}, {});
  // One node: gravity only.
  const LayoutGraph one = graph::from_rows({{}}, {1.0f});
  std::vector<Position> f1(1);
  const std::vector<Position> p1{{2.0f, 0.0f}};
  solver::evaluate_forces(one, p1, fp, {0, 0}, f1);
  // Mass 1 at distance 2 gives -0.02 only with the default kg of 0.01, so a new default changes
  // this expectation.
  EXPECT_EQ(f1[0], (Position{-0.02f, 0.0f}));
  // All nodes at one point: softened repulsion cancels, springs are slack, gravity is 0.
  const LayoutGraph g = random_graph(200, 400, 2);
  // No subdivision of space can separate coincident points, so the evaluation must also finish
  // without doing so.
  const std::vector<Position> same(200, Position{0.0f, 0.0f});
  std::vector<Position> f(200);
  solver::evaluate_forces(g, same, fp, {0, 0}, f);
  for (const auto& v : f) EXPECT_EQ(v, (Position{0.0f, 0.0f}));
}

TEST(MoveNode, Cases) {
  const std::vector<std::uint8_t> pins{0, 1};
  struct Case {
    const char* name;
    std::size_t node;
    Position force;
    bool pinned;
    double moved;
    Position after;
  };
  // The force gives only the direction and the step gives the distance: (3, 4) has length 5, so a
  // step of 0.5 adds (0.3, 0.4). The length of (3e38, 3e38) is about 4.2e38, beyond the float
  // range, so that node stays put although both components are finite.
  const std::vector<Case> cases{
      {"moves one step", 0, {3.0f, 4.0f}, false, 0.5, {1.3f, 1.4f}},
      {"tiny force still one step", 0, {0.0f, -1e-10f}, false, 0.5, {1.0f, 0.5f}},
      {"zero force", 0, {0.0f, 0.0f}, false, 0.0, {1.0f, 1.0f}},
      {"infinite force", 0, {kInf, 1.0f}, false, 0.0, {1.0f, 1.0f}},
      {"NaN force", 0, {kNaN, 1.0f}, false, 0.0, {1.0f, 1.0f}},
      {"overflowing length", 0, {3e38f, 3e38f}, false, 0.0, {1.0f, 1.0f}},
      {"pinned", 1, {3.0f, 4.0f}, true, 0.0, {1.0f, 1.0f}},
      {"unpinned with mask", 0, {3.0f, 4.0f}, true, 0.5, {1.3f, 1.4f}},
  };
  for (const Case& c : cases) {
    Position p{1.0f, 1.0f};
    // An empty span means that no node is pinned.
    const double moved = solver::move_node(c.node, c.force, 0.5f, c.pinned ? std::span(pins) : std::span<const std::uint8_t>(), p);
    EXPECT_EQ(moved, c.moved) << c.name;
    EXPECT_FLOAT_EQ(p[0], c.after[0]) << c.name;
    EXPECT_FLOAT_EQ(p[1], c.after[1]) << c.name;
  }
}

TEST(Solve, ConvergesReproduciblyAndReportsItsStop) {
  const LayoutGraph g = random_graph(2000, 4000, 5);
  ForceParams fp;
  const float l = solver::natural_length(g, fp);
  auto start = graph::random_disc_spread(11, l, 2000, 0, 2000);
  std::vector<std::vector<Position>> runs;
  for (int threads : {1, 8}) {
    // solve moves the positions in place, so each run needs its own copy of the start.
    auto p = start;
    DatasetResult<SolveStats> st;
    tbb::task_arena(threads).execute(
        [&] { st = solver::solve(g, p, fp, {}, 500, 0.5f * l, nullptr); });
    ASSERT_TRUE(st.has_value()) << st.error().text();
    EXPECT_EQ(st->backend, "cpu");
    EXPECT_GT(st->iterations, 0u);
    // Either way of stopping is accepted, but each must agree with its statistics. The tolerance
    // is relative to the natural length.
    if (st->stop == "converged (step below tolerance)") {
      EXPECT_LT(st->final_step, l * fp.tol);
    } else {
      EXPECT_EQ(st->stop, "iteration budget");
      EXPECT_EQ(st->iterations, 500u);
    }
    runs.push_back(p);
  }
  EXPECT_EQ(std::memcmp(runs[0].data(), runs[1].data(), runs[0].size() * sizeof(Position)), 0);
  // Connected nodes end up closer than random pairs.
  double edge = 0, pairs = 0;
  const auto& p = runs[0];
  for (std::size_t i = 0; i < 2000; ++i) {
    for (auto e = g.offsets[i]; e < g.offsets[i + 1]; ++e) {
      const auto& q = p[g.targets[e]];
      edge += std::hypot(p[i][0] - q[0], p[i][1] - q[1]);
    }
    // 7919 shares no factor with 2000, so each node is the partner exactly once. Only nodes 0 and
    // 1000 meet themselves, which hardly lowers the mean.
    const auto& r = p[(i * 7919) % 2000];
    pairs += std::hypot(p[i][0] - r[0], p[i][1] - r[1]);
  }
  EXPECT_LT(edge / g.entry_count(), 0.5 * pairs / 2000);
}

TEST(Solve, BudgetZeroPinsCancelAndNonFiniteInput) {
  const LayoutGraph g = random_graph(100, 200, 6);
  ForceParams fp;
  auto p = random_positions(100, 7);
  const auto before = p;
  auto zero = solver::solve(g, p, fp, {}, 0, 0.25f, nullptr);
  ASSERT_TRUE(zero.has_value());
  EXPECT_EQ(zero->stop, "iteration budget");
  EXPECT_EQ(zero->iterations, 0u);
  EXPECT_EQ(zero->final_step, 0.25f);
  // With no iteration there is no displacement to average, so it stays infinite, and the final
  // step is the initial one.
  EXPECT_EQ(zero->mean_displacement, kInf);
  EXPECT_EQ(p, before);

  std::vector<std::uint8_t> pins(100, 0);
  pins[3] = 1;
  ASSERT_TRUE(solver::solve(g, p, fp, pins, 20, 0.25f, nullptr).has_value());
  EXPECT_EQ(p[3], before[3]);
  // Shows that the run did move nodes, without which the check of the pinned node would prove
  // nothing.
  EXPECT_NE(p[4], before[4]);

  // The flag is set before the call, so the run must notice it although it has iterations left.
  std::atomic<bool> cancel{true};
  auto cancelled = solver::solve(g, p, fp, {}, 10, 0.25f, &cancel);
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_EQ(cancelled.error().kind(), DatasetError::Kind::Cancelled);

  // A non-finite input coordinate ends the run with a clear error, before any work.
  for (Position bad : {Position{kNaN, 0.0f}, Position{kInf, 1.0f}, Position{0.0f, -kInf}}) {
    auto q = random_positions(100, 8);
    q[10] = bad;
    const auto before_q = q;
    auto st = solver::solve(g, q, fp, {}, 5, 0.25f, nullptr);
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().text(), "solver produced non-finite coordinates");
    // Compares bytes because NaN is not equal to itself, so == would fail even on untouched
    // positions.
    EXPECT_EQ(std::memcmp(q.data(), before_q.data(), q.size() * sizeof(Position)), 0);
  }
  // A force evaluation with a NaN position does not spread to the positions of the
  // others: a non-finite force never moves a node.
  auto q = random_positions(100, 8);
  q[10] = {kNaN, 0.0f};
  std::vector<Position> f(100);
  solver::evaluate_forces(g, q, fp, {0, 0}, f);
  for (std::size_t i = 0; i < q.size(); ++i) {
    solver::move_node(i, f[i], 0.25f, {}, q[i]);
    // Node 10 keeps its own NaN coordinate whether it moves or not.
    if (i != 10) {
      EXPECT_TRUE(std::isfinite(q[i][0]) && std::isfinite(q[i][1])) << i;
    }
  }
}

}  // namespace
}  // namespace zorva::layout
