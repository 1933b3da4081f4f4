/*
 * Finds what lies under the pointer: a drawn group, a node or an edge. pick_at measures groups
 * first, then walks the spatial index for nodes, settles between the two by distance, and looks at
 * edges when neither was hit. It reads the packet last accepted, the view's positions, style and
 * filter, and changes none of them. Distances for groups and nodes are compared on screen, those
 * for edges in world units; the two conversion functions here link both spaces through the view's
 * camera.
 */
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

constexpr double kInf = std::numeric_limits<double>::infinity();

// Visits the cells meeting the box of half-side r around (x, y), depth first. `fn(cell, s)`
// gets the state its parent passed down (`root` for the root) and returns the state for
// the cell's children, or none to leave them out.
template <class State, class Fn>
void visit_cells(const SpatialIndex& index, double x, double y, double r, State root, Fn&& fn) {
  // Without cells there is no root at index 0 to start from.
  if (index.cells.empty()) return;
  std::vector<std::pair<std::uint32_t, State>> stack{{0, root}};
  while (!stack.empty()) {
    const auto [c, s] = stack.back();
    stack.pop_back();
    const SpatialCell& cell = index.cells[c];
    // Skips a cell that lies wholly to one side of the box, and with it everything below. A cell
    // that just touches the box is visited.
    if (cell.x > x + r || cell.y > y + r || cell.x + cell.side < x - r || cell.y + cell.side < y - r) continue;
    const std::optional<State> next = fn(cell, c, s);
    if (!next) continue;
    for (const std::uint32_t child : cell.children)
      if (child != render::spatial::kNoCell) stack.emplace_back(child, *next);
  }
}

// Distance from p to the nearest point of the segment from a to b. For p (3, 4) and a segment from
// (0, 0) to (10, 0), t is 0.3 and the distance 4.
double segment_distance(double px, double py, double ax, double ay, double bx, double by) {
  const double dx = bx - ax, dy = by - ay;
  const double len2 = dx * dx + dy * dy;
  double t = 0.0;
  // Clamping keeps the nearest point between the ends. When both ends coincide, t stays 0 and the
  // distance is that to a.
  if (len2 > 0.0) t = std::clamp(((px - ax) * dx + (py - ay) * dy) / len2, 0.0, 1.0);
  const double cx = ax + t * dx - px, cy = ay + t * dy - py;
  return std::sqrt(cx * cx + cy * cy);
}

}  // namespace

// Works on the whole canvas, panels included, so `s` must be in the units of canvas_size. The view
// must be open.
std::array<double, 2> screen_to_world(const window::ViewArea& state, std::array<float, 2> s) {
  const window::OpenView& v = *state.view;
  return render::camera::screen_to_world(v.camera, {state.canvas_size[0], state.canvas_size[1]},
                                         {s[0], s[1]});
}

std::array<double, 2> world_to_screen(const window::ViewArea& state, std::array<double, 2> w) {
  const window::OpenView& v = *state.view;
  return render::camera::world_to_screen(v.camera, {state.canvas_size[0], state.canvas_size[1]}, w);
}

// Returns nothing without positions and a packet. A Group hit carries the index of its spatial
// cell, not its place in the packet's group list; Node and Edge hits carry the node or edge
// number.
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
  // A packet put together by hand has no lookup of its groups yet.
  render::scene::GroupLookup own;
  // The packet's own lookup counts as built when it has one entry for each group that also has a
  // cell.
  const bool looked_up = packet.group_lookup.cells.size() == std::min(packet.groups.size(), packet.group_cells.size());
  if (!looked_up) own = render::scene::lookup_groups(index, packet);
  const render::scene::GroupLookup& lookup = looked_up ? packet.group_lookup : own;

  // Groups: per depth, those whose centre lies within the reach of the depth's largest cell
  // (one pixel wider, against rounding) are measured.
  std::optional<std::size_t> group;
  double group_d = kInf;
  const bool finite_world = std::isfinite(world[0]) && std::isfinite(world[1]);
  // Room for rounding that grows with the distance from the origin, where subtracting large
  // coordinates loses digits.
  const double slack = 1e-12 * (std::abs(world[0]) + std::abs(world[1]) + std::abs(v.camera.center[0]) +
                                std::abs(v.camera.center[1]));
  for (int d = 0; d <= render::spatial::kMaxDepth; ++d) {
    const auto first = lookup.by_depth.begin() + lookup.depth_start[d];
    const auto last = lookup.by_depth.begin() + lookup.depth_start[d + 1];
    if (first == last) continue;
    // Half a cell's diagonal on screen plus half a node, at least 6. A side of 10 at zoom 4 with
    // nodes 6 wide gives 28.3 + 3 = 31.3; one more and divided by 4, the reach is about 8.1 world
    // units.
    const double widest = std::max(lookup.depth_side[d] * 0.5 * 1.4142135 * zoom + 0.5 * node_px * ppp, 6.0);
    const double reach = (widest + 1.0) / zoom + slack;
    const bool bounded = finite_world && reach < kInf;
    // The search relies on by_depth being sorted by cx within a depth. If the pointer has no
    // finite world position, the whole depth is measured instead.
    auto it = bounded ? std::lower_bound(first, last, world[0] - reach,
                                         [&](std::uint32_t i, double x) { return packet.groups[i].cx < x; })
                      : first;
    for (; it != last; ++it) {
      const std::uint32_t i = *it;
      const auto& g = packet.groups[i];
      // Groups further on have a larger cx still, so this depth is done.
      if (bounded && g.cx > world[0] + reach) break;
      if (bounded && std::abs(g.cy - world[1]) > reach) continue;
      const SpatialCell& cell = index.cells[packet.group_cells[i]];
      const double half = cell.side * 0.5;
      const double radius = std::max(half * 1.4142135 * zoom + 0.5 * node_px * ppp, 6.0);
      const double dist = screen_distance(g.cx, g.cy);
      // On equal distance the lower group index wins, so the answer does not depend on the order
      // of depths.
      if (dist <= radius && (!group || dist < group_d || (dist == group_d && i < *group))) {
        group = i;
        group_d = dist;
      }
    }
  }

  // Nodes: the nearest shown point within the search radius.
  double m = 1.0;
  // Widens the reach of nodes where they are sparse, from 1 to 3.5 times. A region of 1000 by 1000
  // at zoom 1 with 400 nodes has a spacing of 50; nodes 4 wide give 50 / 24, about 2.1.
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
  // The search radius in world units, taken from the largest node and mark. It must not be smaller
  // than what node_reach below can return, or nodes would be skipped before their own reach is
  // tested.
  const double r = std::max(std::max(node_px, largest) * 0.5 * m * mark_factor * ppp + 2.0, 8.0) / zoom;
  const bool any_marks = scene && scene->mark_bytes && !scene->mark_bytes->empty();
  // A node's own pick radius on screen, or none while it is folded into a drawn group.
  const auto node_reach = [&](std::uint32_t node, bool folded) -> std::optional<double> {
    // Mark 0 means unmarked; mark k uses entry k - 1 of the scene's marks. A node beyond the table
    // counts as unmarked.
    const std::uint8_t mark = scene && scene->mark_bytes && node < scene->mark_bytes->size() ? (*scene->mark_bytes)[node] : 0;
    if (mark == 0 && folded) return std::nullopt;
    double drawn = node_px;
    const float value = scene && scene->size_values && node < scene->size_values->size()
                            ? (*scene->size_values)[node]
                            : std::numeric_limits<float>::quiet_NaN();
    if (scene && !std::isnan(value)) {
      // Interpolates the squares of the sizes, so area and not width grows evenly with the value:
      // from 2 to 10, a value of 0.5 gives the root of 52, about 7.2. NaN keeps the base size.
      const double s = v.style.size.min_px, big = v.style.size.max_px;
      drawn = std::sqrt(s * s + std::clamp<double>(value, 0.0, 1.0) * (big * big - s * s));
    }
    const double f = mark != 0 && mark <= scene->marks.size() ? scene->marks[mark - 1].size : 1.0;
    return std::max(m * f * drawn * 0.5 * ppp + 2.0, 8.0);
  };
  // Whether a cell is drawn as a group: every node under it is folded into that group.
  const auto in_group_cell = [&](std::uint32_t c) {
    // Needs lookup.cells in ascending order.
    return std::binary_search(lookup.cells.begin(), lookup.cells.end(), c);
  };
  // The nearest node whose own reach holds the pointer: a small node beside a large one must
  // not shadow the large one and hand the click to an edge beneath both.
  std::optional<std::uint32_t> found;
  double found_d = kInf;
  const double r2 = r * r;
  visit_cells(index, world[0], world[1], r, false,
              [&](const SpatialCell& cell, std::uint32_t c, bool folded) -> std::optional<bool> {
    // Passed down to the children, so a cell anywhere below a drawn group counts as folded.
    folded = folded || (packet.has_groups && in_group_cell(c));
    // Below a drawn group only marked nodes can be picked.
    if (folded && !any_marks) return std::nullopt;
    if (!cell.is_leaf()) return folded;
    for (std::uint32_t k = cell.node_start; k < cell.node_end; ++k) {
      const std::uint32_t node = index.order[k];
      const double dx = pos[node][0] - world[0], dy = pos[node][1] - world[1];
      // The cheap world test comes before the filter and the conversion to the screen.
      if (dx * dx + dy * dy > r2 || !shown_by_filter(v.filter_result, node)) continue;
      const double d = screen_distance(pos[node][0], pos[node][1]);
      if (d > found_d) continue;
      const auto reach = node_reach(node, folded);
      if (!reach || d > *reach) continue;
      found = node;
      found_d = d;
    }
    return folded;
  });
  if (found) {
    // At equal distance the group wins over the node.
    if (group && group_d <= found_d) return PickHit{PickHit::Kind::Group, packet.group_cells[*group]};
    return PickHit{PickHit::Kind::Node, *found};
  }
  if (group) return PickHit{PickHit::Kind::Group, packet.group_cells[*group]};

  // Edges.
  if (v.style.show_edges && packet.edge_kind == render::scene::EdgeKind::Original) {
    // Edges are caught within 4 screen units, the same at any zoom.
    const double t = 4.0 / zoom;
    const auto src = v.positions->sources(), dst = v.positions->targets();
    std::optional<std::uint32_t> edge;
    double best_d = t;
    visit_cells(index, world[0], world[1], t, true, [&](const SpatialCell& cell, std::uint32_t, bool) -> std::optional<bool> {
      // Unlike nodes, which are read at the leaves, edges are read from each visited cell, inner
      // ones included.
      for (std::uint32_t k = cell.edge_start; k < cell.edge_end; ++k) {
        const std::uint32_t e = index.edge_order[k];
        const std::uint32_t a = src[e], b = dst[e];
        // An edge with a hidden end cannot be picked.
        if (!shown_by_filter(v.filter_result, a) || !shown_by_filter(v.filter_result, b)) continue;
        const double d = segment_distance(world[0], world[1], pos[a][0], pos[a][1], pos[b][0], pos[b][1]);
        // An edge exactly at the limit still counts, and among equally near ones the last visited
        // is taken.
        if (d <= best_d) {
          best_d = d;
          edge = e;
        }
      }
      return true;
    });
    if (edge) return PickHit{PickHit::Kind::Edge, *edge};
  }
  return std::nullopt;
}

}  // namespace zorva::workbench::state
