#include "window/windows.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <cfloat>

#include <string>

#include "kit/kit.h"
#include "shell/about.h"
#include "shell/comparison.h"
#include "shell/history.h"
#include "shell/presets.h"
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
  if (ImGui::Begin("Import graph", &ui.import_open, ImGuiWindowFlags_NoSavedSettings)) import_dialog::draw(s, ui);
  ImGui::End();
}

// A floating window's frame: its size rules, and whether its own content may clear its flag
// (else the flag follows the close button alone).
struct Frame {
  const char* title;
  ImVec2 size{0, 0};  // default size; height 0: only the width
  ImVec2 minimum{96, 32};
  bool fitted = false;          // sized to its content, not resizable
  bool scrolls = true;
  bool pinned = false;          // centred on the main window, not movable
  bool content_may_close = true;
};

template <class F>
void floating(WindowUi& ui, const Frame& f, bool& flag, F&& content) {
  if (!flag) return;
  bool local = true;
  ImGuiWindowFlags flags = ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings;
  if (f.fitted) {
    flags |= ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoResize;
  } else {
    if (f.size.x > 0) ImGui::SetNextWindowSize(f.size, ImGuiCond_FirstUseEver);
    ImGui::SetNextWindowSizeConstraints(f.minimum, ImVec2(FLT_MAX, FLT_MAX));
  }
  if (!f.scrolls) flags |= ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse;
  if (f.pinned) {
    ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    flags |= ImGuiWindowFlags_NoMove;
  }
  if (ImGui::Begin(f.title, &local, flags)) content();
  // Tests find the window (and its close button at the title bar's right end) by this.
  const ImRect bar = ImGui::GetCurrentWindow()->TitleBarRect();
  ui.hit_boxes[std::string("window ") + f.title] = {bar.Min.x, bar.Min.y, bar.Max.x, bar.Max.y};
  ImGui::End();
  if (!f.content_may_close || !local) flag = local;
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
  floating(ui, {.title = "About Zorva", .fitted = true, .scrolls = false, .pinned = true, .content_may_close = false},
           ui.about_open, [&] { about_window(s); });
  floating(ui, {.title = "Keyboard shortcuts", .fitted = true, .scrolls = false, .content_may_close = false},
           ui.shortcuts_open, [] { shortcuts_window(); });
  floating(ui, {.title = "Questions", .size = {460, 0}}, ui.presets_open, [&] { questions_content(s, ui.preset_values); });
  floating(ui, {.title = "Version comparison", .size = {520, 0}}, s.panels.comparison_shown,
           [&] { version_comparison_content(s); });
  floating(ui, {.title = "Session history", .size = {520, 0}, .scrolls = false, .content_may_close = false},
           ui.history_open, [&] { history_window(s); });
  import_window(s, ui);
  script_question(s);
}

}  // namespace zorva::app::ui
