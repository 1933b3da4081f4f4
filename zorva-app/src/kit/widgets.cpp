// Text, buttons, indicators, switches, choices, tracks, the search box and slider rows.
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <type_traits>
#include <cfloat>
#include <cmath>
#include <string>

#include "kit/detail.h"
#include "kit/kit.h"
#include "kit/text.h"
#include "kit/theme.h"
#include "zorva/base/format.h"

namespace zorva::app::kit {
namespace {

using detail::Sense;

// The toolkit's text at the cursor, in its face and colour there.
Response toolkit_text(std::string_view whole, bool wrap) {
  // `text` may be a view into `room`, so `room` has to live until the drawing below is done.
  std::string room;
  const std::string_view text = text::shown(whole, room);
  current().fonts.want(text);
  // A wrap width set around the text holds: a window sized to its content has no edge to
  // wrap at until it has measured itself. A text within a wrap position wraps the kit's way
  // whether or not it asks to.
  if (wrap || GImGui->CurrentWindow->DC.TextWrapPos >= 0.0f) text_wrapped(text);
  else ImGui::TextUnformatted(text.data(), text.data() + text.size());
  Response r;
  r.id = ImGui::GetItemID();
  r.rect = rect_of(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
  r.hovered = ImGui::IsItemHovered();
  return r;
}

// Differs from text::toolkit_label, which builds an identity string: this one draws. The font and
// colour are pushed around the call and popped in reverse, so the caller's face and colour are
// back in place afterwards.
Response toolkit_label(std::string_view text, Family family, float px, Rgba c, bool wrap) {
  ImGui::PushFont(current().fonts.get(family, px));
  ImGui::PushStyleColor(ImGuiCol_Text, ImGui::ColorConvertU32ToFloat4(straight(c)));
  const Response r = toolkit_text(text, wrap);
  ImGui::PopStyleColor();
  ImGui::PopFont();
  return r;
}

// Reserves no layout space: callers do that with ItemSize, which lets switch_row lay the switch
// over a row. The value flips before the animation is asked for, so the knob starts towards its
// new side in the same frame as the click.
Response toggle_at(const Rect& rect, Id id, bool& value) {
  Response r = detail::interact(rect, id, Sense::Click);
  if (r.clicked) {
    value = !value;
    r.changed = true;
  }
  if (detail::visible(rect)) {
    const float t = current().animate_bool(id, value);
    const ToggleLook look = toggle_look(t, r.hovered, rect.width());
    ImDrawList& dl = painter();
    detail::fill(dl, rect, 7.0f, look.track);
    dl.AddCircleFilled({rect.min_x + look.knob_x, rect.center()[1]}, 5.0f, color(look.knob), 16);
  }
  return r;
}

// Floats that are equal numbers count as unchanged.
template <class T>
bool write_if_new(T& value, T next) {
  // 0.0 and -0.0 compare equal and leave the value alone. A NaN equals nothing, itself included,
  // so it is written and reported each time.
  if (next == value) return false;
  value = next;
  return true;
}

// The value follows the pointer's x for as long as the track is held, but `changed` is set only
// when the number differs, so holding still reports nothing. Painting comes after the update and
// shows the new value at once. A width under 40 is raised to 40.
template <class T>
Response track_sized(T& value, T minimum, T maximum, float width) {
  Response r = detail::allocate({std::max(width, 40.0f), 24.0f}, Sense::Drag);
  const Rect& b = r.rect;
  if (r.held) {
    const float frac = track_fraction(ImGui::GetIO().MousePos.x, b.min_x, b.max_x);
    T next;
    // Whole numbers have a mapping of their own; the other branch casts the shared mapping's
    // result to T, which suits float and double.
    if constexpr (std::is_same_v<T, std::uint32_t>) {
      next = track_value_u32(minimum, maximum, frac);
    } else {
      next = static_cast<T>(track_value(minimum, maximum, frac));
    }
    r.changed = write_if_new(value, next);
  }
  if (detail::visible(b)) {
    const float c = fill_fraction(static_cast<double>(value), static_cast<double>(minimum),
                                  static_cast<double>(maximum));
    // The rail is inset by 5 points at both ends, the radius of the resting knob, so that at 0 and
    // at 1 the knob still lies within the item.
    detail::paint_track(painter(), b.min_x + 5.0f, b.max_x - 5.0f, b.center()[1], c, r.hovered || r.held);
  }
  return r;
}

// Lays out three cells on one line: an 84 point label, the track and a 40 point value. The
// response is the track's, so hover, hold and change speak of the track and not of the row. An
// empty label still takes its cell, which keeps the tracks of stacked rows aligned.
template <class T>
Response slider_row_impl(std::string_view label, T& value, T minimum, T maximum, ValueForm form) {
  ImGui::BeginGroup();
  Response cell = detail::allocate({84.0f, 24.0f}, Sense::Hover);
  if (!label.empty()) {
    const ImVec2 size = text_size(Family::Proportional, 12.0f, label);
    paint_text(painter(), Family::Proportional, 12.0f, {cell.rect.min_x, cell.rect.center()[1] - size.y * 0.5f},
               ink::dim, label);
  }
  ImGui::SameLine();
  // Measured after SameLine, when the label cell is already behind the cursor. The 40 is the value
  // cell and the 8 the gap before it, which matches the spacing's item_x. With 208 points left,
  // the track gets 160.
  const float w = detail::available_width() - 40.0f - 8.0f;
  Response track = track_sized(value, minimum, maximum, w);
  ImGui::SameLine();
  Response value_cell = detail::allocate({40.0f, 24.0f}, Sense::Hover);
  // Formatted after track_sized has run, so a drag shows its new number in the same frame.
  detail::paint_right_centred(painter(), Family::Proportional, 11.0f,
                              {value_cell.rect.max_x, value_cell.rect.center()[1]}, ink::bright,
                              value_text(form, static_cast<double>(value)));
  ImGui::EndGroup();
  current().note(label, track.rect);
  return track;
}

// The toolkit's fields edit a C string: a value holding a NUL is edited with U+FFFD in its
// place, and kept whole unless the user changes it.
template <class F>
bool edit_whole(std::string& text, F&& input) {
  // Without a NUL the field edits the caller's string directly, with no copy.
  if (text.find('\0') == std::string::npos) return input(text);
  std::string shown = text::readable(text);
  const bool changed = input(shown);
  // From the first edit on, the U+FFFD characters are what is stored; the NULs they replaced do
  // not come back.
  if (changed) text = std::move(shown);
  return changed;
}

// A field's hint, as every shown text.
std::string hint_of(std::string_view hint) {
  // Returns a copy because the view may point into `room`, which ends here, and because the fields
  // need a terminated C string.
  std::string room;
  return std::string(text::shown(hint, room));
}

}  // namespace

// --- Text ------------------------------------------------------------------------------

Response caption(std::string_view text) { return toolkit_label(text, Family::Proportional, 11, ink::caption, true); }
// Same size and ink as caption, but it does not ask to wrap; inside a wrap position it wraps all
// the same (toolkit_text).
Response muted(std::string_view text) { return toolkit_label(text, Family::Proportional, 11, ink::caption, false); }
Response field_label(std::string_view text) { return toolkit_label(text, Family::Proportional, 11, ink::dim, false); }
Response plain(std::string_view text) { return toolkit_text(text, false); }

// The result owns a copy of the text, so it may outlive the view it was made from.
StyledText sized_text(std::string_view text, float size) {
  return {std::string(text), Family::Medium, size, ink::bright};
}

Response label(const StyledText& t) { return toolkit_label(t.text, t.family, t.size, t.color, false); }

// The label is painted first because its width decides the value's room: a 200 point row with a 60
// point label leaves 128 after the gap of 12. The value gets at least 20 points, even beside a
// label as wide as the row. A value that had to be cut is given whole as hover text.
Response value_row(std::string_view label, std::string_view value) {
  Response r = detail::allocate({detail::available_width(), 24.0f}, Sense::Hover);
  current().note(label, r.rect);
  ImDrawList& dl = painter();
  const float cy = r.rect.center()[1];
  const float label_w = detail::paint_left_centred(dl, Family::Proportional, 12, {r.rect.min_x, cy}, ink::dim, label);
  const Fitted v = fit_line(Family::Proportional, 12, value, std::max(r.rect.width() - label_w - 12.0f, 20.0f));
  detail::paint_right_centred(dl, Family::Proportional, 12, {r.rect.max_x, cy}, ink::bright, v.text);
  if (v.cut) r.hover_text(value);
  return r;
}

// `row` runs only for the indices the clipper asks for, so it must not count on being called for
// each one. The clipper works out positions from one row height, so all rows must be equally high.
// It counts in int, hence the cap, which is below the int maximum of 2,147,483,647.
void rows_in_view(std::size_t count, const std::function<void(std::size_t)>& row) {
  ImGuiListClipper clipper;
  clipper.Begin(static_cast<int>(std::min<std::size_t>(count, 2'000'000'000u)));
  while (clipper.Step())
    for (int at = clipper.DisplayStart; at < clipper.DisplayEnd; ++at) row(static_cast<std::size_t>(at));
}

// --- Buttons and indicators ------------------------------------------------------------

Response button(const Button& b) {
  const ButtonMetrics m = button_metrics(b.size);
  const ImVec2 label = text_size(Family::Proportional, m.text, b.label);
  // Icon and label are centred as one block. With a 40 point label and an icon advance of 16, the
  // content is 56: the icon starts 28 left of the middle and the label 12 left of it. With
  // fill_width only the frame grows, and the block stays centred.
  const float content = label.x + (b.icon ? m.icon_advance : 0.0f);
  const float width = b.fill_width ? detail::available_width() : content + m.padding;
  Response r = detail::allocate({width, m.height}, Sense::Click);
  current().note(b.label, r.rect);
  // Space, interaction and the note come before this test, so scrolling a button out of view does
  // not change the layout.
  if (detail::visible(r.rect)) {
    const ButtonLook look = button_look(b.kind, r.hovered && enabled(), r.held);
    ImDrawList& dl = painter();
    detail::fill(dl, r.rect, 3.0f, look.fill);
    detail::outline_inside(dl, r.rect, 3.0f, look.outline);
    const ImVec2 c = middle(r.rect);
    float x0 = c.x - content * 0.5f;
    if (b.icon) {
      paint_icon(dl, {x0, c.y - m.icon * 0.5f, x0 + m.icon, c.y + m.icon * 0.5f}, *b.icon, look.ink);
      x0 += m.icon_advance;
    }
    if (!b.label.empty()) paint_text(dl, Family::Proportional, m.text, {x0, c.y - label.y * 0.5f}, look.ink, b.label);
  }
  return r;
}

Response icon_button(IconKind icon, bool active, std::string_view help) {
  Response r = detail::allocate({22.0f, 22.0f}, Sense::Click);
  ImDrawList& dl = painter();
  Rgba ink = ink::dim;
  // Active wins over hover, so an active button looks the same under the pointer. A disabled one
  // gets no hover look.
  if (active) {
    detail::fill(dl, r.rect, 3.0f, veil(26));
    ink = ink::bright;
  } else if (r.hovered && enabled()) {
    detail::fill(dl, r.rect, 3.0f, veil(13));
    ink = ink::bright;
  }
  const ImVec2 c = middle(r.rect);
  paint_icon(dl, {c.x - 7.0f, c.y - 7.0f, c.x + 7.0f, c.y + 7.0f}, icon, ink);
  r.hover_text(help);
  return r;
}

Response badge(std::string_view text) {
  const ImVec2 size = text_size(Family::Proportional, 11, text);
  // Text 12 points wide would need 22 and gets 30, text 40 wide gets 50; short badges thus share
  // one width. The text is centred to suit.
  Response r = detail::allocate({std::max(size.x + 10.0f, 30.0f), 16.0f}, Sense::Hover);
  ImDrawList& dl = painter();
  detail::outline_inside(dl, r.rect, 3.0f, veil(36));
  const ImVec2 c = middle(r.rect);
  paint_text(dl, Family::Proportional, 11, {c.x - size.x * 0.5f, c.y - size.y * 0.5f}, ink::dim, text);
  return r;
}

Response chip(std::string_view text) {
  const ImVec2 size = text_size(Family::Proportional, 11, text);
  // The 12 is 6 points on each side, which is why the text can start at min_x + 6 without being
  // centred.
  Response r = detail::allocate({size.x + 12.0f, 18.0f}, Sense::Hover);
  ImDrawList& dl = painter();
  detail::fill(dl, r.rect, 3.0f, veil(13));
  paint_text(dl, Family::Proportional, 11, {r.rect.min_x + 6.0f, r.rect.center()[1] - size.y * 0.5f}, ink::caption,
             text);
  current().note(text, r.rect);
  return r;
}

Response spinner(float size) {
  Response r = detail::allocate({size, size}, Sense::Hover);
  // The arc's angle comes from the clock, so another frame is asked for to keep it turning.
  current().request_frame();
  const ImVec2 c = middle(r.rect);
  // Half the 1.8 stroke is 0.9, so taking off 1.2 keeps the ring inside the item: at size 16 the
  // radius is 6.8 and the outer edge 7.7 of 8.
  const float radius = size * 0.5f - 1.2f;
  ImDrawList& dl = painter();
  dl.AddCircle(c, radius, color(veil(48)), 24, 1.8f);
  const auto arc = spinner_arc(ImGui::GetTime(), radius);
  // Must have as many entries as spinner_arc returns: the polyline draws all 17, and any left
  // unfilled would pull the line to the screen's origin.
  std::array<ImVec2, 17> points{};
  for (std::size_t k = 0; k < arc.size(); ++k) points[k] = {c.x + arc[k][0], c.y + arc[k][1]};
  dl.AddPolyline(points.data(), static_cast<int>(points.size()), color(ink::bright), 0, 1.8f);
  return r;
}

// A given fraction is clamped to 0..1 and drawn from the left: 0.25 of a 200 point bar fills 50.
// Without one, a segment moves with the clock, and only then are further frames asked for. The
// item is 6 points high, the bar itself 2.
Response progress_bar(std::optional<float> fraction, float width) {
  Response r = detail::allocate({width, 6.0f}, Sense::Hover);
  const float left = r.rect.min_x, w = r.rect.width(), cy = r.rect.center()[1];
  ImDrawList& dl = painter();
  detail::fill(dl, {left, cy - 1.0f, r.rect.max_x, cy + 1.0f}, 1.0f, veil(31));
  Span bar{0, 0};
  if (fraction) {
    bar = {0, std::clamp(*fraction, 0.0f, 1.0f)};
  } else {
    current().request_frame();
    bar = indeterminate_segment(ImGui::GetTime());
  }
  // At a fraction of 0 nothing is filled and only the rail shows.
  if (bar.to > bar.from) {
    detail::fill(dl, {left + bar.from * w, cy - 1.0f, left + bar.to * w, cy + 1.0f}, 1.0f, ink::bright);
  }
  return r;
}

// --- Switches and choices --------------------------------------------------------------

Response toggle(bool& value) {
  const Id id = current().auto_id();
  ImGuiWindow* w = ImGui::GetCurrentWindow();
  // Read before ItemSize, which moves the cursor past the switch.
  const Rect rect{w->DC.CursorPos.x, w->DC.CursorPos.y, w->DC.CursorPos.x + 24.0f, w->DC.CursorPos.y + 14.0f};
  ImGui::ItemSize(ImVec2(24.0f, 14.0f));
  return toggle_at(rect, id, value);
}

Response switch_row(bool& value, std::string_view label) {
  // Row and switch need separate ids, as they are two click targets, one on top of the other.
  const Id row_id = current().auto_id();
  const Id switch_id = current().auto_id();
  ImGuiWindow* w = ImGui::GetCurrentWindow();
  const ImVec2 size{detail::available_width(), 24.0f};
  const Rect row{w->DC.CursorPos.x, w->DC.CursorPos.y, w->DC.CursorPos.x + size.x, w->DC.CursorPos.y + size.y};
  ImGui::ItemSize(size);
  const float cy = row.center()[1];
  // The switch lies on top of the row: it takes the pointer first.
  Response sw = toggle_at({row.max_x - 24.0f, cy - 7.0f, row.max_x, cy + 7.0f}, switch_id, value);
  // Must come after the switch: a click counted by both would flip the value twice and leave it as
  // it was. A click on the row flips it after the switch has been painted, so the knob starts to
  // move in the next frame.
  Response r = detail::interact(row, row_id, Sense::Click);
  if (r.clicked) {
    value = !value;
    r.changed = true;
  }
  current().note(label, row);
  const Rgba ink = r.hovered && enabled() ? ink::bright : ink::dim;
  // The 36 is the switch's 24 plus a gap of 12, so a long label wraps before it reaches the
  // switch.
  const float wrap = std::max(row.width() - 36.0f, 10.0f);
  const ImVec2 ts = text_size(Family::Proportional, 12, label, wrap);
  paint_text(painter(), Family::Proportional, 12, {row.min_x, cy - ts.y * 0.5f}, ink, label, wrap);
  return r.unite(sw);
}

namespace detail {

// The row only takes up space and hover; each segment is its own click target on top. `selected`
// may be empty, which highlights none, and any click then counts as a change. A click on the
// segment already selected changes nothing.
Response segment_row(std::span<const Segment> options, std::optional<std::size_t>& selected) {
  Response row = detail::allocate({segmented_width(detail::available_width(), options.size()), 24.0f}, Sense::Hover);
  ImDrawList& dl = painter();
  detail::fill(dl, row.rect, 3.0f, veil(11));
  detail::outline_inside(dl, row.rect, 3.0f, veil(13));
  const auto spans = segment_spans(row.rect.width(), options.size());
  for (std::size_t i = 0; i < options.size(); ++i) {
    const Segment& o = options[i];
    const Rect seg{row.rect.min_x + spans[i].from, row.rect.min_y + 2.0f, row.rect.min_x + spans[i].to,
                   row.rect.max_y - 2.0f};
    const int index = static_cast<int>(i);
    // Hashing the index with the row's id as seed gives ids that stay the same from frame to frame
    // and differ between two rows.
    const Response s = detail::interact(seg, ImHashData(&index, sizeof index, row.id), Sense::Click);
    current().note(o.label, seg);
    s.hover_text(o.help);
    if (s.clicked && selected != i) {
      selected = i;
      row.changed = true;
    }
    Rgba ink = ink::dim;
    if (selected == i) {
      detail::fill(dl, seg, 2.0f, veil(26));
      ink = ink::bright;
    } else if (s.hovered) {
      detail::fill(dl, seg, 2.0f, veil(8));
      ink = ink::bright;
    }
    const ImVec2 ts = text_size(Family::Proportional, 11, o.label);
    const ImVec2 c = middle(seg);
    // A label wider than its segment is cut at the segment's edges instead of running into the
    // next one; `true` keeps the clip within the one already set.
    dl.PushClipRect(top_left(seg), bottom_right(seg), true);
    paint_text(dl, Family::Proportional, 11, {c.x - ts.x * 0.5f, c.y - ts.y * 0.5f}, ink, o.label);
    dl.PopClipRect();
  }
  return row;
}

}  // namespace detail

namespace detail {

// `fraction` is not clamped here, so the caller must pass 0..1, or the knob leaves the rail. With
// x0 10, x1 110 and 0.25 the knob sits at 35.
void paint_track(ImDrawList& dl, float x0, float x1, float cy, float fraction, bool hot) {
  // Half the rail's thickness serves as both the offset from the centre line and the corner
  // radius, which rounds the rail's ends fully.
  const float rail = theme::spacing().slider_rail * 0.5f;
  const float knob = x0 + (x1 - x0) * fraction;
  fill(dl, {x0, cy - rail, x1, cy + rail}, rail, theme::widget_look(theme::WidgetState::Inactive).fill);
  fill(dl, {x0, cy - rail, knob, cy + rail}, rail, ink::bright);
  dl.AddCircleFilled({knob, cy}, hot ? 6.0f : 5.0f, color(ink::bright), 16);
}

}  // namespace detail

// The three overloads are the entry points to the track_sized template and take the whole width
// available.
Response slider_track(double& value, double minimum, double maximum) {
  return track_sized(value, minimum, maximum, detail::available_width());
}
Response slider_track(float& value, float minimum, float maximum) {
  return track_sized(value, minimum, maximum, detail::available_width());
}
Response slider_track(std::uint32_t& value, std::uint32_t minimum, std::uint32_t maximum) {
  return track_sized(value, minimum, maximum, detail::available_width());
}

Response search_field(std::string& text, std::string_view hint, float width, bool take_focus) {
  const Id n = current().auto_id();
  char label[24];
  std::snprintf(label, sizeof label, "##search%08x", n);
  // Worked out before the field is drawn, because the box painted under it must know whether the
  // field has focus. It matches the field's id only while both are made in the same id scope.
  const Id input_id = ImGui::GetID(label);
  ImGuiWindow* w = ImGui::GetCurrentWindow();
  const ImVec2 start = w->DC.CursorPos;
  const Rect rect{start.x, start.y, start.x + width, start.y + 26.0f};
  const bool focused = take_focus || GImGui->ActiveId == input_id;
  ImDrawList& dl = painter();
  if (focused) {
    detail::outline_outside(dl, rect.expand(2.0f), 5.0f, veil(13), 3.0f);
    detail::fill(dl, rect, 3.0f, veil(17));
    detail::outline_inside(dl, rect, 3.0f, veil(77));
  } else {
    detail::fill(dl, rect, 3.0f, veil(11));
    detail::outline_inside(dl, rect, 3.0f, veil(13));
  }
  const float cy = rect.center()[1];
  paint_icon(dl, {rect.min_x + 8.0f, cy - 6.0f, rect.min_x + 20.0f, cy + 6.0f}, IconKind::Search, ink::caption);

  // The toolkit's field starts 26 points in, clear of the icon, which ends at 20, and stops 8
  // short of the right edge: a 200 point box gives it 166. Its own fill and border are switched
  // off below, since the box is already painted.
  ImGui::SetCursorScreenPos({rect.min_x + 26.0f, rect.min_y});
  ImFont* font = current().fonts.get(Family::Proportional, 12);
  ImGui::PushFont(font);
  // Reads the font size, so it must follow PushFont. The padding brings the field to the box's 26
  // points: 7 above and below a 12 point font.
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(0.0f, (26.0f - ImGui::GetFontSize()) * 0.5f));
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.0f);
  ImGui::PushStyleColor(ImGuiCol_FrameBg, ImVec4(0, 0, 0, 0));
  ImGui::PushStyleColor(ImGuiCol_Text, ImGui::ColorConvertU32ToFloat4(straight(ink::bright)));
  ImGui::PushStyleColor(ImGuiCol_TextDisabled, ImGui::ColorConvertU32ToFloat4(straight(ink::caption)));
  ImGui::SetNextItemWidth(std::max(1.0f, width - 26.0f - 8.0f));
  const std::string hint_text = hint_of(hint);
  // Activated as the keyboard would: the field takes the focus as it is drawn, not a frame
  // later, and selects its text.
  if (take_focus && GImGui->ActiveId != input_id) GImGui->NavActivateInputId = input_id;
  Response r;
  r.changed = edit_whole(text, [&](std::string& t) { return ImGui::InputTextWithHint(label, hint_text.c_str(), &t); });
  r.id = input_id;
  // The rectangle is the whole box, icon included, while hover, click and hold below are those of
  // the inner field.
  r.rect = rect;
  r.hovered = ImGui::IsItemHovered();
  r.clicked = ImGui::IsItemClicked();
  r.held = ImGui::IsItemActive();
  // The counts match the three colours, two variables and one font pushed above; a push added
  // there needs its pop here.
  ImGui::PopStyleColor(3);
  ImGui::PopStyleVar(2);
  ImGui::PopFont();
  return r;
}

Response text_input(std::string& text, std::string_view hint, float width, std::string_view key) {
  char numbered[24];
  // The number is taken even when a key is given. Without a key, the field's identity rests on
  // that number; with one, on the key alone, which must then be unique within the id scope.
  std::snprintf(numbered, sizeof numbered, "##text%08x", current().auto_id());
  const std::string label = key.empty() ? std::string(numbered) : "##" + std::string(key);
  const std::string hint_text = hint_of(hint);
  // A width of zero or less stretches the field to the right edge, which is what the toolkit makes
  // of -FLT_MIN.
  ImGui::SetNextItemWidth(width > 0.0f ? width : -FLT_MIN);
  Response r;
  r.changed = detail::text_field([&] {
    return edit_whole(text, [&](std::string& t) { return ImGui::InputTextWithHint(label.c_str(), hint_text.c_str(), &t); });
  });
  r.id = ImGui::GetItemID();
  r.rect = rect_of(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
  r.hovered = ImGui::IsItemHovered();
  r.held = ImGui::IsItemActive();
  current().note(hint, r.rect);
  return r;
}

bool text_area(std::string& text, std::string_view key, ImVec2 size, ImGuiInputTextFlags flags) {
  // There is no numbered fallback as in text_input: two areas with the same key, or with none, in
  // one id scope would share an identity and their editing state.
  const std::string label = "##" + std::string(key);
  return detail::text_field([&] {
    return edit_whole(text, [&](std::string& t) { return ImGui::InputTextMultiline(label.c_str(), &t, size, flags); });
  });
}

void separator() {
  const float y = ImGui::GetCursorScreenPos().y;
  // The toolkit adds its item spacing after the dummy, so that is taken off to advance 10 points
  // in all. With a spacing of 6 the dummy is 4 high and the line sits 2 below its top, 8 from the
  // items on either side.
  ImGui::Dummy({0.0f, 10.0f - ImGui::GetStyle().ItemSpacing.y});
  detail::hairline(y + (10.0f - ImGui::GetStyle().ItemSpacing.y) * 0.5f);
}

// --- Slider rows -----------------------------------------------------------------------

std::string value_text(ValueForm form, double v) {
  // PercentStored expects 25 for "25%", FractionPercent 0.25. AutoAtZero tests for exactly zero,
  // so 0.4 reads "0" and not "auto". With no default case, a compiler that checks switches can
  // point out a form added without a text.
  switch (form) {
    case ValueForm::PercentStored: return format::fixed(v, 0) + "%";
    case ValueForm::Factor: return format::fixed(v, 0) + "×";
    case ValueForm::Pixels1: return format::fixed(v, 1) + " px";
    case ValueForm::PixelsWhole: return format::fixed(v, 0) + " px";
    case ValueForm::FractionPercent: return format::fixed(v * 100.0, 0) + "%";
    case ValueForm::Decimals2: return format::fixed(v, 2);
    case ValueForm::MultiplierBefore: return "×" + format::fixed(v, 1);
    case ValueForm::RatePerSecond: return format::fixed(v, 2) + "/s";
    case ValueForm::Whole: return format::fixed(v, 0);
    case ValueForm::Points: return format::fixed(v, 0) + " pt";
    case ValueForm::MultiplierAfter: return format::fixed(v, 1) + "×";
    case ValueForm::Decimals1: return format::fixed(v, 1);
    case ValueForm::AutoAtZero: return v == 0.0 ? std::string("auto") : format::fixed(v, 0);
  }
  return {};
}

// The three overloads differ only in the value's type; it is widened to double for the text and
// the knob, and edited in its own type.
Response slider_row(std::string_view label, double& value, double minimum, double maximum, ValueForm form) {
  return slider_row_impl(label, value, minimum, maximum, form);
}
Response slider_row(std::string_view label, float& value, float minimum, float maximum, ValueForm form) {
  return slider_row_impl(label, value, minimum, maximum, form);
}
Response slider_row(std::string_view label, std::uint32_t& value, std::uint32_t minimum, std::uint32_t maximum,
                    ValueForm form) {
  return slider_row_impl(label, value, minimum, maximum, form);
}

}  // namespace zorva::app::kit
