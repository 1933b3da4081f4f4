/*
 * Builds the lists from which a source, column, text or palette is chosen, and the drop-downs that
 * hold some of them. The combo functions pass drop_down a callback that runs within the call while
 * the list is open; it draws the entries through option_list, which reports a clicked index. The
 * caller's value is the only record of the choice: each call looks it up again among the entries
 * and overwrites it on a pick. Palette rows are drawn separately, with class_ramp as their
 * preview.
 */
#include "kit/options.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <string>
#include <vector>

#include "kit/detail.h"
#include "kit/text.h"
#include "zorva/render/style/palette.h"
#include "zorva/render/style/source.h"
#include "zorva/workbench/session/view_script.h"

namespace zorva::app::kit {

namespace {

constexpr std::string_view kNone = "\xE2\x80\x94";  // —

}  // namespace

bool drop_down(std::string_view id, std::string_view shown, float width, const std::function<void()>& entries) {
  // The toolkit reads a tiny negative width as reaching to the right edge of the area. At zero
  // neither call is made and its default width stands.
  if (width < 0.0f) ImGui::SetNextItemWidth(-FLT_MIN);
  if (width > 0.0f) ImGui::SetNextItemWidth(width);
  // The list scrolls beyond 360 px.
  ImGui::SetNextWindowSizeConstraints(ImVec2(0.0f, 0.0f), ImVec2(FLT_MAX, 360.0f));
  // Noted before: once open, the toolkit's last item is the list's window.
  const ImVec2 at = ImGui::GetCursorScreenPos();
  // CalcItemWidth reads the pending width without using it up, so the noted rectangle and the
  // combo below agree. Both must come after SetNextItemWidth.
  current().note(id, {at.x, at.y, at.x + ImGui::CalcItemWidth(), at.y + ImGui::GetFrameHeight()});
  const bool open = stock_combo(unlabelled(id), shown, ImGuiComboFlags_HeightLargest);
  if (open) {
    // A list is laid out unseen in its first frame: draw the next one without waiting for input.
    if (ImGui::IsWindowAppearing()) current().request_frame();
    // Runs before drop_down returns, so callers may capture their locals by reference. EndCombo
    // may be called only when the list was opened, hence its place inside this branch.
    entries();
    ImGui::EndCombo();
  }
  return open;
}

std::optional<std::size_t> option_list(std::span<const std::string> labels, std::optional<std::size_t> selected) {
  std::optional<std::size_t> clicked;
  const auto entry = [&](std::size_t i) {
    // The index as id keeps entries with equal labels apart.
    ImGui::PushID(static_cast<int>(i));
    // An empty `selected` compares unequal to every index, so no entry is marked.
    if (stock_selectable(labels[i], selected == i)) clicked = i;
    current().note(labels[i], rect_of(ImGui::GetItemRectMin(), ImGui::GetItemRectMax()));
    ImGui::PopID();
  };
  if ((ImGui::GetCurrentWindow()->Flags & ImGuiWindowFlags_Popup) == 0) {
    for (std::size_t i = 0; i < labels.size(); ++i) entry(i);
    return clicked;
  }
  // A drop-down's list scrolls in its popup, and may be a table's columns, of any number:
  // only the entries in view (and one more) are laid out there.
  rows_in_view(labels.size(), entry);
  return clicked;
}

bool text_options(std::span<const std::string> texts, std::string& chosen) {
  std::optional<std::size_t> at;
  for (std::size_t i = 0; i < texts.size() && !at; ++i)
    if (texts[i] == chosen) at = i;
  const auto clicked = option_list(texts, at);
  // When `chosen` matches no text, `at` is empty and a click on any entry counts as a change.
  if (!clicked || clicked == at) return false;
  chosen = texts[*clicked];
  return true;
}

std::optional<std::size_t> matching_source(std::span<const SourceOption> options,
                                           const render::style::Source& current_source) {
  for (std::size_t i = 0; i < options.size(); ++i)
    if (options[i].second == current_source) return i;
  return std::nullopt;
}

void combo_options(std::span<const SourceOption> options, render::style::Source& current_source, bool& changed) {
  std::vector<std::string> labels;
  labels.reserve(options.size());
  // Labels keep the order of `options`, so the clicked index serves for both lists.
  for (const auto& o : options) labels.push_back(o.first);
  if (const auto clicked = option_list(labels, matching_source(options, current_source))) {
    current_source = options[*clicked].second;
    changed = true;
  }
}

bool combo(std::string_view id, std::span<const SourceOption> options, render::style::Source& current_source) {
  const auto at = matching_source(options, current_source);
  // The view points into `options`, which must stay unchanged until drop_down returns.
  const std::string_view shown = at ? std::string_view(options[*at].first) : std::string_view("?");
  bool changed = false;
  drop_down(id, shown, -1.0f, [&] { combo_options(options, current_source, changed); });
  return changed;
}

// With the dash in front, column k sits at entry k + 1: for columns a and b with b chosen, `at` is
// 2. A chosen name missing from the columns marks nothing, and any click then counts as a change.
bool column_combo_list(bool allow_none, std::span<const std::string> columns, std::string& chosen) {
  std::vector<std::string> labels;
  if (allow_none) labels.emplace_back(kNone);
  labels.insert(labels.end(), columns.begin(), columns.end());
  std::optional<std::size_t> at;
  if (allow_none && chosen.empty()) at = 0;
  for (std::size_t i = 0; i < columns.size() && !at; ++i)
    if (columns[i] == chosen) at = i + (allow_none ? 1 : 0);
  const auto clicked = option_list(labels, at);
  if (!clicked || clicked == at) return false;
  // Entry 0 stores the empty string rather than the dash shown for it, since an empty name is what
  // marks the dash as selected next time.
  chosen = allow_none && *clicked == 0 ? std::string() : labels[*clicked];
  return true;
}

bool column_combo(std::string_view id, std::span<const std::string> columns, std::string& chosen, bool allow_none) {
  bool changed = false;
  // `chosen` may be rewritten while the list is drawn; that is fine for the view passed here, as
  // drop_down has already handed it to the button by then.
  drop_down(id, chosen.empty() ? kNone : std::string_view(chosen), 0.0f,
            [&] { changed = column_combo_list(allow_none, columns, chosen); });
  return changed;
}

void swatch_caption(Rgba color_of_swatch, std::string_view caption_text) {
  const Response square = detail::allocate({10.0f, 10.0f}, detail::Sense::Hover);
  detail::fill(painter(), square.rect, 2.0f, color_of_swatch);
  ImGui::SameLine();
  caption(caption_text);
}

void class_ramp(std::span<const std::array<float, 4>> palette, bool classed, std::uint32_t classes, float width,
                float height) {
  // An empty palette has to leave here too, because size() − 1 in the stepped branch would wrap
  // around.
  if (!classed || classes < 2 || palette.empty()) {
    std::vector<color::Rgb> ramp;
    ramp.reserve(palette.size());
    for (const auto& c : palette) ramp.push_back({c[0], c[1], c[2]});
    ramp_strip(ramp, width, height);
    return;
  }
  const Response r = ramp_strip({}, width, height);  // the area only
  const float c = static_cast<float>(classes);
  // The classes − 1 gaps come off before the width is shared: an area 56 wide with 5 classes gives
  // swatches of 10.4, starting every 11.4, and the last ends exactly at 56.
  const float s = (r.rect.width() - (c - 1.0f)) / c;
  for (std::uint32_t i = 0; i < classes; ++i) {
    // The upper limit keeps the index inside a palette shorter than the entry class_entry asks
    // for.
    const auto& e = palette[std::min(render::style::class_entry(i, classes), palette.size() - 1)];
    const float x = r.rect.min_x + static_cast<float>(i) * (s + 1.0f);
    painter().AddRectFilled({x, r.rect.min_y}, {x + s, r.rect.max_y}, color(from_unit(e[0], e[1], e[2])));
  }
}

bool palette_list(render::style::Palette& palette, std::optional<std::uint32_t> classes) {
  namespace rs = render::style;
  static constexpr rs::Palette kOffered[] = {rs::Palette::Ember,  rs::Palette::Ice,   rs::Palette::Ash,
                                             rs::Palette::Viridis, rs::Palette::Plasma, rs::Palette::Magma,
                                             rs::Palette::Inferno, rs::Palette::Stellar};
  // Built on the first call and kept from then on, so frames don't rebuild the tables. Entry i
  // belongs to kOffered[i], and the row loop relies on that shared order.
  static const auto tables = [] {
    std::array<std::vector<rs::Rgba>, std::size(kOffered)> t;
    for (std::size_t i = 0; i < t.size(); ++i) t[i] = rs::palette_table(kOffered[i]);
    return t;
  }();
  bool changed = false;
  for (std::size_t i = 0; i < std::size(kOffered); ++i) {
    // Taken before the row is drawn, so a clicked row still has its old marking in that frame,
    // while later rows already compare with the new palette.
    const bool selected = kOffered[i] == palette;
    const std::string name = text::capitalize_first(workbench::session::palette_word(kOffered[i]));
    // A 56 × 14 preview, then the name.
    const auto row = list_row(selected, [&](const Rect& inner) {
      const float mid = inner.center()[1];
      ImGui::SetCursorScreenPos({inner.min_x, mid - 7.0f});
      // Without `classes` the 0 is unused and the ramp is continuous; a value of 0 or 1 gives the
      // continuous ramp as well.
      class_ramp(tables[i], classes.has_value(), classes.value_or(0), 56.0f, 14.0f);
      const ImVec2 ts = text_size(Family::Proportional, 12.0f, name);
      paint_text(painter(), Family::Proportional, 12.0f, {inner.min_x + 56.0f + 10.0f, mid - ts.y / 2},
                 selected ? ink::bright : ink::dim, name);
    });
    current().note(name, row.rect);
    if (row.clicked && !selected) {
      palette = kOffered[i];
      changed = true;
    }
  }
  return changed;
}

}  // namespace zorva::app::kit
