// The Arrangement window: the subgraph of the node set, else the focus, else the
// communities, as a hive plot or a BioFabric, neither of which depends on positions.
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

#include "kit/kit.h"
#include "views/paint.h"
#include "views/views.h"
#include "views/widgets.h"
#include "zorva/workbench/jobs/results.h"
#include "zorva/workbench/state/apply.h"
#include "zorva/workbench/state/areas.h"
#include "zorva/workbench/state/labels.h"
#include "zorva/workbench/state/starters.h"
#include "zorva/workbench/views/arrange.h"
#include "zorva/workbench/window/panels.h"

namespace zorva::app::views {

namespace {

namespace ws = workbench::state;
namespace wa = workbench::arrange;
using workbench::jobs::ArrangementResult;

using render::style::with_alpha;
// The clamp comes before the cast, because converting a double outside the target's range is
// undefined: 300 gives 255, and -5 gives 0.
std::uint8_t alpha_of(double v) { return static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0)); }

// Paints axes, then edges, then nodes, so that the dots lie on top, and returns the node nearest
// the mouse. It doesn't check that the mouse is over the plot; arrangement_window() does.
std::optional<std::size_t> draw_hive(ImDrawList* dl, const ArrangementResult& g, ImVec2 at, float side, std::uint64_t w_max) {
  const wa::Hive h = wa::hive(g);
  const std::array<float, 2> c{at.x + side / 2, at.y + side / 2};
  // A side of 400 gives axes of 180 pixels from the centre and leaves 20 to the border, within
  // which the names are centred 12 pixels past the axis ends.
  const float radius = 0.45f * side;
  const char* names[] = {"sources", "transit", "sinks"};
  // An undirected subgraph has no senders or receivers: its nodes share the one axis.
  if (!g.directed) names[1] = "nodes";
  for (std::uint8_t k = 0; k < 3; ++k) {
    if (!g.directed && k != 1) continue;
    const auto end = wa::hive_point(c, radius, k, 1.0f);
    dl->AddLine({c[0], c[1]}, {end[0], end[1]}, pm(90, 90, 90, 255), 1.0f);
    const auto label = wa::hive_point(c, radius + 12.0f, k, 1.0f);
    const ImVec2 ts = text_size(11.0f, names[k]);
    text_at(dl, {label[0] - ts.x / 2, label[1] - ts.y / 2}, 11.0f, pm(200, 200, 200, 255), names[k]);
  }
  const std::size_t n = g.items.size();
  const auto point = [&](std::size_t v) { return wa::hive_point(c, radius, h.axis[v], h.place[v]); };
  for (const auto& e : g.edges) {
    // An edge with an end outside the items is left out, since its index would run past the axis,
    // place and colour arrays.
    if (e.from >= n || e.to >= n) continue;
    const float t = wa::weight_fraction(e.weight, w_max);
    const auto p0 = point(e.from), p1 = point(e.to), k = wa::hive_control(c, radius, h, e.from, e.to);
    // Weight shows twice: a fraction of 0 gives alpha 30 and a width of 0.5, a fraction of 1 gives
    // alpha 150 and a width of 2.5.
    dl->AddBezierQuadratic({p0[0], p0[1]}, {k[0], k[1]}, {p1[0], p1[1]}, with_alpha(g.colors[e.from], alpha_of(120.0 * t + 30.0)),
                           2.0f * t + 0.5f);
  }
  const ImVec2 mouse = ImGui::GetIO().MousePos;
  std::optional<std::size_t> hovered;
  // Serves as both the pick radius and the smallest distance so far. The comparison is strict, so
  // a node exactly 6 pixels away isn't picked, and of two equally near the earlier one wins.
  float best = 6.0f;
  for (std::size_t v = 0; v < n; ++v) {
    const auto p = point(v);
    dl->AddCircleFilled({p[0], p[1]}, 2.5f, with_alpha(g.colors[v], 255));
    const float d = std::hypot(mouse.x - p[0], mouse.y - p[1]);
    if (d < best) {
      best = d;
      hovered = v;
    }
  }
  return hovered;
}

// Paints the node rows and then the edge columns, and returns the node whose row is at the mouse's
// height. The caller must pass at least one item, because `y` divides by the item count.
std::optional<std::size_t> draw_fabric(ImDrawList* dl, const ArrangementResult& g, ImVec2 at, float side, std::uint64_t w_max) {
  const wa::Fabric f = wa::fabric(g);
  const std::size_t n = g.items.size();
  const float s = side - 16.0f;
  // At least 1, so a subgraph without edges doesn't divide by zero.
  const auto edges = static_cast<float>(std::max<std::size_t>(g.edges.size(), 1));
  // The half step centres a line in its slot: with 4 edges over 400 pixels, column 0 lies 58
  // pixels from the left edge (8 of margin plus 50) and column 3 lies 358 pixels from it.
  const auto x = [&](std::uint32_t col) { return at.x + 8.0f + (static_cast<float>(col) + 0.5f) / edges * s; };
  const auto y = [&](std::uint32_t row) { return at.y + 8.0f + (static_cast<float>(row) + 0.5f) / static_cast<float>(n) * s; };
  // A node without a span gets no line but keeps its row.
  for (std::size_t v = 0; v < n; ++v)
    if (const auto& sp = f.span[v]) dl->AddLine({x(sp->first), y(f.row[v])}, {x(sp->second), y(f.row[v])}, with_alpha(g.colors[v], 200), 1.0f);
  // Indexes are sorted instead of the edges, because `f.column` is looked up by an edge's position
  // in `g.edges`.
  std::vector<std::size_t> by_column(g.edges.size());
  for (std::size_t i = 0; i < g.edges.size(); ++i) by_column[i] = i;
  std::sort(by_column.begin(), by_column.end(), [&](std::size_t a, std::size_t b) { return f.column[a] < f.column[b]; });
  for (const std::size_t i : by_column) {
    const auto& e = g.edges[i];
    if (e.from >= n || e.to >= n) continue;
    const std::uint32_t a = f.row[e.from], b = f.row[e.to];
    dl->AddLine({x(f.column[i]), y(std::min(a, b))}, {x(f.column[i]), y(std::max(a, b))},
                with_alpha(g.colors[e.from], alpha_of(160.0 * wa::weight_fraction(e.weight, w_max) + 60.0)), 1.0f);
  }
  // Only the height counts, so a row is hit beside its line as well. `f.row` maps node to row,
  // hence the search for the node that has this row.
  const auto row = wa::fabric_row_at(ImGui::GetIO().MousePos.y, at.y, side, n);
  if (!row) return std::nullopt;
  for (std::size_t v = 0; v < n; ++v)
    if (f.row[v] == *row) return v;
  return std::nullopt;
}

// The two drawings the window offers; the choice is kept in the toolkit's int storage.
enum class Arrangement : int { Hive, BioFabric };

}  // namespace

void arrangement_window(ws::WindowState& s) {
  const workbench::window::Panels& p = ws::panels_area(s).panels;
  ws::start_layer_jobs(s);  // keeps the meta-graph, the communities' scope, computed
  ws::start_arrangement_job(s);
  ImGuiStorage* st = ImGui::GetStateStorage();
  const ImGuiID mode_id = ImGui::GetID("arrange-mode");
  // The choice is read, changed by a click on either name and written back in the same frame.
  // Until something has been stored it is Hive.
  auto mode = static_cast<Arrangement>(st->GetInt(mode_id, static_cast<int>(Arrangement::Hive)));
  if (kit::stock_selectable("Hive", mode == Arrangement::Hive, 0, text_size(ImGui::GetFontSize(), "Hive")))
    mode = Arrangement::Hive;
  ImGui::SameLine();
  if (kit::stock_selectable("BioFabric", mode == Arrangement::BioFabric, 0, text_size(ImGui::GetFontSize(), "BioFabric")))
    mode = Arrangement::BioFabric;
  st->SetInt(mode_id, static_cast<int>(mode));
  // Held by a copy of its own because selecting a node below changes the state while `g` is still
  // read for the text after it.
  const auto held = p.arrangement.data;
  if (!held) {
    kit::text_wrapped("Build a node set, focus a neighbourhood, or show the meta-graph (colour by a partition) to arrange it.");
    return;
  }
  const ArrangementResult& g = *held;
  text_at(ImGui::GetWindowDrawList(), ImGui::GetCursorScreenPos(), 11.0f, pm(kCaption),
          g.label + (g.truncated ? " (largest by degree)" : "") + " · scope: node set, else focus, else communities");
  ImGui::Dummy({1.0f, 16.0f});
  if (g.items.empty()) return;
  // The plot is square, so the width alone decides: 900 pixels available give 760, and 200 give
  // 260, which reaches past the window's edge.
  const float side = std::clamp(ImGui::GetContentRegionAvail().x, 260.0f, 760.0f);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::InvisibleButton("arrangement", {side, side});
  note_item("arrangement plot");
  const bool hovered_plot = ImGui::IsItemHovered(), clicked = ImGui::IsItemClicked(ImGuiMouseButton_Left);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled(at, {at.x + side, at.y + side}, pm(0, 0, 0, 255), 4.0f);
  dl->AddRect({at.x + 0.5f, at.y + 0.5f}, {at.x + side - 0.5f, at.y + side - 0.5f}, pm(13, 13, 13, 13), 4.0f, 0, 1.0f);
  // Computed once and handed to either drawing, as the reference for its edge weights.
  const std::uint64_t w_max = wa::largest_weight(g);
  std::optional<std::size_t> hovered;
  const char* how = "";
  switch (mode) {
    case Arrangement::Hive:
      hovered = draw_hive(dl, g, at, side, w_max);
      how = g.directed ? "Axes: nodes that only send (within this subgraph), both send and receive, only receive; position "
                         "along an axis is the degree rank. Curves are coloured by their source."
                       : "Axis: every node (the edges have no direction); position along it is the degree rank. Curves "
                         "are coloured by their end listed first: the better-connected node, or the larger community.";
      break;
    case Arrangement::BioFabric:
      hovered = draw_fabric(dl, g, at, side, w_max);
      how = "Each node is a horizontal line (rows by degree); each edge a vertical segment joining its two rows, in "
            "column order, so nothing overlaps.";
      break;
  }
  // Both tests are needed: the drawings look at the bare mouse position, so the BioFabric one can
  // name a node while the mouse is beside the plot.
  if (hovered_plot && hovered) {
    kit::tooltip(g.items[*hovered] + "\nclick: select" + (g.nodes.empty() ? " (communities: colour shows which)" : ""));
    // For communities `nodes` is empty, so the bounds test turns the click into nothing while the
    // tooltip still shows.
    if (clicked && *hovered < g.nodes.size()) {
      ws::apply_or_notify(s, ws::select_node(s, g.nodes[*hovered]));
      ws::request_labels(s);
    }
  }
  kit::text_wrapped(how);
}

}  // namespace zorva::app::views
