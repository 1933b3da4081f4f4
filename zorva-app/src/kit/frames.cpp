/*
 * Lays out and paints the header rows of the docked panels. The three public functions share one
 * step that allocates the row, places its buttons from the right edge inwards and reports how far
 * they reach, and then fill the space to the left with a title or view chips and a hint cut to
 * fit. Nothing is closed here directly: a click on the close button sets a stored flag or the
 * caller's request, which the owner of the panel has to act on.
 */
#include "kit/frames.h"

#include <imgui_internal.h>

#include <string>

#include "kit/detail.h"

namespace zorva::app::ui {
namespace {

using kit::detail::Sense;

// What the shared step hands back: the row's response, the limit for text on its left, and whether
// close was clicked in this frame.
struct Row {
  kit::Response row;
  // Left edge of the leftmost button. Text has to end before it.
  float buttons_left = 0;  // R right − U
  bool closed = false;
};

// The row and its right-to-left buttons: the close button, then "Clear search".
Row header_row(float height, std::string_view close_help, std::optional<SearchPart> search) {
  Row out;
  out.row = kit::detail::allocate({kit::detail::available_width(), height}, Sense::Hover);
  const kit::Rect& r = out.row.rect;
  ImGuiWindow* w = ImGui::GetCurrentWindow();
  // Saved once the row is allocated, because placing the buttons by hand moves the cursor away
  // from the next line.
  const ImVec2 next = w->DC.CursorPos;
  const float line = w->DC.PrevLineSize.y;
  const float cy = r.center()[1];
  float x = r.max_x - 22.0f;
  ImGui::SetCursorScreenPos({x, cy - 11.0f});
  out.closed = kit::icon_button(kit::IconKind::Close, false, close_help).clicked;
  // Without results the button is left out and its space goes to the hint.
  if (search && search->has_results) {
    const float width = kit::button_width(kit::ButtonSize::Compact,
                                          kit::text_size(kit::Family::Proportional, 11, "Clear search").x, false);
    // The width is measured before drawing, since the button grows leftwards from the close button
    // with a 2 px gap.
    x -= 2.0f + width;
    ImGui::SetCursorScreenPos({x, cy - 10.0f});
    if (kit::button({"Clear search", kit::ButtonSize::Compact, false, kit::ButtonKind::Quiet, {}}).clicked &&
        search->clear_request != nullptr) {
      *search->clear_request = true;
    }
  }
  out.buttons_left = x;
  kit::detail::restore_cursor(next, line);
  return out;
}

void titled(std::string_view title, std::optional<std::string_view> hint, std::string_view close_help,
            const std::function<void()>& on_close) {
  const Row h = header_row(36.0f, close_help, std::nullopt);
  // Runs before the title is painted, so the header is still drawn in full in the frame that
  // closes the panel.
  if (h.closed) on_close();
  kit::paint_title_hint(h.row.rect, title, hint, h.row.rect.min_x, h.buttons_left - 8.0f);
  kit::painter().AddLine({ImGui::GetCurrentWindow()->WorkRect.Min.x - 12.0f, h.row.rect.max_y - 0.5f},
                         {ImGui::GetCurrentWindow()->WorkRect.Max.x + 12.0f, h.row.rect.max_y - 0.5f},
                         kit::color(kit::veil(13)), 1.0f);
}

}  // namespace

void inspector_frame(std::string_view title, std::optional<std::string_view> hint) {
  titled(title, hint, "Hide the inspector (View ▸ Inspector)",
         [] { kit::current().memory.SetBool(kit::pair_id("flag", "inspector"), false); });
}

// The request is only ever set to true here. Clearing it is up to the caller.
void charts_frame(std::string_view title, std::optional<std::string_view> hint, bool& close_request) {
  titled(title, hint, "Close the charts", [&] { close_request = true; });
}

kit::Response bottom_panel(std::uint8_t& selection, std::span<const BottomPanelView> views,
                           std::optional<std::string_view> hint, std::optional<SearchPart> search) {
  Row h = header_row(32.0f, "Hide the bottom panel (View ▸ Bottom panel)", search);
  if (h.closed) kit::current().memory.SetBool(kit::pair_id("flag", "table"), false);
  const kit::Rect& r = h.row.rect;
  const float cy = r.center()[1];
  ImDrawList& dl = kit::painter();
  // Moves right past whatever is painted, so with no views the hint starts at the row's left edge.
  float hint_left = r.min_x;
  // A single view offers no choice, so its label is painted as a plain title and cannot be
  // clicked.
  if (views.size() == 1) {
    hint_left += kit::detail::paint_left_centred(dl, kit::Family::Medium, 12, {r.min_x, cy}, kit::ink::bright,
                                                 views[0].label) + 8.0f;
  } else if (views.size() > 1) {
    constexpr float p = 8.0f;
    // With the row starting at 100, the first chip starts at 96 and its label at 104. A label 40
    // px wide ends the chip at 152, so the next one starts at 154 and a hint would start at 160.
    float x = r.min_x - p / 2.0f;
    for (std::size_t i = 0; i < views.size(); ++i) {
      const BottomPanelView& v = views[i];
      const float lw = kit::text_size(kit::Family::Proportional, 12, v.label).x;
      const kit::Rect chip{x, cy - 12.0f, x + lw + 2.0f * p, cy + 12.0f};
      kit::Rgba ink = kit::ink::caption;
      if (v.value == selection) {
        kit::detail::fill(dl, chip, 3.0f, kit::veil(20));
        ink = kit::ink::bright;
      } else {
        // Only chips that are not selected are registered for clicks, so `changed` always means
        // another view was picked.
        const int index = static_cast<int>(i);
        const kit::Response c = kit::detail::interact(chip, ImHashData(&index, sizeof index, h.row.id), Sense::Click);
        if (c.clicked) {
          selection = v.value;
          h.row.changed = true;
        }
        if (c.hovered) {
          kit::detail::fill(dl, chip, 3.0f, kit::veil(10));
          ink = kit::ink::bright;
        }
      }
      kit::detail::paint_left_centred(dl, kit::Family::Proportional, 12, {chip.min_x + p, cy}, ink, v.label);
      x = chip.max_x + 2.0f;
      hint_left = chip.max_x + 8.0f;
    }
  }
  if (hint) {
    const kit::Fitted f = kit::fit_line(kit::Family::Proportional, 11, *hint, std::max(h.buttons_left - 8.0f - hint_left, 0.0f));
    kit::detail::paint_left_centred(dl, kit::Family::Proportional, 11, {hint_left, cy}, kit::ink::caption, f.text);
  }
  return h.row;
}

}  // namespace zorva::app::ui
