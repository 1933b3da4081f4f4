#include "panels/legend.h"

#include <imgui_internal.h>

#include <algorithm>

#include "kit/detail.h"
#include "panels/statistics.h"

namespace zorva::app::ui {

std::pair<kit::Response, std::optional<kit::SwatchPick>> legend_entry_row(std::string_view label, kit::Rgba colour,
                                                                          std::uint64_t count, float share,
                                                                          std::uint64_t id_salt, LegendSwatch mode) {
  using kit::detail::Sense;
  kit::Response row = kit::detail::allocate({kit::detail::available_width(), 22.0f}, Sense::Hover);
  kit::current().note(label, row.rect);
  const float cy = row.rect.center().y;
  const kit::Rect swatch{{row.rect.min.x + 1.0f, cy - 6.0f}, {row.rect.min.x + 13.0f, cy + 6.0f}};
  ImDrawList& dl = kit::painter();
  std::optional<kit::SwatchPick> pick;
  if (mode == LegendSwatch::Plain) {
    kit::detail::fill(dl, swatch, 2.0f, {colour.r, colour.g, colour.b, 255});
  } else {
    const kit::Id id = ImHashData(&id_salt, sizeof id_salt, ImHashStr("swatch"));
    const kit::Response s = kit::detail::interact(swatch, id, Sense::Click);
    s.hover_text("pick a colour");
    const kit::Rgb rgb{colour.r / 255.0f, colour.g / 255.0f, colour.b / 255.0f};
    const auto popup = static_cast<kit::Id>(id_salt ^ (id_salt >> 32));
    pick = kit::swatch_menu(swatch, s, popup, rgb,
                            mode == LegendSwatch::PickableWithReset ? "Use the palette colour" : "");
  }
  const float track_left = row.rect.max.x - 44.0f;
  kit::detail::fill(dl, {{track_left, cy - 1.0f}, {row.rect.max.x, cy + 1.0f}}, 0.0f, kit::veil(20));
  const float filled = 44.0f * std::clamp(share, 0.0f, 1.0f);
  if (filled > 0.0f) {
    kit::detail::fill(dl, {{track_left, cy - 1.0f}, {track_left + filled, cy + 1.0f}}, 0.0f, {150, 150, 150, 255});
  }
  const std::string count_text = app::panels::count_text(count);
  const float count_w = kit::text_size(kit::Family::Proportional, 11, count_text).x;
  const float count_left = track_left - 8.0f - count_w;
  kit::detail::paint_left_centred(dl, kit::Family::Proportional, 11, {count_left, cy}, kit::ink::caption, count_text);
  const kit::Fitted fitted =
      kit::fit_line(kit::Family::Proportional, 12, label, std::max(count_left - swatch.max.x - 16.0f, 20.0f));
  kit::detail::paint_left_centred(dl, kit::Family::Proportional, 12, {swatch.max.x + 8.0f, cy}, kit::ink::bright,
                                  fitted.text);
  return {row, pick};
}

}  // namespace zorva::app::ui
