/*
 * Draws the controls for picking, creating, renaming and deleting compositions, and changes no
 * composition itself. Each function reports through its reference parameters and leaves them alone
 * when nothing was clicked or pressed, so the caller can pass the same variables through several
 * of them in one frame and act afterwards.
 */
#include "shell/compositions.h"

#include <imgui.h>

#include <vector>

#include "kit/kit.h"
#include "kit/options.h"

namespace zorva::app::ui {

namespace {

bool small_button(const char* label, kit::ButtonKind kind, const char* help = nullptr) {
  const kit::Response r = kit::button({label, kit::ButtonSize::Compact, false, kind, {}});
  if (help != nullptr) r.hover_text(help);
  return r.clicked;
}

}  // namespace

void composition_options(std::span<const std::string> names, std::string_view current,
                         std::optional<std::string>& requested) {
  // The options widget edits this copy, so the current name stays as it is and a request appears
  // only when the widget reports a change.
  std::string chosen(current);
  if (kit::text_options(names, chosen)) requested = chosen;
}

void composition_actions(std::optional<std::string>& action) {
  // Narrows the horizontal gap to 4 px for this row and keeps the vertical one; the pop at the end
  // must match it.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(4.0f, ImGui::GetStyle().ItemSpacing.y));
  if (small_button("New", kit::ButtonKind::Quiet, "A new composition from the workbench view")) action = "new";
  ImGui::SameLine();
  if (small_button("Duplicate", kit::ButtonKind::Quiet, "A copy of this composition")) action = "dup";
  ImGui::SameLine();
  if (small_button("Rename", kit::ButtonKind::Quiet)) action = "rename";
  ImGui::SameLine();
  if (small_button("Delete", kit::ButtonKind::Quiet)) action = "delete";
  ImGui::PopStyleVar();
}

void delete_confirm_row(std::string_view current, std::optional<std::string>& action, bool& asking) {
  if (!asking) return;
  kit::muted("Delete \u201C" + std::string(current) + "\u201D?");
  ImGui::SameLine();
  // The action row has a "Delete" button too, and ImGui tells widgets apart by label and ID scope.
  // This one doesn't clear the question; only "Keep" does that here.
  ImGui::PushID("delete-question");
  if (small_button("Delete", kit::ButtonKind::Secondary)) action = "delete-yes";
  ImGui::SameLine();
  if (small_button("Keep", kit::ButtonKind::Quiet)) asking = false;
  ImGui::PopID();
}

void rename_row(std::string& text, bool& commit, bool& cancel) {
  // Leaves 60 px for "OK" but never shrinks the field below 40: 200 px of room gives 140, and 80
  // px gives 40.
  kit::text_input(text, {}, std::max(ImGui::GetContentRegionAvail().x - 60.0f, 40.0f));
  // Enter typed in the field ends its focus in the same frame.
  if (ImGui::IsItemDeactivated() && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter))) commit = true;
  ImGui::SameLine();
  if (small_button("OK", kit::ButtonKind::Secondary)) commit = true;
  if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape))) cancel = true;
}

}  // namespace zorva::app::ui
