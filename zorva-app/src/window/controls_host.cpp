#include "window/controls_host.h"

#include <imgui.h>

#include <cctype>
#include <cstdlib>
#include <string>

#include "inspect/inspector.h"
#include "inspect/table.h"
#include "kit/kit.h"
#include "lens/lens.h"
#include "panels/data.h"
#include "panels/filter.h"
#include "panels/layout.h"
#include "panels/statistics.h"
#include "panels/style.h"
#include "window/ui_state.h"
#include "zorva/workbench/state/window.h"
#include "zorva/base/utf8.h"

namespace zorva::app::ui {

namespace ws = workbench::state;

ControlsTab selected_tab(std::optional<std::uint8_t> picked, const char* env) {
  if (picked && *picked < 5) return static_cast<ControlsTab>(*picked);
  if (env) {
    const std::string want = utf8::ascii_lower(env);
    for (std::uint8_t i = 0; i < 5; ++i) {
      const std::string name = utf8::ascii_lower(kTabNames[i]);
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
  controls_panel_body(kTabNames[tab], std::nullopt, static_cast<ControlsTab>(tab), s, ui);
}

void controls_panel_body(std::string_view title, std::optional<std::string_view> hint, ControlsTab tab,
                         ws::WindowState& s, WindowUi& ui) {
  kit::current().note(title, kit::tab_header(title, hint, 32.0f));
  ImGui::BeginChild(ImGui::GetID(("tab" + std::to_string(static_cast<int>(tab))).c_str()));
  switch (tab) {
    case ControlsTab::Layout: panels::layout_tab(s); break;
    case ControlsTab::Style:
      panels::style_tab(s);
      kit::Section("Lens").show([&] { lens_panel(s); });
      break;
    case ControlsTab::Filter: panels::filter_tab(s); break;
    case ControlsTab::Statistics:
      panels::statistics_tab(s, [&](const analysis::result::Meta& m, std::optional<std::string>& colour) {
        result_details(*s.view->dataset, ui.result_tables, m, colour);
      });
      break;
    case ControlsTab::Data: panels::data_tab(s); break;
  }
  ImGui::EndChild();
}

namespace {

// The frames' close buttons store their panel's switch in the kit's memory; the layout reads
// the window's switches, so a close in this frame is handed on.
template <class F>
void with_close(WindowUi& ui, std::string_view panel, F&& draw) {
  ImGuiStorage& memory = kit::current().memory;
  const kit::Id id = kit::pair_id("flag", panel);
  memory.SetBool(id, true);
  draw();
  if (!memory.GetBool(id, true)) {
    set_panel_flag(ui, panel, false);
    memory.SetBool(id, true);
  }
}

}  // namespace

void inspector_host(ws::WindowState& s, WindowUi& ui) {
  with_close(ui, "inspector", [&] { inspect::inspector_pane(s, ui.panes.inspector); });
}

void bottom_host(ws::WindowState& s, WindowUi& ui) {
  with_close(ui, "table", [&] { inspect::bottom_panel_body(s, ui, ui.panes.rows); });
}

}  // namespace zorva::app::ui
