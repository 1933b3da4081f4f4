// Colour swatches and ramps, collapsible sections, tab bars and headers, list rows.
#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <string>

#include "kit/detail.h"
#include "kit/kit.h"
#include "kit/theme.h"

namespace zorva::app::kit {
namespace {

using detail::Sense;

// Hashing a fixed word with the popup's id as seed gives each popup its own extra slot in the
// kit's memory, beside the open flag kept under the id itself. This slot says that the next click
// on the opener is to be ignored.
Id swallow_key(Id popup) { return ImHashStr("swallow", 0, popup); }
// This slot records that the popup was really drawn in the last frame. Without it, popup_opener
// could not tell a popup the toolkit has closed from one that is asked for but not yet opened.
Id shown_key(Id popup) { return ImHashStr("shown", 0, popup); }

}  // namespace

// --- Swatches and ramps ----------------------------------------------------------------

void paint_swatch(ImDrawList& dl, const Rect& rect, const std::optional<color::Rgb>& c, bool highlighted) {
  // The look depends on whether there is a colour and whether the swatch is highlighted. With no
  // colour nothing is filled, so only the outline and, if the look asks for it, the slash are
  // seen.
  const SwatchLook look = swatch_look(c.has_value(), highlighted);
  if (c) detail::fill(dl, rect, 2.0f, from_unit((*c)[0], (*c)[1], (*c)[2]));
  detail::outline_inside(dl, rect, 2.0f, look.outline);
  if (look.slash) {
    dl.AddLine({rect.min_x + 2.5f, rect.max_y - 2.5f}, {rect.max_x - 2.5f, rect.min_y + 2.5f}, color(veil(90)), 1.0f);
  }
}

// First half of a pair: it settles whether the popup is open this frame, and popup_opener_end must
// follow in the same frame to store what was really shown. Three flags carry over between frames:
// open, shown and swallow. Pressing the opener of an open popup runs press, toolkit closes,
// swallow set, release, click ignored, so the popup stays closed.
bool popup_opener(Id popup, const Rect& opener, bool clicked) {
  Kit& kit = current();
  bool open = kit.memory.GetBool(popup, false);
  // A press on the opener closes an open popup as a click outside it; the click that
  // follows on the opener must not open it again.
  const bool swallow = kit.memory.GetBool(swallow_key(popup), false);
  if (clicked) {
    // The ignored click uses up the flag, so the one after it toggles again.
    if (swallow) {
      kit.memory.SetBool(swallow_key(popup), false);
    } else {
      open = !open;
    }
  } else if (swallow && !ImGui::IsMouseDown(ImGuiMouseButton_Left)) {
    kit.memory.SetBool(swallow_key(popup), false);
  }
  // The toolkit closes the popup itself on a click outside it or Escape.
  if (open && kit.memory.GetBool(shown_key(popup), false) && !ImGui::IsPopupOpen(popup, ImGuiPopupFlags_None)) {
    open = false;
    // Only a press that is still down over the opener can turn into a click on it. After Escape or
    // a press elsewhere nothing needs to be ignored.
    if (ImGui::IsMouseHoveringRect(top_left(opener), bottom_right(opener)) &&
        ImGui::IsMouseDown(ImGuiMouseButton_Left)) {
      kit.memory.SetBool(swallow_key(popup), true);
    }
  }
  // This also covers an open flag that was already stored as true while the toolkit has no such
  // popup open.
  if (open && !ImGui::IsPopupOpen(popup, ImGuiPopupFlags_None)) ImGui::OpenPopupEx(popup, ImGuiPopupFlags_None);
  kit.memory.SetBool(popup, open);
  return open;
}

// The size passed in is a lower bound: once the popup has a window, its last known size counts
// where it is larger. A caller may therefore pass a height of 0 and get a proper placement from
// the time the window has been laid out.
ImVec2 popup_place(Id popup, const Rect& opener, ImVec2 size) {
  constexpr float kGap = 4.0f, kMargin = 8.0f;
  char name[20];
  ImFormatString(name, sizeof name, "##Popup_%08x", popup);  // the toolkit's name for the popup
  if (const ImGuiWindow* w = ImGui::FindWindowByName(name); w != nullptr) {
    size.x = std::max(size.x, w->Size.x);
    size.y = std::max(size.y, w->Size.y);
  }
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  const ImVec2 lo{vp->Pos.x + kMargin, vp->Pos.y + kMargin};
  const ImVec2 hi{vp->Pos.x + vp->Size.x - kMargin, vp->Pos.y + vp->Size.y - kMargin};
  ImVec2 at{opener.min_x, opener.max_y + kGap};
  // Above the opener when it does not fit below and does above.
  if (at.y + size.y > hi.y && opener.min_y - kGap - size.y >= lo.y) at.y = opener.min_y - kGap - size.y;
  // The inner max keeps the upper bound from falling under the lower one, which std::clamp does
  // not allow. A popup larger than the viewport is thus pinned to the left and top margins.
  at.x = std::clamp(at.x, lo.x, std::max(lo.x, hi.x - size.x));
  at.y = std::clamp(at.y, lo.y, std::max(lo.y, hi.y - size.y));
  return at;
}

// As with the toolkit's own call, ImGui::EndPopup must follow when this returns true and must not
// when it returns false.
bool begin_opener_popup(Id popup, int flags) {
  if (!ImGui::BeginPopupEx(popup, flags | ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoSavedSettings |
                                      ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize))
    return false;
  // Laid out unseen in its first frame: the next one is drawn without waiting for input.
  if (ImGui::IsWindowAppearing()) current().request_frame();
  return true;
}

// Second half of the pair, to be called on frames with a closed popup too. A popup that was meant
// to be open but did not get drawn counts as closed, so the stored flags agree with the screen at
// the start of the next frame.
void popup_opener_end(Id popup, bool open, bool shown) {
  Kit& kit = current();
  open = open && shown;
  if (!open && ImGui::IsPopupOpen(popup, ImGuiPopupFlags_None)) {
    // Closed by a second click on the opener, or by what it shows.
    const ImGuiContext& g = *GImGui;
    // The toolkit closes by stack level, not by id, so the level is looked up first. Popups opened
    // from this one lie above it and close with it.
    for (int i = 0; i < g.OpenPopupStack.Size; ++i) {
      if (g.OpenPopupStack[i].PopupId == popup) {
        ImGui::ClosePopupToLevel(i, true);
        break;
      }
    }
  }
  kit.memory.SetBool(shown_key(popup), open);
  kit.memory.SetBool(popup, open);
}

std::optional<SwatchPick> swatch_menu(const Rect& rect, const Response& swatch, Id popup,
                                      const std::optional<color::Rgb>& c, std::string_view reset_label) {
  Kit& kit = current();
  // This comes before the painting, so that the swatch is already highlighted in the frame whose
  // click opens the popup.
  bool open = popup_opener(popup, rect, swatch.clicked);
  // Taken before the popup begins, while the swatch's own window is the current one.
  ImDrawList& dl = painter();
  paint_swatch(dl, rect, c, swatch.hovered || open);
  std::optional<SwatchPick> pick;
  bool shown = false;
  if (open) {
    detail::outline_outside(dl, rect.expand(2.0f), 3.0f, veil(40), 2.0f);
    // Sized to what the colour choices lay out (their width and the window's padding), so
    // that the last swatch column and the picker's hue bar are not cut.
    const float padding = 2.0f * ImGui::GetStyle().WindowPadding.x;
    ImGui::SetNextWindowPos(popup_place(popup, rect, {214.0f + padding, 0.0f}));
    if (begin_opener_popup(popup, ImGuiWindowFlags_AlwaysAutoResize)) {
      shown = true;
      // The choices come from a hook, which fills `pick` when the user picks something. With no
      // hook set the popup opens empty.
      if (kit.hooks.colour_popup) kit.hooks.colour_popup(c, reset_label, pick);
      // Only a reset closes the popup. After another kind of pick it stays open, so the user can
      // go on adjusting the colour.
      if (pick && pick->kind == SwatchPick::Kind::Reset) {
        ImGui::CloseCurrentPopup();
        // Both flags go false so that popup_opener_end stores the popup as closed, and
        // popup_opener does not open it again in the next frame.
        open = shown = false;
      }
      ImGui::EndPopup();
    }
  }
  popup_opener_end(popup, open, shown);
  return pick;
}

// Draws the ramp as one strip of quads whose corner colours the renderer blends, rather than as
// separate rectangles. An empty ramp still takes its space in the layout but paints nothing, as
// there is no entry to look up.
Response ramp_strip(std::span<const color::Rgb> colors, float width, float height) {
  Response r = detail::allocate({width, height}, Sense::Hover);
  if (colors.empty()) return r;
  ImDrawList& dl = painter();
  dl.PushClipRect(top_left(r.rect), bottom_right(r.rect), true);
  const ImVec2 uv = dl._Data->TexUvWhitePixel;
  const auto columns = static_cast<int>(kRampColumns);
  // Two vertices per column, top and bottom, and two triangles for each gap between columns. The
  // counts must match what the loops below write exactly.
  dl.PrimReserve((columns - 1) * 6, columns * 2);
  // Read after the reservation, which may restart the index count, and before the first vertex is
  // written, which advances it.
  const auto base = static_cast<ImDrawIdx>(dl._VtxCurrentIdx);
  for (int k = 0; k < columns; ++k) {
    const color::Rgb& c = colors[ramp_entry(static_cast<std::size_t>(k), colors.size())];
    const std::uint32_t col = color(from_unit(c[0], c[1], c[2]));
    const float x = r.rect.min_x + (static_cast<float>(k) / 64.0f) * r.rect.width();
    dl.PrimWriteVtx({x, r.rect.min_y}, uv, col);
    dl.PrimWriteVtx({x, r.rect.max_y}, uv, col);
  }
  for (int k = 1; k < columns; ++k) {
    // For k = 1, i is 2 and the triangles are 0, 1, 2 and 1, 2, 3: the top and bottom of column 0
    // joined to those of column 1.
    const auto i = static_cast<ImDrawIdx>(2 * k);
    dl.PrimWriteIdx(static_cast<ImDrawIdx>(base + i - 2));
    dl.PrimWriteIdx(static_cast<ImDrawIdx>(base + i - 1));
    dl.PrimWriteIdx(static_cast<ImDrawIdx>(base + i));
    dl.PrimWriteIdx(static_cast<ImDrawIdx>(base + i - 1));
    dl.PrimWriteIdx(static_cast<ImDrawIdx>(base + i));
    dl.PrimWriteIdx(static_cast<ImDrawIdx>(base + i + 1));
  }
  dl.PopClipRect();
  return r;
}

std::pair<Response, std::optional<SwatchPick>> swatch_button(std::pair<std::string_view, std::string_view> key,
                                                             const std::optional<color::Rgb>& c,
                                                             std::string_view reset_label, float width, float height) {
  Response r = detail::allocate({width, height}, Sense::Click);
  current().note("swatch " + std::string(key.first), r.rect);
  // Both halves of the key go into the id, so swatches that share the first half still have popups
  // of their own.
  const Id key_id = ImHashData(key.second.data(), key.second.size(), pair_id("color-swatch", key.first));
  // The window's id is mixed in as well, which keeps the same key shown in two windows from
  // sharing one popup.
  const Id popup = ImHashData(&key_id, sizeof key_id, ImGui::GetCurrentWindow()->ID);
  auto pick = swatch_menu(r.rect, r, popup, c, reset_label);
  return {r, pick};
}

// --- Cards -----------------------------------------------------------------------------

Response glass_card(const Margin& m, const std::function<void()>& content) {
  // The card's size is known only once its content is laid out, yet the card has to lie beneath
  // it. So the content goes into the upper channel of the draw list and the card into the lower
  // one, and the merge puts them in order. The toolkit does not nest such splits, so `content`
  // must not split this window's draw list again, for instance with another glass_card in the same
  // window.
  ImGuiWindow* w = ImGui::GetCurrentWindow();
  ImDrawList& dl = painter();
  // The content is drawn first, the card under it afterwards.
  dl.ChannelsSplit(2);
  dl.ChannelsSetCurrent(1);
  const ImVec2 start = w->DC.CursorPos;
  // Widgets that take the available width stop at the right margin.
  const float work_right = w->WorkRect.Max.x, content_right = w->ContentRegionRect.Max.x;
  // Both edges are shared window state. They are put back straight after the content, or
  // everything laid out later in the window would be too narrow.
  w->WorkRect.Max.x -= m.right;
  w->ContentRegionRect.Max.x -= m.right;
  ImGui::SetCursorScreenPos({start.x + m.left, start.y + m.top});
  ImGui::BeginGroup();
  content();
  ImGui::EndGroup();
  w->WorkRect.Max.x = work_right;
  w->ContentRegionRect.Max.x = content_right;
  // This is the group's corner, because the group is the last item at this point. The allocation
  // below replaces it, so it has to be read first.
  const ImVec2 inner = ImGui::GetItemRectMax();
  const Rect card{start.x, start.y, inner.x + m.right, inner.y + m.bottom};
  // Back to the start, so that the card with its margins takes its place in the layout as one
  // item. Content ending at x = 300 with a right margin of 12 gives a card ending at 312.
  ImGui::SetCursorScreenPos(start);
  Response r = detail::allocate({card.width(), card.height()}, detail::Sense::Hover);

  dl.ChannelsSetCurrent(0);
  constexpr float kRadius = 4.0f;
  // The shadow reaches beyond the area it is drawn in.
  dl.PushClipRect({-FLT_MAX, -FLT_MAX}, {FLT_MAX, FLT_MAX}, false);
  for (const ShadowLayer& layer : shadow_layers(150, 40.0f)) {
    // Each layer is the card moved 16 px down and grown by its outset on every side.
    const Rect s{card.min_x - layer.outset, card.min_y + 16.0f - layer.outset, card.max_x + layer.outset,
                 card.max_y + 16.0f + layer.outset};
    dl.AddRectFilled(top_left(s), bottom_right(s), color({0, 0, 0, layer.alpha}),
                     std::max(kRadius + layer.outset, 0.0f));
  }
  dl.PopClipRect();
  glass::fill(dl, card, kRadius);
  detail::outline_inside(dl, card, kRadius, veil(13));
  dl.ChannelsMerge();
  return r;
}

// The window has no padding or border and sizes itself to its content, so it ends up exactly as
// large as the card. If the toolkit skips the window, the content does not run and an empty
// response is returned.
Response floating_card(std::string_view id, ImVec2 at, ImVec2 pivot, const Margin& margin,
                       const std::function<void()>& content) {
  // The toolkit wants a terminated string, which a string_view does not promise.
  const std::string name(id);
  ImGui::SetNextWindowPos(at, ImGuiCond_Always, pivot);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0.0f, 0.0f});
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  Response r;
  // The card paints its own glass: the area has no background of its own.
  if (ImGui::Begin(name.c_str(), nullptr,
                   ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings |
                       ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoBackground |
                       ImGuiWindowFlags_NoNav)) {
    r = glass_card(margin, content);
  }
  // This must stay before End, after which the current window is the enclosing one. End itself is
  // due whatever Begin returned.
  current().floating_card_shown(ImGui::GetCurrentWindow()->ID);
  ImGui::End();
  ImGui::PopStyleVar(2);
  return r;
}

// --- Sections --------------------------------------------------------------------------

Section::Section(std::string_view title) : title_(title), id_(pair_id("section", title)) {}

Section& Section::subtitle(std::string text) {
  subtitle_ = std::move(text);
  return *this;
}
// Keeps a pointer to the caller's flag, which must live until show has run.
Section& Section::with_switch(bool& value) {
  switch_ = &value;
  return *this;
}
// Counts only while nothing is stored for this section. After the user's first click on the header
// the stored state wins.
Section& Section::default_open(bool open) {
  default_open_ = open;
  return *this;
}
Section& Section::last() {
  last_ = true;
  return *this;
}
// Replaces the id made from the title. Sections with equal titles need different keys here, or
// they share one open state. It must come before show.
Section& Section::id_key(std::string_view key) {
  id_ = pair_id("section", key);
  return *this;
}

// Returns whether the switch was flipped in this frame, not whether the section is open. The
// header is placed by hand: its rectangle is taken from the cursor first, then ItemSize moves the
// layout past it, and the switch and header register themselves over that space.
bool Section::show(const std::function<void()>& body) {
  Kit& kit = current();
  bool open = kit.memory.GetBool(id_, default_open_);
  ImGuiWindow* w = ImGui::GetCurrentWindow();
  const ImVec2 size{detail::available_width(), 30.0f};
  const Rect header{w->DC.CursorPos.x, w->DC.CursorPos.y, w->DC.CursorPos.x + size.x, w->DC.CursorPos.y + size.y};
  ImGui::ItemSize(size);
  const float cy = header.center()[1];
  // Read before the switch is handled, so in the frame of a flip the title and body still show the
  // old state while the knob already moves.
  const bool is_enabled = switch_ == nullptr || *switch_;
  // The switch lies over the header and takes the pointer first.
  bool flipped = false;
  if (switch_ != nullptr) {
    const Id sid = ImHashStr("switch", 0, id_);
    bool& v = *switch_;
    const Response sw = detail::interact({header.max_x - 24.0f, cy - 7.0f, header.max_x, cy + 7.0f}, sid,
                                         Sense::Click);
    if (sw.clicked) {
      v = !v;
      flipped = true;
    }
    if (detail::visible(sw.rect)) {
      const ToggleLook look = toggle_look(kit.animate_bool(sid, v), sw.hovered, 24.0f);
      detail::fill(painter(), sw.rect, 7.0f, look.track);
      painter().AddCircleFilled({sw.rect.min_x + look.knob_x, cy}, 5.0f, color(look.knob), 16);
    }
  }
  const Response h = detail::interact(header, ImHashStr("header", 0, id_), Sense::Click);
  kit.note(title_, header);
  if (h.clicked) {
    open = !open;
    // Stored only on a click, so an untouched section keeps following its default.
    kit.memory.SetBool(id_, open);
  }
  ImDrawList& dl = painter();
  paint_icon(dl, {header.min_x, cy - 5.0f, header.min_x + 10.0f, cy + 5.0f},
             open ? IconKind::ChevronDown : IconKind::ChevronRight, ink::caption);
  detail::paint_left_centred(dl, is_enabled ? Family::Medium : Family::Proportional, 12, {header.min_x + 16.0f, cy},
                             is_enabled ? ink::bright : ink::dim, title_);
  // The switch's 24 px and a gap of 8 px are kept free.
  const float right_limit = switch_ != nullptr ? header.max_x - 32.0f : header.max_x;
  if (open) {
    ImGui::Indent(2.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 6.0f));
    // The body of a switched-off section is faded, but it still runs.
    if (!is_enabled) ImGui::PushStyleVar(ImGuiStyleVar_Alpha, ImGui::GetStyle().Alpha * 0.38f);
    body();
    if (!is_enabled) ImGui::PopStyleVar();
    ImGui::PopStyleVar();
    ImGui::Unindent(2.0f);
    // 10 px below the body (6 of them are the body's last spacing), then the enclosing spacing.
    ImGui::Dummy({0.0f, 4.0f});
  } else if (subtitle_) {
    detail::paint_right_centred(dl, Family::Proportional, 11, {right_limit, cy}, ink::caption, *subtitle_);
  }
  if (!last_) detail::hairline(ImGui::GetCurrentWindow()->DC.CursorPos.y);
  return flipped;
}

// --- Tabs ------------------------------------------------------------------------------

Response tab_bar(std::uint8_t& selection, std::span<const Tab> tabs) {
  Response bar = detail::allocate({detail::available_width(), 38.0f}, Sense::Hover);
  const Rect& b = bar.rect;
  ImDrawList& dl = painter();
  const auto spans = tab_spans(b.width(), tabs.size());
  for (std::size_t k = 0; k < tabs.size(); ++k) {
    const Tab& tab = tabs[k];
    const Rect r{b.min_x + spans[k].from, b.min_y + 4.0f, b.min_x + spans[k].to, b.min_y + 34.0f};
    // A tab's id comes from its position and the bar's id, so labels may repeat.
    const int index = static_cast<int>(k);
    const Response t = detail::interact(r, ImHashData(&index, sizeof index, bar.id), Sense::Click);
    current().note(tab.label, r);
    // A count of zero is treated like no badge at all.
    const bool has_badge = tab.badge && *tab.badge != 0;
    if (has_badge) {
      t.hover_text(std::string(tab.label) + "  ·  " + std::to_string(*tab.badge));
    } else {
      t.hover_text(tab.label);
    }
    // The tab just clicked keeps its hover look for this frame and gets the selected fill and line
    // from the next one on.
    bool changed_now = false;
    if (t.clicked && tab.value != selection) {
      selection = tab.value;
      bar.changed = changed_now = true;
    }
    Rgba ink = ink::caption;
    if (!changed_now && tab.value == selection) {
      detail::fill(dl, r, 3.0f, veil(20));
      const float w = r.width();
      // The line covers the middle 40 % of the tab: from 30 to 70 on a tab 100 px wide.
      dl.AddLine({r.min_x + 0.3f * w, b.max_y - 0.5f}, {r.max_x - 0.3f * w, b.max_y - 0.5f}, color(ink::bright), 1.0f);
      ink = ink::bright;
    } else if (t.hovered) {
      detail::fill(dl, r, 3.0f, veil(10));
      ink = ink::bright;
    }
    const ImVec2 c = middle(r);
    paint_icon(dl, {c.x - 7.5f, c.y - 7.5f, c.x + 7.5f, c.y + 7.5f}, tab.icon, ink);
    if (has_badge) {
      // Declared outside the call because the returned text may lie in it, so it has to last until
      // the text is painted.
      char buffer[4];
      const std::string_view text = tab_badge_text(*tab.badge, buffer);
      const ImVec2 ts = text_size(Family::Medium, 9, text);
      // At least 12 px wide, which with its height of 12 and radius of 6 makes a circle. Text 4 px
      // wide gives 10 and so 12, text 10 px wide gives 16.
      const Rect chip{c.x + 5.0f, b.min_y + 7.0f, c.x + 5.0f + std::max(ts.x + 6.0f, 12.0f), b.min_y + 19.0f};
      detail::fill(dl, chip, 6.0f, ink::bright);
      const ImVec2 cc = middle(chip);
      paint_text(dl, Family::Medium, 9, {cc.x - ts.x * 0.5f, cc.y - ts.y * 0.5f}, ink::dark, text);
    }
  }
  dl.AddLine({b.min_x, b.max_y - 0.5f}, {b.max_x, b.max_y - 0.5f}, color(veil(13)), 1.0f);
  return bar;
}

void paint_title_hint(const Rect& row, std::string_view title, std::optional<std::string_view> hint,
                      float title_left, float hint_right) {
  ImDrawList& dl = painter();
  const float cy = row.center()[1];
  const float title_w = detail::paint_left_centred(dl, Family::Medium, 12, {title_left, cy}, ink::bright, title);
  if (!hint) return;
  const float left = title_left + title_w + 8.0f;
  // The hint gets what the title leaves over. A long title can make that negative, hence the floor
  // at zero.
  const Fitted h = fit_line(Family::Proportional, 11, *hint, std::max(hint_right - left, 0.0f));
  detail::paint_left_centred(dl, Family::Proportional, 11, {left, cy}, ink::caption, h.text);
}

// Returns the whole row, so that the caller can place more in it.
Rect tab_header(std::string_view title, std::optional<std::string_view> hint, float height) {
  const Response r = detail::allocate({detail::available_width(), height}, Sense::Hover);
  // Room for the hint: the row less the title, the 8-px gap and 8 px at the right end.
  paint_title_hint(r.rect, title, hint, r.rect.min_x, r.rect.max_x - 8.0f);
  return r.rect;
}

// --- List rows -------------------------------------------------------------------------

Response list_row(bool selected, const std::function<void(const Rect&)>& content, RowLines lines) {
  const float height = lines == RowLines::Two ? 40.0f : 24.0f;
  Response r = detail::allocate({detail::available_width(), height}, Sense::Click);
  ImDrawList& dl = painter();
  // Selection wins over hovering, so a selected row does not change under the pointer.
  if (selected) {
    detail::fill(dl, r.rect, 3.0f, veil(20));
  } else if (r.hovered) {
    detail::fill(dl, r.rect, 3.0f, veil(13));
  }
  ImGuiWindow* w = ImGui::GetCurrentWindow();
  // Saved after the row is allocated, so this is where the next row starts. The content moves the
  // cursor freely and restore_cursor undoes that.
  const ImVec2 next = w->DC.CursorPos;
  const float line = w->DC.PrevLineSize.y;
  const Rect inner{r.rect.min_x + 6.0f, r.rect.min_y, r.rect.max_x - 6.0f, r.rect.max_y};
  // The cursor starts where a single line of text is centred: with 14 px text in a 24 px row, 5 px
  // from the top.
  ImGui::SetCursorScreenPos({inner.min_x, inner.min_y + (height - ImGui::GetTextLineHeight()) * 0.5f});
  // Widgets in the content may use the same labels in every row, as the row's id keeps them apart.
  ImGui::PushID(static_cast<int>(r.id));
  content(inner);
  ImGui::PopID();
  detail::restore_cursor(next, line);
  return r;
}

}  // namespace zorva::app::kit
