#pragma once
// Which widget this frame's keys belong to: a text field, the menus or the canvas, and the
// text field the Edit menu works on.

namespace zorva::app::ui {

struct WindowUi;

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
