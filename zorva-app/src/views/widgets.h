#pragma once
// The few widgets the view windows draw beyond the toolkit's own: segmented choices, the
// busy arc, icons, colour swatches, collapsible sections and a window's title row.
#include <imgui.h>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "views/paint.h"

namespace zorva::app::views {

struct Segment {
  const char* label;
  const char* help;
};
// A 24-point row of mutually exclusive options `width` wide; true when the choice changed.
bool segmented(const char* id, std::span<const Segment> options, int& chosen, float width);
// The animated busy arc in a square of `size` points.
void spinner(float size);
// The information icon; true while hovered.
bool info_icon(float size);

enum Icon : int { kIconInfo = 10, kIconChevronClosed = 15, kIconChevronOpen = 18, kIconSwap = 25, kIconVisible = 29, kIconHidden = 30 };
void paint_icon(ImDrawList* dl, const Rect& r, int icon, ImU32 colour);
// A 22 x 22 icon button with a hover text; disabled ones are faded and ignore clicks.
bool icon_button(const char* id, int icon, const char* hover, bool enabled = true);

// A colour swatch (none: an empty box crossed by a diagonal).
void paint_swatch(ImDrawList* dl, const Rect& r, const std::optional<std::array<std::uint8_t, 3>>& colour, bool highlighted);

// A collapsible section with a grey subtitle, open at first; true while open.
bool section(const char* title, const char* id, std::string_view subtitle);
// A window's title row with its subtitle and close button; true when closed.
bool window_frame(const char* title, const std::optional<std::string>& subtitle, const char* close_hover);

}  // namespace zorva::app::views
