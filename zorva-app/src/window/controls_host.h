#pragma once
// The controls panel with its five tabs, and the hosts of the inspector and bottom panels.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "panels/statistics.h"
#include "ui/window_ui.h"

namespace zorva::workbench::window {
struct ViewArea;
struct JobsArea;
}
namespace zorva::workbench::state {
struct WindowState;
}

namespace zorva::app::ui {

struct WindowUi;

inline constexpr std::string_view kTabNames[] = {"Layout", "Style", "Filter", "Statistics", "Data"};

// The tab shown: the user's pick, else the one ZORVA_TAB names exactly ("layout",
// "filter", "stats", "data"), else Style.
ControlsTab selected_tab(std::optional<ControlsTab> picked, const char* env);
// The counts on the tabs: the filtering conditions in force (0 without a dataset), and the
// jobs still admitted, queued, running or cancelling.
std::uint64_t filter_tab_count(const workbench::window::ViewArea& view);
std::uint64_t data_tab_count(const workbench::window::JobsArea& jobs);
// The line under the shown tab's title; none without a dataset.
std::optional<std::string> tab_subtitle(ControlsTab tab, const workbench::window::ViewArea& view);

// The tabs over the whole window: each panel draws from the records it reads and fills its
// requests, which are then carried out in the same frame.
void layout_tab(workbench::state::WindowState& state);
void style_tab(workbench::state::WindowState& state, StyleMemory& memory);
void statistics_tab(workbench::state::WindowState& state, const panels::ResultCard& card = {});
void data_tab(workbench::state::WindowState& state);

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
