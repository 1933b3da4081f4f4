/*
 * Lays out a graph by coarsening it into a hierarchy, scattering the coarsest level's nodes on a
 * random disc and walking back to the finest, each level starting from the positions of the
 * coarser one. run and run_quiet are two entries to the same walk, which either solves a level or
 * just carries positions through it, and records a report for each. level_budget turns a fixed
 * amount of work into an iteration count by level size. run_bytes estimates the memory of such a
 * run from counts alone, and layout_small is a separate direct solver without a hierarchy.
 */
#include "zorva/layout/solvers/multilevel.h"

#include <fmt/core.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>

#include "zorva/base/rng.h"
#include "solvers/coarsen.h"
#include "solvers/report_number.h"

namespace zorva::layout::multilevel {

std::uint64_t run_bytes(std::uint64_t n, std::uint64_t incident, const CoarsenParams& coarsen) {
  // A row's entry is a (neighbour, weight) pair, a level's a neighbour and a weight.
  constexpr std::uint64_t kPair = 8, kEntry = 4 + 4;
  // Each node's row (its header and malloc block, its pairs grown by doubling) while a level
  // is made, and a level's offsets, masses, strengths, match and map.
  const std::uint64_t rows = n * (sizeof(std::vector<std::uint64_t>) + 16) + incident * 2 * kPair;
  // 28 bytes per node, in the order offset, mass, strength, match, map.
  const std::uint64_t level_nodes = 8 + 4 + 4 + 8 + 4;
  // The floor of 0.01 keeps the division below finite and caps the node total at about 100 n.
  const double shrink = std::clamp(coarsen.min_shrink, 0.01, 1.0);
  // Levels that each lose a share s of their nodes sum to n (1 + (1 - s) + ...) = n / s: with s =
  // 0.1, 1000 nodes count as 10000. max_levels adds one node per level for rounding.
  const auto nodes = static_cast<std::uint64_t>(static_cast<double>(n) / shrink) + coarsen.max_levels;
  const auto entries = static_cast<std::uint64_t>(std::max(coarsen.storage_factor, 1.0) * static_cast<double>(incident));
  // A solve: positions (and the finer ones made from them), forces, and the quadtree's keys,
  // order, coordinates, charges, sort pairs and cells.
  const std::uint64_t solve = n * (3 * sizeof(Position) + 4 + 4 + 3 * 4 + 2 * 8 + 3 * sizeof(QuadNode));
  return rows + nodes * level_nodes + (entries + incident) * kEntry + solve;
}

namespace {

double mean_mass(const LayoutGraph& g) {
  // Summed in double so that many small float masses are not lost against a large total; an empty
  // graph gives 0 because the divisor is at least 1.
  double s = 0.0;
  for (const float m : g.mass) s += m;
  return s / static_cast<double>(std::max<std::size_t>(g.node_count(), 1));
}

}  // namespace

json::Value level_json(const CoarseningLevel& level) {
  return json::Value::object({
      {"nodes", level.nodes},
      {"entries", level.entries},
      {"ratio", number_or_null(level.ratio)},
      {"aggressive", level.aggressive},
      {"retained", level.retained},
  });
}

json::Value solve_json(const SolveStats& s) {
  return json::Value::object({
      {"iterations", s.iterations},
      {"final_step", number_or_null(s.final_step)},
      {"mean_displacement", number_or_null(s.mean_displacement)},
      {"stop", s.stop},
      {"seconds", number_or_null(s.seconds)},
      {"backend", s.backend},
  });
}

// A level that was passed through without solving has a null solve entry.
json::Value LevelReport::to_json() const {
  return json::Value::object({
      {"level", level},
      {"nodes", nodes},
      {"solve", solve ? solve_json(*solve) : json::Value()},
  });
}

// Iterations fall as levels grow, so each costs about the same: level_work 1e6 on 5000 nodes gives
// 200, before the schedule's own limits.
std::uint32_t level_budget(const Schedule& s, std::uint64_t n) {
  double it = s.level_work / static_cast<double>(std::max<std::uint64_t>(n, 1));
  // NaN becomes 0 and the range is cut to 32 bits first, since converting an out-of-range double
  // to an integer is undefined.
  it = std::clamp(std::isnan(it) ? 0.0 : it, 0.0, 4294967295.0);
  const auto t = static_cast<std::uint32_t>(it);
  // The inner max keeps the bounds ordered, as std::clamp requires; when max_iterations is below
  // min_iterations, the minimum wins.
  return std::clamp(t, s.min_iterations, std::max(s.min_iterations, s.max_iterations));
}

namespace {

DatasetResult<MultilevelResult> run_impl(LayoutGraph finest, const ForceParams& force, const CoarsenParams& coarsen,
                                         std::uint64_t coarsen_seed, const Schedule& schedule,
                                         std::uint64_t placement_seed, const std::atomic<bool>* cancel,
                                         const LevelSolver* gpu, bool report, progress::ProgressState* progress,
                                         const budget::SharedBudget& memory) {
  coarsen::Hierarchy h = coarsen::build_hierarchy(std::move(finest), coarsen, coarsen_seed);
  const std::size_t levels = h.levels.size();
  const LayoutGraph& coarsest = h.levels.back();
  const float kc = solver::natural_length(coarsest, force);
  const auto nc = static_cast<float>(coarsest.node_count());
  // The disc's radius grows with the square root of the node count, so the starting density is the
  // same for any size.
  std::vector<Position> pos = graph::random_disc(placement_seed, 2.0f * kc * std::sqrt(nc), 0, coarsest.node_count());

  MultilevelResult out;
  // Ends as the finest level actually solved; it stays at the coarsest index if every level is
  // skipped.
  std::size_t refined = levels - 1;
  for (std::size_t jj = levels; jj-- > 0;) {
    const LayoutGraph& g = h.levels[jj];
    const std::size_t n = g.node_count();
    // Every level but the coarsest takes its positions from level jj + 1, through the map from its
    // own nodes to the coarser ones. This comes before the skip test, so pos has one entry per
    // node of g even on a level that is not solved.
    if (jj + 1 < levels) {
      const double m = mean_mass(g);
      const auto root = static_cast<float>(std::sqrt(m * m * static_cast<double>(force.kr) / static_cast<double>(force.ka)));
      // The argument order matters: when root is NaN, as with kr and ka both zero, std::max
      // returns its first argument, 0.001.
      const float jitter = std::max(0.001f, root);
      // jj + 1 keeps the salt of level 0 different from the bare placement seed, and gives the
      // levels different offsets.
      const std::uint64_t salt = placement_seed ^ ((static_cast<std::uint64_t>(jj) + 1) * 40503ull);
      const std::vector<std::uint32_t>& map = h.maps[jj];
      std::vector<Position> fine(n);
      tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 4096), [&](const tbb::blocked_range<std::size_t>& r) {
        for (std::size_t i = r.begin(); i != r.end(); ++i) {
          // Nodes merged into one coarse node would otherwise start at the same point. The offset
          // is seeded by node index, so it does not depend on how the range is split among
          // threads.
          const Position d = graph::disc_point(rng::mix_seed(salt, i), 1.0f);
          const Position& p = pos[map[i]];
          fine[i] = Position{p[0] + 0.5f * jitter * d[0], p[1] + 0.5f * jitter * d[1]};
        }
      });
      pos = std::move(fine);
    }
    if (jj < schedule.skip_finest || h.skip[jj] != 0) {
      out.levels.push_back(LevelReport{jj, n, std::nullopt});
      continue;
    }
    const bool is_coarsest = jj + 1 == levels;
    // The coarsest level starts from random positions and has its own iteration count, whatever
    // its size.
    const std::uint32_t budget = is_coarsest ? schedule.coarsest_iterations : level_budget(schedule, n);
    if (report && progress != nullptr) {
      progress->set_stage(fmt::format("component 0: {} {} ({} iterations)", "refine level", jj, budget), std::nullopt, "");
    }
    // Long steps let the random coarsest start untangle; finer levels begin near their final shape
    // and get a quarter of that multiple, so they are not torn apart.
    const float step = solver::natural_length(g, force) * (is_coarsest ? 2.0f : 0.5f);
    std::optional<SolveStats> stats;
    if (gpu != nullptr && *gpu) {
      auto r = (*gpu)(g, pos, force, budget, step, cancel, memory);
      // An error from the gpu solver ends the run; it does not fall back to the solver below.
      if (!r) return fail(std::move(r.error()));
      stats = std::move(*r);
    }
    // Reached with no usable gpu solver, or when its result left stats empty.
    if (!stats) {
      auto r = solver::solve(g, pos, force, {}, budget, step, cancel);
      if (!r) return fail(std::move(r.error()));
      stats = std::move(*r);
    }
    out.levels.push_back(LevelReport{jj, n, std::move(stats)});
    refined = jj;
  }
  out.positions = std::move(pos);
  out.coarsening = std::move(h.steps);
  out.coarsen_stop = std::move(h.stop);
  out.refined_level = static_cast<std::uint8_t>(refined & 0xFF);
  return out;
}

}  // namespace

DatasetResult<MultilevelResult> run(LayoutGraph finest, const ForceParams& force, const CoarsenParams& coarsen,
                                    std::uint64_t coarsen_seed, const Schedule& schedule, std::uint64_t placement_seed,
                                    const std::atomic<bool>* cancel, const LevelSolver* gpu, bool report,
                                    progress::ProgressState* progress, const budget::SharedBudget& memory) {
  return run_impl(std::move(finest), force, coarsen, coarsen_seed, schedule, placement_seed, cancel, gpu, report,
                  progress, memory);
}

// The null memory budget is never read here, because only the gpu branch uses it.
DatasetResult<MultilevelResult> run_quiet(LayoutGraph finest, const ForceParams& force, const CoarsenParams& coarsen,
                                          std::uint64_t coarsen_seed, const Schedule& schedule,
                                          std::uint64_t placement_seed, const std::atomic<bool>* cancel) {
  return run_impl(std::move(finest), force, coarsen, coarsen_seed, schedule, placement_seed, cancel, nullptr, false,
                  nullptr, nullptr);
}

// Exact all-pairs repulsion, so each iteration costs n * n; meant for small graphs. Zero or one
// node returns before any force is computed.
std::vector<Position> layout_small(const LayoutGraph& g, const ForceParams& force, std::uint64_t seed,
                                   std::uint32_t iterations) {
  const std::size_t n = g.node_count();
  if (n == 0) return {};
  if (n == 1) return {Position{0.0f, 0.0f}};
  const float k = solver::natural_length(g, force);
  std::vector<Position> pos = graph::random_disc_spread(seed, k, n, 0, n);
  const RepulsionCharges ch = solver::repulsion_charges(g, force);
  // Softens the division below: with a nonzero eps, two nodes at the same point get a zero force
  // instead of 0 / 0.
  const float eps2 = force.eps * force.eps;
  std::vector<Position> f(n);
  float step = 0.5f * k;
  for (std::uint32_t it = 0; it < iterations; ++it) {
    for (std::size_t j = 0; j < n; ++j) {
      float fx = 0.0f;
      float fy = 0.0f;
      for (std::size_t o = 0; o < n; ++o) {
        if (o == j) continue;
        const float dx = pos[j][0] - pos[o][0];
        const float dy = pos[j][1] - pos[o][1];
        float w = ch.recv1[j] * ch.tree1[o];
        if (ch.has_pass2) w += ch.recv2[j] * ch.tree2[o];
        const float c = force.kr * ch.factor * w / (dx * dx + dy * dy + eps2);
        fx += c * dx;
        fy += c * dy;
      }
      Position fj{fx, fy};
      solver::attract_node(j, pos, g, force, Position{0.0f, 0.0f}, fj);
      // Forces are stored and applied only after the whole pass, so every node sees the same
      // positions and the result does not depend on visiting order.
      f[j] = fj;
    }
    for (std::size_t j = 0; j < n; ++j) solver::move_node(j, f[j], step, {}, pos[j]);
    // The step cools geometrically: after 100 iterations about 5 percent of the initial 0.5 k is
    // left.
    step *= 0.97f;
  }
  return pos;
}

}  // namespace zorva::layout::multilevel
