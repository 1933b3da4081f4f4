#pragma once
// The About window and the keyboard-shortcut list.
#include <array>
#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

namespace zorva::workbench::window {
struct PanelsArea;
}
namespace zorva::workbench::state {
struct WindowState;
}
namespace zorva::app::agent {
struct Access;
}
namespace zorva::script::presets {
struct LoadedPresets;
}

namespace zorva::app::ui {

struct CommunitiesMemory;

struct ShortcutRow {
  std::string_view keys, action;  // with the modifier glyphs ⌘ ⌥ ⇧
};
extern const std::array<ShortcutRow, 14> kShortcuts;

// A stored key or action text as this platform shows it.
std::string shown_shortcut_text(std::string_view stored);
// "Version 1.4.0 (build 107)".
std::string version_line();

void about_contents(const std::optional<std::filesystem::path>& acknowledgements);
// The contents in a 320-px column, every item centred.
void about_window(const workbench::window::PanelsArea& state);
void shortcut_rows();
// The "keys" grid: keys in chips, actions in grey.
void shortcuts_window();

// Windows whose content is another view's: each draws that view for the frame.
void communities_content(workbench::state::WindowState& state, CommunitiesMemory& memory);
void arrangement_content(workbench::state::WindowState& state);
void questions_content(workbench::state::WindowState& state, std::map<std::tuple<std::size_t, std::string, std::string>, std::string>& values,
                       const script::presets::LoadedPresets* folders = nullptr);
void version_comparison_content(workbench::state::WindowState& state);
void communities_over_time_content(workbench::state::WindowState& state);
void agent_access_content(agent::Access& access, workbench::state::WindowState& state);
void community_profile_content(workbench::state::WindowState& state);

}  // namespace zorva::app::ui
