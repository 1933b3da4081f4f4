#pragma once
// What the workbench does with a path from outside (the command line, a drop): open a
// bundle, run a script, import a graph file at once, or put the file into the import dialog.
#include <filesystem>
#include <vector>

#include "import/inputs.h"

namespace zorva::workbench::state {
struct WindowState;
}

namespace zorva::app::ui {

struct WindowUi;

enum class PathAction : std::uint8_t { OpenBundle, RunScript, ImportNow, NodeTable, EdgeTable, SourceFile };
struct PathDecision {
  PathAction action = PathAction::SourceFile;
  std::filesystem::path path;  // the bundle folder for a bundle's manifest, else the path
};

// The first rule that applies; `dialog_waits_for_edges`: the import dialog holds a node
// table and no source file.
PathDecision classify_path(const std::filesystem::path& path, bool dialog_waits_for_edges);
// Where an import of a dropped file writes: the import dialog's own rule.
using import_dialog::import_bundle_path;
// Dropped paths in the order they are opened: names containing "node" first, stably.
void order_dropped(std::vector<std::filesystem::path>& paths);

void open_path(workbench::state::WindowState& state, WindowUi& ui, std::filesystem::path path);

}  // namespace zorva::app::ui
