/*
 * Draws the update check's floating windows and Help-menu entries from values held in the panels
 * area, and writes the user's answers back there. The consent question shows while
 * `updates.prompt` is set and the caller asks for it; both of its buttons go through answer(),
 * which clears the flag and stores the preference. The notice shows while `updates.release` holds
 * a value, and both of its buttons reset it. Checks are started through start_check(), with false
 * after consent and true from the menu.
 */
#include "updates/updates_ui.h"

#include <imgui.h>

#include <fmt/format.h>

#include "kit/kit.h"
#include "platform/support.h"
#include "zorva/base/version.h"
#include "zorva/workbench/jobs/updates.h"
#include "zorva/workbench/state/areas.h"
#include "zorva/workbench/state/notices.h"
#include "zorva/workbench/state/updates.h"
#include "zorva/workbench/window/panels.h"

namespace zorva::app::updates {

namespace ws = workbench::state;

std::string consent_text(std::string_view host) {
  return fmt::format(
      "Zorva can look for a new version once a day by downloading a small file from {}. The request reveals "
      "your IP address, the Zorva version and your system to Tovrimen's web server; nothing else leaves your "
      "computer. You can change this in Help \u25b8 Check for updates.",
      host);
}

// The whitespace test comes on top of the https test: an https address with a space, tab or line
// break inside is refused too, and prompt() then shows it in a notification instead of opening it.
bool openable(std::string_view url) {
  return workbench::updates::is_https(url) && url.find_first_of(" \t\r\n") == std::string_view::npos;
}

namespace {

kit::Button button(std::string label, kit::ButtonKind kind) {
  return kit::Button{.label = std::move(label),
                     .size = kit::ButtonSize::Regular,
                     .fill_width = false,
                     .kind = kind,
                     .icon = std::nullopt};
}

// Both windows are placed anew every frame, so no position is saved for them, and they size
// themselves to their text.
constexpr ImGuiWindowFlags kFixed = ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoResize |
                                    ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings;

// A refusal is stored as false, not left unset. The preference is saved before a first check
// starts.
void answer(ws::WindowState& state, bool automatic) {
  workbench::window::PanelsArea& p = ws::panels_area(state);
  p.updates.prompt = false;
  p.prefs.update_checks = automatic;
  p.prefs.save();
  if (automatic) workbench::updates::start_check(state, false);
}

}  // namespace

void prompt(ws::WindowState& state, bool asked) {
  workbench::window::PanelsArea& p = ws::panels_area(state);
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  if (p.updates.prompt && asked) {
    ImGui::SetNextWindowPos(vp->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    if (ImGui::Begin("Check for updates automatically?", nullptr, kFixed)) {
      ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 380.0f);
      // The question's reasons are its body, not an aside: full-contrast text.
      kit::text_wrapped(consent_text(workbench::updates::feed_host()));
      ImGui::PopTextWrapPos();
      ImGui::Dummy(ImVec2(0, 8));
      const bool yes = kit::button(button("Check automatically", kit::ButtonKind::Primary)).clicked;
      ImGui::SameLine();
      const bool no = kit::button(button("Don't check", kit::ButtonKind::Secondary)).clicked;
      // One of the two is true here, so `yes` alone tells the answers apart: false means "Don't
      // check" was clicked.
      if (yes || no) answer(state, yes);
    }
    // End() has to follow Begin() even when Begin() returned false.
    ImGui::End();
  }
  if (p.updates.release) {
    // A copy, so the address stays valid after a button below resets the optional.
    const workbench::files::Release release = *p.updates.release;
    // The pivot (1, 1) pins the window's bottom-right corner 16 pixels from the viewport's right
    // edge and 40 above its bottom; longer notes make it grow up and to the left.
    ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x - 16.0f, vp->Pos.y + vp->Size.y - 40.0f), ImGuiCond_Always,
                            ImVec2(1.0f, 1.0f));
    if (ImGui::Begin("A new version of Zorva is available", nullptr, kFixed)) {
      ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 360.0f);
      kit::text_wrapped(fmt::format("Zorva {} is available; you have {}.", release.version, version::number()));
      if (!release.notes.empty()) {
        ImGui::Dummy(ImVec2(0, 4));
        // The notes take their wrapped height plus 8 pixels, up to 180: a text 60 pixels high gets
        // a 68-pixel child, one of 400 pixels scrolls inside 180.
        ImGui::BeginChild("notes", ImVec2(360.0f, std::min(180.0f, kit::text_size(kit::Family::Proportional, 12,
                                                                                    release.notes, 360.0f).y + 8.0f)));
        ImGui::PushTextWrapPos(0.0f);
        kit::field_label(release.notes);  // light grey, wrapped
        ImGui::PopTextWrapPos();
        ImGui::EndChild();
      }
      ImGui::PopTextWrapPos();
      ImGui::Dummy(ImVec2(0, 8));
      const bool can_open = openable(release.url);
      if (kit::button(button("Download", kit::ButtonKind::Primary)).clicked) {
        if (can_open) support::open_in_explorer(release.url);
        else ws::notify(p, "the update feed's download address is not an https address: " + release.url, true);
        // The notice goes away whether the address was opened or refused.
        p.updates.release.reset();
      }
      ImGui::SameLine();
      if (kit::button(button("Later", kit::ButtonKind::Secondary)).clicked) p.updates.release.reset();
    }
    ImGui::End();
  }
}

void menu(ws::WindowState& state) {
  workbench::window::PanelsArea& p = ws::panels_area(state);
  if (kit::stock_menu_item("Check for updates now", {}, false, !p.updates.running))
    workbench::updates::start_check(state, true);
  // An unanswered preference reads as off, so the first click on the entry stores true. Unlike
  // answer(), switching it on here starts no check.
  const bool automatic = p.prefs.update_checks.value_or(false);
  if (kit::stock_menu_check("Check automatically", automatic)) {
    p.prefs.update_checks = !automatic;
    p.prefs.save();
  }
}

}  // namespace zorva::app::updates
