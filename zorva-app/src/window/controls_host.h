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
// Under the tab bar: a 32-point heading with the tab's title and hint, then the tab's
// sections in a scroll area of its own ("tab" and the tab's number), so every tab keeps
// its scroll position.
void controls_panel_body(std::string_view title, std::optional<std::string_view> hint, ControlsTab tab,
                         workbench::state::WindowState& state, WindowUi& ui);
// The inspector pane and the bottom panel (node table and timeline).
void inspector_host(workbench::state::WindowState& state, WindowUi& ui);
void bottom_host(workbench::state::WindowState& state, WindowUi& ui);

}  // namespace zorva::app::ui
