#include <imgui.h>

#include "views/views.h"
#include "views/widgets.h"
#include "zorva/workbench/state/window.h"

namespace zorva::app::views {

void show_open_windows(workbench::state::WindowState& state) {
  auto& p = state.panels;
  if (p.communities_shown) {
    ImGui::SetNextWindowSize({680.0f, 620.0f}, ImGuiCond_FirstUseEver);
    ImGui::SetNextWindowSizeConstraints({420.0f, 360.0f}, {1e6f, 1e6f});
    if (ImGui::Begin("Communities", &p.communities_shown)) communities_window(state);
    ImGui::End();
  }
}

}  // namespace zorva::app::views
