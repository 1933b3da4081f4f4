/*
 * A force-directed solver for the CPU: charges repel through a quadtree, edges pull as springs and
 * gravity draws nodes to a centre. In each iteration solve first computes the forces for the whole
 * graph from unchanged positions, then moves the nodes by one common step length and sums the
 * energy in the same pass. The energy trend steers the step, and the run ends when the step falls
 * below a tolerance or the budget is spent. Parallel tasks write to their own nodes' slots and
 * sums are added in a fixed order, so the work split does not change the result.
 */
#include "zorva/layout/solvers/solver.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_reduce.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "zorva/core/progress.h"
#include "zorva/layout/solvers/quadtree.h"

namespace zorva::layout::solver {

// Turns the repulsion kind into charges for one or two passes. In a pass the tree holds the
// charges that push and the receiver charges scale what a node feels.
RepulsionCharges repulsion_charges(const LayoutGraph& g, const ForceParams& params) {
  RepulsionCharges c;
  const std::size_t n = g.node_count();
  switch (params.repulsion) {
    case Repulsion::Unit:
      c.tree1 = g.mass;
      c.recv1 = g.mass;
      c.factor = 1.0f;
      break;
    // Two passes add mass times strength both ways round, so the push between a pair is symmetric.
    // The factor brings the sum back to the level of plain masses: with masses 1 and strengths 4
    // the ratio is 4 and the factor 0.125, so 4 + 4 becomes 1, as for Unit.
    case Repulsion::Linear: {
      std::vector<float> s = graph::strengths(g);
      double sum_s = 0.0;
      double sum_m = 0.0;
      for (std::size_t i = 0; i < n; ++i) {
        sum_s += s[i];
        sum_m += g.mass[i];
      }
      double ratio = sum_s / std::max(sum_m, 1e-9);
      // Without edges the strengths sum to zero, and this floor keeps the division below finite.
      ratio = std::max(ratio, 1e-9);
      c.tree1 = g.mass;
      // Must be copied before s is moved into tree2 on the next line.
      c.recv1 = s;
      c.tree2 = std::move(s);
      c.recv2 = g.mass;
      c.has_pass2 = true;
      c.factor = static_cast<float>(0.5 / ratio);
      break;
    }
    case Repulsion::Fa2: {
      std::vector<float> s = graph::strengths(g);
      // Mass and strength are joined in one charge, used on both sides: mass 1 and strength 3 give
      // 4.
      for (std::size_t i = 0; i < n; ++i) s[i] = g.mass[i] + s[i];
      c.tree1 = s;
      c.recv1 = std::move(s);
      c.factor = 1.0f;
      break;
    }
  }
  return c;
}

// With add false the old contents of forces are overwritten, so they need no clearing; with add
// true an earlier pass must have filled them. The tree is built anew for each call because it is
// made from the charges as well as the positions.
void repulsion_pass(std::span<const Position> positions, std::span<const float> tree_charges,
                    std::span<const float> receiver_charges, const ForceParams& params, float eps2,
                    float factor, std::span<Position> forces, bool add) {
  const Quadtree tree = quadtree::build(positions, tree_charges);
  const float k = params.kr * factor;
  const float theta = params.theta;
  // Every node index occurs once in key order, so each task writes only its own
  // points' force slots and the result does not depend on the work split.
  constexpr std::size_t G = quadtree::kGroupPoints;
  const std::size_t n = positions.size();
  const std::size_t groups = (n + G - 1) / G;
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, groups, 128),
                    [&](const tbb::blocked_range<std::size_t>& r) {
                      PointForce out[G];
                      for (std::size_t gi = r.begin(); gi != r.end(); ++gi) {
                        const std::size_t k0 = gi * G;
                        // The last group may hold fewer than G points, so just the first count
                        // slots of out are read.
                        const auto count = static_cast<std::uint32_t>(std::min(G, n - k0));
                        quadtree::accumulate_group(tree, k0, count, receiver_charges, theta, eps2,
                                                   out);
                        for (std::uint32_t p = 0; p < count; ++p) {
                          Position& f = forces[out[p].node];
                          if (add) {
                            f[0] += out[p].fx * k;
                            f[1] += out[p].fy * k;
                          } else {
                            f = {out[p].fx * k, out[p].fy * k};
                          }
                        }
                      }
                    });
}

// The length scale against which solve measures its tolerance: the mean charge times sqrt(kr /
// ka). With kr 4, ka 1 and mean 1 it is 2. Linear repulsion uses the masses, since its factor
// already brings its charges to their level.
float natural_length(const LayoutGraph& g, const ForceParams& params) {
  const std::size_t n = g.node_count();
  double sum = 0.0;
  if (params.repulsion == Repulsion::Fa2) {
    const std::vector<float> s = graph::strengths(g);
    for (std::size_t i = 0; i < n; ++i) sum += static_cast<double>(g.mass[i] + s[i]);
  } else {
    for (std::size_t i = 0; i < n; ++i) sum += g.mass[i];
  }
  const double mean = sum / static_cast<double>(std::max<std::size_t>(n, 1));
  const double kr = params.kr;
  const double ka = params.ka;
  const auto l = static_cast<float>(std::sqrt(kr * (mean * mean) / ka));
  // NaN arises from 0 / 0, when ka and the charges are all zero. It needs its own test because
  // std::max with NaN as first argument returns NaN.
  return std::isnan(l) ? 0.001f : std::max(l, 0.001f);
}

// Adds springs and gravity to the repulsion already in force. The pull grows linearly with
// distance, and a self-loop adds nothing because its difference is zero. It writes to this node's
// force alone, so different nodes can run in parallel.
void attract_node(std::size_t i, std::span<const Position> positions, const LayoutGraph& g,
                  const ForceParams& params, Position centre, Position& force) {
  const float px = positions[i][0];
  const float py = positions[i][1];
  float ax = 0.0f;
  float ay = 0.0f;
  const std::uint64_t end = g.offsets[i + 1];
  // An empty weights array means that every edge counts as 1.
  const bool weighted = !g.weights.empty();
  for (std::uint64_t e = g.offsets[i]; e < end; ++e) {
    const Position& pj = positions[g.targets[e]];
    const float w = weighted ? g.weights[e] : 1.0f;
    ax += w * (pj[0] - px);
    ay += w * (pj[1] - py);
  }
  const float mg = g.mass[i] * params.kg;
  force[0] += params.ka * ax - mg * (px - centre[0]);
  force[1] += params.ka * ay - mg * (py - centre[1]);
}

void evaluate_forces(const LayoutGraph& g, std::span<const Position> positions,
                     const ForceParams& params, Position centre, std::span<Position> forces) {
  const std::size_t n = g.node_count();
  // Leaves before a tree would be built over no points.
  if (n == 0) return;
  const float eps2 = params.eps * params.eps;
  if (params.repulsion == Repulsion::Unit) {
    // Unit charges are the masses themselves: no copies.
    repulsion_pass(positions, g.mass, g.mass, params, eps2, 1.0f, forces, false);
  } else {
    const RepulsionCharges charges = repulsion_charges(g, params);
    repulsion_pass(positions, charges.tree1, charges.recv1, params, eps2, charges.factor, forces,
                   false);
    if (charges.has_pass2) {
      repulsion_pass(positions, charges.tree2, charges.recv2, params, eps2, charges.factor, forces,
                     true);
    }
  }
  // Springs in node order, after the repulsion: each row is read in one sweep.
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 2048),
                    [&](const tbb::blocked_range<std::size_t>& r) {
                      for (std::size_t i = r.begin(); i != r.end(); ++i) {
                        attract_node(i, positions, g, params, centre, forces[i]);
                      }
                    });
}

// Moves a node by exactly step along its force, however strong the force is, and returns the
// distance. Force (3, 4) with step 0.5 has length 5, so the node moves by (0.3, 0.4). Pinned nodes
// and those with a zero or non-finite force stay put and return 0; an empty pinned span pins
// nothing.
double move_node(std::size_t i, Position force, float step, std::span<const std::uint8_t> pinned,
                 Position& position) {
  if (!pinned.empty() && pinned[i] != 0) return 0.0;
  const float len2 = force[0] * force[0] + force[1] * force[1];
  if (len2 == 0.0f) return 0.0;
  const float len = std::sqrt(len2);
  if (!std::isfinite(len)) return 0.0;
  const float s = step / len;
  position[0] += force[0] * s;
  position[1] += force[1] * s;
  return static_cast<double>(step);
}

namespace {

// Fixed blocks summed in block order keep the f64 sums independent of the thread count.
constexpr std::size_t kSumBlock = 4096;

// Two sums over the nodes in one parallel pass, each added in block order.
template <class F>
std::pair<double, double> ordered_sums(std::size_t n, F&& terms) {
  // Rounds up so the tail gets its own block: 10000 nodes make 3 blocks of 4096, 4096 and 1808.
  // Each index is passed to terms once, but from several threads, so terms may write only to that
  // index's data.
  const std::size_t blocks = (n + kSumBlock - 1) / kSumBlock;
  std::vector<std::pair<double, double>> partial(blocks, {0.0, 0.0});
  tbb::parallel_for(std::size_t{0}, blocks, [&](std::size_t b) {
    double a = 0.0;
    double c = 0.0;
    const std::size_t end = std::min(n, (b + 1) * kSumBlock);
    for (std::size_t i = b * kSumBlock; i < end; ++i) {
      const std::pair<double, double> t = terms(i);
      a += t.first;
      c += t.second;
    }
    partial[b] = {a, c};
  });
  std::pair<double, double> total{0.0, 0.0};
  for (const auto& p : partial) {
    total.first += p.first;
    total.second += p.second;
  }
  return total;
}

}  // namespace

DatasetResult<SolveStats> solve(const LayoutGraph& g, std::span<Position> positions,
                                const ForceParams& params, std::span<const std::uint8_t> pinned,
                                std::uint32_t budget, float initial_step,
                                const std::atomic<bool>* cancel) {
  const auto start = std::chrono::steady_clock::now();
  const std::size_t n = g.node_count();
  // A coordinate that is not finite never becomes finite again (its node's forces are
  // not finite, so it never moves), so the run could only end in this error; an
  // infinite one would also fold every point into one deepest leaf of the tree and
  // make each iteration quadratic.
  if (!all_finite(positions)) {
    return fail(DatasetError::other("solver produced non-finite coordinates"));
  }
  // Depends on masses, strengths and parameters but not on positions, so one computation serves
  // the whole run.
  const float threshold = natural_length(g, params) * params.tol;
  std::vector<Position> forces(n, Position{0.0f, 0.0f});
  float step = initial_step;
  // Starting at infinity makes the first finite energy count as a drop.
  double previous = std::numeric_limits<double>::infinity();
  int streak = 0;
  SolveStats stats;
  stats.backend = "cpu";
  stats.mean_displacement = std::numeric_limits<float>::infinity();
  std::uint32_t it = 0;
  for (;;) {
    // A budget of 0 stops here at once, with 0 iterations and an infinite mean displacement.
    if (it >= budget) {
      stats.stop = "iteration budget";
      break;
    }
    if (progress::cancelled(cancel)) {
      return fail(DatasetError::cancelled());
    }
    evaluate_forces(g, positions, params, Position{0.0f, 0.0f}, forces);
    // The energy reads the forces only, so it is summed in the pass that moves the nodes.
    const auto [energy, moved] = ordered_sums(n, [&](std::size_t i) {
      const double fx = forces[i][0];
      const double fy = forces[i][1];
      return std::pair<double, double>(fx * fx + fy * fy,
                                       move_node(i, forces[i], step, pinned, positions[i]));
    });
    // Five drops in a row lengthen the step, while a single iteration without a drop shortens it
    // and restarts the count. With cooling 0.9, a step of 1 falls to 0.9 after a rise and returns
    // to 1 after five drops. A NaN energy fails the comparison and so shortens the step.
    if (previous > energy) {
      if (++streak >= 5) {
        step /= params.cooling;
        streak = 0;
      }
    } else {
      step *= params.cooling;
      streak = 0;
    }
    // Pinned nodes count in the divisor: 8 of 10 nodes moving by 0.5 give 0.4.
    stats.mean_displacement =
        static_cast<float>(moved / static_cast<double>(std::max<std::size_t>(n, 1)));
    ++it;
    if (threshold > step) {
      stats.stop = "converged (step below tolerance)";
      break;
    }
    previous = energy;
  }
  if (!all_finite(positions)) return fail(DatasetError::other("solver produced non-finite coordinates"));
  stats.iterations = it;
  stats.final_step = step;
  stats.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return stats;
}

}  // namespace zorva::layout::solver
