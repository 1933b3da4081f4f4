/*
 * Shows the recorded steps of the session and lets the user run one again, copy them all as a
 * script or save them to a file. The window draws the toolbar and then the grid, whose rows only
 * report the index that was clicked; the command is queued once the grid is finished. Saving runs
 * from the picker through an output check to an atomic write, and the picker is passed in as a
 * function, so the dialog's logic doesn't depend on the desktop.
 */
#include "shell/history.h"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>

#include "kit/kit.h"
#include "platform/dialogs.h"
#include "zorva/base/fs.h"
#include "zorva/script/command.h"
#include "zorva/workbench/render_tab/workspace.h"
#include "zorva/workbench/session/history.h"
#include "zorva/workbench/session/log.h"
#include "zorva/workbench/state/apply.h"
#include "zorva/store/output.h"
#include "zorva/workbench/state/areas.h"
#include "zorva/workbench/state/exports.h"
#include "zorva/workbench/state/notices.h"
#include "zorva/workbench/state/view_queries.h"
#include "zorva/workbench/window/panels.h"

namespace zorva::app::ui {

namespace ws = workbench::state;

namespace {

// The clipper counts on rows of one fixed height: 24 px of content and a gap of 6, of which the
// cell padding puts 3 above and 3 below. Taller content would make the scroll position drift from
// the rows shown.
constexpr float kRowHeight = 24.0f;  // a small button
constexpr float kRowGap = 6.0f;

}  // namespace

std::string step_time_text(double seconds) { return fmt::format("+{:.0f}s", seconds); }

std::string undo_redo_text(std::size_t undo, std::size_t redo) {
  return fmt::format("{} undo \u00B7 {} redo", undo, redo);
}

// Two layers of optional keep two outcomes apart: an empty outer one means there is no chooser,
// and an empty inner one means the user cancelled.
std::optional<std::optional<std::filesystem::path>> desktop_save_picker(const workbench::render_tab::PickRequest& r) {
  platform::PickResult got = platform::pick(r);
  if (got.no_chooser) return std::nullopt;
  return std::move(got.path);
}

// The picker is asked first and the script text is made only at the write, so cancelling costs
// nothing and stays silent. A missing chooser is reported as an error.
void save_session_dialog(ws::WindowState& s, const SavePicker& pick) {
  const workbench::session::HistoryArea& h = ws::history_area(s);
  workbench::window::PanelsArea& p = ws::panels_area(s);
  workbench::render_tab::PickRequest request;
  request.title = "Save session as script";
  request.suggested = "session.zorva-script";
  request.filter_name = "Zorva script";
  request.extension = "zorva-script";
  request.save = true;
  const auto chosen = pick(request);
  if (!chosen) {
    ws::notify(p, "this action is not available in this build", true);
    return;
  }
  if (!*chosen) return;  // cancelled
  const std::filesystem::path& path = **chosen;
  // The check comes before the write, and without its result nothing is written and no notice is
  // raised here. The file goes to the place it returns, while the notices name the path the user
  // picked.
  const auto out = ws::checked_output(s, ws::routes::kSaveSession, path);
  if (!out) return;
  if (auto ok = fs::write_atomic(out->place(), workbench::session::to_script_text(h.session)); !ok)
    ws::notify(p, path.string() + ": " + ok.error().text(), true);
  else
    ws::notify(p, "saved session to " + path.string(), false);
}

void history_toolbar(ws::WindowState& s, const SavePicker& pick) {
  const workbench::session::HistoryArea& h = ws::history_area(s);
  if (kit::button({"Copy as script", kit::ButtonSize::Regular, false, kit::ButtonKind::Secondary, {}}).clicked)
    ImGui::SetClipboardText(workbench::session::to_script_text(h.session).c_str());
  ImGui::SameLine();
  if (kit::button({"Save as script\u2026", kit::ButtonSize::Regular, false, kit::ButtonKind::Secondary, {}}).clicked)
    save_session_dialog(s, pick);
  ImGui::SameLine();
  ImGui::AlignTextToFramePadding();
  kit::caption(undo_redo_text(h.session.undo_stack.size(), h.session.redo_stack.size()));
}

// Runs inside an open table of three columns. The clipper builds only the rows in sight, so a long
// session costs no more per frame than a short one.
void history_rows(std::span<const workbench::session::SessionStep> steps, std::optional<std::size_t>& chosen) {
  ImGuiListClipper clipper;
  clipper.Begin(static_cast<int>(steps.size()), kRowHeight + kRowGap);
  while (clipper.Step()) {
    for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
      const auto& step = steps[static_cast<std::size_t>(i)];
      ImGui::TableNextRow(0, kRowHeight);
      ImGui::TableNextColumn();
      ImGui::AlignTextToFramePadding();
      kit::muted(step_time_text(step.elapsed));
      ImGui::TableNextColumn();
      ImGui::AlignTextToFramePadding();
      kit::label({script::format_command(step.command), kit::Family::Mono, 11.5f, kit::ink::bright});
      ImGui::TableNextColumn();
      // Steps can hold the same command twice; the row index keeps their "Run" buttons apart.
      ImGui::PushID(i);
      const kit::Response run = kit::button({"Run", kit::ButtonSize::Compact, false, kit::ButtonKind::Quiet, {}});
      run.hover_text("run this command again");
      if (run.clicked) chosen = static_cast<std::size_t>(i);
      ImGui::PopID();
    }
  }
}

void history_grid(std::span<const workbench::session::SessionStep> steps, std::optional<std::size_t>& chosen) {
  // Five steps need 5 * 30 + 2 = 152 px. From twelve steps on the sum passes 360, so the table
  // stays at that height and scrolls.
  const float height = std::min(360.0f, static_cast<float>(steps.size()) * (kRowHeight + kRowGap) + 2.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(6.0f, kRowGap / 2));
  if (ImGui::BeginTable("history", 3, ImGuiTableFlags_RowBg | ImGuiTableFlags_ScrollY, ImVec2(0.0f, height))) {
    ImGui::TableSetupColumn("time", ImGuiTableColumnFlags_WidthFixed);
    ImGui::TableSetupColumn("command", ImGuiTableColumnFlags_WidthStretch);
    ImGui::TableSetupColumn("run", ImGuiTableColumnFlags_WidthFixed);
    history_rows(steps, chosen);
    ImGui::EndTable();
  }
  ImGui::PopStyleVar();
}

void history_window(ws::WindowState& s, const SavePicker& pick) {
  const workbench::session::HistoryArea& h = ws::history_area(s);
  // The line appears only while the session is being recorded to a file.
  if (h.session.recording) kit::caption("Recorded to " + h.session.recording->path().string());
  history_toolbar(s, pick);
  std::optional<std::size_t> chosen;
  history_grid(h.session.steps, chosen);
  // The index is checked again before use, and the command is queued only now, when no row is
  // being drawn from the steps any more.
  if (chosen && *chosen < h.session.steps.size())
    ws::queue_script(s, {h.session.steps[*chosen].command}, workbench::window::ScriptOrigin{"the history step", {}});
}

}  // namespace zorva::app::ui
