#pragma once
// Per-iteration pieces of the spring-electrical solver: repulsion charges and passes
// over a Barnes-Hut tree, the natural length of a level, one full force evaluation
// (repulsion, springs along the entries, gravity) and the fixed-length move step.
#include <cstddef>
#include <atomic>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "zorva/core/error.h"

#include "zorva/layout/solvers/graph.h"
#include "zorva/layout/solvers/params.h"

namespace zorva::layout {

// Charges of one force evaluation. The repulsion weight of nodes i and k is
// factor * (recv1[i] * tree1[k] + recv2[i] * tree2[k]); pass 2 exists for `linear` only.
struct RepulsionCharges {
  std::vector<float> tree1;
  std::vector<float> recv1;
  std::vector<float> tree2;  // empty unless has_pass2
  std::vector<float> recv2;
  bool has_pass2 = false;
  float factor = 1.0f;
};

// What one solver run on one level did.
struct SolveStats {
  std::uint32_t iterations = 0;
  float final_step = 0.0f;
  float mean_displacement = 0.0f;  // +infinity when no iteration ran
  std::string stop;                // "iteration budget" or "converged (step below tolerance)"
  double seconds = 0.0;
  std::string backend;             // "cpu" here
};

}  // namespace zorva::layout

namespace zorva::layout::solver {

// Charges of the repulsion law `params.repulsion`.
RepulsionCharges repulsion_charges(const LayoutGraph& g, const ForceParams& params);

// Builds a tree on (positions, tree charges), evaluates every point and writes
// (add = false) or adds (add = true) kr * factor * (fx, fy) into forces[i].
void repulsion_pass(std::span<const Position> positions, std::span<const float> tree_charges,
                    std::span<const float> receiver_charges, const ForceParams& params, float eps2,
                    float factor, std::span<Position> forces, bool add);

// Length scale of the graph: max(sqrt(kr * mean_charge^2 / ka), 0.001); NaN gives 0.001.
float natural_length(const LayoutGraph& g, const ForceParams& params);

// Overwrites `forces` with repulsion + attraction + gravity towards `centre`.
void evaluate_forces(const LayoutGraph& g, std::span<const Position> positions,
                     const ForceParams& params, Position centre, std::span<Position> forces);

// Adds the spring attraction of node i's row and its gravity to `force`.
void attract_node(std::size_t i, std::span<const Position> positions, const LayoutGraph& g,
                  const ForceParams& params, Position centre, Position& force);

// Moves a node exactly `step` along its force; returns the distance moved. Pinned
// nodes (non-zero byte in `pinned`, when given) and zero or non-finite forces stay.
double move_node(std::size_t i, Position force, float step, std::span<const std::uint8_t> pinned,
                 Position& position);

// The CPU solver loop of one level: evaluate forces (gravity towards the origin), move
// every node one step along its force, adapt the step to the energy, until the step
// falls below natural_length * tol or the budget is spent. Errors: Cancelled, and
// Other "solver produced non-finite coordinates" when a coordinate is not finite
// afterwards.
DatasetResult<SolveStats> solve(const LayoutGraph& g, std::span<Position> positions,
                                const ForceParams& params, std::span<const std::uint8_t> pinned,
                                std::uint32_t budget, float initial_step,
                                const std::atomic<bool>* cancel);

}  // namespace zorva::layout::solver
