#pragma once
// The view windows' small widgets, drawn through the kit: segmented choices of a fixed
// width, the information icon, icon buttons that can be disabled, swatches with the
// colour popup, and the colour popup's body installed into the kit.
#include <imgui.h>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "kit/kit.h"
#include "views/paint.h"
#include "zorva/workbench/views/marks.h"

namespace zorva::app::views {

// The kit's segmented row inside a box `width` points wide, which the first two open and close.
void begin_segmented(const char* id, float width);
void end_segmented();
template <class Value>
bool segmented(const char* id, std::span<const kit::SegmentOption<std::type_identity_t<Value>>> options, Value& chosen,
               float width) {
  begin_segmented(id, width);
  const bool changed = kit::segmented(chosen, options).changed;
  end_segmented();
  return changed;
}
// The information icon at `size` points; true while hovered.
bool info_icon(float size);
void paint_icon(ImDrawList* dl, const Rect& r, kit::IconKind icon, ImU32 ink);
// An icon button; a disabled one is faded and ignores clicks.
bool icon_button(kit::IconKind icon, const char* hover, bool enabled = true);
bool text_button(const char* label, bool enabled = true);
// The kit's regular secondary button with a label.
kit::Response plain_button(std::string label);
// Notes the last item's rectangle under `label` for the test probe (the state dump).
void note_item(std::string_view label);
// `text` cut at a character and ended with "…" so it fits `width` in the current font.
std::string text_fitting(const std::string& text, float width);
void paint_swatch(ImDrawList* dl, const Rect& r, const std::optional<render::style::Rgb>& color, bool highlighted);
// A swatch under ("color-swatch", key) opening the colour popup; the popup's choice.
workbench::marks::Choice color_swatch(std::string_view key, const std::optional<render::style::Rgb>& current,
                                       const char* extra, float size);
// Makes the kit's colour popups show the highlight, category and free colours.
void install_color_popup(kit::Kit& kit);

}  // namespace zorva::app::views
