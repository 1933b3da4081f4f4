/*
 * Puts up the community windows whose shown flag is set in the state's panels, once per call. Each
 * flag also goes to ImGui::Begin, so the close button clears it and the window is gone from the
 * next call on. Places and sizes given here count only until ImGui has settings for a window.
 */
#include <imgui.h>

#include <algorithm>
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

// Where a window first opens: an offset from the top-left or (negative) the bottom-right
// corner of the main viewport, so that windows opened together do not cover each other.
void first_place(float x, float y) {
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  const float px = x >= 0 ? vp->Pos.x + x : vp->Pos.x + vp->Size.x + x;
  // On a viewport 1000 points high, -520 gives 480 from its top; on one 400 high it gives -120,
  // which the clamp below lifts to the top edge.
  const float py = y >= 0 ? vp->Pos.y + y : vp->Pos.y + vp->Size.y + y;
  ImGui::SetNextWindowPos({std::max(px, vp->Pos.x), std::max(py, vp->Pos.y)}, ImGuiCond_FirstUseEver);
}

}  // namespace

void show_open_windows(ws::WindowState& state) {
  auto& p = state.panels;
  if (p.communities_shown) {
    first_place(340.0f, 96.0f);
    ImGui::SetNextWindowSize({680.0f, 620.0f}, ImGuiCond_FirstUseEver);
    ImGui::SetNextWindowSizeConstraints({420.0f, 360.0f}, {1e6f, 1e6f});
    // Begin returns false while the window is collapsed, which skips its contents, but End has to
    // follow either way.
    if (ImGui::Begin("Communities", &p.communities_shown)) communities_window(state);
    ImGui::End();
  }
  if (p.arrangement_shown) {
    first_place(360.0f, 110.0f);
    ImGui::SetNextWindowSize({620.0f, 700.0f}, ImGuiCond_FirstUseEver);
    if (ImGui::Begin("Arrangement", &p.arrangement_shown)) arrangement_window(state);
    ImGui::End();
  }
  if (p.alluvial_shown) {
    first_place(330.0f, -520.0f);
    ImGui::SetNextWindowSize({900.0f, 480.0f}, ImGuiCond_FirstUseEver);
    ImGui::SetNextWindowSizeConstraints({480.0f, 340.0f}, {1e6f, 1e6f});
    if (ImGui::Begin("Communities over time", &p.alluvial_shown)) alluvial_window(state);
    ImGui::End();
  }
  if (p.profile_shown) {
    first_place(-400.0f, 96.0f);
    ImGui::SetNextWindowSize({380.0f, 560.0f}, ImGuiCond_FirstUseEver);
    if (ImGui::Begin("Community profile", &p.profile_shown)) profile_panel(state);
    ImGui::End();
  }
}

}  // namespace zorva::app::views
