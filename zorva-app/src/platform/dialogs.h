#pragma once
// The desktop's file chooser: zenity's file selection, started with an argument vector.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zorva::workbench::render_tab {
struct PickRequest;
}

namespace zorva::app::platform {

// The chooser's arguments for `request`: a folder, or a file to save with its filter.
std::vector<std::string> picker_args(const workbench::render_tab::PickRequest& request);

// The chosen path; none when the user cancelled. Fails when there is no chooser to run.
struct PickResult {
  std::optional<std::filesystem::path> path;
  bool no_chooser = false;
};
PickResult pick(const workbench::render_tab::PickRequest& request);
// Whether a chooser program is on PATH.
bool chooser_available();

}  // namespace zorva::app::platform
