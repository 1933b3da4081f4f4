/*
 * Draws the cell rows built from a revision diff as a four-column table in the current window; a
 * table that does not begin is neither filled nor ended.
 */
#include <imgui.h>

#include "kit/kit.h"
#include "views/views.h"
#include "zorva/workbench/views/texts.h"

namespace zorva::app::views {

void version_summary(const analysis::diff::RevisionDiff& diff) {
  if (!ImGui::BeginTable("vdiff", 4, ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingFixedFit)) return;
  for (const auto& row : workbench::ui::version_summary_cells(diff)) {
    ImGui::TableNextRow();
    for (const auto& cell : row) {
      ImGui::TableNextColumn();
      kit::plain(cell);
    }
  }
  ImGui::EndTable();
}

}  // namespace zorva::app::views
