/*
 * Wraps kit drawing and input calls for the view windows, handing back plain booleans or a choice
 * instead of the kit's own responses. Colour picking goes both ways: color_swatch turns a kit pick
 * into a marks choice, and the hook set by install_color_popup turns a choice from the popup body
 * into a kit pick. begin_segmented and end_segmented have to be called as a pair, with the row
 * drawn between them.
 */
#include "views/widgets.h"

#include <algorithm>
#include <cmath>

#include "views/marks_ui.h"

namespace zorva::app::views {

void begin_segmented(const char* id, float width) {
  ImGui::PushID(id);
  // The result is not tested because ImGui wants EndChild after BeginChild whatever it returned.
  ImGui::BeginChild("segmented", {width, 24.0f}, false,
                    ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollWithMouse);
}

void end_segmented() {
  ImGui::EndChild();
  ImGui::PopID();
}

bool info_icon(float size) {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::Dummy({size, size});
  kit::paint_icon(kit::painter(), {at.x, at.y, at.x + size, at.y + size}, kit::IconKind::Info, kit::ink::caption);
  return ImGui::IsItemHovered();
}

void paint_icon(ImDrawList* dl, const Rect& r, kit::IconKind icon, ImU32 ink) {
  kit::paint_icon(*dl, r, icon, kit::from_straight(ink));
}

bool icon_button(kit::IconKind icon, const char* hover, bool enabled) {
  ImGui::BeginDisabled(!enabled);
  const kit::Response r = kit::icon_button(icon, false, hover);
  ImGui::EndDisabled();
  kit::current().note(hover, r.rect);
  return enabled && r.clicked;
}

// Reads ImGui's last item, so it has to be called directly after the item it names.
void note_item(std::string_view label) {
  kit::current().note(label, kit::rect_of(ImGui::GetItemRectMin(), ImGui::GetItemRectMax()));
}

kit::Response plain_button(std::string label) {
  kit::Button b;
  b.label = std::move(label);
  return kit::button(b);
}

bool text_button(const char* label, bool enabled) {
  ImGui::BeginDisabled(!enabled);
  const kit::Response r = plain_button(label);
  ImGui::EndDisabled();
  return enabled && r.clicked;
}

void paint_swatch(ImDrawList* dl, const Rect& r, const std::optional<render::style::Rgb>& color, bool highlighted) {
  kit::paint_swatch(*dl, r, color, highlighted);
}

workbench::marks::Choice color_swatch(std::string_view key, const std::optional<render::style::Rgb>& current,
                                       const char* extra, float size) {
  // A null `extra` travels as an empty label; the popup hook turns an empty label back into null
  // for colour_choices.
  const auto [response, pick] = kit::swatch_button({"color-swatch", key}, current, extra ? extra : "", size, size);
  if (!pick) return workbench::marks::Unchanged{};
  if (pick->kind == kit::SwatchPick::Kind::Reset) return workbench::marks::Extra{};
  return pick->color;
}

void install_color_popup(kit::Kit& k) {
  k.hooks.colour_popup = [](const std::optional<color::Rgb>& color, std::string_view reset_label,
                            std::optional<kit::SwatchPick>& pick) {
    const std::string extra(reset_label);
    // An Unchanged choice matches neither test below, so `pick` keeps the value it came in with.
    const auto choice = colour_choices(color, extra.empty() ? nullptr : extra.c_str());
    if (std::holds_alternative<workbench::marks::Extra>(choice)) pick = kit::SwatchPick{kit::SwatchPick::Kind::Reset, {}};
    if (const auto* rgb = std::get_if<render::style::Rgb>(&choice))
      pick = kit::SwatchPick{kit::SwatchPick::Kind::Color, *rgb};
  };
}

std::string text_fitting(const std::string& text, float width) { return kit::fit_line(text, width).text; }

}  // namespace zorva::app::views
