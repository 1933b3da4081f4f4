/*
 * Answers questions about an open view without drawing it: which nodes the filter shows, how large
 * a node is, where a lasso lies in the world, and which layouts are stored. It also combines node
 * sets and takes snapshots of groups. Most functions only read their arguments; reload_results is
 * the one that changes the view, replacing its result list and loaded results.
 */
#include "zorva/workbench/state/view_queries.h"
#include "zorva/workbench/window/view/dataset.h"
#include "zorva/workbench/window/view/layout.h"
#include "zorva/workbench/window/view/style.h"
#include "zorva/workbench/window/view_area.h"

#include <algorithm>
#include <cmath>

#include "zorva/base/utf8.h"
#include "zorva/layout/slots/slot.h"
#include "zorva/render/filter/filter.h"
#include "zorva/render/scene/scene.h"
#include "zorva/store/dataset.h"

namespace zorva::workbench::state {

// No filter, or a filter without a node set, shows every node. Node 70 is looked up as bit 6 of
// word 1, and a node past the last word counts as hidden.
bool shown_by_filter(const window::SelectionHandle& filter, std::uint32_t node) {
  if (!filter || !filter->nodes) return true;
  const auto& words = *filter->nodes;
  return node / 64 < words.size() && ((words[node / 64] >> (node % 64)) & 1u);
}

// Needs an open view. The base size applies until the scene supplies a size value for the node,
// and the mark's own size then multiplies whichever was chosen.
float node_diameter(const window::ViewArea& state, std::uint32_t node, float factor) {
  const window::ViewStyle& v = window::view_style(*state.view);
  const auto& style = v.style;
  const render::scene::Scene* scene = v.style_result.get();
  float d = style.base_node_px, m = 1.0f;
  if (scene) {
    if (scene->mark_bytes && node < scene->mark_bytes->size()) {
      const std::uint8_t k = (*scene->mark_bytes)[node];
      // Mark byte 0 means no mark, so byte 1 selects marks[0]. A byte beyond the list leaves the
      // multiplier at 1.
      if (k != 0 && k <= scene->marks.size()) m = scene->marks[k - 1].size;
    }
    const float s = scene->size_values && node < scene->size_values->size() ? (*scene->size_values)[node] : NAN;
    if (!std::isnan(s)) {
      // Interpolates the squared diameters, so a node's area, not its width, grows evenly with the
      // value. With min 2, max 10 and s = 0.5 the square is 4 + 96 * 0.5 = 52, a diameter of about
      // 7.2.
      const float a = style.size.min_px * style.size.min_px, b = style.size.max_px * style.size.max_px;
      d = std::sqrt(a + (b - a) * std::clamp(s, 0.0f, 1.0f));
    }
  }
  return factor * m * d;
}

// Scales each point to pixels from the origin, then measures it from the middle of the viewport.
// With 2 pixels per point, an 800 by 600 viewport, zoom 4 and the camera at (0, 0), point (250,
// 100) becomes pixel (500, 200) and world (25, 25). The y offset is subtracted because screen y
// grows downwards and world y upwards.
std::vector<std::array<double, 2>> lasso_to_world(std::span<const std::array<float, 2>> points,
                                                  std::array<float, 2> origin, float pixels_per_point,
                                                  std::array<float, 2> viewport, const window::Camera& camera) {
  std::vector<std::array<double, 2>> out;
  out.reserve(points.size());
  for (const auto& p : points) {
    const float qx = pixels_per_point * (p[0] - origin[0]);
    const float qy = pixels_per_point * (p[1] - origin[1]);
    const double dx = (static_cast<double>(qx) - 0.5 * static_cast<double>(viewport[0])) / camera.zoom;
    const double dy = (static_cast<double>(qy) - 0.5 * static_cast<double>(viewport[1])) / camera.zoom;
    out.push_back({camera.center[0] + dx, camera.center[1] - dy});
  }
  return out;
}

void reload_results(window::ViewArea& state) {
  if (!state.view) return;
  window::ViewDataset& v = window::view_dataset(*state.view);
  v.result_list = analysis::result::list(v.dataset->path, v.dataset->manifest.dataset_id);
  std::vector<window::LoadedResult> loaded;
  for (const auto& meta : v.result_list) {
    auto r = analysis::result::load(*v.dataset, meta.name);
    // A result that fails to load is left out here but stays in result_list, so the two lists must
    // be matched by name and not by index.
    if (r) loaded.push_back({meta.name, std::make_shared<const analysis::result::LoadedResult>(std::move(*r))});
  }
  v.results = std::move(loaded);
}

// With no current set, Add yields the operand, while Sub and Intersect yield an empty set over n
// nodes.
window::BitSet combine_node_sets(script::SetOp kind, std::optional<window::BitSet> current, window::BitSet operand, std::uint64_t n) {
  using analysis::view::BitOp;
  switch (kind) {
    case script::SetOp::Replace: return operand;
    case script::SetOp::Add: return current ? analysis::view::bitset_op(*current, operand, BitOp::Union) : operand;
    case script::SetOp::Sub:
      return current ? analysis::view::bitset_op(*current, operand, BitOp::Difference) : window::BitSet(n);
    case script::SetOp::Intersect:
      return current ? analysis::view::bitset_op(*current, operand, BitOp::Intersection) : window::BitSet(n);
  }
  return operand;
}

std::vector<window::GroupSpec> group_snapshots(std::span<const window::MetaNode> groups) {
  std::vector<window::GroupSpec> out;
  out.reserve(groups.size());
  for (const auto& g : groups) out.push_back({g.name, g.ops});
  return out;
}

LayoutEntry layout_entry(const layout::meta::LayoutMeta& meta, const std::optional<std::string>& active,
                         const std::optional<std::string>& shown) {
  LayoutEntry e;
  if (meta.params.kind() == json::Value::Kind::Object) {
    // A seed of another JSON kind, or none, leaves the entry's seed at its default.
    if (const json::Value* seed = meta.params.find("seed"); seed && seed->kind() == json::Value::Kind::U64)
      e.seed = seed->as_u64();
  }
  e.slot = meta.slot;
  e.algorithm = meta.algorithm;
  e.wall_seconds = meta.wall_seconds;
  // The active slot and the shown one are compared separately, so one entry can be both, or two
  // entries one each. An absent name matches no slot.
  e.active = active && *active == meta.slot;
  e.shown = shown && *shown == meta.slot;
  return e;
}

std::vector<LayoutEntry> layout_entries(const window::ViewArea& state) {
  std::vector<LayoutEntry> out;
  if (!state.view) return out;
  // What the bundle holds now: another program may have stored a slot since the window
  // listed its slots.
  const auto& ds = *window::view_dataset(*state.view).dataset;
  const auto active = layout::slot::active_name(ds);
  const window::ViewLayout& layout = window::view_layout(*state.view);
  for (const auto& m : layout::slot::list(ds)) out.push_back(layout_entry(m, active, layout.layout_name));
  return out;
}

}  // namespace zorva::workbench::state
