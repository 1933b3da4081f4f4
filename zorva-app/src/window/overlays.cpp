#include "window/overlays.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <numeric>

#include "inspect/inspector.h"
#include "kit/kit.h"
#include "window/format.h"
#include "zorva/render/spatial/index.h"
#include "zorva/render/spatial/scene_index.h"
#include "zorva/store/dataset.h"
#include "zorva/workbench/state/picking.h"
#include "zorva/workbench/state/utilities.h"
#include "zorva/workbench/state/window.h"

namespace zorva::app::ui {

namespace ws = workbench::state;

namespace {

constexpr std::size_t kMaxBadges = 60;

bool touches(const std::array<float, 4>& a, const std::array<float, 4>& b) {
  return a[0] <= b[2] && b[0] <= a[2] && a[1] <= b[3] && b[1] <= a[3];
}

}  // namespace

CanvasFrame frame_of(const ws::WindowState& s, const std::array<float, 4>& rect) {
  return {{rect[0], rect[1]}, s.canvas_size, s.pixels_per_point};
}

std::string hover_text(const ws::WindowState& s, const ws::PickHit& hit) {
  if (!s.view) return {};
  const store::dataset::Dataset& ds = *s.view->dataset;
  switch (hit.kind) {
    case ws::PickHit::Kind::Node:
      if (hit.index >= ds.node_count()) return {};
      return inspect::node_display_name(s, hit.index) + "\nout " + std::to_string(ds.out_index.degree(hit.index)) +
             " · in " + std::to_string(ds.in_index.degree(hit.index));
    case ws::PickHit::Kind::Edge:
      if (hit.index >= ds.edge_count()) return {};
      return "edge " + store::ids::edge_id_text(ds, hit.index) + "\n" + store::ids::node_id_text(ds, ds.src[hit.index]) +
             " → " + store::ids::node_id_text(ds, ds.dst[hit.index]);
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
  const double a = std::min(std::sqrt(static_cast<double>(members) / n) * 175.0 + 80.0, 255.0);
  return static_cast<std::uint8_t>(a);
}

float ring_radius(double zoom, float world_radius, float base_node_px, float ppp) {
  const double px = std::max(zoom * world_radius * std::sqrt(2.0) + base_node_px * ppp / 2.0, 6.0);
  return static_cast<float>(px / ppp + 2.0);
}

std::vector<Badge> place_badges(std::span<const BadgeCandidate> candidates, const std::array<float, 4>& canvas,
                                const std::function<std::array<float, 2>(std::string_view)>& measure) {
  std::vector<std::size_t> order;
  for (std::size_t i = 0; i < candidates.size(); ++i)
    if (candidates[i].hidden != 0) order.push_back(i);
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return candidates[a].hidden > candidates[b].hidden; });
  if (order.size() > kMaxBadges) order.resize(kMaxBadges);
  std::vector<Badge> out;
  for (const std::size_t i : order) {
    const BadgeCandidate& c = candidates[i];
    const std::array<float, 2> at{c.point[0] + 7.0f, c.point[1] - 7.0f};
    if (!(at[0] >= canvas[0] && at[0] <= canvas[2] && at[1] >= canvas[1] && at[1] <= canvas[3])) continue;
    Badge b{c.node, c.hidden, "+" + display::count(c.hidden), at, {}};
    const auto size = measure(b.text);
    b.box = {at[0] - 5.0f, at[1] - 2.0f, at[0] + size[0] + 5.0f, at[1] + size[1] + 2.0f};
    if (std::any_of(out.begin(), out.end(), [&](const Badge& o) { return touches(o.box, b.box); })) continue;
    out.push_back(std::move(b));
  }
  return out;
}

void hover_card(const ws::WindowState& s, const std::array<float, 4>& rect) {
  if (!ImGui::IsItemHovered() || !ImGui::IsMousePosValid()) return;
  for (int b = 0; b < 3; ++b)
    if (ImGui::IsMouseDragging(b)) return;
  const ImVec2 m = ImGui::GetIO().MousePos;
  const float ppp = s.pixels_per_point;
  const auto hit = ws::pick_at(s, {(m.x - rect[0]) * ppp, (m.y - rect[1]) * ppp});
  if (!hit) return;
  const std::string text = hover_text(s, *hit);
  if (!text.empty()) ImGui::SetTooltip("%s", text.c_str());
}

void node_set_rings(ws::WindowState& s, const std::array<float, 4>& rect, ImDrawList& dl) {
  const auto counts = ws::node_set_prefix_counts(s);
  const ws::OpenView& v = *s.view;
  if (!counts || !v.packet || !v.positions || !v.positions->spatial) return;
  const auto& cells = v.positions->spatial->cells;
  const auto& p = *counts;
  const CanvasFrame f = frame_of(s, rect);
  const CameraView c{v.camera_center, v.zoom};
  const std::size_t n = std::min(v.packet->groups.size(), v.packet->group_cells.size());
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t cell = v.packet->group_cells[i];
    if (cell >= cells.size()) continue;
    const std::uint32_t start = cells[cell].node_start, end = cells[cell].node_end;
    if (end >= p.size() || start > end) continue;
    const std::uint32_t m = p[end] - p[start];
    if (m == 0) continue;
    const std::uint8_t a = ring_alpha(m, end - start);
    const auto& g = v.packet->groups[i];
    const auto at = world_to_screen(f, c, {g.cx, g.cy});
    dl.AddCircle(ImVec2(at[0], at[1]), ring_radius(v.zoom, g.spread, v.style.base_node_px, s.pixels_per_point),
                 IM_COL32(237, 237, 237, a), 0, 1.5f);
  }
}

std::vector<Badge> focus_badges(const ws::WindowState& s, const std::array<float, 4>& rect) {
  const ws::OpenView& v = *s.view;
  if (!v.focus || v.focus->hidden.empty() || !v.positions || !v.positions->positions) return {};
  const auto& pos = *v.positions->positions;
  const CanvasFrame f = frame_of(s, rect);
  const CameraView c{v.camera_center, v.zoom};
  std::vector<BadgeCandidate> candidates;
  const std::size_t n = std::min(v.focus->entries.size(), v.focus->hidden.size());
  candidates.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t node = v.focus->entries[i].first;
    // A node without a position still takes its place among the 60, off the canvas.
    const std::array<float, 2> point =
        node < pos.size() ? world_to_screen(f, c, {pos[node][0], pos[node][1]}) : std::array{-1e30f, -1e30f};
    candidates.push_back({node, v.focus->hidden[i], point});
  }
  return place_badges(candidates, rect, [](std::string_view t) {
    const ImVec2 size = kit::text_size(kit::Family::Medium, 10.0f, t);
    return std::array{size.x, size.y};
  });
}

void paint_badges(const std::vector<Badge>& badges, ImDrawList& dl) {
  const ImVec2 m = ImGui::GetIO().MousePos;
  for (const Badge& b : badges) {
    const bool hovered = ImGui::IsMousePosValid() && m.x >= b.box[0] && m.x <= b.box[2] && m.y >= b.box[1] && m.y <= b.box[3];
    const float radius = std::min(std::round((b.box[3] - b.box[1]) / 2.0f), 255.0f);
    dl.AddRectFilled(ImVec2(b.box[0], b.box[1]), ImVec2(b.box[2], b.box[3]),
                     hovered ? IM_COL32(255, 255, 255, 255) : IM_COL32(237, 237, 237, 255), radius);
    kit::paint_text(dl, kit::Family::Medium, 10.0f, ImVec2(b.text_at[0], b.text_at[1]), {0, 0, 0, 255}, b.text);
  }
}

}  // namespace zorva::app::ui
