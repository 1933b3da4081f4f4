#pragma once
// Shared steps of the kit's widgets: allocation, interaction and simple shapes.
#include "kit/kit.h"

namespace zorva::app::kit::detail {

enum class Sense : std::uint8_t { Hover, Click, Drag };

// Runs the toolkit's text `input` on the text-edit fill, stroked for its state, in the
// selection's stroke while it has the keyboard; single-line fields take the theme's cursor.
bool text_field(const std::function<bool()>& input);
// Registers `rect` as a widget without taking layout space.
Response interact(const Rect& rect, Id id, Sense sense);
// Takes exactly `size` from the area's layout and registers it.
Response allocate(ImVec2 size, Sense sense, Id id = 0);
// The area is not transparent, the window draws, and the rectangle meets the clip.
bool visible(const Rect& rect);
float available_width();

void fill(ImDrawList& dl, const Rect& r, float radius, Rgba c);
// A slider's rail from x0 to x1 about cy, filled up to the handle at `fraction`; `hot` while
// the pointer is on it or drags it.
void paint_track(ImDrawList& dl, float x0, float x1, float cy, float fraction, bool hot);
// A stroke of `width` lying inside (or outside) the rectangle's edge.
void outline_inside(ImDrawList& dl, const Rect& r, float radius, Rgba c, float width = 1.0f);
void outline_outside(ImDrawList& dl, const Rect& r, float radius, Rgba c, float width);
// Paints text anchored by its left (or right) edge and vertical centre.
float paint_left_centred(ImDrawList& dl, Family f, float px, ImVec2 at, Rgba c, std::string_view text);
void paint_right_centred(ImDrawList& dl, Family f, float px, ImVec2 at, Rgba c, std::string_view text);
// A line across the enclosing window's work area, 12 px beyond it on each side.
void hairline(float y);
// Puts the layout cursor back to `next` (the start of the line after a row whose content
// was placed by hand).
void restore_cursor(ImVec2 next, float line_height);

}  // namespace zorva::app::kit::detail
