// Similar nodes and suggested links of the inspected node, and the suggested links
// dashed over the canvas.
#include <imgui.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "kit/kit.h"
#include "kit/shapes.h"
#include "views/paint.h"
#include "views/views.h"
#include "views/widgets.h"
#include "zorva/analysis/embedding/nearest.h"
#include "zorva/base/format.h"
#include "zorva/render/spatial/scene_index.h"
#include "zorva/store/dataset.h"
#include "zorva/workbench/state/apply.h"
#include "zorva/workbench/state/areas.h"
#include "zorva/workbench/state/labels.h"
#include "zorva/workbench/state/starters.h"
#include "zorva/workbench/views/likeness.h"
#include "zorva/workbench/window/panels.h"
#include "zorva/workbench/window/view/camera.h"
#include "zorva/workbench/window/view/dataset.h"
#include "zorva/workbench/window/view/layout.h"
#include "zorva/workbench/window/view_area.h"

namespace zorva::app::views {

namespace {

namespace ws = workbench::state;
namespace wl = workbench::likeness;

kit::Response compact(const char* label) {
  kit::Button b;
  b.label = label;
  b.size = kit::ButtonSize::Compact;
  return kit::button(b);
}

// A node's ID as a small button that brings the node into view, in `room` points (the
// rest of its cell when none); an ID longer than that is cut and shown whole on hover.
bool node_button(const store::dataset::Dataset& ds, std::uint32_t node, std::optional<float> room = std::nullopt) {
  const std::string id = store::ids::node_id_text(ds, node);
  // The button adds its padding on both sides, so the text gets that much less.
  const float text_room = room.value_or(ImGui::GetContentRegionAvail().x) - 2.0f * ImGui::GetStyle().FramePadding.x;
  const std::string shown = text_fitting(id, text_room);
  // The node index keeps two IDs that cut alike apart.
  const std::string key = std::to_string(node);
  const bool clicked = kit::stock_small_button({shown, key});
  if (shown != id && ImGui::IsItemHovered()) kit::tooltip(id);
  return clicked;
}

}  // namespace

void similar_panel(ws::WindowState& s, std::uint32_t node) {
  const workbench::window::ViewArea& v = ws::view_area(s);
  const workbench::window::Panels& p = ws::panels_area(s).panels;
  const bool indexed = ws::has_embedding_index(v);
  // The button stays visible but greyed out without an index, and the hover text then says what to
  // run.
  ImGui::BeginDisabled(!indexed);
  const auto find = compact("Find similar");
  ImGui::EndDisabled();
  find.hover_text(indexed ? "nearest nodes in the FastRP embedding, with shared neighbours and community"
                          : "run the `fastrp` analysis first");
  if (indexed && find.clicked) ws::start_find_similar(s, node, 20);
  ImGui::SameLine();
  if (compact("Suggest links").hover_text("two-hop nodes not yet linked, by Adamic–Adar").clicked)
    ws::start_suggest_links(s, node, 20);
  if (p.likeness_busy) {
    ImGui::SameLine();
    kit::spinner(12.0f);
  }
  // The buttons above are drawn even without a view; all that follows needs its dataset.
  if (!v.view) return;
  const auto& ds = *workbench::window::view_dataset(*v.view).dataset;
  // Results may hold node indices that this dataset lacks, so each is tested before its ID is
  // looked up.
  const auto in_dataset = [&](std::uint32_t n) { return n < ds.node_count(); };
  // Time-respecting paths make sense only where the edges carry times.
  if (ds.manifest.edge_semantics.time) {
    if (compact("Reach out in time").hover_text("nodes this node can reach by paths that respect edge times, from the window's start").clicked)
      ws::apply_or_notify(s, script::cmd::Reach{script::Direction::Out, store::ids::node_id_text(ds, node), node});
    ImGui::SameLine();
    if (compact("Reach in in time").hover_text("nodes that can reach this node by time-respecting paths, by the window's end").clicked)
      ws::apply_or_notify(s, script::cmd::Reach{script::Direction::In, store::ids::node_id_text(ds, node), node});
  }
  // Clicks are only noted while the rows are drawn and acted on at the end, because a command
  // works on the state whose results are still being read here.
  std::optional<std::uint32_t> clicked;
  bool make_set = false;
  // Results of another dataset (their node indices lie beyond this one) are not drawn.
  if (p.similar && p.similar->node == node && p.similar->dataset_id == ds.manifest.dataset_id) {
    // Results for another node are left in place and merely not shown, so the list never describes
    // a node other than the inspected one.
    const auto& r = *p.similar;
    kit::label(kit::sized_text("Similar nodes", 12));
    ImGui::SameLine();
    kit::caption(r.approximate ? "HNSW index" : "exact");
    // The push and pop stay together inside the branch, so the warning colour does not reach the
    // table below.
    if (const auto note = wl::tie_note(r.ties, r.rows.size())) {
      const auto c = render::style::rgb_from_hex(0xf09a40);
      ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(c[0], c[1], c[2], 1.0f));
      kit::plain(*note);
      ImGui::PopStyleColor();
    }
    if (ImGui::BeginTable("similar", 4, ImGuiTableFlags_RowBg)) {
      // The IDs take what the three short columns leave; those fit their texts.
      ImGui::TableSetupColumn("node", ImGuiTableColumnFlags_WidthStretch);
      for (const char* h : {"cosine", "shared nbrs", "same group"}) ImGui::TableSetupColumn(h, ImGuiTableColumnFlags_WidthFixed);
      for (const char* h : {"node", "cosine", "shared nbrs", "same group"}) {
        // The first call opens the heading row by itself, as no TableNextRow comes before it.
        ImGui::TableNextColumn();
        kit::muted(h);
      }
      for (std::size_t i = 0; i < r.rows.size(); ++i) {
        const auto& row = r.rows[i];
        // Skipped before the row is opened, so that no blank line is left in the table.
        if (!in_dataset(row.node)) continue;
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        // The row index keeps the buttons' IDs distinct even if the same node were listed twice.
        ImGui::PushID(static_cast<int>(i));
        if (node_button(ds, row.node)) clicked = row.node;
        ImGui::PopID();
        ImGui::TableNextColumn();
        kit::muted(format::fixed(row.similarity, 3));
        ImGui::TableNextColumn();
        kit::plain(std::to_string(row.shared_neighbours));
        ImGui::TableNextColumn();
        kit::plain(analysis::similar::same_group_text(row.same_community));
      }
      ImGui::EndTable();
    }
    make_set = compact("Make these the node set").clicked;
  }
  if (p.suggested && p.suggested_node == node) {
    const auto& r = *p.suggested;
    kit::label(kit::sized_text("Suggested links", 12));
    note_item("Suggested links");
    ImGui::SameLine();
    kit::caption("dashed on the canvas");
    for (std::size_t i = 0; i < r.rows.size(); ++i) {
      const auto& row = r.rows[i];
      if (!in_dataset(row.node)) continue;
      // The ID leaves its scores the room they need on the row.
      const std::string scores = wl::link_caption(row);
      const float gap = ImGui::GetStyle().ItemSpacing.x;
      // With 260 points available, scores 120 wide and a gap of 8, the ID gets 132.
      const float room = ImGui::GetContentRegionAvail().x - kit::text_size(kit::Family::Proportional, 11, scores).x - gap;
      // The offset of 1000 sets these IDs apart from the row numbers used for the similar nodes.
      ImGui::PushID(static_cast<int>(1000 + i));
      // In a narrow panel the room could shrink to nothing or below; four font sizes, 52 points
      // for a 13 point font, keep the button readable and clickable.
      if (node_button(ds, row.node, std::max(room, 4.0f * ImGui::GetFontSize()))) clicked = row.node;
      ImGui::PopID();
      ImGui::SameLine();
      kit::muted(scores);
    }
    if (r.truncated) kit::caption("Stopped at the work budget: the highest-degree neighbours were not expanded.");
  }
  if (clicked) {
    // The selection is applied first, so that the label request works on the state it leaves.
    ws::apply_or_notify(s, ws::select_node(s, *clicked));
    ws::request_labels(s);
  }
  // Tested again because the selection above may have changed the state since the button was
  // drawn.
  if (make_set && p.similar) {
    std::vector<std::string> ids;
    // The set is built from ID texts, not indices, and replaces the present set; rows outside the
    // dataset are left out.
    for (const auto& row : p.similar->rows)
      if (in_dataset(row.node)) ids.push_back(store::ids::node_id_text(ds, row.node));
    ws::apply_or_notify(s, script::cmd::Set{script::SetOp::Replace, script::cmd::source::Nodes{std::move(ids)}});
  }
}

// Lines start at the node the suggestions were made for, even if another one is inspected by now.
// The state is only read.
void paint_suggested_links(const ws::WindowState& s, ImDrawList& list, const geometry::Rect& rect, float ppp) {
  const workbench::window::ViewArea& v = ws::view_area(s);
  const workbench::window::Panels& p = ws::panels_area(s).panels;
  if (!v.view || !p.suggested || !p.suggested_node) return;
  const workbench::window::PositionsHandle& positions = workbench::window::view_layout(*v.view).positions;
  // Both the handle and the positions it holds can be null; either way there is nothing to draw
  // yet.
  if (!positions || !positions->positions) return;
  const auto& pos = *positions->positions;
  const std::uint32_t from = *p.suggested_node;
  // A source beyond the layout ends the whole drawing, while a target beyond it drops just its own
  // line below.
  if (from >= pos.size()) return;
  ImDrawList* dl = &list;
  // Comes after the early returns, so the pop at the end always matches.
  dl->PushClipRect(kit::top_left(rect), kit::bottom_right(rect), true);
  const wl::CanvasMapping m{rect.min_x, rect.min_y, v.canvas_size[0], v.canvas_size[1], workbench::window::view_camera(*v.view).camera, ppp};
  const auto a = wl::to_screen(m, pos[from][0], pos[from][1]);
  const auto& rows = p.suggested->rows;
  // The first row is taken to have the highest score, and the others fade relative to it. The 1.0
  // only keeps front() from being called on an empty list.
  const double best = rows.empty() ? 1.0 : rows.front().adamic_adar;
  for (const auto& row : rows) {
    if (row.node >= pos.size()) continue;
    const auto b = wl::to_screen(m, pos[row.node][0], pos[row.node][1]);
    const std::uint8_t alpha = wl::link_alpha(row.adamic_adar, best);
    // The grey is multiplied by its alpha beforehand: at alpha 128, 237 becomes about 119.
    const std::uint8_t c = render::style::premultiply(237, alpha);
    const ImU32 ink = pm(c, c, c, alpha);
    kit::shapes::dashes(*dl, rect, {a[0], a[1]}, {b[0], b[1]}, 6.0f, 4.0f, ink, 1.5f);
    // A ring without a fill marks the target and leaves the node beneath visible.
    kit::shapes::disc(*dl, rect, {b[0], b[1]}, 4.0f, 0u, pm(kText), 1.5f, 16);
  }
  dl->PopClipRect();
}

}  // namespace zorva::app::views
