#include "zorva/workbench/state/picking.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "zorva/render/filter/filter.h"
#include "zorva/render/packet/packet.h"
#include "zorva/render/scene/camera.h"
#include "zorva/render/scene/scene.h"
#include "zorva/render/spatial/query.h"
#include "zorva/render/spatial/scene_index.h"
#include "zorva/workbench/state/view_queries.h"
#include "zorva/workbench/window/view.h"

namespace zorva::workbench::state {

namespace {

using render::spatial::SpatialCell;
using render::spatial::SpatialIndex;

// Visits the cells meeting the box of half-side r around (x, y), depth first.
template <class Fn>
void visit_cells(const SpatialIndex& index, double x, double y, double r, Fn&& fn) {
  if (index.cells.empty()) return;
  std::vector<std::uint32_t> stack{0};
  while (!stack.empty()) {
    const std::uint32_t c = stack.back();
    stack.pop_back();
    const SpatialCell& cell = index.cells[c];
    if (cell.x > x + r || cell.y > y + r || cell.x + cell.side < x - r || cell.y + cell.side < y - r) continue;
    fn(cell);
    for (const std::uint32_t child : cell.children)
      if (child != render::spatial::kNoCell) stack.push_back(child);
  }
}

double segment_distance(double px, double py, double ax, double ay, double bx, double by) {
  const double dx = bx - ax, dy = by - ay;
  const double len2 = dx * dx + dy * dy;
  double t = 0.0;
  if (len2 > 0.0) t = std::clamp(((px - ax) * dx + (py - ay) * dy) / len2, 0.0, 1.0);
  const double cx = ax + t * dx - px, cy = ay + t * dy - py;
  return std::sqrt(cx * cx + cy * cy);
}

}  // namespace

std::array<double, 2> screen_to_world(const window::ViewArea& state, std::array<float, 2> s) {
  const window::OpenView& v = *state.view;
  return render::camera::screen_to_world(v.camera, {state.canvas_size[0], state.canvas_size[1]},
                                         {s[0], s[1]});
}

std::array<double, 2> world_to_screen(const window::ViewArea& state, std::array<double, 2> w) {
  const window::OpenView& v = *state.view;
  return render::camera::world_to_screen(v.camera, {state.canvas_size[0], state.canvas_size[1]}, w);
}

std::optional<PickHit> pick_at(const window::ViewArea& state, std::array<float, 2> pointer) {
  if (!state.view) return std::nullopt;
  const window::OpenView& v = *state.view;
  if (!v.positions || !v.packet) return std::nullopt;
  const auto& packet = *v.packet;
  const SpatialIndex& index = *v.positions->spatial;
  const auto& pos = *v.positions->positions;
  const double zoom = v.camera.zoom, ppp = state.pixels_per_point;
  const double node_px = v.style.base_node_px;
  const auto world = screen_to_world(state, pointer);
  const auto screen_distance = [&](double wx, double wy) {
    const auto s = world_to_screen(state, {wx, wy});
    return std::hypot(s[0] - pointer[0], s[1] - pointer[1]);
  };

  // Groups.
  std::optional<std::size_t> group;
  double group_d = std::numeric_limits<double>::infinity();
  for (std::size_t i = 0; i < packet.groups.size(); ++i) {
    const auto& g = packet.groups[i];
    const SpatialCell& cell = index.cells[packet.group_cells[i]];
    const double half = cell.side * 0.5;
    const double radius = std::max(half * 1.4142135 * zoom + 0.5 * node_px * ppp, 6.0);
    const double d = screen_distance(g.cx, g.cy);
    if (d <= radius && (!group || d < group_d)) {
      group = i;
      group_d = d;
    }
  }

  // Nodes: the nearest shown point within the search radius.
  double m = 1.0;
  if (node_px * ppp > 0.0 && !packet.has_groups) {
    const double w = packet.region.max_x - packet.region.min_x, h = packet.region.max_y - packet.region.min_y;
    const double spacing =
        std::sqrt(w * h * packet.zoom * packet.zoom / std::max<double>(static_cast<double>(packet.stats.nodes_in_region), 1.0));
    m = std::clamp(spacing / (6.0 * node_px * ppp), 1.0, 3.5);
  }
  const render::scene::Scene* scene = v.style_result.get();
  double mark_factor = 1.0;
  if (scene)
    for (const auto& mk : scene->marks) mark_factor = std::max<double>(mark_factor, mk.size);
  const double largest = v.style.size.max_px;
  const double r = std::max(std::max(node_px, largest) * 0.5 * m * mark_factor * ppp + 2.0, 8.0) / zoom;
  // A node's own pick radius on screen, or none while it is folded into a drawn group.
  const auto node_reach = [&](std::uint32_t node) -> std::optional<double> {
    const std::uint8_t mark = scene && scene->mark_bytes && node < scene->mark_bytes->size() ? (*scene->mark_bytes)[node] : 0;
    if (mark == 0 && packet.has_groups)
      for (const std::uint32_t c : packet.group_cells) {
        const SpatialCell& cell = index.cells[c];
        if (cell.depth == 0 || (index.keys[node] >> (32 - 2 * cell.depth)) == cell.code) return std::nullopt;
      }
    double drawn = node_px;
    const float value = scene && scene->size_values && node < scene->size_values->size()
                            ? (*scene->size_values)[node]
                            : std::numeric_limits<float>::quiet_NaN();
    if (scene && !std::isnan(value)) {
      const double s = v.style.size.min_px, big = v.style.size.max_px;
      drawn = std::sqrt(s * s + std::clamp<double>(value, 0.0, 1.0) * (big * big - s * s));
    }
    const double f = mark != 0 && mark <= scene->marks.size() ? scene->marks[mark - 1].size : 1.0;
    return std::max(m * f * drawn * 0.5 * ppp + 2.0, 8.0);
  };
  // The nearest node whose own reach holds the pointer: a small node beside a large one must
  // not shadow the large one and hand the click to an edge beneath both.
  std::optional<std::uint32_t> found;
  double found_d = std::numeric_limits<double>::infinity();
  const double r2 = r * r;
  visit_cells(index, world[0], world[1], r, [&](const SpatialCell& cell) {
    if (!cell.is_leaf()) return;
    for (std::uint32_t k = cell.node_start; k < cell.node_end; ++k) {
      const std::uint32_t node = index.order[k];
      const double dx = pos[node][0] - world[0], dy = pos[node][1] - world[1];
      if (dx * dx + dy * dy > r2 || !shown_by_filter(v.filter_result, node)) continue;
      const double d = screen_distance(pos[node][0], pos[node][1]);
      if (d > found_d) continue;
      const auto reach = node_reach(node);
      if (!reach || d > *reach) continue;
      found = node;
      found_d = d;
    }
  });
  if (found) {
    if (group && group_d <= found_d) return PickHit{PickHit::Kind::Group, packet.group_cells[*group]};
    return PickHit{PickHit::Kind::Node, *found};
  }
  if (group) return PickHit{PickHit::Kind::Group, packet.group_cells[*group]};

  // Edges.
  if (v.style.show_edges && packet.edge_kind == render::scene::EdgeKind::Original) {
    const double t = 4.0 / zoom;
    const auto src = v.positions->sources(), dst = v.positions->targets();
    std::optional<std::uint32_t> edge;
    double best_d = t;
    visit_cells(index, world[0], world[1], t, [&](const SpatialCell& cell) {
      for (std::uint32_t k = cell.edge_start; k < cell.edge_end; ++k) {
        const std::uint32_t e = index.edge_order[k];
        const std::uint32_t a = src[e], b = dst[e];
        if (!shown_by_filter(v.filter_result, a) || !shown_by_filter(v.filter_result, b)) continue;
        const double d = segment_distance(world[0], world[1], pos[a][0], pos[a][1], pos[b][0], pos[b][1]);
        if (d <= best_d) {
          best_d = d;
          edge = e;
        }
      }
    });
    if (edge) return PickHit{PickHit::Kind::Edge, *edge};
  }
  return std::nullopt;
}

}  // namespace zorva::workbench::state
