#include <imgui.h>

#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "kit/kit.h"
#include "views/views.h"
#include "views/widgets.h"
#include "zorva/workbench/jobs/results.h"
#include "zorva/workbench/state/apply.h"
#include "zorva/workbench/state/window.h"

namespace zorva::app::views {

namespace {

namespace ws = workbench::state;

// The comparison's heading and summary grid while a comparison is shown; "Stop comparing"
// drops it (through the command, so the display filter follows).
void version_comparison(ws::WindowState& s) {
  const auto& c = *s.view->comparison;
  kit::label(kit::sized_text(fmt::format("Compared with {}", std::filesystem::path(c.path).filename().string()), 12));
  if (c.diff) version_summary(*c.diff);
  if (plain_button("Stop comparing").clicked) {
    if (auto r = ws::apply(s, script::cmd::Compare{}); !r) ws::notify(s, r.error(), true);
  }
}

}  // namespace

void show_open_windows(ws::WindowState& state) {
  auto& p = state.panels;
  if (p.communities_shown) {
    ImGui::SetNextWindowSize({680.0f, 620.0f}, ImGuiCond_FirstUseEver);
    ImGui::SetNextWindowSizeConstraints({420.0f, 360.0f}, {1e6f, 1e6f});
    if (ImGui::Begin("Communities", &p.communities_shown)) communities_window(state);
    ImGui::End();
  }
  if (p.arrangement_shown) {
    ImGui::SetNextWindowSize({620.0f, 700.0f}, ImGuiCond_FirstUseEver);
    if (ImGui::Begin("Arrangement", &p.arrangement_shown)) arrangement_window(state);
    ImGui::End();
  }
  if (p.alluvial_shown) {
    ImGui::SetNextWindowSize({900.0f, 480.0f}, ImGuiCond_FirstUseEver);
    ImGui::SetNextWindowSizeConstraints({480.0f, 340.0f}, {1e6f, 1e6f});
    if (ImGui::Begin("Communities over time", &p.alluvial_shown)) alluvial_window(state);
    ImGui::End();
  }
  if (p.profile_shown) {
    ImGui::SetNextWindowSize({380.0f, 560.0f}, ImGuiCond_FirstUseEver);
    if (ImGui::Begin("Community profile", &p.profile_shown)) profile_panel(state);
    ImGui::End();
  }
  if (p.comparison_shown && state.view && state.view->comparison) {
    ImGui::SetNextWindowSize({520.0f, 0.0f}, ImGuiCond_FirstUseEver);
    if (ImGui::Begin("Version comparison", &p.comparison_shown)) version_comparison(state);
    ImGui::End();
  }
}

}  // namespace zorva::app::views
