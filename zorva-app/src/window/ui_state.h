#pragma once
// What the main window keeps between frames beside the workbench state: the lasso being
// drawn, the interaction hold-off, the window requests of menus and keys, the workspace and
// the import dialog's inputs.
#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "window/import_dialog.h"

namespace zorva::app::ui {

struct Lasso {
  std::uint8_t mode = 0;  // 0 replace, 1 add, 2 remove
  std::vector<std::array<float, 2>> points;  // screen points
};

struct WindowUi {
  std::optional<Lasso> lasso;
  std::chrono::steady_clock::time_point view_busy_until{};
  bool search_focus_request = false;
  bool shortcuts_open = false;
  bool about_open = false;
  bool import_open = false;
  bool history_open = false;
  bool comparison_open = false;
  bool presets_open = false;
  bool timeline_tab = false;
  bool agent_open = false;  // the Agent access window
  // The selected controls tab (Layout 0, Style 1, Filter 2, Statistics 3, Data 4); none until
  // the user picks one, while ZORVA_TAB may name it.
  std::optional<std::uint8_t> controls_tab;
  import_dialog::State import_dialog;
  // The canvas rectangle of the last frame (x0, y0, x1, y1 in points).
  std::array<float, 4> canvas_rect{0, 0, 0, 0};
  // Panel and overlay switches ("controls", "inspector", "table", "legend", "canvas-controls",
  // "lasso-tool"); not saved between runs.
  std::map<std::string, bool, std::less<>> flags;
  // Where the menu titles and the open menu's entries were drawn this frame (x0, y0, x1, y1):
  // the state dump lists them so that tests can click them.
  std::map<std::string, std::array<float, 4>, std::less<>> hit_boxes;
  // The menu action performed last (the state dump shows it).
  std::optional<std::uint8_t> last_action;
};

// A switch that was never set: shown for panels, off for the lasso tool.
inline bool panel_flag(const WindowUi& ui, std::string_view name) {
  const auto it = ui.flags.find(name);
  return it != ui.flags.end() ? it->second : name != "lasso-tool";
}
inline void set_panel_flag(WindowUi& ui, std::string_view name, bool on) { ui.flags[std::string(name)] = on; }

}  // namespace zorva::app::ui
