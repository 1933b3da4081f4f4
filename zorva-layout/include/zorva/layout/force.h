#pragma once
// The force model under the names the layout driver calls it by; the kernels live in
// zorva/layout/solver.h.
#include "zorva/layout/solver.h"

namespace zorva::layout {

using SolveReport = SolveStats;

}  // namespace zorva::layout

namespace zorva::layout::force {

inline float natural_length(const LayoutGraph& g, const ForceParams& params) {
  return solver::natural_length(g, params);
}

inline RepulsionCharges charges(const LayoutGraph& g, const ForceParams& params) {
  return solver::repulsion_charges(g, params);
}

inline void evaluate(const LayoutGraph& g, std::span<const Position> positions,
                     const ForceParams& params, Position centre, std::span<Position> forces) {
  solver::evaluate_forces(g, positions, params, centre, forces);
}

}  // namespace zorva::layout::force
