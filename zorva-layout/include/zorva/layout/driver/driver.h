#pragma once
// The layout driver: one request over a whole dataset (anchor, fringe stripping, weak
// components laid out one by one, re-insertion, packing, category regions, the fit onto
// an anchor layout and the metadata) and the layout of one component. The SNAP-tFDP /
// graph-NE run of one node set, which the community-first layout shares, sits with the
// solvers (zorva/layout/solvers/snap_run.h).
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "zorva/base/json/value.h"
#include "zorva/core/budget.h"
#include "zorva/core/error.h"
#include "zorva/layout/driver/fringe.h"
#include "zorva/layout/driver/params.h"
#include "zorva/layout/slots/slot.h"
#include "zorva/layout/solvers/context.h"
#include "zorva/layout/solvers/graph.h"
#include "zorva/layout/solvers/snap_run.h"

namespace zorva::store::dataset {
struct Dataset;
}

namespace zorva::layout {

using slot::LayoutResult;
using store::dataset::Dataset;

// Status codes of a node.
inline constexpr std::uint8_t kStatusFine = 0;
inline constexpr std::uint8_t kStatusReinserted = 253;
inline constexpr std::uint8_t kStatusPacked = 254;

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

// The positions of the anchor layout, one per node ((NaN, NaN) without a counterpart). The
// slot's copy, and what opening another bundle holds, are admitted in `budget`.
DatasetResult<std::vector<Position>> load_anchor_positions(const Dataset& ds, const AnchorParams& anchor,
                                                           const budget::SharedBudget& budget);
// The positions of `ds`'s nodes in the layout slot `slot` of another open bundle, matched by
// node ID, its slot's copy admitted in `budget` as "the layout to anchor to"; fails naming
// a file of `other` changed since it was opened, as nothing read from it is used after this.
DatasetResult<std::vector<Position>> positions_by_id(const Dataset& ds, const Dataset& other, std::string_view slot,
                                                     const budget::SharedBudget& budget = {});

// Fits the drawing onto the anchor by a similarity transform (rotation or mirror, uniform
// scale, shift); the report, or null without anchor positions or anchor request.
json::Value align_to_anchor(const std::vector<Position>* anchor, const LayoutParams& params,
                            std::span<Position> positions);

// Moves every category of the grouping towards its own slot on a ring; the number of
// groups placed. The grouping and the per-group sums are admitted in `budget` first, and
// what reading the grouping's property copies while it is read.
DatasetResult<std::uint64_t> category_regions(const Dataset& ds, std::span<Position> positions,
                                              const CategoryAnchor& anchor, const budget::SharedBudget& budget);

// A whole dataset laid out for one request.
DatasetResult<LayoutResult> run(const Dataset& ds, const LayoutParams& params, const LayoutRunContext& ctx);

}  // namespace zorva::layout
