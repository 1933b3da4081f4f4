#include "window/windows.h"

#include <imgui.h>

#include <string>

#include "kit/kit.h"
#include "import/dialog.h"
#include "window/menu_table.h"
#include "window/ui_state.h"
#include "zorva/base/version.h"
#include "zorva/workbench/jobs/import_job.h"
#include "zorva/workbench/jobs/job_list.h"
#include "zorva/workbench/state/apply.h"
#include "zorva/workbench/state/window.h"

namespace zorva::app::ui {

namespace ws = workbench::state;

namespace {

void import_window(ws::WindowState& s, WindowUi& ui) {
  if (!ui.import_open) return;
  ImGui::SetNextWindowSize(ImVec2(520, 560), ImGuiCond_FirstUseEver);
  // A press and release that arrive between two frames reach the toolkit as a press only; the
  // release is seen in the next frame, so one is drawn at once, while the pointer is still on
  // the button (else Import waited for the next input, which might be elsewhere).
  if (ImGui::IsAnyMouseDown()) kit::current().request_frame();
  if (ImGui::Begin("Import graph", &ui.import_open, ImGuiWindowFlags_NoSavedSettings)) import_dialog::draw(s, ui);
  ImGui::End();
}

void shortcuts_window(WindowUi& ui) {
  if (!ui.shortcuts_open) return;
  if (ImGui::Begin("Keyboard shortcuts", &ui.shortcuts_open,
                   ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings)) {
    for (const Menu& m : MENUS)
      for (const MenuEntry& e : m.entries)
        if (!e.separator && e.shortcut) kit::value_row(e.label, shortcut_text(*e.shortcut));
    const char* canvas_keys[] = {"F  fit the graph", "Esc  clear selection and focus", "+ / -  zoom",
                                 "Arrows  move", "N  focus the neighbours (Shift: two hops)", "C  centre on the selection",
                                 "E  edges", "L  labels", "/  search", "?  this list",
                                 "Shift-drag  lasso (Ctrl: add, Alt: remove)"};
    for (const char* k : canvas_keys) kit::caption(k);
  }
  ImGui::End();
}

void about_window(WindowUi& ui) {
  if (!ui.about_open) return;
  if (ImGui::Begin("About Zorva", &ui.about_open, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings))
    kit::label(kit::sized_text("Zorva " + std::string(version::number()) + " (build " + std::to_string(version::build()) + ")", 13));
  ImGui::End();
}

// A script from outside that writes files runs only once the user agrees.
void script_question(ws::WindowState& s) {
  if (!s.script_confirmation) return;
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(vp->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  if (ImGui::Begin("Run this script?", nullptr, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings |
                                                   ImGuiWindowFlags_NoCollapse)) {
    const ws::ScriptConfirmation& c = *s.script_confirmation;
    kit::label(kit::sized_text(c.source + " writes files:", 12));
    for (const std::string& w : c.writes) kit::caption(w);
    bool answered = false, run = false;
    kit::Button yes, no;
    yes.label = "Run";
    yes.kind = kit::ButtonKind::Primary;
    no.label = "Don't run";
    if (kit::button(yes).clicked) answered = run = true;
    ImGui::SameLine();
    if (kit::button(no).clicked) answered = true;
    if (answered) ws::answer_script_confirmation(s, run);
  }
  ImGui::End();
}

}  // namespace

void windows(ws::WindowState& s, WindowUi& ui) {
  import_window(s, ui);
  shortcuts_window(ui);
  about_window(ui);
  script_question(s);
}

}  // namespace zorva::app::ui
