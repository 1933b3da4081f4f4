#include "window/controls_host.h"

#include <imgui.h>

#include <cctype>
#include <cstdlib>
#include <string>

#include "window/format.h"
#include "window/ui_state.h"
#include "zorva/store/dataset.h"
#include "zorva/workbench/state/window.h"

namespace zorva::app::ui {

namespace ws = workbench::state;

ControlsTab selected_tab(std::optional<std::uint8_t> picked, const char* env) {
  if (picked && *picked < 5) return static_cast<ControlsTab>(*picked);
  if (env) {
    std::string want(env);
    for (char& c : want) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (std::uint8_t i = 0; i < 5; ++i) {
      std::string name(kTabNames[i]);
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (want == name || want == std::to_string(i)) return static_cast<ControlsTab>(i);
    }
  }
  return ControlsTab::Layout;
}

void controls_tabs(ws::WindowState& s, WindowUi& ui) {
  const ControlsTab tab = selected_tab(ui.controls_tab, std::getenv("ZORVA_TAB"));
  for (std::uint8_t i = 0; i < 5; ++i) {
    if (i > 0) ImGui::SameLine();
    const bool on = static_cast<std::uint8_t>(tab) == i;
    if (on) ImGui::PushStyleColor(ImGuiCol_Button, ImGui::GetStyleColorVec4(ImGuiCol_ButtonActive));
    if (ImGui::Button(std::string(kTabNames[i]).c_str())) ui.controls_tab = i;
    if (on) ImGui::PopStyleColor();
  }
  ImGui::Separator();
  ImGui::BeginChild("tab-page");
  if (tab == ControlsTab::Data && s.view) {
    ImGui::Text("%s nodes", display::count(s.view->dataset->node_count()).c_str());
    ImGui::Text("%s edges", display::count(s.view->dataset->edge_count()).c_str());
  }
  if (tab == ControlsTab::Style && s.view) {
    const char* modes[] = {"Off", "Raw edges", "Category", "Fisheye"};
    int mode = static_cast<int>(s.lens.mode);
    if (ImGui::Combo("Lens", &mode, modes, 4)) s.lens.mode = static_cast<ws::LensMode>(mode);
  }
  ImGui::EndChild();
}

void inspector_host(ws::WindowState& s) {
  if (!s.view || !s.view->selection) {
    ImGui::TextDisabled("Nothing selected");
    return;
  }
  if (const auto* n = std::get_if<ws::selection::Node>(&*s.view->selection))
    ImGui::Text("node %s", store::ids::node_id_text(*s.view->dataset, n->node).c_str());
  else if (const auto* e = std::get_if<ws::selection::Edge>(&*s.view->selection))
    ImGui::Text("edge %s", store::ids::edge_id_text(*s.view->dataset, e->edge).c_str());
  else
    ImGui::TextDisabled("a group of nodes");
}

void bottom_host(ws::WindowState& s, WindowUi& ui) {
  (void)ui;
  if (s.view && s.view->node_set)
    ImGui::Text("node set: %s nodes", display::count(s.view->node_set->count).c_str());
  else
    ImGui::TextDisabled("No node set");
}

}  // namespace zorva::app::ui
