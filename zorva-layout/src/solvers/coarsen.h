#pragma once
// Coarsening of a layout graph into ever smaller levels: heavy-edge matching under a mass
// cap in a seeded visit order, leftovers absorbed by a neighbouring aggregate, and the
// contraction of every aggregate into one node.
#include <cstdint>
#include <string>
#include <vector>

#include "zorva/layout/solvers/graph.h"
#include "zorva/layout/solvers/multilevel.h"
#include "zorva/layout/solvers/params.h"

namespace zorva::layout::coarsen {

using CoarseningStep = CoarseningLevel;

struct Hierarchy {
  std::vector<LayoutGraph> levels;               // 0 the finest (the input)
  std::vector<std::uint8_t> skip;                // 1: arcs dropped by the storage budget
  std::vector<std::vector<std::uint32_t>> maps;  // level j node -> level j + 1 node
  std::vector<CoarseningStep> steps;             // step s produced level s + 1
  std::string stop;
};

struct Matching {
  std::vector<std::uint32_t> map;
  std::uint32_t coarse = 0;
};

Matching match_level(const LayoutGraph& level, std::uint64_t seed, bool aggressive);
LayoutGraph contract(const LayoutGraph& level, const std::vector<std::uint32_t>& map, std::uint32_t coarse);
Hierarchy build_hierarchy(LayoutGraph finest, const CoarsenParams& params, std::uint64_t seed);

}  // namespace zorva::layout::coarsen
