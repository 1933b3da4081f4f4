#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <string>
#include <string_view>

#include "kit/detail.h"
#include "kit/kit.h"
#include "theme/theme.h"

namespace zorva::app::kit {

namespace {

using theme::WidgetState;

WidgetState last_item_state() {
  if (ImGui::IsItemActive()) return WidgetState::Active;
  if (ImGui::IsItemHovered()) return WidgetState::Hovered;
  return WidgetState::Inactive;
}

bool last_item_enabled() { return (GImGui->LastItemData.InFlags & ImGuiItemFlags_Disabled) == 0; }

// The toolkit drew the item's text and marks in the inactive foreground colour; the state's
// own takes their place.
void recolour_foreground(ImDrawList& dl, int from, WidgetState state) {
  const std::uint32_t was = colour(theme::widget_look(WidgetState::Inactive).foreground.colour);
  const std::uint32_t now = colour(theme::widget_look(state).foreground.colour);
  if (was == now) return;
  for (int i = from; i < dl.VtxBuffer.Size; ++i)
    if (dl.VtxBuffer[i].col == was) dl.VtxBuffer[i].col = now;
}

void stroke(ImDrawList& dl, const Rect& frame, const theme::WidgetLook& look) {
  const Rect r = frame.expand(look.expansion);
  detail::outline_inside(dl, r, look.rounding, look.background.colour, look.background.width);
}

// Runs `widget` without the toolkit's one-colour stroke.
template <class F>
bool unstroked(F&& widget) {
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.0f);
  const bool result = widget();
  ImGui::PopStyleVar();
  return result;
}

// Tests find a labelled widget by the text it shows.
void note_last_item(std::string_view label) {
  label = label.substr(0, label.find("##"));
  if (!label.empty()) current().note(label, {ImGui::GetItemRectMin(), ImGui::GetItemRectMax()});
}

void point_if_hovered(WidgetState state) {
  if (state != WidgetState::Inactive && last_item_enabled() && ImGui::IsItemHovered())
    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
}

}  // namespace

bool stock(const std::function<bool()>& widget, StockFrame frame) {
  ImDrawList& dl = *ImGui::GetWindowDrawList();
  const int from = dl.VtxBuffer.Size;
  const float side = ImGui::GetFrameHeight();
  const bool result = unstroked(widget);
  const WidgetState state = last_item_state();
  Rect r{ImGui::GetItemRectMin(), ImGui::GetItemRectMax()};
  if (frame == StockFrame::LeadingSquare) r.max = {r.min.x + side, r.min.y + side};
  recolour_foreground(dl, from, state);
  stroke(dl, r, theme::widget_look(state));
  point_if_hovered(state);
  return result;
}

bool stock_button(const char* label, ImVec2 size) {
  if (size.y <= 0.0f) size.y = std::max(ImGui::GetFrameHeight(), theme::spacing().interact_height);
  const bool clicked = stock([&] { return ImGui::Button(label, size); });
  note_last_item(label);
  return clicked;
}

bool stock_checkbox(const char* label, bool& value) {
  const theme::Spacing& sp = theme::spacing();
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding,
                      {ImGui::GetStyle().FramePadding.x, std::max(0.0f, (sp.icon_width - ImGui::GetFontSize()) * 0.5f)});
  ImGui::PushStyleVar(ImGuiStyleVar_ItemInnerSpacing, {sp.icon_spacing, ImGui::GetStyle().ItemInnerSpacing.y});
  // The toolkit's mark fills most of the box; the kit draws its own, smaller one.
  ImGui::PushStyleColor(ImGuiCol_CheckMark, 0u);
  const float side = ImGui::GetFrameHeight();
  const bool changed = stock([&] { return ImGui::Checkbox(label, &value); }, StockFrame::LeadingSquare);
  ImGui::PopStyleColor();
  ImGui::PopStyleVar(2);
  note_last_item(label);
  if (value) {
    const ImVec2 at = ImGui::GetItemRectMin();
    const float inner = sp.icon_width_inner;
    const float pad = (side - inner) * 0.5f;
    ImGui::RenderCheckMark(ImGui::GetWindowDrawList(), {at.x + pad, at.y + pad},
                           colour(theme::widget_look(last_item_state()).foreground.colour), inner);
  }
  return changed;
}

bool stock_combo(const char* label, const char* preview, ImGuiComboFlags flags) {
  ImGuiContext& g = *GImGui;
  const theme::Spacing& sp = theme::spacing();
  if ((g.NextItemData.Flags & ImGuiNextItemDataFlags_HasWidth) == 0) ImGui::SetNextItemWidth(sp.combo_width);
  if ((g.NextWindowData.Flags & ImGuiNextWindowDataFlags_HasSizeConstraint) == 0)
    ImGui::SetNextWindowSizeConstraints({0.0f, 0.0f}, {FLT_MAX, sp.combo_height});
  // The toolkit's own identity of the combo's list.
  const ImGuiID id = ImGui::GetCurrentWindow()->GetID(label);
  const bool was_open = ImGui::IsPopupOpen(ImHashStr("##ComboPopup", 0, id), ImGuiPopupFlags_None);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float width = (flags & ImGuiComboFlags_NoPreview) != 0 ? ImGui::GetFrameHeight() : ImGui::CalcItemWidth();
  const Rect frame{at, {at.x + width, at.y + ImGui::GetFrameHeight()}};
  ImDrawList& dl = *ImGui::GetWindowDrawList();
  const int from = dl.VtxBuffer.Size;
  if (was_open) {
    const ImVec4 open = ImGui::ColorConvertU32ToFloat4(straight(theme::widget_look(WidgetState::Open).fill));
    ImGui::PushStyleColor(ImGuiCol_FrameBg, open);
    ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, open);
  }
  // The list takes the menus' margin; its window reads it as it begins.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {sp.menu_margin, sp.menu_margin});
  const bool open = unstroked([&] { return ImGui::BeginCombo(label, preview, flags); });
  ImGui::PopStyleVar();
  if (was_open) ImGui::PopStyleColor(2);
  // Once open, the toolkit's last item is the list's window, not the combo.
  const WidgetState state = open ? WidgetState::Open : last_item_state();
  recolour_foreground(dl, from, state);
  stroke(dl, frame, theme::widget_look(state));
  if (!open) point_if_hovered(state);
  return open;
}

bool stock_selectable(const char* label, bool selected, ImGuiSelectableFlags flags) {
  ImDrawList& dl = *ImGui::GetWindowDrawList();
  const int from = dl.VtxBuffer.Size;
  const bool clicked = ImGui::Selectable(label, selected, flags);
  const WidgetState state = last_item_state();
  if (state != WidgetState::Inactive || selected) {
    recolour_foreground(dl, from, state);
    stroke(dl, {ImGui::GetItemRectMin(), ImGui::GetItemRectMax()}, theme::widget_look(state));
  }
  point_if_hovered(state);
  return clicked;
}

namespace detail {

bool text_field(const std::function<bool()>& input) {
  const ImVec4 fill = ImGui::ColorConvertU32ToFloat4(straight(theme::visuals().text_edit_fill));
  for (const ImGuiCol c : {ImGuiCol_FrameBg, ImGuiCol_FrameBgHovered, ImGuiCol_FrameBgActive})
    ImGui::PushStyleColor(c, fill);
  const bool changed = unstroked(input);
  ImGui::PopStyleColor(3);
  const WidgetState state = last_item_state();
  const theme::WidgetLook& look = theme::widget_look(state);
  const theme::Stroke line = state == WidgetState::Active ? theme::visuals().selection_stroke : look.background;
  const Rect r{ImGui::GetItemRectMin(), ImGui::GetItemRectMax()};
  ImDrawList& dl = *ImGui::GetWindowDrawList();
  outline_inside(dl, r, look.rounding, line.colour, line.width);
  // The toolkit's text cursor is one pixel wide: the theme's wider one goes over it, in the
  // same place and blink.
  const ImGuiInputTextState* st = ImGui::GetInputTextState(ImGui::GetItemID());
  if (st != nullptr && state == WidgetState::Active) {
    const float anim = st->CursorAnim;
    if (!ImGui::GetIO().ConfigInputTextCursorBlink || anim <= 0.0f || std::fmod(anim, 1.2f) <= 0.8f) {
      const int cursor = std::clamp(st->Stb.cursor, 0, st->TextW.Size);
      std::string before(static_cast<std::size_t>(cursor) * 4 + 1, '\0');
      // An empty field may have no buffer yet.
      const int bytes = cursor == 0 ? 0
                                    : ImTextStrToUtf8(before.data(), static_cast<int>(before.size()), st->TextW.Data,
                                                      st->TextW.Data + cursor);
      const float size = ImGui::GetFontSize();
      const float advance = ImGui::GetFont()->CalcTextSizeA(size, FLT_MAX, 0.0f, before.data(), before.data() + bytes).x;
      const ImVec2 pad = ImGui::GetStyle().FramePadding;
      const ImVec2 at{std::floor(r.min.x + pad.x + advance - st->ScrollX), std::floor(r.min.y + pad.y + size)};
      const theme::Stroke caret = theme::visuals().text_cursor;
      if (at.x >= r.min.x && at.x <= r.max.x)
        dl.AddLine({at.x, at.y - size + 0.5f}, {at.x, at.y - 1.5f}, colour(caret.colour), caret.width);
    }
  }
  return changed;
}

}  // namespace detail

}  // namespace zorva::app::kit
