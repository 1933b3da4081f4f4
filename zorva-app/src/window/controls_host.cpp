#include "window/controls_host.h"

#include <imgui.h>

#include <cctype>
#include <cstdlib>
#include <string>

#include "kit/kit.h"
#include "lens/lens.h"
#include "panels/data.h"
#include "panels/filter.h"
#include "panels/layout.h"
#include "panels/statistics.h"
#include "panels/style.h"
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
  auto tab = static_cast<std::uint8_t>(selected_tab(ui.controls_tab, std::getenv("ZORVA_TAB")));
  static constexpr kit::Tab kTabs[] = {{std::nullopt, kTabNames[0], 0, 0},
                                       {std::nullopt, kTabNames[1], 1, 1},
                                       {std::nullopt, kTabNames[2], 2, 2},
                                       {std::nullopt, kTabNames[3], 3, 3},
                                       {std::nullopt, kTabNames[4], 4, 4}};
  if (kit::tab_bar(tab, kTabs).changed) ui.controls_tab = tab;
  ImGui::BeginChild(ImGui::GetID(("tab" + std::to_string(tab)).c_str()));
  switch (static_cast<ControlsTab>(tab)) {
    case ControlsTab::Layout: panels::layout_tab(s); break;
    case ControlsTab::Style:
      panels::style_tab(s);
      kit::Section("Lens").show([&] { lens_panel(s); });
      break;
    case ControlsTab::Filter: panels::filter_tab(s); break;
    case ControlsTab::Statistics: panels::statistics_tab(s); break;
    case ControlsTab::Data: panels::data_tab(s); break;
  }
  ImGui::EndChild();
}

void inspector_host(ws::WindowState& s) {
  if (!s.view || !s.view->selection) {
    kit::caption("Nothing selected");
    return;
  }
  if (const auto* n = std::get_if<ws::selection::Node>(&*s.view->selection))
    kit::value_row("Node", store::ids::node_id_text(*s.view->dataset, n->node));
  else if (const auto* e = std::get_if<ws::selection::Edge>(&*s.view->selection))
    kit::value_row("Edge", store::ids::edge_id_text(*s.view->dataset, e->edge));
  else
    kit::caption("a group of nodes");
}

void bottom_host(ws::WindowState& s, WindowUi& ui) {
  (void)ui;
  if (s.view && s.view->node_set)
    kit::value_row("Node set", display::count(s.view->node_set->count));
  else
    kit::caption("No node set");
}

}  // namespace zorva::app::ui
