#pragma once
// The desktop's file chooser: zenity's file selection, started with an argument vector.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorva::workbench::render_tab {
struct PickRequest;
}
namespace zorva::workbench::window {
struct PanelsArea;
}

namespace zorva::app::platform {

// The chooser's arguments for `request`: a folder, or a file to save with its filter; a
// start folder is given as an absolute path (a relative one taken from the working folder).
std::vector<std::string> picker_args(const workbench::render_tab::PickRequest& request);

// The chosen path; none when the user cancelled. Fails when there is no chooser to run.
struct PickResult {
  std::optional<std::filesystem::path> path;
  bool no_chooser = false;
};
PickResult pick(const workbench::render_tab::PickRequest& request);
// Whether a chooser program is on PATH.
bool chooser_available();

// The chooser's answer; without a chooser the user is told so in a notice.
std::optional<std::filesystem::path> ask(workbench::window::PanelsArea& state,
                                         const workbench::render_tab::PickRequest& request);
// The request for a folder chosen under `title`.
workbench::render_tab::PickRequest folder(std::string title);
// A folder chosen under `title`; none when cancelled or when there is no chooser (which is
// then said in a notice).
std::optional<std::filesystem::path> pick_earlier_version(workbench::window::PanelsArea& state, std::string_view title);

}  // namespace zorva::app::platform
