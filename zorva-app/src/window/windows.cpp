#include "window/windows.h"

#include <imgui.h>

#include <string>

#include "window/import_dialog.h"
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
  ImGui::SetNextWindowSize(ImVec2(520, 420), ImGuiCond_FirstUseEver);
  if (ImGui::Begin("Import graph", &ui.import_open, ImGuiWindowFlags_NoSavedSettings)) {
    import_dialog::State& d = ui.import_dialog;
    const auto table = [](const char* title, const std::optional<std::filesystem::path>& file,
                          const std::optional<import_dialog::Probe>& probe) {
      if (!file) return;
      ImGui::Text("%s: %s", title, file->filename().string().c_str());
      if (!probe) {
        ImGui::TextDisabled("reading…");
        return;
      }
      for (const auto& [role, column] : probe->roles) ImGui::BulletText("%s: %s", role.c_str(), column.c_str());
      ImGui::TextDisabled("%zu columns, about %llu records", probe->columns.size(),
                          static_cast<unsigned long long>(probe->estimated_records));
    };
    if (d.source_file) {
      ImGui::Text("Input file: %s", d.source_file->filename().string().c_str());
      if (import_dialog::busy(d)) ImGui::TextDisabled("reading…");
      ImGui::Checkbox("directed graph", &d.directed);
    }
    table("Node table", d.node_table_file, d.node_probe);
    table("Edge table", d.edge_table_file, d.edge_probe);
    if (d.destination) ImGui::Text("Destination: %s", d.destination->string().c_str());
    if (d.error) ImGui::TextColored(ImVec4(1.0f, 0.56f, 0.5f, 1.0f), "%s", d.error->c_str());
    const bool ready = d.destination && ((d.source_file && d.inspection) || (d.node_probe && d.edge_probe));
    ImGui::BeginDisabled(!ready);
    if (ImGui::Button("Import")) {
      auto source = import_dialog::build_table_set(d);
      if (auto* err = std::get_if<std::string>(&source)) {
        d.error = *err;
      } else {
        namespace jobs = workbench::jobs;
        jobs::ImportInput input{*d.destination, std::move(std::get<import::pipeline::ImportSource>(source)), false,
                                d.source_file ? std::optional<bool>(d.directed) : std::nullopt};
        jobs::spawn(s.jobs, "import",
                    [input](const jobs::JobHandle& h, const jobs::JobSender&) { return jobs::import(input, h); });
        ui.import_open = false;
      }
    }
    ImGui::EndDisabled();
  }
  ImGui::End();
}

void shortcuts_window(WindowUi& ui) {
  if (!ui.shortcuts_open) return;
  if (ImGui::Begin("Keyboard shortcuts", &ui.shortcuts_open,
                   ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings)) {
    for (const Menu& m : MENUS)
      for (const MenuEntry& e : m.entries)
        if (!e.separator && e.shortcut)
          ImGui::Text("%-14s %s", shortcut_text(*e.shortcut).c_str(), std::string(e.label).c_str());
    const char* canvas_keys[] = {"F  fit the graph", "Esc  clear selection and focus", "+ / -  zoom",
                                 "Arrows  move", "N  focus the neighbours (Shift: two hops)", "C  centre on the selection",
                                 "E  edges", "L  labels", "/  search", "?  this list",
                                 "Shift-drag  lasso (Ctrl: add, Alt: remove)"};
    for (const char* k : canvas_keys) ImGui::TextUnformatted(k);
  }
  ImGui::End();
}

void about_window(WindowUi& ui) {
  if (!ui.about_open) return;
  if (ImGui::Begin("About Zorva", &ui.about_open, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings))
    ImGui::Text("Zorva %s (build %d)", std::string(version::number()).c_str(), version::build());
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
    ImGui::Text("%s writes files:", c.source.c_str());
    for (const std::string& w : c.writes) ImGui::BulletText("%s", w.c_str());
    bool answered = false, run = false;
    if (ImGui::Button("Run")) answered = run = true;
    ImGui::SameLine();
    if (ImGui::Button("Don't run")) answered = true;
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
