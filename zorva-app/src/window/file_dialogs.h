#pragma once
// The menu actions that ask the desktop's chooser for a file or a folder, and what they do
// with the answer. The chooser is modal; a cancelled one changes nothing and says nothing.
#include <filesystem>
#include <optional>
#include <string_view>

#include "ui/menu_table.h"

namespace zorva::workbench::state {
struct WindowState;
}
namespace zorva::workbench::render_tab {
struct PickRequest;
}

namespace zorva::app::ui {

// Asks for a bundle folder ("Open a dataset bundle (.zorva)") and opens the one chosen.
void open_bundle_dialog(workbench::state::WindowState& state);
// Performs a menu action that needs a chosen path (Open dataset bundle, Save view to Save
// session as script); false for any other action.
bool file_action(workbench::state::WindowState& state, MenuAction action);
// The chooser's question for File > Export graph: a file in either format the export writes.
workbench::render_tab::PickRequest export_graph_request();

}  // namespace zorva::app::ui
