// The one-time offer of the tour: a modal sheet over the empty welcome screen.
#include <imgui.h>

#include <cfloat>
#include <optional>
#include <utility>

#include "tour/tour.h"
#include "ui/area_memory.h"
#include "welcome/welcome.h"
#include "zorva/render/style/color.h"
#include "zorva/workbench/state/areas.h"
#include "zorva/workbench/window/jobs.h"
#include "zorva/workbench/window/panels.h"
#include "zorva/workbench/window/view_area.h"

namespace zorva::app::tour {

namespace ws = workbench::state;

namespace {
constexpr float kSheetWidth = 460.0f;
constexpr std::array<std::uint8_t, 4> kSheetFill{14, 14, 15, 255};
}  // namespace

bool offer_due(const WindowState& s, double now) {
  const workbench::window::PanelsArea& p = ws::panels_area(s);
  return !p.prefs.tour_offered && !p.tour.offer_answered && p.prefs.recent.empty() && p.sample_available[0] &&
         !ws::view_area(s).view && !workbench::jobs::any_running(ws::jobs_area(s).jobs) && !p.tour.active && now > 0.8;
}

void offer_sheet(WindowState& state, ui::WelcomeMemory& memory, bool window_open) {
  workbench::window::PanelsArea& p = ws::panels_area(state);
  ImVec4& backdrop = ImGui::GetStyle().Colors[ImGuiCol_ModalWindowDimBg];
  if (memory.backdrop_before_offer) backdrop = *std::exchange(memory.backdrop_before_offer, std::nullopt);
  // A modal sheet under a dialog would take the dialog's first click.
  if (window_open || !offer_due(state, ImGui::GetTime())) {
    // An idle window draws nothing: frames go on until the sheet's moment comes.
    if (!window_open && offer_due(state, 1.0)) kit::current().request_frame();
    return;
  }
  if (!ImGui::IsPopupOpen("welcome-sheet")) ImGui::OpenPopup("welcome-sheet");
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(vp->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  ImGui::SetNextWindowSizeConstraints(ImVec2(kSheetWidth, 0.0f), ImVec2(kSheetWidth, FLT_MAX));
  memory.backdrop_before_offer = backdrop;
  backdrop = ImVec4(0.0f, 0.0f, 0.0f, render::style::byte_unit(150));
  ImGui::PushStyleColor(ImGuiCol_PopupBg, IM_COL32(kSheetFill[0], kSheetFill[1], kSheetFill[2], 255));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_PopupRounding, 6.0f);
  welcome::OfferAnswer answer = welcome::OfferAnswer::None;
  if (ImGui::BeginPopupModal("welcome-sheet", nullptr,
                             ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                                 ImGuiWindowFlags_AlwaysAutoResize)) {
    answer = welcome::sheet_window(memory, kSheetWidth, kSheetFill);
    // A click on the backdrop or Escape closes the sheet: the user explores on their own.
    const ImVec2 at = ImGui::GetWindowPos(), size = ImGui::GetWindowSize();
    const bool outside =
        ImGui::IsMouseClicked(0) && !ImGui::IsMouseHoveringRect(at, ImVec2(at.x + size.x, at.y + size.y), false);
    if (answer == welcome::OfferAnswer::None &&
        (outside || ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false)))
      answer = welcome::OfferAnswer::OnMyOwn;
    if (answer != welcome::OfferAnswer::None) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
  }
  ImGui::PopStyleVar(3);
  ImGui::PopStyleColor();
  if (answer == welcome::OfferAnswer::TakeTour) {
    start(state);  // a sample that cannot be prepared leaves the offer standing
  } else if (answer == welcome::OfferAnswer::OnMyOwn) {
    p.tour.offer_answered = true;
    p.prefs.tour_offered = true;
    p.prefs.save();
  }
}

}  // namespace zorva::app::tour
