#pragma once
// The menu bar: the shortcut scan, the five menus drawn from the menu table, the state of
// each entry and the actions they perform.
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

// The text field the Edit menu's actions are for: the one that held the keyboard focus when a
// menu opened (opening it takes the focus away). track_edit_target runs at the start of each
// toolkit frame; focus_edit_target, between frames, gives that field the focus back with its
// text, cursor and selection as they were, and says whether a text field now holds the focus.
void track_edit_target();
bool focus_edit_target();

// Whether this frame's keys belong to a text field: one holds the keyboard focus, held it as
// the frame began, or is being given it. Shortcuts of the canvas and the menus wait then.
bool keys_to_text();
// `/` or Ctrl+F pressed this frame while no text field takes the keys: the search field's
// key. The "/" it typed is taken back, as the field takes the focus in this same frame.
bool search_key_pressed();
// Runs at the start of each toolkit frame, before anything is drawn: Escape closes the
// innermost open menu or popup (a modal one answers Escape itself) and is then taken, so
// that only a further Escape reaches the canvas.
void route_keys(WindowUi& ui);

}  // namespace zorva::app::ui
