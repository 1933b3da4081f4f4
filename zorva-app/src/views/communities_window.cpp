// The Communities window: the community-by-community matrix, the attribute flows and the
// member matrix of one community.
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "kit/kit.h"
#include "views/paint.h"
#include "views/textures.h"
#include "views/views.h"
#include "views/widgets.h"
#include "zorva/store/dataset.h"
#include "zorva/workbench/state/focus.h"
#include "zorva/workbench/state/labels.h"
#include "zorva/workbench/state/starters.h"
#include "zorva/workbench/state/window.h"
#include "zorva/workbench/views/communities.h"
#include "zorva/workbench/views/helpers.h"

namespace zorva::app::views {

namespace {

namespace ws = workbench::state;
namespace wc = workbench::communities;

void tabs(std::uint8_t& tab) {
  const char* names[] = {"Matrix", "Sankey", "Inside one"};
  for (std::uint8_t i = 0; i < 3; ++i) {
    if (i > 0) ImGui::SameLine();
    if (ImGui::Selectable(names[i], tab == i, 0, text_size(ImGui::GetFontSize(), names[i]))) tab = i;
  }
}

void matrix_tab(ws::WindowState& s, const std::string& source, const wc::CategoryLookup& colouring) {
  const auto& mg = s.view->meta_graph;
  if (!mg.data) {
    ImGui::TextUnformatted("contracting communities…");
    return;
  }
  const wc::MetaGraph& g = *mg.data;
  int shown = static_cast<int>(s.panels.matrix_shown);
  ImGui::TextUnformatted("communities");
  ImGui::SameLine();
  ImGui::SetNextItemWidth(160.0f);
  if (ImGui::SliderInt("##shown", &shown, 4, 80)) s.panels.matrix_shown = static_cast<std::uint32_t>(shown);
  const std::size_t n = std::min<std::size_t>(g.nodes.size(), s.panels.matrix_shown);
  if (n == 0) return;
  const auto counts = wc::count_matrix(g, n);
  const auto order = wc::ordering(s.panels.matrix_order, source, n, mg.key.value_or(""), counts);

  const ImVec2 avail = ImGui::GetContentRegionAvail();
  const float side = static_cast<float>(wc::grid_side(avail.x, avail.y));
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::InvisibleButton("matrix", {110.0f + side, 4.0f + side});
  const bool hovered = ImGui::IsItemHovered();
  const float grid_left = at.x + 110.0f, cell = side / static_cast<float>(n);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  for (std::size_t k = 0; k < n; ++k) {
    const auto code = g.nodes[order[k]].group;
    const std::string label = workbench::text::take_chars(wc::display_name(colouring, code), 18);
    const float size = std::clamp(0.8f * cell, 7.0f, 11.0f);
    const ImVec2 ts = text_size(size, label);
    text_at(dl, {grid_left - 4.0f - ts.x, at.y + (static_cast<float>(k) + 0.5f) * cell - ts.y / 2}, size,
            pm(wc::display_colour(colouring, code)), label);
    for (std::size_t l = 0; l < n; ++l) {
      const std::size_t r = order[k], c = order[l];
      const double count = counts[r * n + c];
      const ImVec2 p0{grid_left + static_cast<float>(l) * cell, at.y + static_cast<float>(k) * cell};
      dl->AddRectFilled(p0, {p0.x + cell - 0.5f, p0.y + cell - 0.5f}, pm(wc::cell_colour(count, wc::expected(g, r, c))));
    }
  }
  if (hovered) {
    const ImVec2 m = ImGui::GetIO().MousePos;
    if (const auto h = wc::hit(m.x, m.y, grid_left, at.y, cell, n)) {
      const std::size_t r = order[h->row], c = order[h->column];
      if (!h->label)
        ImGui::SetTooltip("%s", wc::cell_tooltip(wc::display_name(colouring, g.nodes[r].group),
                                                 wc::display_name(colouring, g.nodes[c].group), counts[r * n + c],
                                                 wc::expected(g, r, c))
                                    .c_str());
      if (ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left) && r == c) {
        ws::start_member_matrix(s, g.nodes[r].group);
      } else if (ImGui::IsMouseClicked(ImGuiMouseButton_Left)) {
        std::vector<std::uint32_t> codes{g.nodes[r].group};
        if (r != c) codes.push_back(g.nodes[c].group);
        ws::select_communities(s, source, codes, ImGui::GetIO().KeyCtrl);
      }
    }
  }
  caption(wc::caption(n, g.nodes.size()), true);
}

void sankey_tab(ws::WindowState& s, const std::string& source) {
  std::vector<std::string> attributes;
  using K = store::schema::PropType::Kind;
  for (const auto& f : s.view->dataset->node_props.fields)
    if (f.type.kind() == K::Categorical) attributes.push_back(f.name);
  if (attributes.empty()) {
    caption("No categorical node property to compare the communities with.", true);
    return;
  }
  auto& attr = s.panels.flows_attribute;
  if (std::find(attributes.begin(), attributes.end(), attr) == attributes.end()) attr = attributes.front();
  ImGui::SetNextItemWidth(200.0f);
  if (ImGui::BeginCombo("attribute", attr.c_str())) {
    for (const auto& a : attributes)
      if (ImGui::Selectable(a.c_str(), a == attr)) attr = a;
    ImGui::EndCombo();
  }
  const std::string key = fmt::format("{}|{}|{}", attr, source, s.view->style_result->style_generation);
  if (s.panels.flows.key != key && s.panels.flows.in_flight != key) ws::start_sankey_job(s, attr, key);
  if (!s.panels.flows.data) {
    kit::spinner(12.0f);
    return;
  }
  const auto& f = *s.panels.flows.data;
  const std::size_t nv = f.value_names.size(), nc = f.communities.size() + 1;
  if (ImGui::BeginTable("flows", static_cast<int>(nc) + 1, ImGuiTableFlags_RowBg)) {
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    for (std::size_t c = 0; c + 1 < nc; ++c) {
      ImGui::TableNextColumn();
      ImGui::TextUnformatted(wc::display_name(*s.view->style_result->categories, f.communities[c]).c_str());
    }
    ImGui::TableNextColumn();
    ImGui::TextUnformatted("other");
    for (std::size_t v = 0; v < nv; ++v) {
      ImGui::TableNextRow();
      ImGui::TableNextColumn();
      ImGui::TextUnformatted(f.value_names[v].c_str());
      for (std::size_t c = 0; c < nc; ++c) {
        ImGui::TableNextColumn();
        const std::size_t i = v * nc + c;
        ImGui::Text("%llu", static_cast<unsigned long long>(i < f.value_to_community.size() ? f.value_to_community[i] : 0));
      }
    }
    ImGui::EndTable();
  }
}

void inside_tab(ws::WindowState& s, const wc::CategoryLookup& colouring) {
  auto& p = s.panels;
  if (p.matrix_busy) {
    ImGui::TextUnformatted("building the matrix…");
    return;
  }
  if (!p.matrix) {
    ImGui::TextWrapped("Double-click a diagonal cell of the matrix to look inside a community (up to 3 000 members).");
    return;
  }
  const auto& m = *p.matrix;
  const std::size_t n = m.members.size();
  ImGui::TextUnformatted(wc::member_header(wc::display_name(colouring, m.code), n, m.edge_count).c_str());
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  const float side = std::max(std::min(avail.x, std::max(avail.y - 36.0f, 0.0f)), 200.0f);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::InvisibleButton("nodetrix", {side, side});
  const bool hovered = ImGui::IsItemHovered(), clicked = ImGui::IsItemClicked();
  const ImTextureID tex = member_texture(wc::texture_key(m.code, p.matrix.get()), static_cast<std::uint32_t>(n), m.pixels);
  if (tex) ImGui::GetWindowDrawList()->AddImage(tex, at, {at.x + side, at.y + side});
  if (hovered) {
    const ImVec2 ptr = ImGui::GetIO().MousePos;
    if (const auto cell = wc::member_cell(ptr.x, ptr.y, at.x, at.y, side, n)) {
      const auto& ds = *s.view->dataset;
      ImGui::SetTooltip("row %s → column %s\nclick: select the row's node",
                        store::ids::node_id_text(ds, m.members[(*cell)[0]]).c_str(),
                        store::ids::node_id_text(ds, m.members[(*cell)[1]]).c_str());
      if (clicked) {
        ws::select(s, ws::selection::Node{m.members[(*cell)[0]]});
        ws::request_labels(s);
      }
    }
  }
  caption("Rows send, columns receive; members in reverse Cuthill–McKee order, so dense blocks and chains sit near the "
          "diagonal.",
          true);
}

}  // namespace

void communities_window(ws::WindowState& s) {
  tabs(s.panels.communities_tab);
  ImGui::Separator();
  if (!s.view) return;
  const auto& scene = s.view->style_result;
  if (!scene || !scene->categories) {
    ImGui::TextUnformatted("Colour by a partition (e.g. analysis:leiden) or a categorical property first.");
    return;
  }
  ws::start_layer_jobs(s);
  const std::string source = s.view->style.color.source.to_text();
  switch (s.panels.communities_tab) {
    case 0: matrix_tab(s, source, *scene->categories); break;
    case 1: sankey_tab(s, source); break;
    default: inside_tab(s, *scene->categories); break;
  }
}

}  // namespace zorva::app::views
