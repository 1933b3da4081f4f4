/*
 * Works out and draws the marks that lie over the graph picture, and places the legend and toolbar
 * cards around it. The geometry functions take plain values, a camera and a text-measuring
 * callback and return marks in points; the drawing functions collect those values from the open
 * view and paint the results. Overlaps are settled greedily: what is placed first keeps its space,
 * so the sorting before each placement decides what is seen. leaf_disc_counts depends on the order
 * that leaf_disc_marks leaves behind.
 */
#include "window/overlays.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <numeric>

#include "inspect/inspector.h"
#include "inspect/nodes.h"
#include "kit/kit.h"
#include "kit/shapes.h"
#include "panels/legend.h"
#include "ui/format.h"
#include "zorva/render/packet/packet.h"
#include "zorva/render/scene/scene.h"
#include "zorva/render/spatial/index.h"
#include "zorva/render/spatial/scene_index.h"
#include "zorva/render/style/color.h"
#include "zorva/store/dataset.h"
#include "zorva/workbench/state/picking.h"
#include "zorva/workbench/state/view_operations.h"
#include "zorva/workbench/views/label_pass.h"
#include "zorva/workbench/window/view.h"

namespace zorva::app::ui {

namespace ws = workbench::state;

namespace {

// Also bounds the work in place_badges, where a new box is tested against those already placed: at
// most 60·59/2 = 1770 tests.
constexpr std::size_t kMaxBadges = 60;
constexpr std::size_t kMaxDiscs = 5000;
constexpr std::size_t kMaxDiscCounts = 300;

}  // namespace

CanvasFrame frame_of(const workbench::window::ViewArea& s, const geometry::Rect& rect) {
  return {{rect.min_x, rect.min_y}, s.canvas_size, s.pixels_per_point};
}

std::string hover_text(const workbench::window::ViewArea& s, const ws::PickHit& hit) {
  if (!s.view) return {};
  const store::dataset::Dataset& ds = *s.view->dataset;
  switch (hit.kind) {
    case ws::PickHit::Kind::Node:
      // Node and edge indexes are checked before any lookup, so a hit beyond this dataset gives an
      // empty text.
      if (hit.index >= ds.node_count()) return {};
      return inspect::node_display_name(s, hit.index) + "\n" + inspect::degree_text(ds, hit.index);
    case ws::PickHit::Kind::Edge: {
      if (hit.index >= ds.edge_count()) return {};
      // An undirected edge joins its ends without an arrow, named in ID order.
      const auto [a, b] = store::dataset::meant_ends(ds, static_cast<std::uint32_t>(hit.index));
      return "edge " + store::ids::edge_id_text(ds, hit.index) + "\n" + store::ids::node_id_text(ds, a) +
             (ds.directed() ? " → " : " – ") + store::ids::node_id_text(ds, b);
    }
    case ws::PickHit::Kind::Group: {
      const auto& placed = s.view->positions;
      if (!placed || !placed->spatial) return {};
      return inspect::spatial_cell_label(static_cast<std::uint32_t>(hit.index), *placed->spatial);
    }
  }
  return {};
}

std::uint8_t ring_alpha(std::uint64_t members, std::uint64_t nodes) {
  const double n = nodes == 0 ? 1.0 : static_cast<double>(nodes);
  // 25 members of 100 give 0.5·175 + 80 = 167.5, stored as 167; 1 of 100 still gives 97. The root
  // keeps small shares visible, and the cap keeps the value within a byte.
  const double a = std::min(std::sqrt(static_cast<double>(members) / n) * 175.0 + 80.0, 255.0);
  return static_cast<std::uint8_t>(a);
}

float ring_radius(double zoom, float world_radius, float base_node_px, float ppp) {
  // Computed in pixels, with a floor of 6, then turned into points with 2 more for clearance. Zoom
  // 2, radius 10, base 4 and 2 pixels per point give 28.28 + 4 = 32.28 pixels, so about 18.1
  // points.
  const double px = std::max(zoom * world_radius * std::sqrt(2.0) + base_node_px * ppp / 2.0, 6.0);
  return static_cast<float>(px / ppp + 2.0);
}

std::vector<Badge> place_badges(std::span<const BadgeCandidate> candidates, const geometry::Rect& canvas,
                                const std::function<std::array<float, 2>(std::string_view)>& measure) {
  // Sorting indexes leaves the candidates where they are; nodes with nothing hidden drop out
  // before the cap is applied.
  std::vector<std::size_t> order;
  for (std::size_t i = 0; i < candidates.size(); ++i)
    if (candidates[i].hidden != 0) order.push_back(i);
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return candidates[a].hidden > candidates[b].hidden; });
  // The cut comes before the canvas and overlap tests, so a badge rejected below is not replaced
  // by the 61st candidate, and the choice of the 60 does not change as the camera moves.
  if (order.size() > kMaxBadges) order.resize(kMaxBadges);
  std::vector<Badge> out;
  for (const std::size_t i : order) {
    const BadgeCandidate& c = candidates[i];
    // Up and to the right of the node, as y grows downwards. A node at (100, 100) puts the text at
    // (107, 93), and a text of 14 by 12 then gets the box (102, 91) to (126, 107).
    const std::array<float, 2> at{c.point[0] + 7.0f, c.point[1] - 7.0f};
    if (!canvas.contains(at)) continue;
    Badge b{c.node, c.hidden, "+" + display::count(c.hidden), at, {}};
    const auto size = measure(b.text);
    b.box = {at[0] - 5.0f, at[1] - 2.0f, at[0] + size[0] + 5.0f, at[1] + size[1] + 2.0f};
    // A rejected badge is not added to `out`, so it takes no space from the smaller ones that
    // follow.
    if (std::any_of(out.begin(), out.end(), [&](const Badge& o) { return o.box.meets(b.box); })) continue;
    out.push_back(std::move(b));
  }
  return out;
}

std::vector<LeafDiscMark> leaf_disc_marks(std::span<const LeafDisc> discs, const CanvasFrame& f, const CameraView& c,
                                          std::span<const std::array<float, 2>> pos,
                                          const std::function<std::array<std::uint8_t, 3>(std::uint32_t)>& base) {
  std::vector<std::uint32_t> order(discs.size());
  std::iota(order.begin(), order.end(), 0u);
  std::stable_sort(order.begin(), order.end(),
                   [&](std::uint32_t a, std::uint32_t b) { return discs[a].members < discs[b].members; });
  // The order is ascending, so the excess goes from the front: of 5003 discs the three with the
  // fewest members are dropped. Among equals at the cut, those listed first go.
  if (order.size() > kMaxDiscs) order.erase(order.begin(), order.end() - static_cast<std::ptrdiff_t>(kMaxDiscs));
  const auto scaled = [](const std::array<std::uint8_t, 3>& rgb, double k, std::uint8_t a) {
    using render::style::exact_scale_byte;
    return kit::Rgba{exact_scale_byte(rgb[0], k), exact_scale_byte(rgb[1], k), exact_scale_byte(rgb[2], k), a};
  };
  std::vector<LeafDiscMark> out;
  out.reserve(order.size());
  for (const std::uint32_t i : order) {
    const LeafDisc& d = discs[i];
    LeafDiscMark m;
    m.members = d.members;
    // In points, despite the name: radius times zoom gives pixels, and the division turns them
    // into points. It is kept apart from the clamped radius because leaf_disc_counts needs the
    // true size.
    m.world_px = static_cast<float>(d.radius * c.zoom / f.ppp);
    m.radius = std::max(m.world_px, 2.0f);
    m.centre = world_to_screen(f, c, {d.cx, d.cy});
    // A hub without a position still gets its disc, only without a connector.
    if (d.hub < pos.size()) {
      const auto h = world_to_screen(f, c, {pos[d.hub][0], pos[d.hub][1]});
      const float dx = m.centre[0] - h[0], dy = m.centre[1] - h[1], len = std::hypot(dx, dy);
      // The radius is at least 2, so passing this test also means len is not zero in the divisions
      // below. A hub at (0, 0) and a disc of radius 4 at (10, 0) give a line that ends on the rim
      // at (6, 0).
      if (len > m.radius) {
        m.connector = true;
        m.line = {h[0], h[1], m.centre[0] - m.radius * dx / len, m.centre[1] - m.radius * dy / len};
      }
    }
    const auto rgb = base(d.hub);
    // Each colour factor matches its alpha (0.35·255 ≈ 89, 0.9·255 ≈ 230, 0.7·255 ≈ 179), which is
    // what makes the colours premultiplied. Change the two together.
    m.fill = scaled(rgb, 0.35, 89);
    m.outline = scaled(rgb, 0.9, 230);
    m.line_color = scaled(rgb, 0.7, 179);
    out.push_back(m);
  }
  return out;
}

std::vector<DiscCount> leaf_disc_counts(std::span<const LeafDiscMark> marks,
                                        const std::function<std::array<float, 2>(float, std::string_view)>& measure) {
  std::vector<DiscCount> out;
  // The marks come smallest first, so walking them backwards lets the largest discs claim space
  // first. The cap counts texts placed, not discs tried.
  for (auto it = marks.rbegin(); it != marks.rend() && out.size() < kMaxDiscCounts; ++it) {
    if (it->world_px < 7.0f) continue;
    DiscCount n;
    n.text = "+" + display::count(it->members);
    // A radius of 20 gives 12 points; a radius of 10 would give 6 and is raised to 9, and one of
    // 30 would give 18 and is held at 13.
    n.size = std::clamp(0.6f * it->radius, 9.0f, 13.0f);
    const auto ts = measure(n.size, n.text);
    // Two points of padding on the left and right and one above and below; text_at steps in by the
    // same amounts, so change them together.
    const float w = ts[0] + 4.0f, h = ts[1] + 2.0f;
    n.box = {it->centre[0] - w / 2.0f, it->centre[1] - h / 2.0f, it->centre[0] + w / 2.0f, it->centre[1] + h / 2.0f};
    if (std::any_of(out.begin(), out.end(), [&](const DiscCount& o) { return o.box.meets(n.box); })) continue;
    n.text_at = {n.box.min_x + 2.0f, n.box.min_y + 1.0f};
    out.push_back(std::move(n));
  }
  return out;
}

void leaf_discs(const workbench::window::ViewArea& s, const geometry::Rect& rect, ImDrawList& dl,
                workbench::labels::LabelPass& labels) {
  if (!s.view) return;
  const workbench::window::OpenView& v = *s.view;
  // Group data and node positions are both needed, since a connector starts at the hub's own
  // position.
  if (!v.packet || v.packet->hidden_groups.empty() || !v.positions || !v.positions->groups || !v.positions->positions)
    return;
  const render::scene::GroupIndex& g = *v.positions->groups;
  // The four arrays are read side by side, so the shortest sets the limit and a hidden group
  // beyond it is skipped.
  const std::size_t k = std::min({g.codes.size(), g.centroids.size(), g.radii.size(), g.counts.size()});
  std::vector<LeafDisc> discs;
  discs.reserve(v.packet->hidden_groups.size());
  for (const std::uint32_t i : v.packet->hidden_groups)
    if (i < k) discs.push_back({g.codes[i], g.centroids[i][0], g.centroids[i][1], g.radii[i], g.counts[i]});
  const render::scene::Scene* scene = v.style_result.get();
  const auto base = [&](std::uint32_t hub) -> std::array<std::uint8_t, 3> {
    // Without a style result there is no hub colour to derive from, and the discs turn a neutral
    // grey.
    if (!scene) return {160, 160, 160};
    const auto c = render::scene::node_color(*scene, hub);
    const kit::Rgba rgb = kit::from_unit(c[0], c[1], c[2]);
    return {rgb.r, rgb.g, rgb.b};
  };
  const auto marks = leaf_disc_marks(discs, frame_of(s, rect),
                                     v.camera, *v.positions->positions, base);
  // Connector first, then its disc, one mark at a time: a larger disc covers the connectors and
  // discs of the smaller ones before it. The counts follow in a loop of their own so that no disc
  // hides a number.
  for (const LeafDiscMark& m : marks) {
    if (m.connector)
      kit::shapes::line(dl, rect, ImVec2(m.line[0], m.line[1]), ImVec2(m.line[2], m.line[3]), kit::straight(m.line_color),
                        1.0f);
    kit::shapes::disc(dl, rect, ImVec2(m.centre[0], m.centre[1]), m.radius, kit::straight(m.fill), kit::straight(m.outline),
                      1.0f);
  }
  const auto counts = leaf_disc_counts(marks, [](float size, std::string_view t) {
    const ImVec2 ts = kit::text_size(kit::Family::Proportional, size, t);
    return std::array{ts.x, ts.y};
  });
  for (const DiscCount& n : counts) {
    // A count gives way to the overlays' labels placed before it.
    const geometry::Rect& box = n.box;
    // Visibility is tested before claiming, so a count off the canvas does not reserve space in
    // the label pass.
    if (!kit::shapes::shows(rect, box) || !labels.free(box)) continue;
    labels.claim(box);
    kit::paint_text(dl, kit::Family::Proportional, n.size, ImVec2(n.text_at[0], n.text_at[1]), {255, 255, 255, 255},
                    n.text);
  }
}

void hover_card(const workbench::window::ViewArea& s, const geometry::Rect& rect) {
  // ImGui answers for the item submitted last, so this has to be called right after the canvas
  // item.
  if (!ImGui::IsItemHovered() || !ImGui::IsMousePosValid()) return;
  // No card while the left, right or middle button drags.
  for (int b = 0; b < 3; ++b)
    if (ImGui::IsMouseDragging(b)) return;
  const ImVec2 m = ImGui::GetIO().MousePos;
  const float ppp = s.pixels_per_point;
  // Picking works in pixels from the canvas corner, the mouse in points: 30 points to the right at
  // 2 pixels per point is 60.
  const auto hit = ws::pick_at(s, {(m.x - rect.min_x) * ppp, (m.y - rect.min_y) * ppp});
  if (!hit) return;
  const std::string text = hover_text(s, *hit);
  kit::tooltip(text, kit::Overflow::Cut);
}

void node_set_rings(workbench::window::ViewArea& s, const geometry::Rect& rect, ImDrawList& dl) {
  // Needs an open view, which is dereferenced just below.
  const auto counts = ws::node_set_prefix_counts(s);
  const workbench::window::OpenView& v = *s.view;
  if (!counts || !v.packet || !v.positions || !v.positions->spatial) return;
  const auto& cells = v.positions->spatial->cells;
  const auto& p = *counts;
  const CanvasFrame f = frame_of(s, rect);
  const CameraView& c = v.camera;
  const std::size_t n = std::min(v.packet->groups.size(), v.packet->group_cells.size());
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t cell = v.packet->group_cells[i];
    if (cell >= cells.size()) continue;
    const std::uint32_t start = cells[cell].node_start, end = cells[cell].node_end;
    // Reading p[end] needs one entry more than the last node's index, hence >= here.
    if (end >= p.size() || start > end) continue;
    // The counts are running totals, so a difference gives the members within the cell's range
    // without visiting its nodes: with p = {0, 1, 1, 2}, the range 1 to 3 holds 2 − 1 = 1.
    const std::uint32_t m = p[end] - p[start];
    // Needed because ring_alpha never falls below 80: an empty cell would get a visible ring.
    if (m == 0) continue;
    const std::uint8_t a = ring_alpha(m, end - start);
    const auto& g = v.packet->groups[i];
    const auto at = world_to_screen(f, c, {g.cx, g.cy});
    kit::shapes::disc(dl, rect, ImVec2(at[0], at[1]),
                      ring_radius(v.camera.zoom, g.spread, v.style.base_node_px, s.pixels_per_point), 0u,
                      IM_COL32(237, 237, 237, a), 1.5f);
  }
}

std::vector<Badge> focus_badges(const workbench::window::ViewArea& s, const geometry::Rect& rect) {
  const workbench::window::OpenView& v = *s.view;
  if (!v.focus || v.focus->hidden.empty() || !v.positions || !v.positions->positions) return {};
  const auto& pos = *v.positions->positions;
  const CanvasFrame f = frame_of(s, rect);
  const CameraView& c = v.camera;
  std::vector<BadgeCandidate> candidates;
  // Entries and hidden counts are paired by index; the shorter list sets the limit.
  const std::size_t n = std::min(v.focus->entries.size(), v.focus->hidden.size());
  candidates.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t node = v.focus->entries[i].first;
    // A node without a position still takes its place among the 60, off the canvas.
    const std::array<float, 2> point =
        node < pos.size() ? world_to_screen(f, c, {pos[node][0], pos[node][1]}) : std::array{-1e30f, -1e30f};
    candidates.push_back({node, v.focus->hidden[i], point});
  }
  // Family and size must match those in paint_badges, or the boxes no longer fit the painted text.
  return place_badges(candidates, rect, [](std::string_view t) {
    const ImVec2 size = kit::text_size(kit::Family::Medium, 10.0f, t);
    return std::array{size.x, size.y};
  });
}

void paint_badges(const std::vector<Badge>& badges, ImDrawList& dl) {
  const ImVec2 m = ImGui::GetIO().MousePos;
  for (const Badge& b : badges) {
    const bool hovered = ImGui::IsMousePosValid() && b.box.contains(m.x, m.y);
    // Half the height rounds the ends fully, giving a pill shape.
    const float radius = std::min(std::round(b.box.height() / 2.0f), 255.0f);
    dl.AddRectFilled(kit::top_left(b.box), kit::bottom_right(b.box),
                     hovered ? IM_COL32(255, 255, 255, 255) : IM_COL32(237, 237, 237, 255), radius);
    kit::paint_text(dl, kit::Family::Medium, 10.0f, ImVec2(b.text_at[0], b.text_at[1]), {0, 0, 0, 255}, b.text);
  }
}

CanvasCards place_canvas_cards(const geometry::Rect& canvas, std::array<float, 2> toolbar, bool legend_shown) {
  constexpr float kInset = kLegendInset, kGap = 8.0f;
  constexpr kit::Margin kOpen = legend_card_margin(true);
  constexpr float kLegendMargins = kOpen.left + kOpen.right, kHeader = kLegendHeaderHeight + kOpen.top + kOpen.bottom;
  CanvasCards c;
  // On a canvas narrower than the insets and margins the difference is negative, and the clamp
  // turns it into 0.
  c.legend_width = std::clamp(canvas.width() - 2.0f * kInset - kLegendMargins, 0.0f, kLegendBodyWidth);
  c.legend_max_height = std::max(canvas.height() - 2.0f * kInset, 0.0f);
  c.toolbar_corner = {canvas.max_x - kInset, canvas.max_y - kInset};
  const float legend_right = canvas.min_x + kInset + kLegendMargins + c.legend_width;
  // Side by side works while the legend's right edge plus the gap does not pass the toolbar's left
  // edge. Without a legend the toolbar keeps the lower corner at any width.
  if (!legend_shown || legend_right + kGap <= canvas.max_x - kInset - toolbar[0]) return c;
  // The stored corner is the card's lower-right one, so the upper position is the top inset plus
  // the toolbar's height. On a very short canvas that would fall below the first position, which
  // min prevents.
  c.toolbar_corner[1] = std::min(canvas.min_y + kInset + toolbar[1], c.toolbar_corner[1]);
  // The legend's header stays whole even where the two would meet.
  c.legend_max_height = std::max(canvas.max_y - kInset - (c.toolbar_corner[1] + kGap), kHeader);
  return c;
}

}  // namespace zorva::app::ui
