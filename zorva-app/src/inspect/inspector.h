#pragma once
// The inspector pane right of the canvas: the meta-nodes, node-set and focus blocks, then
// the selected node, edge or overview group with its sections. Widgets never change the
// window while drawing: they leave one pending action (a later one replaces an earlier
// one) and mark commands, which run after the selection's sections are drawn.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ui/pane_memory.h"
#include "zorva/script/command.h"

namespace zorva::workbench::window {
struct MetaNode;
struct FocusState;
}
namespace zorva::workbench::state {
struct WindowState;
}
namespace zorva::render::spatial {
struct SpatialIndex;
struct AggregatedEdges;
}
namespace zorva::render::scene {
struct Scene;
}

namespace zorva::app::inspect {

using PendingAction = std::function<void(workbench::state::WindowState&)>;

// What one frame of the inspector collects.
struct Pass {
  std::optional<PendingAction> action;
  std::vector<script::ScriptCommand> commands;
  void set(PendingAction a) { action = std::move(a); }
};

// The canvas's hover text of an overview group: "group of {} nodes (spatial cell)" with
// its member count; empty for an index that has no such group.
std::string spatial_cell_label(std::uint32_t group, const render::spatial::SpatialIndex& groups);
// "row {} · dataset {}" with the first 12 bytes of the dataset identifier, cut back to a
// character boundary.
std::string node_caption(std::uint32_t node, std::string_view dataset_id);
// A set operation's script line, cut after 90 characters with "…".
std::string set_op_line(const script::cmd::Set& op);
// The trimmed name, or "group {existing + 1}" when it is blank.
std::string meta_node_name(std::string_view typed, std::size_t existing);
// "{} nodes, {} edges" and " (truncated by work or record limits)" when the query stopped.
std::string focus_caption(std::uint64_t nodes, std::uint64_t edges, bool truncated);

inline constexpr std::size_t kRankedMembers = 200'000;
// The first 200 000 members ranked by value, highest first (IEEE total order, stable).
std::vector<std::uint32_t> rank_members(std::span<const std::uint32_t> members, std::span<const float> values);

// The sums of `aggregate` for `group`.
GroupEdgeCounts group_edge_counts(const render::spatial::AggregatedEdges& aggregate, std::uint32_t group);
// The share of the group's dominant category while the colouring is categorical; NaN for
// a group past the scene's list.
std::optional<double> dominant_share(const render::scene::Scene& scene, std::uint32_t group);

// The blocks; each draws only, leaving its effect in the pass.
void meta_nodes_block(std::span<const workbench::window::MetaNode> groups, Pass& pass);
void node_set_block(workbench::state::WindowState& state, InspectorMemory& memory, Pass& pass);
void focus_block(const workbench::window::FocusState& focus, Pass& pass);

// The inspector of the current selection (nothing without a dataset but spacing).
void inspector(workbench::state::WindowState& state, InspectorMemory& memory);
// "Clear selection & focus" (also Escape on the canvas): with a dataset, drops the focus and
// the shortest-path result, clears the selection and restarts the neighbour pages; always
// asks for labels again.
void clear_selection(workbench::state::WindowState& state);

// The pane: the "Inspector" frame with the selection kind as its hint, and a scroll area
// running the inspector.
void inspector_pane(workbench::state::WindowState& state, InspectorMemory& memory);
// The charts pane beside it: the charts in a scroll area like the inspector's.
void charts_pane(workbench::state::WindowState& state);

}  // namespace zorva::app::inspect
