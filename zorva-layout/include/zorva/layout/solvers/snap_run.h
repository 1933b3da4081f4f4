#pragma once
// The SNAP-tFDP / graph-NE drawing of one node set: a weakly connected component of the
// layout run, or a large community of the community-first layout.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "zorva/base/json/value.h"
#include "zorva/core/error.h"
#include "zorva/layout/solvers/context.h"
#include "zorva/layout/solvers/graph.h"
#include "zorva/layout/solvers/params.h"
#include "zorva/layout/solvers/snap.h"

namespace zorva::layout {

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
                                   const EpochRunner* gpu, bool& gpu_used, const std::optional<SnapAnchor>& anchor,
                                   std::string_view epochs_stage = "SNAP-tFDP epochs");

// The most run_snap holds at once for a main node set of `n` nodes whose members have
// `incident` edge ends between them (each edge counted at both ends): the projection with
// the lists it is built from, the entries and the positions; PivotMDS admits its own.
std::uint64_t snap_bytes(std::uint64_t n, std::uint64_t incident);

}  // namespace zorva::layout
