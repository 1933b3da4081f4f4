/*
 * Draws the floating legend card over the canvas and turns colour picks made in it into script
 * commands. legend_card asks legend_card_wanted whether there is anything to explain, restores the
 * open flag from the kit's memory and runs legend_card_body inside the floating area. The body
 * draws the header, then the marks' rows through the host's callback, then legend_color_sections,
 * which builds its lists from legend_entry_row. The style itself is read and never written: a pick
 * leaves this code as an entry appended to the command list.
 */
#include "panels/legend.h"

#include <cfloat>
#include <imgui_internal.h>

#include <algorithm>

#include "kit/detail.h"
#include "kit/text.h"
#include "kit/theme.h"
#include "panels/statistics.h"
#include "panels/style.h"
#include "ui/format.h"
#include "zorva/base/format.h"
#include "zorva/base/utf8.h"
#include "zorva/render/scene/scene.h"
#include "zorva/render/style/legend.h"
#include "zorva/render/style/style.h"
#include "zorva/workbench/window/requests.h"
#include "zorva/workbench/window/view/style.h"
#include "zorva/workbench/window/view_area.h"

#include <cmath>

namespace zorva::app::ui {

// The row is laid out from its right edge inwards: a 44-point share bar, the count to its left,
// and the label in whatever remains after the swatch. The pick is empty unless a pickable swatch's
// menu returned one in this frame.
std::pair<kit::Response, std::optional<kit::SwatchPick>> legend_entry_row(std::string_view label, kit::Rgba color,
                                                                          std::uint64_t count, float share,
                                                                          std::uint64_t id_salt, LegendSwatch mode) {
  using kit::detail::Sense;
  // The row itself only senses hovering, so the caller can attach a hover text to it while the
  // swatch on top handles clicks under its own id.
  kit::Response row = kit::detail::allocate({kit::detail::available_width(), 22.0f}, Sense::Hover);
  kit::current().note(label, row.rect);
  const float cy = row.rect.center()[1];
  const kit::Rect swatch{row.rect.min_x + 1.0f, cy - 6.0f, row.rect.min_x + 13.0f, cy + 6.0f};
  ImDrawList& dl = kit::painter();
  std::optional<kit::SwatchPick> pick;
  if (mode == LegendSwatch::Plain) {
    kit::detail::fill(dl, swatch, 2.0f, {color.r, color.g, color.b, 255});
  } else {
    // Hashing with the "swatch" seed gives the swatch an id of its own per salt; two pickable rows
    // with the same salt would share it.
    const kit::Id id = ImHashData(&id_salt, sizeof id_salt, ImHashStr("swatch"));
    const kit::Response s = kit::detail::interact(swatch, id, Sense::Click);
    s.hover_text("pick a colour");
    const color::Rgb rgb{color.r / 255.0f, color.g / 255.0f, color.b / 255.0f};
    // The upper half is folded into the lower before the cast, so salts that differ only in their
    // upper 32 bits still differ if the id type is narrower.
    const auto popup = static_cast<kit::Id>(id_salt ^ (id_salt >> 32));
    pick = kit::swatch_menu(swatch, s, popup, rgb,
                            mode == LegendSwatch::PickableWithReset ? "Use the palette colour" : "");
  }
  const float track_left = row.rect.max_x - 44.0f;
  kit::detail::fill(dl, {track_left, cy - 1.0f, row.rect.max_x, cy + 1.0f}, 0.0f, kit::veil(20));
  // A share of 0.25 fills 11 of the 44 points; the clamp keeps a share above 1 inside the track.
  const float filled = 44.0f * std::clamp(share, 0.0f, 1.0f);
  if (filled > 0.0f) {
    kit::detail::fill(dl, {track_left, cy - 1.0f, track_left + filled, cy + 1.0f}, 0.0f, {150, 150, 150, 255});
  }
  const std::string count_str = display::count(count);
  const float count_w = kit::text_size(kit::Family::Proportional, 11, count_str).x;
  const float count_left = track_left - 8.0f - count_w;
  kit::detail::paint_left_centred(dl, kit::Family::Proportional, 11, {count_left, cy}, kit::ink::caption, count_str);
  // The 16 points are an 8-point gap on each side of the label. In a row 232 points wide with a
  // count 20 points wide, the count starts at 160, the swatch ends at 13 and the label gets 131.
  // The floor of 20 keeps the width positive in a very narrow row.
  const kit::Fitted fitted =
      kit::fit_line(kit::Family::Proportional, 12, label, std::max(count_left - swatch.max_x - 16.0f, 20.0f));
  kit::detail::paint_left_centred(dl, kit::Family::Proportional, 12, {swatch.max_x + 8.0f, cy}, kit::ink::bright,
                                  fitted.text);
  return {row, pick};
}

// Interpolates in the scale's own space and converts back to a data value. t has to lie in 0 to 1,
// because the quantile branch uses it as an index without clamping.
double legend_value_at(const render::style::Legend& legend, std::pair<double, double> domain, double t) {
  const auto [low, high] = domain;
  // Negative bounds count as 0 here. Over the domain 0 to 100, t = 0.5 gives a root of 5 and so
  // the value 25.
  if (legend.scale == "Sqrt") {
    const double v = (1.0 - t) * std::sqrt(std::max(low, 0.0)) + t * std::sqrt(std::max(high, 0.0));
    return v * v;
  }
  // A logarithm needs a positive lower bound; with low at or below 0 the value falls through to
  // the linear formula. Over 1 to 100, t = 0.5 gives 10.
  if (legend.scale == "Log" && low > 0.0) return std::exp(std::log(low) + t * (std::log(high) - std::log(low)));
  // The stored quantiles replace the domain: the nearest entry is returned with no interpolation.
  // With 5 entries t = 0.5 picks index 2; with 4 entries 1.5 rounds to 2 as well.
  if (legend.scale == "Quantile" && legend.quantiles && legend.quantiles->size() >= 2) {
    const auto& q = *legend.quantiles;
    return q[static_cast<std::size_t>(std::llround(t * static_cast<double>(q.size() - 1)))];
  }
  return low + t * (high - low);
}

namespace {

// The alpha component is dropped, so a translucent legend colour still gets an opaque swatch.
kit::Rgba byte_color(const std::array<float, 4>& c) {
  const kit::Rgba b = kit::from_unit(c[0], c[1], c[2]);
  return {b.r, b.g, b.b, 255};
}

// A reset is the automatic colour (no colour).
std::optional<std::string> picked_color(const kit::SwatchPick& pick) {
  if (pick.kind == kit::SwatchPick::Kind::Reset) return std::nullopt;
  return app::panels::hex_color(pick.color[0], pick.color[1], pick.color[2]);
}

// The kind is part of the id, which keeps class 0 and category 0 apart when both lists are on the
// card.
std::uint64_t salt(std::string_view kind, std::uint64_t n) {
  const std::string key = std::to_string(n);
  return kit::pair_id(kind, key);
}

}  // namespace

// Classes take precedence over the ramp, and the categories are tested separately, so they can
// follow either one or stand alone.
void legend_color_sections(const render::style::Legend& legend, const render::style::ColorMap& cm,
                            std::span<const color::Rgb> ramp, float canvas_height, std::vector<script::ScriptCommand>& commands) {
  namespace rs = render::style;
      if (!legend.classes.empty()) {
    static constexpr std::array<const char*, 4> kMethods{"Equal interval", "Quantile", "Jenks natural breaks",
                                                         "Custom breaks"};
    // The method's numeric value indexes the names, so their order has to follow the enum's.
    const char* method = cm.classes ? kMethods[static_cast<std::size_t>(cm.classes->method)] : "Continuous";
    kit::muted(std::string(method) + " · " + std::to_string(legend.classes.size()) + " classes");
    // Bars are relative to the largest class, not to the sum: counts of 50 and 200 give 0.25 and
    // 1. The floor of 1 avoids dividing by zero when all classes are empty.
    std::uint64_t max_count = 0;
    for (const auto& c : legend.classes) max_count = std::max(max_count, c.count);
    max_count = std::max<std::uint64_t>(max_count, 1);
    for (std::size_t i = 0; i < legend.classes.size(); ++i) {
      const rs::ClassEntry& c = legend.classes[i];
      const auto mode = cm.class_colors.contains(static_cast<std::uint32_t>(i)) ? LegendSwatch::PickableWithReset
                                                                               : LegendSwatch::Pickable;
      auto [row, pick] = legend_entry_row(display::number(c.lo) + " – " + display::number(c.hi), byte_color(c.color), c.count,
                                          static_cast<float>(c.count) / static_cast<float>(max_count),
                                          salt("legend-class", i), mode);
      // The command numbers classes from 1 while class_colors is keyed from 0, so the class stored
      // under key 0 is sent as 1.
      if (pick) commands.emplace_back(script::cmd::ClassColor{static_cast<std::uint32_t>(i + 1), picked_color(*pick)});
    }
  } else if (legend.domain) {
    kit::muted(utf8::ascii_lower(legend.scale) + " scale");
    const float w = ImGui::GetContentRegionAvail().x - 4.0f;
    kit::ramp_strip(ramp, w, 8.0f);
    const kit::Response ticks = kit::detail::allocate({w, 12.0f}, kit::detail::Sense::Hover);
    for (const double t : {0.0, 0.5, 1.0}) {
      const std::string text = display::number(legend_value_at(legend, *legend.domain, t));
      const float tw = kit::text_size(kit::Family::Proportional, 10.5f, text).x;
      // Each label is shifted left by t of its own width, so the first starts at the strip's left
      // edge, the middle one is centred and the last ends at the right edge. With w = 200 and a
      // label 30 wide, the offsets are 0, 85 and 170.
      const float x = ticks.rect.min_x + static_cast<float>(t) * w - static_cast<float>(t) * tw;
      kit::paint_text(kit::painter(), kit::Family::Proportional, 10.5f, {x, ticks.rect.min_y}, kit::ink::caption, text);
    }
  }
  if (!legend.categories.empty()) {
    // Two figures are needed: the sum for the percentage in the hover text and the maximum for the
    // bars.
    std::uint64_t total = 0, max_count = 0;
    for (const auto& c : legend.categories) {
      total += c.count;
      max_count = std::max(max_count, c.count);
    }
    total = std::max<std::uint64_t>(total, 1);
    max_count = std::max<std::uint64_t>(max_count, 1);
    const float rows = static_cast<float>(legend.categories.size()) * (22.0f + ImGui::GetStyle().ItemSpacing.y);
    // The list takes up to 32% of the canvas height within fixed limits: a 600-point canvas allows
    // 192 points, a 300-point one 110 and a 1000-point one 260. Longer lists scroll inside the
    // child.
    const float cap = std::clamp(0.32f * canvas_height, 110.0f, 260.0f);
    ImGui::BeginChild("legend-categories", {0.0f, std::min(rows, cap)}, false);
    for (std::size_t i = 0; i < legend.categories.size(); ++i) {
      const rs::LegendCategory& c = legend.categories[i];
      // The code list may be shorter than the categories; a missing code counts as none and makes
      // the swatch plain.
      const std::optional<std::uint32_t> code =
          i < legend.category_codes.size() ? legend.category_codes[i] : std::nullopt;
      const LegendSwatch mode = !code ? LegendSwatch::Plain
                                : cm.category_colors.contains(c.name) ? LegendSwatch::PickableWithReset
                                                                      : LegendSwatch::Pickable;
      // The salt comes from the code rather than the position, so a swatch keeps its id when the
      // categories are reordered. Rows without a code share the salt of 0, which a plain swatch
      // does not use.
      auto [row, pick] = legend_entry_row(c.name, byte_color(c.color), c.count,
                                          static_cast<float>(c.count) / static_cast<float>(max_count),
                                          salt("legend-category", code.value_or(0)), mode);
      row.hover_text(c.name + ": " + display::count(c.count) + " nodes (" +
                     format::fixed(static_cast<double>(c.count) * 100.0 / static_cast<double>(total), 1) + "%)");
      if (pick) commands.emplace_back(script::cmd::CategoryColor{c.name, picked_color(*pick)});
    }
    ImGui::EndChild();
  }
  if (legend.approximate) {
    kit::label({"Approximate: " + *legend.approximate, kit::Family::Proportional, 11, theme::visuals().warning});
  }
}

std::string legend_info(const render::style::Legend& legend) {
  std::string text;
  for (const std::string& note : legend.notes) text += note + "\n";
  text += "population: all " + display::count(legend.population) + " nodes; null or undefined: " +
          display::count(legend.nulls) + " (grey)\n";
  if (!legend.aggregate_rule.empty()) text += "overview: " + legend.aggregate_rule + "\n";
  text += "overview density: brighter = more nodes per area, relative to the view";
  return text;
}

void legend_title(const render::style::Legend& legend, bool colored, float room) {
  const std::string title = colored ? text::capitalize_first(legend.title) : "Marks";
  const kit::Fitted fitted = kit::fit_line(kit::Family::Medium, 12, title, room);
  const kit::Response r = kit::label(kit::sized_text(fitted.text, 12));
  // The hover text is the legend's own title, also when the header reads "Marks".
  r.hover_text(legend.title);
}

bool legend_card_wanted(const workbench::window::ViewArea& s) {
  if (!s.view) return false;
  const workbench::window::ViewStyle& v = workbench::window::view_style(*s.view);
  if (!v.style_result) return false;
  const auto& marks = v.style_result->legend.marks;
  return !v.style.color.source.is_none() ||
         std::any_of(marks.begin(), marks.end(), [](const auto& m) { return m.visible; });
}

void legend_card_body(const workbench::window::ViewArea& s, bool& open, const std::function<void()>& marks_rows,
                      std::vector<script::ScriptCommand>& commands, float width) {
  if (!s.view) return;
  const workbench::window::ViewStyle& v = workbench::window::view_style(*s.view);
  if (!v.style_result) return;
  const auto& scene = *v.style_result;
  const render::style::Legend& legend = scene.legend;
  const bool colored = !v.style.color.source.is_none();
  // An empty item of full width keeps the card this wide when its contents are narrower.
  ImGui::Dummy({width, 0.0f});
  // Header: the buttons from the right edge, 2 points apart, and the title in the rest. A
  // click on the collapse button shows from the next frame, as the card's margins do.
  const bool shown = open;
  const ImVec2 row = ImGui::GetCursorScreenPos();
  ImGui::SetCursorScreenPos({row.x + width - 22.0f, row.y + 1.0f});
  const kit::Response fold = kit::icon_button(shown ? kit::IconKind::ChevronDown : kit::IconKind::ChevronUp, false,
                                              shown ? "Collapse" : "Expand");
  kit::current().note(shown ? "Collapse" : "Expand", fold.rect);
  if (fold.clicked) open = !shown;
  // The second button starts 24 points left of the first: 22 for a button and 2 for the gap. In a
  // 232-point body they start at 210 and 186, and the title gets 184.
  ImGui::SetCursorScreenPos({row.x + width - 46.0f, row.y + 1.0f});
  kit::icon_button(kit::IconKind::Info, false, legend_info(legend));
  ImGui::SetCursorScreenPos({row.x, row.y + 4.0f});
  legend_title(legend, colored, std::max(width - 46.0f - 2.0f, 0.0f));
  // The cursor returns to a fixed height below the header, whatever the title and buttons took up.
  // The empty item after it makes ImGui count the moved cursor in the content size.
  ImGui::SetCursorScreenPos({row.x, row.y + kLegendHeaderHeight});
  ImGui::Dummy({width, 0.0f});
  if (!shown) return;
  const bool marks = std::any_of(legend.marks.begin(), legend.marks.end(), [](const auto& m) { return m.visible; });
  if (marks) {
    if (marks_rows) marks_rows();
    // The view is tested again because the callback runs host code after the first test. Without a
    // colour source the card ends with the marks.
    if (!s.view || !colored) return;
    ImGui::Dummy({0.0f, 4.0f});
  }
  std::vector<color::Rgb> ramp;
  ramp.reserve(scene.palette.size());
  for (const auto& c : scene.palette) ramp.push_back({c[0], c[1], c[2]});
  // Dividing by the pixel ratio gives the height in points, the unit of the list's height limits.
  legend_color_sections(legend, v.style.color, ramp, s.canvas_size[1] / s.pixels_per_point, commands);
}

void legend_card(const workbench::window::ViewArea& s, const geometry::Rect& canvas,
                 const std::function<void()>& marks, workbench::window::UiRequests& out, float width,
                 float max_height) {
  if (!legend_card_wanted(s)) return;
  ImGuiStorage& memory = kit::current().memory;
  const ImGuiID open_id = ImHashStr("legend-open");
  // The card starts open until a state has been stored.
  bool open = memory.GetBool(open_id, true);
  // The constraint applies to the next window begun, so it stays directly before the card and
  // after the early return.
  ImGui::SetNextWindowSizeConstraints({0.0f, 0.0f}, {FLT_MAX, max_height});
  kit::floating_card("legend-card", {canvas.min_x + kLegendInset, canvas.max_y - kLegendInset}, {0.0f, 1.0f},
                     legend_card_margin(open),
                     [&] { legend_card_body(s, open, marks, out.commands, width); });
  // Stored after the body has run, since the body changes the flag through its reference; the
  // margin above was already chosen from the old value.
  memory.SetBool(open_id, open);
}

}  // namespace zorva::app::ui
