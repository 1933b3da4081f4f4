#pragma once
// The layout driver: one request over a whole dataset (anchor, fringe stripping, weak
// components laid out one by one, re-insertion, packing, category regions, the fit onto
// an anchor layout and the metadata), the layout of one component, and the SNAP-tFDP /
// graph-NE run of one node set.
#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "zorva/base/json/value.h"
#include "zorva/control-api/budget.h"
#include "zorva/control-api/error.h"
#include "zorva/layout/driver/fringe.h"
#include "zorva/layout/solvers/graph.h"
#include "zorva/layout/solvers/multilevel.h"
#include "zorva/layout/driver/params.h"
#include "zorva/layout/slots/slot.h"
#include "zorva/layout/solvers/snap.h"

namespace zorva::store::dataset {
struct Dataset;
}

namespace zorva::progress {
class ProgressState;
}

namespace zorva::layout {

using slot::LayoutResult;
using store::dataset::Dataset;

// Status codes of a node.
inline constexpr std::uint8_t kStatusFine = 0;
inline constexpr std::uint8_t kStatusReinserted = 253;
inline constexpr std::uint8_t kStatusPacked = 254;

// The GPU solvers a caller may hand to a run; only the largest component uses them.
struct LayoutGpu {
  multilevel::LevelSolver level_solver;
  EpochRunner epoch_runner;  // SNAP-tFDP / graph-NE epochs
};

// What a run receives besides the dataset and the request.
struct LayoutRunContext {
  progress::ProgressState* progress = nullptr;
  const std::atomic<bool>* cancel = nullptr;
  budget::SharedBudget budget;
  const LayoutGpu* gpu = nullptr;
};

// "multilevel", "snap-tfdp", ... or the request's slot name; "+leaves" when stripping.
std::string default_slot_name(const LayoutParams& params);

// The seed of component c: the SplitMix64 finaliser of (seed XOR c * K) + gamma.
std::uint64_t component_seed(std::uint64_t seed, std::uint64_t c);

// The mean moved to the origin; the radius is the largest distance plus 0.5.
struct Centred {
  std::vector<Position> positions;
  float radius = 0.5f;
};
Centred center_component(std::vector<Position> positions);

// The positions of the anchor layout, one per node ((NaN, NaN) without a counterpart).
DatasetResult<std::vector<Position>> load_anchor_positions(const Dataset& ds, const AnchorParams& anchor);

// Fits the drawing onto the anchor by a similarity transform (rotation or mirror, uniform
// scale, shift); the report, or null without anchor positions or anchor request.
json::Value align_to_anchor(const std::vector<Position>* anchor, const LayoutParams& params,
                            std::span<Position> positions);

// Moves every category of the grouping towards its own slot on a ring; the number of
// groups placed.
DatasetResult<std::uint64_t> category_regions(const Dataset& ds, std::span<Position> positions,
                                              const CategoryAnchor& anchor);

// One node set drawn by SNAP-tFDP or graph-NE. A main run hands its epochs to `gpu` (when
// given, with at least `gpu_min_nodes` nodes and not deterministic) and sets `gpu_used`
// when the GPU ran them; a declining runner leaves the epochs to the CPU, a failing one
// fails the run.
struct SnapOutput {
  std::vector<Position> positions;
  json::Value notes;  // null unless main
};
struct SnapAnchor {
  std::span<const Position> positions;  // per dataset node
  double weight = 0.0;
};
DatasetResult<SnapOutput> run_snap(const graph::Topology& topo, std::span<const std::uint32_t> members,
                                   std::span<const std::uint32_t> member_map, const SnapParams& params,
                                   std::uint64_t seed, bool main, const LayoutRunContext& ctx,
                                   const EpochRunner* gpu, bool& gpu_used, const std::optional<SnapAnchor>& anchor);

// The topology view of an opened dataset.
graph::Topology topology_of(const Dataset& ds);

// A whole dataset laid out for one request.
DatasetResult<LayoutResult> run(const Dataset& ds, const LayoutParams& params, const LayoutRunContext& ctx);

}  // namespace zorva::layout
