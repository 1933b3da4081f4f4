#pragma once
// Small computations the window state and the views around it hand off: per-node numbers
// for the canvas, edges as endpoint pairs, node-set combination, the snapshot form of the
// meta-nodes, stored results reloaded, the agent's rows for stored layouts, and the text
// helpers of the exports and the import dialog.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zorva/base/json/value.h"
#include "zorva/layout/slots/meta.h"
#include "zorva/store/schema.h"
#include "zorva/workbench/state/window.h"

namespace zorva::workbench::state {

// Whether the display filter's result shows the node (every node without one).
bool shown_by_filter(const SelectionHandle& filter, std::uint32_t node);

// The on-screen diameter of a node as the canvas draws it, times `factor`.
float node_diameter(const WindowState& state, std::uint32_t node, float factor);

// 1 / max(out-degree, 1) per node of [begin, end), into out[v - begin].
void inverse_out_degrees(const store::dataset::Dataset& dataset, std::uint64_t begin, std::uint64_t end,
                         std::span<float> out);
// out-degree + in-degree per node of [begin, end). The in-degrees are counted from the
// edge targets when the dataset carries no in-direction.
void total_degrees(const store::dataset::Dataset& dataset, std::uint64_t begin, std::uint64_t end, std::span<float> out);
// Every node's total degree.
std::vector<float> total_degrees(const store::dataset::Dataset& dataset);

// (source, target) per edge, in order.
std::vector<std::pair<std::uint32_t, std::uint32_t>> edge_endpoints(const store::dataset::Dataset& dataset,
                                                                    std::span<const std::uint32_t> edges);
// The node's out-edges in out-adjacency order then its in-edges, at most `out_limit` and
// `in_limit` of each (the in-edges found through the targets when there is no in-direction).
std::vector<std::uint32_t> node_edges(const store::dataset::Dataset& dataset, std::uint32_t node, std::uint64_t out_limit,
                                      std::uint64_t in_limit);
// Lasso points (screen points) to world points for the canvas at `origin`.
std::vector<std::array<double, 2>> lasso_to_world(std::span<const std::array<float, 2>> points,
                                                  std::array<float, 2> origin, float pixels_per_point,
                                                  std::array<float, 2> viewport, const Camera& camera);

// Lists the stored results again and loads them (those that do not load are skipped).
void reload_results(WindowState& state);

// replace: the operand; add: the union (the operand without a current set); sub: the
// current set without the operand (empty without one); intersect: the common members
// (empty without one).
BitSet combine_node_sets(script::SetOp kind, std::optional<BitSet> current, BitSet operand, std::uint64_t n);

// The meta-nodes as name and recipe.
std::vector<GroupSpec> group_snapshots(std::span<const MetaNode> groups);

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
// One entry per stored layout of the window, with the bundle's active slot as it is now.
std::vector<LayoutEntry> layout_entries(const WindowState& state);

// One CSV field: quoted (inner quotes doubled) when it holds a comma, a quote, CR or LF,
// or is exactly "\N".
std::string csv_field(std::string_view text);
// One entry of an exported table's "properties" object: (name, {"type": ...}).
std::pair<std::string, json::Value> property_type_json(std::string_view name, const store::schema::PropType& type);

}  // namespace zorva::workbench::state
