#pragma once
// The controls panel with its five tabs, and the hosts of the inspector and bottom panels.
#include <cstdint>
#include <optional>
#include <string_view>

namespace zorva::workbench::state {
struct WindowState;
}

namespace zorva::app::ui {

struct WindowUi;

enum class ControlsTab : std::uint8_t { Layout = 0, Style = 1, Filter = 2, Statistics = 3, Data = 4 };
inline constexpr std::string_view kTabNames[] = {"Layout", "Style", "Filter", "Statistics", "Data"};

// The tab shown: the user's pick, else the one ZORVA_TAB names (by name, any case, or
// number), else Layout.
ControlsTab selected_tab(std::optional<std::uint8_t> picked, const char* env);

void controls_tabs(workbench::state::WindowState& state, WindowUi& ui);
// The inspector pane and the bottom panel (node table and timeline).
void inspector_host(workbench::state::WindowState& state, WindowUi& ui);
void bottom_host(workbench::state::WindowState& state, WindowUi& ui);

}  // namespace zorva::app::ui
