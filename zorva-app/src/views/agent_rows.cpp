/*
 * Draws a text and a small button on one line and reports a click in the frame it happens: a copy
 * is made at once, while a stop is only recorded for the caller.
 */
#include "views/agent_rows.h"

#include <imgui.h>

#include "kit/kit.h"

namespace zorva::app::views {

namespace {
bool row_button(std::string_view label) {
  kit::Button b;
  b.label = std::string(label);
  b.kind = kit::ButtonKind::Secondary;
  return kit::button(b).clicked;
}
}  // namespace

void command_row(std::string_view name, const std::string& command) {
  kit::plain(name);
  ImGui::SameLine();
  if (row_button("Copy")) ImGui::SetClipboardText(command.c_str());
}

void job_row(std::string_view text, const std::string& id, std::optional<std::string>& pending_stop) {
  kit::plain(text);
  ImGui::SameLine();
  if (row_button("Stop")) pending_stop = id;
}

}  // namespace zorva::app::views
