/*
 * Runs the graph canvas for one frame: it measures the area, turns mouse and keys into commands,
 * then paints labels, badges and the floating cards. The size, scale and offset are stored in the
 * view area first, because the handlers and painters read them from there. Camera moves,
 * selections and layer switches go through apply_or_notify as commands, and a camera move made by
 * hand also calls hold_off. Input is handled before the badges are computed and anything is
 * painted. A single label pass is handed from painter to painter, so the paint order is also the
 * priority for space.
 */
#include "window/canvas.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <unordered_set>

#include "inspect/inspector.h"
#include "kit/kit.h"
#include "lens/lens.h"
#include "panels/legend.h"
#include "ui/camera.h"
#include "ui/format.h"
#include "ui/label_place.h"
#include "ui/window_ui.h"
#include "views/layers.h"
#include "views/views.h"
#include "window/keys.h"
#include "window/overlays.h"
#include "window/toolbar.h"
#include "zorva/analysis/view.h"
#include "zorva/render/packet/packet.h"
#include "zorva/render/scene/scene.h"
#include "zorva/render/spatial/scene_index.h"
#include "zorva/store/dataset.h"
#include "zorva/workbench/state/apply.h"
#include "zorva/workbench/state/areas.h"
#include "zorva/workbench/state/fitting.h"
#include "zorva/workbench/state/focus.h"
#include "zorva/workbench/state/history.h"
#include "zorva/workbench/state/view_queries.h"
#include "zorva/workbench/state/labels.h"
#include "zorva/workbench/state/notices.h"
#include "zorva/workbench/state/picking.h"
#include "zorva/workbench/views/label_pass.h"
#include "zorva/workbench/window/panels.h"
#include "zorva/workbench/window/view.h"

namespace zorva::app::ui {

namespace ws = workbench::state;

namespace {

// The windowing back end's key codes for keys the toolkit has no name for.
constexpr int kKeyF = 'F', kKeyN = 'N', kKeyC = 'C', kKeyE = 'E', kKeyL = 'L';
constexpr int kKeyEqual = 61, kKeyMinus = 45, kKeySlash = 47, kKeyPadAdd = 334, kKeyPadSubtract = 333;
constexpr auto kHoldOff = std::chrono::milliseconds(350);

// The edge and label switches are view changes like a script's `show`/`hide`.
void toggle_layer(ws::WindowState& s, script::Layer layer, bool now_on) {
  // The argument is the layer's present state and the command carries its opposite, so callers
  // pass the style's flag unchanged; passing the wanted state would leave the layer as it is.
  ws::apply_or_notify(s, script::cmd::ShowLayer{layer, !now_on});
}
// Every move of the canvas is a `look` carrying the camera as computed here.
void set_camera(ws::WindowState& s, const CameraView& c) {
  ws::apply_or_notify(s, ws::look_at(s, c));
}


// The guard for everything after the early return in canvas: the handlers and painters there
// dereference the view without testing it again.
bool has_scene(const workbench::window::ViewArea& v) { return v.view && v.view->positions && v.view->style_result; }


void draw_lasso(const Lasso& l, ImDrawList& dl) {
  std::vector<ImVec2> pts;
  pts.reserve(l.points.size());
  for (const auto& p : l.points) pts.emplace_back(p[0], p[1]);
  if (pts.size() > 2) dl.AddConvexPolyFilled(pts.data(), static_cast<int>(pts.size()), IM_COL32(10, 10, 10, 10));
  const ImU32 line = IM_COL32(237, 237, 237, 255);
  // A subtracting lasso gets the dashed outline below; the other modes get a solid one.
  if (l.mode != script::SetOp::Sub) {
    if (pts.size() > 1) dl.AddPolyline(pts.data(), static_cast<int>(pts.size()), line, ImDrawFlags_Closed, 1.5f);
    return;
  }
  // Dashes of 5 points with gaps of 4 along the closed outline.
  float phase = 0.0f;
  // Runs over every side including the closing one, where the modulo leads back to point 0. The
  // phase carries the pattern round corners: a side of 12 points is drawn as dash 5, gap 4, dash 3
  // and leaves phase 3, so the next side starts with the remaining 2 points of that dash.
  for (std::size_t i = 0; i + 1 < pts.size() + 1 && pts.size() > 1; ++i) {
    const ImVec2 a = pts[i], b = pts[(i + 1) % pts.size()];
    const float len = std::hypot(b.x - a.x, b.y - a.y);
    float t = 0.0f;
    while (t < len) {
      const float period = std::fmod(phase + t, 9.0f);
      const float run = period < 5.0f ? std::min(5.0f - period, len - t) : std::min(9.0f - period, len - t);
      if (period < 5.0f && len > 0.0f)
        dl.AddLine(ImVec2(a.x + (b.x - a.x) * t / len, a.y + (b.y - a.y) * t / len),
                   ImVec2(a.x + (b.x - a.x) * (t + run) / len, a.y + (b.y - a.y) * (t + run) / len), line, 1.5f);
      // The minimum step guarantees progress when rounding makes the run vanishingly small;
      // without it the loop might not end.
      t += std::max(run, 1e-3f);
    }
    phase = std::fmod(phase + len, 9.0f);
  }
}

// The lasso and the pan of a drag on the canvas; true when the camera moved.
bool lasso_and_pan(ws::WindowState& s, WindowUi& ui, const geometry::Rect& rect, bool lasso_tool) {
  const workbench::window::ViewArea& v = ws::view_area(s);
  const ImGuiIO& io = ImGui::GetIO();
  const bool valid = ImGui::IsMousePosValid();
  const std::array<float, 2> pointer{io.MousePos.x, io.MousePos.y};
  bool dragging = false;
  // A threshold of 0 counts a held button as dragging at once, so a pan follows the pointer from
  // its first movement instead of jumping after the toolkit's drag distance. Any of the three
  // buttons can pan.
  for (int b = 0; b < 3; ++b) dragging = dragging || ImGui::IsMouseDragging(b, 0.0f);
  const bool active = ImGui::IsItemActive();
  // The item is activated only in the frame of the press, so the choice between lasso and pan is
  // fixed there: pressing Shift halfway through a pan does not start a lasso. The mode is fixed
  // too, with Ctrl winning over Alt when both are held.
  if (active && ImGui::IsItemActivated() && valid && (io.KeyShift || lasso_tool)) {
    // Started on the canvas: a lasso with Shift or the lasso tool.
    ui.lasso = Lasso{io.KeyCtrl  ? script::SetOp::Add
                     : io.KeyAlt ? script::SetOp::Sub
                                 : script::SetOp::Replace,
                     {pointer}};
  }
  if (ui.lasso && active && valid) {
    // The list is never empty here, since a lasso is created with the pointer as its first point.
    // Points within 3 of the last one are dropped, which keeps the polygon small during slow
    // drags.
    const auto& last = ui.lasso->points.back();
    if (std::hypot(pointer[0] - last[0], pointer[1] - last[1]) > 3.0f) ui.lasso->points.push_back(pointer);
  }
  if (ui.lasso) draw_lasso(*ui.lasso, *ImGui::GetWindowDrawList());
  if (ui.lasso && !active) {
    // The lasso is moved out and reset first, so it has ended whatever becomes of the command. Its
    // path is held in screen points and converted to world coordinates only now, with the camera
    // of the release frame. Fewer than three points enclose nothing and are discarded without a
    // command.
    Lasso l = std::move(*ui.lasso);
    ui.lasso.reset();
    if (l.points.size() > 2) {
      const CanvasFrame f = frame_of(v, rect);
      const CameraView& c = v.view->camera;
      script::cmd::source::Lasso polygon;
      for (const auto& p : l.points) {
        const auto w = screen_to_world(f, c, p);
        polygon.points.emplace_back(w[0], w[1]);
      }
      ws::apply_or_notify(s, script::cmd::Set{l.mode, std::move(polygon)});
    }
    return false;
  }
  if (!ui.lasso && active && dragging && (io.MouseDelta.x != 0.0f || io.MouseDelta.y != 0.0f)) {
    // Works on a copy, because the camera is changed through the command and not in place. The
    // mouse delta is in points, and pan scales it to pixels.
    CameraView c = v.view->camera;
    pan(c, {io.MouseDelta.x, io.MouseDelta.y}, v.pixels_per_point);
    set_camera(s, c);
    return true;
  }
  return false;
}

bool wheel_zoom(ws::WindowState& s, const geometry::Rect& rect) {
  const workbench::window::ViewArea& v = ws::view_area(s);
  const ImGuiIO& io = ImGui::GetIO();
  if (!ImGui::IsItemHovered() || !ImGui::IsMousePosValid() || io.MouseWheel == 0.0f) return false;
  // One wheel step scrolls 50 points.
  const double f = std::exp(0.0025 * 50.0 * io.MouseWheel);
  // One step gives exp(0.125), about 1.133, and a step back gives its inverse, so the two cancel
  // out. Scrolls below roughly 0.0008 of a step are ignored and do not count as a camera move.
  if (std::fabs(f - 1.0) <= 1e-4) return false;
  const float ppp = v.pixels_per_point;
  // The offset from the canvas centre in pixels, y down, as zoom_about expects it; it keeps the
  // point under the pointer still.
  const std::array<double, 2> d{(io.MousePos.x - (rect.min_x + rect.max_x) / 2.0) * ppp,
                                (io.MousePos.y - (rect.min_y + rect.max_y) / 2.0) * ppp};
  zoom_view(s, f, d);
  return true;
}

// Returns true only for keys that move the camera, since the caller answers with hold_off; Escape,
// N, the layer switches and the shortcuts sheet leave the result alone. Nothing is read while
// typing goes to a text field or Ctrl is held. Zoom and arrow keys repeat while held, the letter
// keys act once per press.
bool keyboard(ws::WindowState& s, WindowUi& ui) {
  const workbench::window::ViewArea& va = ws::view_area(s);
  const ImGuiIO& io = ImGui::GetIO();
  if (keys_to_text() || io.KeyCtrl) return false;
  const auto pressed = [](int key) { return ImGui::IsKeyPressed(key, true); };
  bool changed = false;
  const workbench::window::OpenView& v = *va.view;
  const auto* selected = v.selection ? std::get_if<workbench::window::selection::Node>(&*v.selection) : nullptr;
  if (ImGui::IsKeyPressed(kKeyF, false)) {
    fit_view(s);
    changed = true;
  }
  if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false) && !ui.escape_taken) clear_focus(s);
  if (pressed(kKeyPadAdd) || pressed(kKeyEqual)) {
    zoom_view(s, 1.4);
    changed = true;
  }
  if (pressed(kKeyMinus) || pressed(kKeyPadSubtract)) {
    zoom_view(s, 1.0 / 1.4);
    changed = true;
  }
  // An arrow moves the view by 12% of the shorter canvas side, converted to world units so that it
  // looks the same at every zoom: a canvas of 1000 by 800 pixels at zoom 2 gives 0.12 · 800 / 2 =
  // 48 units, which is 96 pixels on screen.
  const double step = 0.12 * std::min(va.canvas_size[0], va.canvas_size[1]) / v.camera.zoom;
  const struct {
    ImGuiKey key;
    double dx, dy;
  } arrows[] = {{ImGuiKey_LeftArrow, -1, 0}, {ImGuiKey_RightArrow, 1, 0}, {ImGuiKey_UpArrow, 0, 1}, {ImGuiKey_DownArrow, 0, -1}};
  // All arrows add to one camera, so two keys held together make a single diagonal move and one
  // command.
  CameraView moved = v.camera;
  bool arrow = false;
  for (const auto& a : arrows)
    if (pressed(ImGui::GetKeyIndex(a.key))) {
      moved.center[0] += a.dx * step;
      moved.center[1] += a.dy * step;
      arrow = true;
    }
  if (arrow) {
    set_camera(s, moved);
    changed = true;
  }
  if (ImGui::IsKeyPressed(kKeyN, false) && selected)
    ws::apply_or_notify(s, script::cmd::Doi{script::Direction::Both, io.KeyShift ? 2u : 1u, 300, std::nullopt,
                                        selected->node});
  // The size test keeps out a selected node that has no entry in the current positions.
  if (ImGui::IsKeyPressed(kKeyC, false) && selected && v.positions && selected->node < v.positions->positions->size()) {
    const script::cmd::Center centre{store::ids::node_id_text(*v.dataset, selected->node), selected->node};
    ws::apply_or_notify(s, centre);
    changed = true;
  }
  if (ImGui::IsKeyPressed(kKeyE, false)) toggle_layer(s, script::Layer::Edges, v.style.show_edges);
  if (ImGui::IsKeyPressed(kKeyL, false)) toggle_layer(s, script::Layer::Labels, v.style.show_labels);
  // "?" on the keyboards that put it over "/" ("/" itself is the search field's).
  if (ImGui::IsKeyPressed(kKeySlash, false) && io.KeyShift) ui.shortcuts_open = !ui.shortcuts_open;
  return changed;
}

// A primary click on the canvas this frame: released where it was pressed.
bool clicked() {
  const ImGuiIO& io = ImGui::GetIO();
  // Compares the farthest distance reached during the press, not the final one, so a drag that
  // comes back to its starting point is not a click. The release test limits clicks to the left
  // button, although the canvas item takes all three.
  return ImGui::IsItemDeactivated() && ImGui::IsMouseReleased(0) &&
         io.MouseDragMaxDistanceSqr[0] <= io.MouseDragThreshold * io.MouseDragThreshold;
}

void primary_click(ws::WindowState& s, const geometry::Rect& rect) {
  workbench::window::ViewArea& va = ws::view_area(s);
  const ImGuiIO& io = ImGui::GetIO();
  const float ppp = va.pixels_per_point;
  // Picking works in pixels from the canvas's top left corner, unlike the wheel's offset, which is
  // taken from the centre.
  const auto hit = ws::pick_at(va, {(io.MousePos.x - rect.min_x) * ppp, (io.MousePos.y - rect.min_y) * ppp});
  workbench::window::OpenView& v = *va.view;
  // Shift-click toggles a node's membership in the node set and leaves the selection alone. The
  // press also began a lasso, but without movement it had a single point and lasso_and_pan has
  // already dropped it. Shift on an edge or a group falls through to plain selection.
  if (io.KeyShift && hit && hit->kind == ws::PickHit::Kind::Node) {
    const bool member = v.node_set && v.node_set->members && v.node_set->members->test(hit->index);
    script::cmd::source::Nodes nodes{{store::ids::node_id_text(*v.dataset, hit->index)}};
    ws::apply_or_notify(s, script::cmd::Set{member ? script::SetOp::Sub : script::SetOp::Add, std::move(nodes)});
    return;
  }
  // A click on empty canvas clears the selection and puts the neighbour page back to 0.
  if (!hit) {
    ws::apply_or_notify(s, script::cmd::Clear{script::ClearTarget::Selection});
    v.neighbour_page = 0;
    ws::request_labels(s);
    return;
  }
  switch (hit->kind) {
    case ws::PickHit::Kind::Node: ws::apply_or_notify(s, ws::select_node(s, hit->index)); break;
    case ws::PickHit::Kind::Edge: ws::apply_or_notify(s, script::cmd::SelectEdge{hit->index}); break;
    case ws::PickHit::Kind::Group: ws::apply_or_notify(s, script::cmd::SelectGroup{hit->index}); break;
  }
}

// The badge under the pointer, if any.
const Badge* badge_under_pointer(const std::vector<Badge>& badges) {
  if (!ImGui::IsMousePosValid()) return nullptr;
  const ImVec2 m = ImGui::GetIO().MousePos;
  // Searched from the back, so the later badge wins where boxes overlap. The result points into
  // the caller's vector and holds only while that vector is unchanged.
  for (auto it = badges.rbegin(); it != badges.rend(); ++it)
    if (it->box.contains(m.x, m.y)) return &*it;
  return nullptr;
}

// Paints the layers of the view windows' modules over the graph, under the canvas's own
// overlays. Each paints only while its layer is switched on.
void view_layers(ws::WindowState& s, WindowUi& ui, const geometry::Rect& rect, ImDrawList& dl,
                 workbench::labels::LabelPass& pass) {
  const workbench::window::ViewArea& v = ws::view_area(s);
  views::paint_canvas_layers(s, ui.canvas_layers, dl, rect, v.pixels_per_point, pass);
}

// The node labels, kept off the overlays' labels already in `pass`.
void labels(const workbench::window::ViewArea& va, const geometry::Rect& rect, ImDrawList& dl, workbench::labels::LabelPass& pass) {
  const workbench::window::OpenView& v = *va.view;
  if (!v.style.show_labels || !v.packet || !v.positions) return;
  const auto& pos = *v.positions->positions;
  const CanvasFrame f = frame_of(va, rect);
  const CameraView& c = v.camera;
  // Half the visible extent in world units: 1000 pixels at zoom 2 reach 250 units to each side of
  // the centre.
  const double hw = va.canvas_size[0] / (2.0 * c.zoom), hh = va.canvas_size[1] / (2.0 * c.zoom);
  const auto in_view = [&](std::uint32_t n) {
    // This range test also protects the placing loop, which indexes the positions only for nodes
    // that passed in_view.
    if (n >= pos.size()) return false;
    const auto& p = pos[n];
    return p[0] >= c.center[0] - hw && p[0] <= c.center[0] + hw && p[1] >= c.center[1] - hh && p[1] <= c.center[1] + hh;
  };
  // Candidates are tried in the order they are added, so the order is the priority: the selected
  // node, the focus, search hits, marked nodes, then the packet's own labels. The flag marks those
  // that may exceed the budget.
  std::vector<std::pair<std::uint32_t, bool>> candidates;
  std::optional<std::uint32_t> selected;
  if (v.selection)
    if (const auto* n = std::get_if<workbench::window::selection::Node>(&*v.selection)) {
      selected = n->node;
      candidates.emplace_back(n->node, true);
    }
  if (v.focus)
    for (std::size_t i = 0; i < v.focus->entries.size() && i < 300; ++i) candidates.emplace_back(v.focus->entries[i].first, true);
  for (std::size_t i = 0; i < v.search_hits.size() && i < 300; ++i) candidates.emplace_back(v.search_hits[i], true);
  if (const render::scene::Scene* scene = v.style_result.get(); scene && scene->marked_nodes && scene->mark_bytes) {
    std::size_t taken = 0;
    for (std::uint32_t n : *scene->marked_nodes) {
      if (taken == 300) break;
      // A mark byte of 0 means no mark and k refers to marks[k - 1]; a node beyond the end of the
      // bytes counts as unmarked. The filter and view tests come before the count, so hidden nodes
      // do not use up the 300.
      const std::uint8_t k = n < scene->mark_bytes->size() ? (*scene->mark_bytes)[n] : 0;
      if (k == 0 || k > scene->marks.size() || !scene->marks[k - 1].labels) continue;
      if (!ws::shown_by_filter(v.filter_result, n) || !in_view(n)) continue;
      candidates.emplace_back(n, true);
      ++taken;
    }
  }
  // With more than 60000 nodes in the packet its ordinary labels are not offered at all; the
  // forced candidates above still are.
  if (v.packet->node_ids.size() <= 60000)
    for (std::uint32_t n : v.packet->labels) candidates.emplace_back(n, false);

  const double area = static_cast<double>(rect.width()) * rect.height();
  const std::uint32_t budget = label_budget(area, v.packet->node_ids.size());
  const auto& region = v.packet->region;
  const float factor =
      sparse_factor(false, v.style.base_node_px, va.pixels_per_point,
                    static_cast<double>(region.width()) * region.height(), v.packet->zoom,
                    v.packet->stats.nodes_in_region);
  std::size_t placed = 0;
  std::unordered_set<std::uint32_t> seen;
  for (const auto& [node, forced] : candidates) {
    // Forced labels pass the budget but still count towards it, and they all come first: with a
    // budget of 40 and 10 forced labels placed, 30 ordinary ones can follow; with 40 or more
    // forced, none can.
    if (!(placed < budget || forced)) continue;
    // A node may come from several sources, such as the selection and the search hits; only its
    // first entry is tried.
    if (!seen.insert(node).second) continue;
    if (!in_view(node)) continue;
    const auto it = v.label_cache.find(node);
    // A node whose label is not cached or is empty is passed over and uses none of the budget.
    if (it == v.label_cache.end() || !it->second || it->second->empty()) continue;
    const std::string text = label_text(*it->second);
    const bool is_selected = selected == node;
    // The selected node's label in the medium face at 12 points, the others at 11.
    const kit::Family family = is_selected ? kit::Family::Medium : kit::Family::Proportional;
    const float size = is_selected ? 12.0f : 11.0f;
    const ImVec2 ts = kit::text_size(family, size, text);
    // The text starts 15 points from the left, after the colour dot, which leaves 5 on the right
    // and 3 above and below.
    const float w = ts.x + 20.0f, h = ts.y + 6.0f;
    const auto p = world_to_screen(f, c, {pos[node][0], pos[node][1]});
    const float o = ws::node_diameter(va, node, factor) / 2.0f + 3.0f;
    // Stored a point larger on every side, so that two labels never touch.
    const auto spot = pass.place_first(workbench::labels::beside(p, o, w, h), w, h, 1.0f);
    // No free spot means no label, even for a forced one: forcing lifts the budget, not the rule
    // against overlap.
    if (!spot) continue;
    ++placed;
    const ImVec2 a((*spot)[0], (*spot)[1]), b(a.x + w, a.y + h);
    if (is_selected) kit::current().note("selected node label", kit::rect_of(a, b));
    dl.AddRectFilled(a, b, is_selected ? IM_COL32(16, 16, 18, 236) : IM_COL32(16, 16, 18, 200), 3.0f);
    dl.AddRect(a, b, is_selected ? IM_COL32(64, 64, 64, 64) : IM_COL32(22, 22, 22, 22), 3.0f, 0, 1.0f);
    ImU32 dot = IM_COL32(160, 160, 160, 255);
    if (const render::scene::Scene* scene = v.style_result.get()) {
      const auto rgba = render::scene::node_color(*scene, node);
      dot = kit::straight(kit::from_unit(rgba[0], rgba[1], rgba[2]));
    }
    dl.AddCircleFilled(ImVec2(a.x + 8.0f, (a.y + b.y) / 2.0f), 3.0f, dot);
    kit::paint_text(dl, family, size, ImVec2(a.x + 15.0f, (a.y + b.y - ts.y) / 2.0f), kit::ink::bright, text);
  }
}

// The toolbar card's size before it has been drawn once: six 22-point buttons and their gaps
// in a 4-point margin.
constexpr std::array<float, 2> kToolbarCard{30.0f, 156.0f};

// The toolbar card with its lower-right corner at `corner`; its requests are carried out
// here, after it is drawn.
void toolbar(ws::WindowState& s, WindowUi& ui, std::array<float, 2> corner) {
  const workbench::window::OpenView& v = *ws::view_area(s).view;
  // The struct goes both ways: it takes in the states the buttons show and comes back with what
  // was clicked.
  ToolbarRequest r;
  r.lasso_tool = panel_flag(ui, "lasso-tool");
  r.edges_on = v.style.show_edges;
  r.labels_on = v.style.show_labels;
  const bool remembered = r.lasso_tool;
  // The same glass card as the legend's; the toolbar puts its own 2-point gaps between buttons.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
  kit::floating_card("canvas-controls", ImVec2(corner[0], corner[1]), ImVec2(1.0f, 1.0f), {4, 4, 4, 4},
                     [&] { canvas_toolbar(r); });
  ImGui::PopStyleVar();
  // Stored only when the button changed it, by comparison with the value read before drawing.
  if (r.lasso_tool != remembered) set_panel_flag(ui, "lasso-tool", r.lasso_tool);
  if (r.fit) {
    fit_view(s);
    hold_off(s, ui);
  }
  if (r.zoom) zoom_view(s, *r.zoom);
  if (r.toggle_edges) toggle_layer(s, script::Layer::Edges, v.style.show_edges);
  if (r.toggle_labels) toggle_layer(s, script::Layer::Labels, v.style.show_labels);
  // Only fit and zoom hold off; the edge and label switches do not move the camera.
  if (r.zoom) hold_off(s, ui);
}

}  // namespace

// Marks the view as busy for 350 ms from the latest move. Each call pushes the deadline on: moves
// at 0 and 200 ms keep it busy until 550 ms. Both records use the same instant.
void hold_off(ws::WindowState& s, WindowUi& ui) {
  const auto now = std::chrono::steady_clock::now();
  ui.view_busy_until = now + kHoldOff;
  ws::note_view_moved(s, now);
}

// Does nothing without a view or positions, so callers need not check first.
void fit_view(ws::WindowState& s) {
  const workbench::window::ViewArea& v = ws::view_area(s);
  if (!v.view || !v.view->positions) return;
  ws::apply_or_notify(s, script::cmd::Fit{});
}

// The offset is in pixels from the canvas centre, y down. The zoom limit depends on the extent of
// the positions; without positions max_zoom falls back to its limit for coordinates of size 1.
void zoom_view(ws::WindowState& s, double factor, std::array<double, 2> offset) {
  const workbench::window::ViewArea& v = ws::view_area(s);
  if (!v.view) return;
  CameraView c = v.view->camera;
  const std::optional<geometry::Rect> bounds =
      v.view->positions ? std::optional(v.view->positions->bounds) : std::nullopt;
  zoom_about(c, factor, offset, max_zoom(bounds));
  set_camera(s, c);
}

void clear_focus(ws::WindowState& s) { inspect::clear_selection(s); }

geometry::Rect canvas(ws::WindowState& s, WindowUi& ui, ImDrawList& dense) {
  workbench::window::ViewArea& v = ws::view_area(s);
  const ImVec2 min = ImGui::GetCursorScreenPos();
  ImVec2 avail = ImGui::GetContentRegionAvail();
  // At least one point each way: the toolkit asserts on an invisible button of zero size, and a
  // cramped window can leave no room or a negative amount.
  avail.x = std::max(avail.x, 1.0f);
  avail.y = std::max(avail.y, 1.0f);
  const geometry::Rect rect{min.x, min.y, min.x + avail.x, min.y + avail.y};
  ui.canvas_rect = rect;
  // A reported scale of 0 is replaced by 1, since the conversions from pixels to points divide by
  // it.
  const float ppp = ImGui::GetIO().DisplayFramebufferScale.x > 0.0f ? ImGui::GetIO().DisplayFramebufferScale.x : 1.0f;
  v.pixels_per_point = ppp;
  v.canvas_size = v.visible_size = {avail.x * ppp, avail.y * ppp};
  // The graph is drawn over the whole window: this part's centre, where the camera's centre
  // shows, lies off the window's centre by what the panels cover on each side.
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  // For example, a canvas from x = 300 to 1200 in a window 1200 wide has its centre at 750 instead
  // of 600, so the offset is 150 points, or 300 pixels at a scale of 2.
  v.visible_offset = {((rect.min_x + rect.max_x) * 0.5f - (vp->Pos.x + vp->Size.x * 0.5f)) * ppp,
                      ((rect.min_y + rect.max_y) * 0.5f - (vp->Pos.y + vp->Size.y * 0.5f)) * ppp};
  ws::keep_fitted(v);
  // Draws nothing but takes the mouse for the whole area. The handlers below ask about the
  // toolkit's last item, so no other item may be submitted between this and them.
  ImGui::InvisibleButton("canvas", avail,
                         ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight |
                             ImGuiButtonFlags_MouseButtonMiddle);
  if (!has_scene(v)) return rect;

  const bool lasso_tool = panel_flag(ui, "lasso-tool");
  bool changed = lasso_and_pan(s, ui, rect, lasso_tool);
  // The handler stands left of the || on purpose of evaluation order: written the other way round,
  // a pan in the same frame would skip the wheel and the keys.
  changed = wheel_zoom(s, rect) || changed;
  changed = keyboard(s, ui) || changed;
  if (changed) hold_off(s, ui);
  // A click on a badge asks for more neighbours instead of picking what lies under it.
  const std::vector<Badge> badges = focus_badges(v, rect);
  // The deactivated test covers the frame of the release, in which the click is decided.
  const Badge* on_badge = ImGui::IsItemHovered() || ImGui::IsItemActive() || ImGui::IsItemDeactivated()
                              ? badge_under_pointer(badges)
                              : nullptr;
  // Asked while the canvas is still the last item; the stored answer serves again after the
  // painting, when other items may have been submitted.
  const bool click = clicked();
  if (click && !on_badge) primary_click(s, rect);
  if (on_badge && ImGui::IsItemHovered())
    kit::tooltip(std::to_string(on_badge->hidden) + " more neighbours of " +
                 store::ids::node_id_text(*v.view->dataset, on_badge->node) + ": click to show the 20 most interesting");
  else if (!on_badge)
    hover_card(v, rect);
  // One pass places the frame's labels: the badges, then the layers' labels and the disc
  // counts, then the node labels, each kept off those before it.
  workbench::labels::LabelPass pass(rect);
  // Badges claim their boxes without a search for room, so they keep their places and everything
  // later has to avoid them.
  for (const Badge& b : badges) pass.claim(b.box);
  view_layers(s, ui, rect, dense, pass);
  leaf_discs(v, rect, dense, pass);
  node_set_rings(v, rect, dense);
  ImDrawList& over = *ImGui::GetWindowDrawList();
  paint_badges(badges, over);
  labels(v, rect, dense, pass);
  lens::draw_on_canvas(s, rect, dense, over);
  // Sent after the painting, so this frame's badges and labels are drawn before the expansion is
  // requested.
  if (click && on_badge)
    ws::apply_or_notify(s, script::cmd::Expand{store::ids::node_id_text(*v.view->dataset, on_badge->node),
                                               on_badge->node});
  // The toolbar's card as it was last drawn: its buttons do not change size.
  const ImGuiWindow* drawn = ImGui::FindWindowByName("canvas-controls");
  const std::array<float, 2> toolbar_size = drawn ? std::array{drawn->Size.x, drawn->Size.y} : kToolbarCard;
  const bool legend = panel_flag(ui, "legend") && legend_card_wanted(v);
  // Both cards are placed together before either is drawn, because the legend's width and height
  // limit and the toolbar's corner come from one layout.
  const CanvasCards cards = place_canvas_cards(rect, toolbar_size, legend);
  if (legend) legend_card(s, rect, cards.legend_width, cards.legend_max_height);
  if (panel_flag(ui, "canvas-controls")) toolbar(s, ui, cards.toolbar_corner);
  return rect;
}

}  // namespace zorva::app::ui
