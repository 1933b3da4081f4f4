#pragma once
// What the canvas, the set operations and the agent ask of the open view: whether the
// filter shows a node and how large it is drawn, lasso points in world space, node-set
// combination, the snapshot form of the meta-nodes, stored results reloaded, and the
// agent's rows for stored layouts.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zorva/layout/slots/meta.h"
#include "zorva/workbench/window/view/filter.h"
#include "zorva/workbench/window/view/selection.h"
#include "zorva/workbench/window/view_area.h"

namespace zorva::workbench::state {

// Whether the display filter's result shows the node (every node without one).
bool shown_by_filter(const window::SelectionHandle& filter, std::uint32_t node);

// The on-screen diameter of a node as the canvas draws it, times `factor`.
float node_diameter(const window::ViewArea& state, std::uint32_t node, float factor);

// Lasso points (screen points) to world points for the canvas at `origin`.
std::vector<std::array<double, 2>> lasso_to_world(std::span<const std::array<float, 2>> points,
                                                  std::array<float, 2> origin, float pixels_per_point,
                                                  std::array<float, 2> viewport, const window::Camera& camera);

// Lists the stored results again and loads them (those that do not load are skipped).
void reload_results(window::ViewArea& state);

// replace: the operand; add: the union (the operand without a current set); sub: the
// current set without the operand (empty without one); intersect: the common members
// (empty without one).
window::BitSet combine_node_sets(script::SetOp kind, std::optional<window::BitSet> current, window::BitSet operand, std::uint64_t n);

// The meta-nodes as name and recipe.
std::vector<window::GroupSpec> group_snapshots(std::span<const window::MetaNode> groups);

// One stored layout as the agent sees it.
struct LayoutEntry {
  std::optional<std::uint64_t> seed;
  std::string slot;
  std::string algorithm;
  double wall_seconds = 0.0;
  bool active = false;
  bool shown = false;
};
LayoutEntry layout_entry(const layout::meta::LayoutMeta& meta, const std::optional<std::string>& active,
                         const std::optional<std::string>& shown);
// One entry per layout the bundle stores now, with its active slot as it is now and the
// slot the window shows.
std::vector<LayoutEntry> layout_entries(const window::ViewArea& state);

}  // namespace zorva::workbench::state
