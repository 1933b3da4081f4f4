#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <string>
#include <string_view>
#include <type_traits>

#include "kit/detail.h"
#include "kit/kit.h"
#include "kit/text.h"
#include "kit/theme.h"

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
void recolor_foreground(ImDrawList& dl, int from, WidgetState state) {
  const std::uint32_t was = color(theme::widget_look(WidgetState::Inactive).foreground.color);
  const std::uint32_t now = color(theme::widget_look(state).foreground.color);
  if (was == now) return;
  for (int i = from; i < dl.VtxBuffer.Size; ++i)
    if (dl.VtxBuffer[i].col == was) dl.VtxBuffer[i].col = now;
}

void stroke(ImDrawList& dl, const Rect& frame, const theme::WidgetLook& look) {
  const Rect r = frame.expand(look.expansion);
  detail::outline_inside(dl, r, look.rounding, look.background.color, look.background.width);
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
void note_last_item(const Label& label) {
  if (!label.text.empty()) current().note(label.text, rect_of(ImGui::GetItemRectMin(), ImGui::GetItemRectMax()));
}

// The label as the toolkit takes it, the characters the faces lack noted for the next atlas.
std::string toolkit_label(const Label& label) {
  std::string out = text::toolkit_label(label.text, label.key);
  current().fonts.want(out.substr(0, out.find("##")));
  return out;
}

void point_if_hovered(WidgetState state) {
  if (state != WidgetState::Inactive && last_item_enabled() && ImGui::IsItemHovered())
    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
}

// A row of a list or menu: stroked and lit while hovered, pressed or selected.
template <class F>
bool framed_row(F&& row, bool selected) {
  ImDrawList& dl = *ImGui::GetWindowDrawList();
  const int from = dl.VtxBuffer.Size;
  const bool clicked = row();
  const WidgetState state = last_item_state();
  if (state != WidgetState::Inactive || selected) {
    recolor_foreground(dl, from, state);
    stroke(dl, rect_of(ImGui::GetItemRectMin(), ImGui::GetItemRectMax()), theme::widget_look(state));
  }
  point_if_hovered(state);
  return clicked;
}

// Before a menu's window begins: the menu width and margin. Pops one style variable.
void menu_window_look() {
  const theme::Spacing& sp = theme::spacing();
  ImGui::SetNextWindowSizeConstraints({sp.menu_width, 0.0f}, {FLT_MAX, FLT_MAX});
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {sp.menu_margin, sp.menu_margin});
}

// Inside a menu: its rows closer together than the panels' items; stock_end_menu pops it.
void menu_rows_look() {
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {ImGui::GetStyle().ItemSpacing.x, theme::spacing().menu_spacing});
}

// The toolkit's slider for its dragging, typing and keys, drawn as the kit's track: its own
// frame, grab and value text are hidden (except while a value is typed into it), and the
// value and label follow the rail.
template <class T>
bool slider(const Label& label, ImGuiDataType type, T& value, T minimum, T maximum, const char* format) {
  ImGuiContext& g = *GImGui;
  if ((g.NextItemData.Flags & ImGuiNextItemDataFlags_HasWidth) == 0) ImGui::SetNextItemWidth(theme::spacing().slider_width);
  ImGui::PushID(text::toolkit_label(label.text, label.key).c_str());
  const ImGuiID id = ImGui::GetID("##slider");
  const bool typing = ImGui::TempInputIsActive(id);
  constexpr ImGuiCol kHidden[] = {ImGuiCol_FrameBg, ImGuiCol_FrameBgHovered, ImGuiCol_FrameBgActive,
                                  ImGuiCol_SliderGrab, ImGuiCol_SliderGrabActive, ImGuiCol_Text};
  if (!typing)
    for (const ImGuiCol c : kHidden) ImGui::PushStyleColor(c, 0u);
  const bool changed = unstroked([&] { return ImGui::SliderScalar("##slider", type, &value, &minimum, &maximum, format); });
  if (!typing) ImGui::PopStyleColor(static_cast<int>(std::size(kHidden)));
  ImGui::PopID();
  const WidgetState state = last_item_state();
  const Rect r = rect_of(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
  ImDrawList& dl = *ImGui::GetWindowDrawList();
  if (typing) {
    stroke(dl, r, theme::widget_look(state));
  } else {
    // Where the toolkit centres its grab for a value: 2 points in from the frame, the grab at
    // least its minimum size, one step wide for short integer ranges.
    const float pad = 2.0f, room = r.width() - 2.0f * pad;
    float grab = g.Style.GrabMinSize;
    if constexpr (std::is_integral_v<T>)
      if (maximum >= minimum) grab = std::max(room / static_cast<float>(maximum - minimum + 1), grab);
    grab = std::min(grab, room);
    // On a whole pixel, so the 2-point rail covers two rows of an odd-height frame.
    detail::paint_track(dl, r.min_x + pad + grab * 0.5f, r.max_x - pad - grab * 0.5f, std::round(r.center()[1]),
                        fill_fraction(static_cast<double>(value), static_cast<double>(minimum),
                                      static_cast<double>(maximum)),
                        state != WidgetState::Inactive);
  }
  point_if_hovered(state);
  // The value and label after the rail; callers ask the slider, not these texts, for its state.
  const ImGuiLastItemData item = g.LastItemData;
  char text[64];
  ImGui::DataTypeFormatString(text, sizeof text, type, &value, format);
  const float gap = g.Style.ItemInnerSpacing.x;
  ImGui::SameLine(0.0f, gap);
  ImGui::TextUnformatted(text);
  if (!label.text.empty()) {
    ImGui::SameLine(0.0f, gap);
    plain(label.text);
  }
  g.LastItemData = item;
  note_last_item(label);
  return changed;
}

}  // namespace

bool stock(const std::function<bool()>& widget, StockFrame frame) {
  ImDrawList& dl = *ImGui::GetWindowDrawList();
  const int from = dl.VtxBuffer.Size;
  const float side = ImGui::GetFrameHeight();
  // Read before the widget takes the width set for it.
  const float field = ImGui::CalcItemWidth();
  const bool result = unstroked(widget);
  const WidgetState state = last_item_state();
  Rect r = rect_of(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
  if (frame == StockFrame::LeadingSquare) {
    r.max_x = r.min_x + side;
    r.max_y = r.min_y + side;
  }
  if (frame == StockFrame::LeadingField) {
    r.max_x = r.min_x + field;
    r.max_y = r.min_y + side;
  }
  recolor_foreground(dl, from, state);
  stroke(dl, r, theme::widget_look(state));
  point_if_hovered(state);
  return result;
}

bool stock_button(Label label, ImVec2 size) {
  if (size.y <= 0.0f) size.y = std::max(ImGui::GetFrameHeight(), theme::spacing().interact_height);
  const std::string shown = toolkit_label(label);
  const bool clicked = stock([&] { return ImGui::Button(shown.c_str(), size); });
  note_last_item(label);
  return clicked;
}

bool stock_small_button(Label label) {
  const std::string shown = toolkit_label(label);
  const bool clicked = stock([&] { return ImGui::SmallButton(shown.c_str()); });
  note_last_item(label);
  return clicked;
}

bool stock_checkbox(Label label, bool& value) {
  const theme::Spacing& sp = theme::spacing();
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding,
                      {ImGui::GetStyle().FramePadding.x, std::max(0.0f, (sp.icon_width - ImGui::GetFontSize()) * 0.5f)});
  ImGui::PushStyleVar(ImGuiStyleVar_ItemInnerSpacing, {sp.icon_spacing, ImGui::GetStyle().ItemInnerSpacing.y});
  // The toolkit's mark fills most of the box; the kit draws its own, smaller one.
  ImGui::PushStyleColor(ImGuiCol_CheckMark, 0u);
  const float side = ImGui::GetFrameHeight();
  const std::string shown = toolkit_label(label);
  const bool changed = stock([&] { return ImGui::Checkbox(shown.c_str(), &value); }, StockFrame::LeadingSquare);
  ImGui::PopStyleColor();
  ImGui::PopStyleVar(2);
  note_last_item(label);
  if (value) {
    const ImVec2 at = ImGui::GetItemRectMin();
    const float inner = sp.icon_width_inner;
    const float pad = (side - inner) * 0.5f;
    ImGui::RenderCheckMark(ImGui::GetWindowDrawList(), {at.x + pad, at.y + pad},
                           color(theme::widget_look(last_item_state()).foreground.color), inner);
  }
  return changed;
}

bool stock_combo(Label label, std::string_view preview, ImGuiComboFlags flags) {
  ImGuiContext& g = *GImGui;
  const theme::Spacing& sp = theme::spacing();
  if ((g.NextItemData.Flags & ImGuiNextItemDataFlags_HasWidth) == 0) ImGui::SetNextItemWidth(sp.combo_width);
  if ((g.NextWindowData.Flags & ImGuiNextWindowDataFlags_HasSizeConstraint) == 0)
    ImGui::SetNextWindowSizeConstraints({0.0f, 0.0f}, {FLT_MAX, sp.combo_height});
  const std::string shown = toolkit_label(label), preview_shown = toolkit_label(preview);
  // The toolkit's own identity of the combo's list.
  const ImGuiID id = ImGui::GetCurrentWindow()->GetID(shown.c_str());
  const bool was_open = ImGui::IsPopupOpen(ImHashStr("##ComboPopup", 0, id), ImGuiPopupFlags_None);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float width = (flags & ImGuiComboFlags_NoPreview) != 0 ? ImGui::GetFrameHeight() : ImGui::CalcItemWidth();
  const Rect frame{at.x, at.y, at.x + width, at.y + ImGui::GetFrameHeight()};
  ImDrawList& dl = *ImGui::GetWindowDrawList();
  const int from = dl.VtxBuffer.Size;
  if (was_open) {
    const ImVec4 open = ImGui::ColorConvertU32ToFloat4(straight(theme::widget_look(WidgetState::Open).fill));
    ImGui::PushStyleColor(ImGuiCol_FrameBg, open);
    ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, open);
  }
  // The list takes the menus' margin; its window reads it as it begins.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {sp.menu_margin, sp.menu_margin});
  const bool open = unstroked([&] { return ImGui::BeginCombo(shown.c_str(), preview_shown.c_str(), flags); });
  ImGui::PopStyleVar();
  if (was_open) ImGui::PopStyleColor(2);
  // Once open, the toolkit's last item is the list's window, not the combo.
  const WidgetState state = open ? WidgetState::Open : last_item_state();
  recolor_foreground(dl, from, state);
  stroke(dl, frame, theme::widget_look(state));
  if (!open) point_if_hovered(state);
  return open;
}

bool stock_selectable(Label label, bool selected, ImGuiSelectableFlags flags, ImVec2 size) {
  const std::string shown = toolkit_label(label);
  return framed_row([&] { return ImGui::Selectable(shown.c_str(), selected, flags, size); }, selected);
}

bool stock_drag(Label label, ImGuiDataType type, void* data, float speed, const void* minimum, const void* maximum,
                const char* format, ImGuiSliderFlags flags) {
  const std::string shown = toolkit_label(label);
  return stock([&] { return ImGui::DragScalar(shown.c_str(), type, data, speed, minimum, maximum, format, flags); },
               StockFrame::LeadingField);
}

bool stock_slider(Label label, int& value, int minimum, int maximum, const char* format) {
  return slider(label, ImGuiDataType_S32, value, minimum, maximum, format);
}

bool stock_slider(Label label, float& value, float minimum, float maximum, const char* format) {
  return slider(label, ImGuiDataType_Float, value, minimum, maximum, format);
}

bool stock_header(Label label) {
  const std::string shown = toolkit_label(label);
  const bool open = stock([&] { return ImGui::CollapsingHeader(shown.c_str()); });
  note_last_item(label);
  return open;
}

bool stock_menu(Label label, bool enabled) {
  ImDrawList& dl = *ImGui::GetWindowDrawList();
  const int from = dl.VtxBuffer.Size;
  menu_window_look();
  const std::string shown = toolkit_label(label);
  const bool open = ImGui::BeginMenu(shown.c_str(), enabled);
  ImGui::PopStyleVar();
  if (!open) {
    const WidgetState state = last_item_state();
    if (state != WidgetState::Inactive) {
      recolor_foreground(dl, from, state);
      stroke(dl, rect_of(ImGui::GetItemRectMin(), ImGui::GetItemRectMax()), theme::widget_look(state));
    }
    point_if_hovered(state);
    return false;
  }
  // The menu's window has begun: the row that opened it is the item before that window.
  const ImRect row = GImGui->CurrentWindowStack.back().ParentLastItemDataBackup.Rect;
  recolor_foreground(dl, from, WidgetState::Open);
  stroke(dl, rect_of(row.Min, row.Max), theme::widget_look(WidgetState::Open));
  menu_rows_look();
  return true;
}

bool stock_menu_popup(const char* id) {
  menu_window_look();
  const bool open = ImGui::BeginPopup(id);
  ImGui::PopStyleVar();
  if (open) menu_rows_look();
  return open;
}

void stock_end_menu() {
  ImGui::PopStyleVar();
  if ((ImGui::GetCurrentWindow()->Flags & ImGuiWindowFlags_ChildMenu) != 0)
    ImGui::EndMenu();
  else
    ImGui::EndPopup();
}

bool stock_menu_item(Label label, std::string_view shortcut, bool ticked, bool enabled) {
  return stock_menu_item(label, shortcut, &ticked, enabled);
}

bool stock_menu_item(Label label, std::string_view shortcut, bool* ticked, bool enabled) {
  const std::string shown = toolkit_label(label), keys = toolkit_label(shortcut);
  return framed_row(
      [&] { return ImGui::MenuItem(shown.c_str(), keys.empty() ? nullptr : keys.c_str(), ticked, enabled); }, false);
}

bool stock_menu_check(Label label, bool ticked, bool enabled) {
  ImGui::BeginDisabled(!enabled);
  const bool changed = stock_checkbox(label, ticked);
  ImGui::EndDisabled();
  if (changed) ImGui::CloseCurrentPopup();
  return changed;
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
  const Rect r = rect_of(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
  ImDrawList& dl = *ImGui::GetWindowDrawList();
  outline_inside(dl, r, look.rounding, line.color, line.width);
  // The toolkit's text cursor is one pixel wide: the theme's wider one goes over it, in the
  // same place and blink. A multi-line field (taller than one line) scrolls its text in a
  // window of its own, and keeps the toolkit's.
  const ImGuiInputTextState* st = ImGui::GetInputTextState(ImGui::GetItemID());
  const bool one_line = r.height() <= ImGui::GetFrameHeight() + 0.5f;
  if (st != nullptr && state == WidgetState::Active && one_line) {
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
      const ImVec2 at{std::floor(r.min_x + pad.x + advance - st->ScrollX), std::floor(r.min_y + pad.y + size)};
      const theme::Stroke caret = theme::visuals().text_cursor;
      if (at.x >= r.min_x && at.x <= r.max_x)
        dl.AddLine({at.x, at.y - size + 0.5f}, {at.x, at.y - 1.5f}, color(caret.color), caret.width);
    }
  }
  return changed;
}

}  // namespace detail

}  // namespace zorva::app::kit
