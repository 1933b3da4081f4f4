/*
 * Helpers behind operations on an open view: they summarise a node set as a group, count selected
 * nodes along the spatial order, list style sources, read option words, fit the camera and trim
 * the nodes under the lens. Node sets are bit sets with one bit per node index, and positions are
 * indexed by the same number. The prefix counts are cached in the view's selection; the other
 * helpers keep nothing between calls.
 */
#include "zorva/workbench/state/view_operations.h"
#include "zorva/workbench/window/view/dataset.h"
#include "zorva/workbench/window/view/layout.h"
#include "zorva/workbench/window/view/selection.h"
#include "zorva/workbench/window/view_area.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cmath>

#include <tbb/parallel_for.h>

#include "zorva/analysis/view.h"
#include "zorva/render/scene/camera.h"
#include "zorva/render/spatial/scene_index.h"
#include "zorva/store/dataset.h"

namespace zorva::workbench::state {

// Without positions the members are still counted, but centroid and spread stay zero, as they do
// for an empty set. With positions, every set bit must be a valid index into them.
window::MetaNode build_meta_node(std::string name, std::vector<window::SetOp> ops, std::shared_ptr<const window::BitSet> members,
                         const std::vector<geometry::Position>* positions) {
  window::MetaNode m{std::move(name), std::move(ops), std::move(members), 0, {0.0f, 0.0f}, 0.0f};
  double sx = 0, sy = 0, sq = 0;
  for (std::size_t w = 0; w < m.members->words.size(); ++w) {
    // Clearing the lowest set bit each round makes the loop run once per member. Bit 6 of word 1
    // gives node 1 * 64 + 6 = 70.
    for (std::uint64_t word = m.members->words[w]; word != 0; word &= word - 1) {
      const std::size_t v = w * 64 + static_cast<std::size_t>(std::countr_zero(word));
      ++m.count;
      if (!positions) continue;
      const double x = (*positions)[v][0], y = (*positions)[v][1];
      sx += x;
      sy += y;
      sq += x * x + y * y;
    }
  }
  if (positions && m.count > 0) {
    const double n = static_cast<double>(m.count);
    const double cx = sx / n, cy = sy / n;
    m.centroid = {static_cast<float>(cx), static_cast<float>(cy)};
    // Root mean square distance from the centroid. Nodes at (1, 0) and (3, 0) give sq / n = 5 and
    // cx = 2, so the spread is sqrt(5 - 4) = 1. Rounding can push the difference just below zero,
    // which max keeps out of the root.
    m.spread = static_cast<float>(std::sqrt(std::max(0.0, sq / n - cx * cx - cy * cy)));
  }
  return m;
}

// Entry i counts the members among the first i nodes of the spatial order, so a run [a, b) holds
// counts[b] - counts[a] of them. Flags 1, 0, 1 give 0, 1, 1, 2. Null means there is no view, no
// positions or no node set.
std::shared_ptr<const std::vector<std::uint32_t>> node_set_prefix_counts(window::ViewArea& state) {
  if (!state.view) return nullptr;
  const window::ViewLayout& layout = window::view_layout(*state.view);
  window::ViewSelection& v = window::view_selection(*state.view);
  if (!layout.positions || !v.node_set) return nullptr;
  // The cache holds only while both the layout's version and the node set's serial match, since
  // either one changes the flags.
  if (v.prefix_counts && v.prefix_counts_version == layout.positions_version && v.prefix_counts_serial == v.node_set->serial)
    return v.prefix_counts;
  const auto& order = layout.positions->spatial->order;
  const window::BitSet& set = *v.node_set->members;
  std::vector<std::uint32_t> flags(order.size());
  tbb::parallel_for(std::size_t{0}, order.size(), [&](std::size_t i) { flags[i] = set.test(order[i]) ? 1u : 0u; });
  auto counts = std::make_shared<std::vector<std::uint32_t>>(order.size() + 1, 0);
  for (std::size_t i = 0; i < order.size(); ++i) (*counts)[i + 1] = (*counts)[i] + flags[i];
  v.prefix_counts = std::move(counts);
  v.prefix_counts_version = layout.positions_version;
  v.prefix_counts_serial = v.node_set->serial;
  return v.prefix_counts;
}

std::vector<std::pair<std::string, render::style::Source>> describe_source(const window::ViewArea& state) {
  using render::style::Source;
  std::vector<std::pair<std::string, Source>> out{
      {"none", Source::none()}, {"in-degree", Source::in_degree()}, {"out-degree", Source::out_degree()}};
  if (!state.view) return out;
  const window::ViewDataset& data = window::view_dataset(*state.view);
  // Both degree sources of an undirected dataset read its one degree.
  if (!data.dataset->directed()) out = {{"none", Source::none()}, {"degree", Source::in_degree()}};
  for (const auto& f : data.dataset->node_props.fields) {
    // Text properties are not offered as sources.
    if (f.type.kind() == store::schema::PropType::Kind::Utf8) continue;
    out.emplace_back("property: " + f.name, Source::property(f.name));
  }
  for (const auto& ref : analysis::result::node_column_refs(data.result_list))
    out.emplace_back("analysis: " + ref.reference, Source::analysis(ref.reference));
  return out;
}

std::optional<layout::meta::AlgorithmId> layout_algorithm_from_word(std::string_view word) {
  if (word == "default") return layout::meta::AlgorithmId::Multilevel;
  return json::value_of<layout::meta::AlgorithmId>(word);
}

std::optional<window::LensMode> lens_mode_from_word(std::string_view word) {
  const std::pair<std::string_view, window::LensMode> table[] = {
      {"off", window::LensMode::Off}, {"raw", window::LensMode::Raw}, {"category", window::LensMode::Category}, {"fisheye", window::LensMode::Fisheye}};
  for (const auto& [w, m] : table)
    if (w == word) return m;
  return std::nullopt;
}

window::Camera fit_camera(const geometry::Rect& b, const std::array<float, 2>& canvas_size) {
  return render::camera::fit(b, {canvas_size[0], canvas_size[1]});
}

}  // namespace zorva::workbench::state

namespace zorva::workbench::lens {

void keep_within_radius(std::vector<std::uint32_t>& nodes, const analysis::view::BitSet* set,
                        std::span<const geometry::Position> positions, std::array<double, 2> centre, double radius) {
  std::erase_if(nodes, [&](std::uint32_t v) {
    if (set && !set->test(v)) return true;
    const double dx = static_cast<double>(positions[v][0]) - centre[0];
    const double dy = static_cast<double>(positions[v][1]) - centre[1];
    // Written as a negated test so that a NaN distance is removed too; a node exactly on the
    // radius stays.
    return !(dx * dx + dy * dy <= radius * radius);
  });
}

}  // namespace zorva::workbench::lens
