#pragma once
// The menu bar: the shortcut scan, the five menus drawn from the menu table, the state of
// each entry and the actions they perform. Which widget gets the keys is window/keys.h.
#include <optional>
#include <utility>

#include "ui/menu_table.h"

namespace zorva::workbench::state {
struct WindowState;
}

namespace zorva::app::ui {

struct WindowUi;

struct ActionState {
  bool enabled = true;
  std::optional<bool> ticked;  // present: drawn as a check box
};
ActionState menu_action_state(const workbench::state::WindowState& state, const WindowUi& ui, MenuAction action);

// Draws the bar inside the current window; performs at most one chosen action.
void draw_menu_bar(workbench::state::WindowState& state, WindowUi& ui);
// The menus alone, inside a menu bar that is already begun.
void draw_menus(workbench::state::WindowState& state, WindowUi& ui);
// Performs one action when it is enabled.
void menu_bar(workbench::state::WindowState& state, WindowUi& ui, MenuAction action);
// The shortcut scan alone: the action whose shortcut this frame's input holds.
std::optional<MenuAction> scan_shortcuts();

}  // namespace zorva::app::ui
