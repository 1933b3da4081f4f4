// The colour-scale editor: a chip naming the classification and a popup with the method
// rows, the value statistics, the histogram drawn in each value's colour, the colour strip
// and the draggable class breaks. Every change is one `classes` command, so it restyles
// and can be undone.
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "kit/kit.h"
#include "ui/area_memory.h"
#include "views/paint.h"
#include "views/views.h"
#include "views/widgets.h"
#include "zorva/render/scene/scene.h"
#include "zorva/render/style/palette.h"
#include "zorva/workbench/jobs/render_jobs.h"
#include "zorva/workbench/views/marks.h"
#include "zorva/workbench/views/scale_editor.h"
#include "zorva/workbench/window/requests.h"
#include "zorva/workbench/window/view/style.h"
#include "zorva/workbench/window/view_area.h"

namespace zorva::app::views {

namespace {

namespace ws = workbench::state;
namespace se = workbench::scale_editor;
using render::style::Classes;

// Turns the editor's state into the one command that scale_editor_body sends. An empty optional
// means the smooth ramp and gives a command with no field filled in. The words are indexed by the
// method's numeric value, so their order has to follow the enumerators of ClassMethod.
script::ScriptCommand classes_command(const std::optional<Classes>& c) {
  script::cmd::Classes cmd;
  if (!c) return cmd;
  static constexpr const char* words[] = {"equal-interval", "quantile", "jenks", "custom"};
  cmd.method = words[static_cast<int>(c->method)];
  cmd.count = c->count;
  cmd.breaks = c->breaks;
  return cmd;
}

const char* title_of(se::Method m) {
  switch (m) {
    case se::Method::Continuous: return "Continuous";
    case se::Method::EqualInterval: return "Equal interval";
    case se::Method::Quantile: return "Quantile";
    case se::Method::Jenks: return "Jenks natural breaks";
    case se::Method::Custom: return "Custom breaks";
  }
  // Reached only by a value outside the enumerators; the callers draw the result as text, so it is
  // an empty string and not null.
  return "";
}

// The nested optional has three states: an empty outer one means nothing was picked this frame, an
// engaged outer with an empty inner one asks for the continuous ramp, and a full one carries new
// classes. The functions below report their edits through the same variable.
void method_rows(const std::optional<Classes>& current, const render::style::Legend* legend,
                 std::optional<std::optional<Classes>>& change) {
  struct Row {
    const char* label;
    const char* caption;
    se::Method method;
  };
  const Row rows[] = {{"Continuous", "Smooth ramp", se::Method::Continuous},
                      {"Quantize", "Equal interval", se::Method::EqualInterval},
                      {"Quantile", "Equal count", se::Method::Quantile},
                      {"Jenks natural breaks", "", se::Method::Jenks},
                      {"Custom breaks", "", se::Method::Custom}};
  const se::Method now = se::method_of(current);
  for (const auto& r : rows) {
    const bool selected = r.method == now;
    const auto resp = kit::list_row(selected, [&](const kit::Rect& inner) {
      kit::paint_text(kit::painter(), kit::Family::Proportional, 12, kit::top_left(inner),
                      selected ? kit::ink::bright : kit::ink::dim, r.label);
      // The row's end: a check for the current method, else its note.
      const float mid = inner.center()[1];
      if (selected) {
        kit::paint_icon(kit::painter(), {inner.max_x - 12.0f, mid - 6.0f, inner.max_x, mid + 6.0f},
                        kit::IconKind::Check, kit::ink::bright);
      } else if (*r.caption) {
        const ImVec2 cs = kit::text_size(kit::Family::Proportional, 11, r.caption);
        kit::paint_text(kit::painter(), kit::Family::Proportional, 11, {inner.max_x - cs.x, inner.min_y},
                        kit::ink::caption, r.caption);
      }
    });
    kit::current().note(r.label, resp.rect);
    // A click on the row already checked is ignored, so it adds no command and no undo step.
    if (resp.clicked && !selected) {
      std::span<const render::style::ClassEntry> classes;
      std::optional<render::style::ValueStats> stats;
      // Without a legend, choose_method gets no classes and no statistics and has to work from the
      // current classes and the chosen method alone.
      if (legend) {
        classes = legend->classes;
        stats = legend->stats;
      }
      change = se::choose_method(current, r.method, classes, stats);
    }
  }
}

// "Min", "Mean" and "Max", each a grey label and its value, at the left, the centre and the
// right of a 16-point row.
void stats_row(const render::style::ValueStats& stats) {
  const float w = ImGui::GetContentRegionAvail().x;
  const ImVec2 at = ImGui::GetCursorScreenPos();
  // Text put straight on the draw list takes no room in the layout, so this item reserves the row
  // that the three groups are painted over.
  ImGui::Dummy({w, 16.0f});
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const std::pair<const char*, double> groups[] = {{"Min", stats.min}, {"Mean", stats.mean}, {"Max", stats.max}};
  for (std::size_t g = 0; g < 3; ++g) {
    const std::string value = se::format_value(groups[g].second);
    const ImVec2 ls = text_size(11.0f, groups[g].first), vs = text_size(11.0f, value);
    const float width = ls.x + 5.0f + vs.x;
    // With w = 280 and a group 60 wide, the three left edges lie 0, 110 and 220 points from the
    // row's start.
    const float left = g == 0 ? at.x : g == 1 ? at.x + (w - width) / 2.0f : at.x + w - width;
    text_at(dl, {left, at.y + (16.0f - ls.y) / 2.0f}, 11.0f, pm(kCaption), groups[g].first);
    text_at(dl, {left + ls.x + 5.0f, at.y + (16.0f - vs.y) / 2.0f}, 11.0f, pm(kText), value);
  }
}

// The chip as wide as the section: the method, its classes, and the chevron; true when
// clicked.
bool chip(const std::optional<Classes>& classes, const render::style::Legend* legend, bool open) {
  // The lower limit keeps the button's width positive in a very narrow panel; ImGui asserts on an
  // invisible button of zero size.
  const float w = std::max(ImGui::GetContentRegionAvail().x, 80.0f);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const char* title = title_of(se::method_of(classes));
  // Must stay the last item the chip submits: scale_editor_body reads ImGui's last item rectangle
  // right after the call to place the popup. What follows is painted over the button through the
  // draw list.
  const bool clicked = ImGui::InvisibleButton("color-scale-chip", {w, 26.0f});
  note_item(title);
  const bool hovered = ImGui::IsItemHovered();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 end{at.x + w, at.y + 26.0f};
  if (open) dl->AddRect({at.x - 3.5f, at.y - 3.5f}, {end.x + 3.5f, end.y + 3.5f}, grey(13), 5.0f, 0, 3.0f);
  dl->AddRectFilled(at, end, grey(open || hovered ? 17 : 11), 3.0f);
  dl->AddRect({at.x + 0.5f, at.y + 0.5f}, {end.x - 0.5f, end.y - 0.5f}, grey(open ? 77 : 13), 3.0f, 0, 1.0f);
  const ImVec2 ts = text_size(12.0f, title);
  text_at(dl, {at.x + 8.0f, at.y + (26.0f - ts.y) / 2.0f}, 12.0f, pm(kText), title);
  // The legend's own number of classes wins over the requested count, which stands in while there
  // is no legend or the legend lists no classes.
  std::string subtitle = "smooth ramp";
  if (classes)
    subtitle = fmt::format("{} classes", legend && !legend->classes.empty() ? legend->classes.size() : classes->count);
  const ImVec2 ss = text_size(11.0f, subtitle);
  text_at(dl, {at.x + 16.0f + ts.x, at.y + (26.0f - ss.y) / 2.0f}, 11.0f, pm(kCaption), subtitle);
  const float cx = end.x - 12.0f, cy = at.y + 13.0f;
  paint_icon(dl, {cx - 5.0f, cy - 5.0f, cx + 5.0f, cy + 5.0f}, open ? kit::IconKind::ChevronUp : kit::IconKind::ChevronDown,
             pm(kCaption));
  return clicked;
}

// The statistics, the histogram, the strip, the labels and the break handles; the axis they
// were drawn on.
se::Axis upper_half(const render::style::Legend& legend, const std::vector<render::style::Rgba>& palette,
          const std::optional<Classes>& classes, std::optional<std::optional<Classes>>& change) {
  // Precondition: the legend has statistics. scale_editor_body tests this before it calls body.
  const auto& stats = *legend.stats;
  stats_row(stats);
  ImGuiStorage* st = ImGui::GetStateStorage();
  const ImGuiID log_id = ImGui::GetID("scale-editor-log");
  // The window's storage holds -1 until the first draw, then 0 or 1. The statistics therefore
  // choose the scale only once, and the user's choice stays when they change later.
  bool log_switch = st->GetInt(log_id, -1) == -1 ? se::initial_log_switch(stats) : st->GetInt(log_id) == 1;
  const float row_right = ImGui::GetCursorScreenPos().x + ImGui::GetContentRegionAvail().x;
  caption("Histogram");
  ImGui::SameLine();
  // Right-aligns the 104-point switch, but never moves it left over the caption in a narrow row.
  ImGui::SetCursorScreenPos({std::max(row_right - 104.0f, ImGui::GetCursorScreenPos().x), ImGui::GetCursorScreenPos().y});
  const kit::SegmentOption<bool> scales[] = {{"Linear", false, ""}, {"Log", true, ""}};
  segmented("scale-log", scales, log_switch, 104.0f);
  st->SetInt(log_id, log_switch ? 1 : 0);
  const se::Axis axis = se::editor_axis(stats, log_switch);
  if (axis.log && stats.non_positive > 0)
    caption(fmt::format("{} values ≤ 0 sit at the left edge", workbench::jobs::count_text(stats.non_positive)));

  // Both conditions matter: classes may be requested while the legend has none yet, and then the
  // strip is drawn as a smooth ramp with no handles.
  const bool shown = classes.has_value() && !legend.classes.empty();
  const auto breaks = se::legend_breaks(legend.classes);
  se::ColorInputs in;
  in.classes_shown = shown;
  in.breaks = breaks;
  in.classes = legend.classes;
  in.scale = legend.scale;
  // A legend without a fixed domain is coloured over the range of the values themselves.
  in.domain = legend.domain ? std::array{legend.domain->first, legend.domain->second} : std::array{stats.min, stats.max};
  if (legend.quantiles) in.quantiles = *legend.quantiles;
  in.palette = palette;

  const float w = std::max(ImGui::GetContentRegionAvail().x, 40.0f);
  const ImVec2 o = ImGui::GetCursorScreenPos();
  // Reserves the whole drawing at once. Measured down from o.y, the bars end at 60, the strip runs
  // from 64 to 72, the handles from 74 to 87, and the labels start at 91.
  ImGui::Dummy({w, 112.0f});
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const auto& bins = axis.log ? stats.hist_log : stats.hist;
  // At least 1, so that the bar width and the bin centres below are not divided by zero when there
  // are no bins; cmax has the same floor for the bar heights.
  const std::size_t n = std::max<std::size_t>(bins.size(), 1);
  const float bw = w / static_cast<float>(n);
  const std::uint64_t cmax = std::max<std::uint64_t>(bins.empty() ? 1 : *std::max_element(bins.begin(), bins.end()), 1);
  const float base = o.y + 60.0f;
  for (std::size_t i = 0; i < bins.size(); ++i) {
    if (bins[i] == 0) continue;
    // The centre of the bin as a fraction of the axis, for looking up its colour: bin 0 of 50
    // gives 0.01 and bin 49 gives 0.99.
    const double f = std::min((static_cast<double>(i) + 0.5) / static_cast<double>(n), 1.0);
    // The square root lifts small bins into view: a quarter of the largest count gives 0.5 * 58 =
    // 29 points, not 14.5. One value against 10000 would give 0.58, so the floor of 1.5 keeps it
    // visible.
    const float hgt = std::max(std::sqrt(static_cast<float>(bins[i]) / static_cast<float>(cmax)) * 58.0f, 1.5f);
    dl->AddRectFilled({o.x + static_cast<float>(i) * bw + 0.5f, base - hgt}, {o.x + static_cast<float>(i + 1) * bw - 0.5f, base},
                      pm(se::value_colour(se::value_at(axis, f), in)));
  }
  dl->AddLine({o.x, base}, {o.x + w, base}, grey(31), 1.0f);
  const auto x_of = [&](double f) { return o.x + static_cast<float>(f) * w; };
  if (shown) {
    // The right edge is held at or past the left one, so a class whose upper bound maps before its
    // lower bound shrinks to nothing and is not drawn backwards.
    for (const auto& c : legend.classes)
      dl->AddRectFilled({x_of(se::position(axis, c.lo)), o.y + 64.0f},
                        {x_of(std::max(se::position(axis, c.hi), se::position(axis, c.lo))), o.y + 72.0f},
                        pm(se::opaque_packed(c.color)));
  } else {
    // The smooth ramp is approximated by 64 slices, each in the colour of its centre, the first at
    // 0.5 / 64. The extra half point of width overlaps the next slice and hides the seams.
    for (int m = 0; m < 64; ++m)
      dl->AddRectFilled({o.x + w * static_cast<float>(m) / 64.0f, o.y + 64.0f}, {o.x + w * static_cast<float>(m + 1) / 64.0f + 0.5f, o.y + 72.0f},
                        pm(se::value_colour(se::value_at(axis, (m + 0.5) / 64.0), in)));
  }
  const std::string lo_text = se::format_value(stats.min), hi_text = se::format_value(stats.max);
  const float lo_w = text_size(9.5f, lo_text).x, hi_w = text_size(9.5f, hi_text).x;
  text_at(dl, {o.x, o.y + 91.0f}, 9.5f, pm(kCaption), lo_text);
  text_at(dl, {o.x + w - hi_w, o.y + 91.0f}, 9.5f, pm(kCaption), hi_text);
  // The ramp has no breaks to label or drag. The cursor already stands below the reserved drawing,
  // so nothing has to be put back here.
  if (!shown) return axis;
  std::vector<std::pair<double, double>> labels;
  std::vector<std::string> texts;
  for (const double b : breaks) {
    texts.push_back(se::format_value(b));
    const float tw = text_size(9.5f, texts.back()).x;
    // Left edge and width of the label centred on its break. break_labels_shown uses them, with
    // the widths of the two end labels, to choose which texts are drawn.
    labels.emplace_back(x_of(se::position(axis, b)) - tw / 2, tw);
  }
  const auto visible = se::break_labels_shown(o.x, w, lo_w, hi_w, labels);
  for (std::size_t j = 0; j < texts.size(); ++j)
    if (visible[j]) text_at(dl, {static_cast<float>(labels[j].first), o.y + 91.0f}, 9.5f, pm(kCaption), texts[j]);

  // Handles: a drag keeps its fraction in memory; the release writes the rounded value.
  const ImGuiID drag_id = ImGui::GetID("break-drag");
  std::vector<float> at_break;
  for (std::size_t j = 0; j < breaks.size(); ++j) {
    const bool dragging = st->GetBool(drag_id) && st->GetInt(drag_id + 1) == static_cast<int>(j);
    // The dragged break follows the stored fraction, because the legend keeps the old value until
    // the release has been applied.
    at_break.push_back(x_of(dragging ? st->GetFloat(drag_id + 2) : se::position(axis, breaks[j])));
  }
  // Close breaks would stack their handles into one: each is drawn apart, tied to its break.
  const std::vector<float> handle_x = spread_handles(at_break, 10.0f, o.x, o.x + w);
  for (std::size_t j = 0; j < breaks.size(); ++j) {
    const bool dragging = st->GetBool(drag_id) && st->GetInt(drag_id + 1) == static_cast<int>(j);
    const float line_x = at_break[j], x = handle_x[j];
    // The dashes stay on the true position of the break; only the handle below may be moved aside.
    for (float y = o.y; y < o.y + 60.0f; y += 5.0f)
      dl->AddLine({line_x, y}, {line_x, std::min(y + 2.0f, o.y + 60.0f)}, grey(77), 1.0f);
    // Ties a handle that was moved aside to its break with a slanted line from the strip's top
    // edge to the handle.
    if (std::abs(x - line_x) > 0.5f) dl->AddLine({line_x, o.y + 64.0f}, {x, o.y + 74.0f}, grey(77), 1.0f);
    // The area that takes the mouse is 15 by 17 points, larger than the drawn handle, to make it
    // easier to grab.
    ImGui::SetCursorScreenPos({x - 7.5f, o.y + 72.0f});
    ImGui::PushID(static_cast<int>(j));
    ImGui::InvisibleButton("break", {15.0f, 17.0f});
    ImGui::PopID();
    const bool hovered = ImGui::IsItemHovered(), active = ImGui::IsItemActive();
    if (hovered || active) ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW);
    dl->AddRectFilled({x - 3.5f, o.y + 75.0f}, {x + 3.5f, o.y + 86.0f}, hovered || active ? pm(255, 255, 255, 255) : pm(kText), 2.0f);
    dl->AddRect({x - 4.5f, o.y + 74.0f}, {x + 4.5f, o.y + 87.0f}, pm(0, 0, 0, 255), 2.0f, 0, 1.0f);
    // ImGui reports a drag only once the mouse has passed its threshold, so a plain click on a
    // handle stores nothing.
    if (active && ImGui::IsMouseDragging(ImGuiMouseButton_Left)) {
      // Limits from drag_bounds hold the fraction while the mouse goes on past them; they are
      // computed from the legend's breaks, which do not move during the drag.
      const auto [lower, upper] = se::drag_bounds(axis, breaks, j);
      const double nf = std::clamp((ImGui::GetIO().MousePos.x - o.x) / w, static_cast<float>(lower), static_cast<float>(upper));
      st->SetBool(drag_id, true);
      st->SetInt(drag_id + 1, static_cast<int>(j));
      st->SetFloat(drag_id + 2, static_cast<float>(nf));
      // The tooltip passes through the same rounding as the release, so the user sees the number
      // that will be written.
      kit::tooltip(se::format_value(se::round_break(se::value_at(axis, nf), stats, axis)));
    }
    if (ImGui::IsItemDeactivated()) {
      // Here dragging still tells of the earlier frames, since the item is no longer active on the
      // release frame. Only now is a change reported, so a whole drag makes one command.
      if (dragging) change = se::moved_break(breaks, j, se::round_break(se::value_at(axis, st->GetFloat(drag_id + 2)), stats, axis));
      st->SetBool(drag_id, false);
    }
  }
  // The handle buttons moved the layout cursor about; the next item has to start below the
  // reserved drawing.
  ImGui::SetCursorScreenPos({o.x, o.y + 112.0f});
  return axis;
}

}  // namespace

// Expects xs in ascending order. With gap 10, left 0 and right 110, the input 100, 103, 105
// becomes 100, 110, 120 on the way right and 90, 100, 110 on the way back.
std::vector<float> spread_handles(std::vector<float> xs, float gap, float left, float right) {
  if (xs.empty()) return xs;
  // Pushed right past their left neighbours, then back left off the right edge; a row too
  // long for the span keeps its gaps and starts at the left edge.
  xs.front() = std::max(xs.front(), left);
  for (std::size_t i = 1; i < xs.size(); ++i) xs[i] = std::max(xs[i], xs[i - 1] + gap);
  xs.back() = std::min(xs.back(), right);
  // Testing before decrementing lets the unsigned index reach 0 and stop; with a single handle the
  // body never runs.
  for (std::size_t i = xs.size() - 1; i-- > 0;) xs[i] = std::min(xs[i], xs[i + 1] - gap);
  // Three handles at 5 in a span from 0 to 15 come back as -5, 5, 15. The shift makes them 0, 10,
  // 20, so the last one runs past the right edge.
  if (xs.front() < left) {
    const float shift = left - xs.front();
    for (float& x : xs) x += shift;
  }
  return xs;
}

// An entry in dragged_bounds is itself the sign of a drag: bound_cell adds it while the mouse
// moves the value and erases it at the end.
std::optional<double> bound_being_dragged(const ui::ScaleEditorMemory& memory, std::size_t break_index) {
  const auto it = memory.dragged_bounds.find(break_index);
  if (it == memory.dragged_bounds.end()) return std::nullopt;
  return it->second;
}

// Draws one bound and returns whether it is hovered. During a drag the value lives only in memory;
// breaks and edited change once, when the edit is finished. A cell that is not editable never
// reads index.
bool bound_cell(ui::ScaleEditorMemory& memory, bool editable, double value, std::size_t index,
                std::vector<double>& breaks, double speed, bool& edited) {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  if (!editable) {
    ImGui::Dummy({66.0f, 22.0f});
    const bool hovered = ImGui::IsItemHovered();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddRectFilled(at, {at.x + 66.0f, at.y + 22.0f}, grey(5), 3.0f);
    dl->AddRect({at.x + 0.5f, at.y + 0.5f}, {at.x + 65.5f, at.y + 21.5f}, grey(13), 3.0f, 0, 1.0f);
    const std::string shown = se::format_value(value);
    const ImVec2 ts = text_size(11.0f, shown);
    text_at(dl, {at.x + 60.0f - ts.x, at.y + 11.0f - ts.y / 2}, 11.0f, pm(kCaption), shown);
    return hovered;
  }
  // Both cells that show a break (the upper bound of one class, the lower bound of the next)
  // show the same value while it moves.
  auto& dragged = memory.dragged_bounds;
  const auto held = dragged.find(index);
  // A value being dragged comes first, then the break, and the caller's value only when index lies
  // outside the breaks. On the release frame this line also brings back the dropped value, as its
  // entry has not been erased yet.
  double v = held != dragged.end() ? held->second : index < breaks.size() ? breaks[index] : value;
  std::string format = se::format_value(v);  // the field shows the editor's own number text
  // The text is passed as a printf-style format, so a percent sign has to be doubled: "12%"
  // becomes "12%%". Searching on from two characters later steps over the pair just made.
  for (std::size_t at_pct = format.find('%'); at_pct != std::string::npos; at_pct = format.find('%', at_pct + 2))
    format.insert(at_pct, "%");
  ImGui::PushID("class-bound");
  ImGui::PushID(static_cast<int>(index));
  ImGui::SetNextItemWidth(66.0f);
  const bool changed = kit::stock_drag(kit::unlabelled("bound"), ImGuiDataType_Double, &v, static_cast<float>(speed), nullptr,
                                       nullptr, format.c_str());
  ImGui::PopID();
  ImGui::PopID();
  const bool hovered = ImGui::IsItemHovered();
  // Typed in (the field turned into a text box) or stepped with the keyboard: no drag.
  const bool dragging = ImGui::IsItemActive() && !ImGui::TempInputIsActive(ImGui::GetItemID()) &&
                        ImGui::IsMouseDown(ImGuiMouseButton_Left);
  // While the button is held, edited stays false and no command goes out for the frames in
  // between.
  if (dragging) {
    dragged[index] = v;
  } else if (changed || ImGui::IsItemDeactivatedAfterEdit()) {
    // The drag ended, or a value was typed or stepped: the break takes it.
    dragged.erase(index);
    if (index < breaks.size()) breaks[index] = v;
    edited = true;
  } else if (ImGui::IsItemDeactivated()) {
    dragged.erase(index);  // pressed without moving
  }
  return hovered;
}

// Reads the current count and writes the new one to a separate variable, so the caller can compare
// the two. Being offered from 3 classes up, the step ends at 2 at the lowest.
void fewer_classes_button(std::uint32_t classes, std::uint32_t& count) {
  if (icon_button(kit::IconKind::Minus, "Fewer classes", classes >= 3)) --count;
}

// The limit of 12 is the same one classes_row sets for adding custom breaks.
void more_classes_button(std::uint32_t classes, std::uint32_t& count) {
  if (icon_button(kit::IconKind::Plus, "More classes", classes < 12)) ++count;
}

namespace {

// One row per legend class: swatch, bounds, its count, and the merge button of custom
// breaks. Any edit makes the classes custom breaks.
void class_rows(ui::ScaleEditorMemory& memory, const render::style::Legend& legend, bool custom,
                std::optional<std::optional<Classes>>& change) {
  const auto& classes = legend.classes;
  const std::size_t n = classes.size();
  // A working copy: break i lies between class i and class i + 1. The cells write into it and it
  // replaces the classes only after the loop.
  std::vector<double> breaks = se::legend_breaks(classes);
  std::uint64_t total = 0;
  for (const auto& c : classes) total += c.count;
  // Value per point of mouse travel, so the whole range takes 400 points: values from 0 to 200
  // move by 0.5. The floor keeps the speed above zero when all values are equal.
  const double speed = std::max(std::abs(legend.stats->max - legend.stats->min) / 400.0, 1e-9);
  // Only noted during the loop and erased after it, so the indices of the rows still to be drawn
  // stay valid.
  std::optional<std::size_t> remove;
  bool edited = false;
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {6.0f, 2.0f});
  for (std::size_t i = 0; i < n; ++i) {
    ImGui::PushID(static_cast<int>(i));
    const ImVec2 row = ImGui::GetCursorScreenPos();
    const float width = ImGui::GetContentRegionAvail().x;
    ImGui::Dummy({14.0f, 24.0f});
    ImGui::GetWindowDrawList()->AddRectFilled({row.x, row.y + 5.0f}, {row.x + 14.0f, row.y + 19.0f},
                                              pm(se::opaque_packed(classes[i].color)), 2.0f);
    ImGui::SameLine();
    ImGui::SetCursorScreenPos({ImGui::GetCursorScreenPos().x, row.y + 1.0f});
    // In the first row i - 1 wraps round to a huge index, which is harmless because that cell is
    // not editable. The outermost bounds are the ends of the data and not breaks.
    bound_cell(memory, i > 0, classes[i].lo, i - 1, breaks, speed, edited);
    ImGui::SameLine();
    ImGui::SetCursorScreenPos({ImGui::GetCursorScreenPos().x, row.y + 5.0f});
    kit::plain("–");
    ImGui::SameLine();
    ImGui::SetCursorScreenPos({ImGui::GetCursorScreenPos().x, row.y + 1.0f});
    bound_cell(memory, i + 1 < n, classes[i].hi, i, breaks, speed, edited);
    // Right to left: the merge button, then the count.
    float right = row.x + width;
    // Merging stops at two classes, the same minimum as the stepper's.
    if (custom && n > 2) {
      ImGui::SameLine();
      ImGui::SetCursorScreenPos({right - 22.0f, row.y + 1.0f});
      // Dropping break i joins class i to the next one. The last class has no upper break, so it
      // gives up its lower one: with n = 4, rows 0 to 3 remove breaks 0, 1, 2 and 2.
      if (icon_button(kit::IconKind::Close, "Merge into the class above")) remove = std::min(i, n - 2);
      right -= 28.0f;
    }
    const std::string count = workbench::jobs::count_text(classes[i].count);
    const ImVec2 cs = text_size(11.0f, count);
    ImGui::SameLine();
    ImGui::SetCursorScreenPos({right - cs.x, row.y + 12.0f - cs.y / 2});
    if (caption(count)) kit::tooltip(se::class_share_text(classes[i].count, total));
    ImGui::SetCursorScreenPos({row.x, row.y + 24.0f});
    // An empty item after the cursor jump lets ImGui count the new position into the window's
    // size, which moving the cursor alone does not do properly.
    ImGui::Dummy({0.0f, 0.0f});
    ImGui::PopID();
  }
  ImGui::PopStyleVar();
  if (remove && *remove < breaks.size()) breaks.erase(breaks.begin() + static_cast<std::ptrdiff_t>(*remove));
  if (remove || edited) change = se::custom_classes(std::move(breaks));
}

// The classes row: a hint while continuous, "Add break" for custom breaks, else the
// class-count stepper.
void classes_row(const render::style::Legend& legend, const std::optional<Classes>& classes, const se::Axis& axis,
                 std::optional<std::optional<Classes>>& change) {
  if (!classes) {
    caption("Pick a method above to cut the ramp into classes.", true);
    return;
  }
  const std::size_t n = legend.classes.size();
  const float right = ImGui::GetCursorScreenPos().x + ImGui::GetContentRegionAvail().x;
  const float y = ImGui::GetCursorScreenPos().y;
  if (classes->method == render::style::ClassMethod::Custom) {
    const bool can_add = n < 12;
    ImGui::BeginDisabled(!can_add);
    const auto add = plain_button("Add break");
    ImGui::EndDisabled();
    add.hover_text("split the widest class in two");
    // Needs at least one class in the legend, as there would be nothing to split otherwise.
    if (can_add && add.clicked && n >= 1) change = se::add_break(legend.classes, *legend.stats, axis);
  } else {
    ImGui::AlignTextToFramePadding();
    caption("Classes");
    ImGui::SameLine();
    const ImVec2 box = ImGui::GetCursorScreenPos();
    ImGui::GetWindowDrawList()->AddRectFilled(box, {box.x + 66.0f, box.y + 22.0f}, grey(11), 3.0f);
    ImGui::GetWindowDrawList()->AddRect({box.x + 0.5f, box.y + 0.5f}, {box.x + 65.5f, box.y + 21.5f}, grey(13), 3.0f, 0, 1.0f);
    // No horizontal spacing, so the minus button, the number and the plus button sit edge to edge
    // in the box painted behind them.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {0.0f, ImGui::GetStyle().ItemSpacing.y});
    std::uint32_t count = classes->count;
    fewer_classes_button(classes->count, count);
    ImGui::SameLine();
    const std::string text = std::to_string(classes->count);
    const ImVec2 cell = ImGui::GetCursorScreenPos();
    ImGui::Dummy({22.0f, 22.0f});
    const ImVec2 ts = text_size(11.0f, text);
    text_at(ImGui::GetWindowDrawList(), {cell.x + 11.0f - ts.x / 2, cell.y + 11.0f - ts.y / 2}, 11.0f, pm(kText), text);
    ImGui::SameLine();
    more_classes_button(classes->count, count);
    ImGui::PopStyleVar();
    if (count != classes->count) {
      // The copy keeps the chosen method, so only the number of classes differs.
      Classes next = *classes;
      next.count = count;
      change = next;
    }
  }
  const ImVec2 after = ImGui::GetCursorScreenPos();
  const ImVec2 cs = text_size(11.0f, "Counts per class");
  text_at(ImGui::GetWindowDrawList(), {right - cs.x, y + 12.0f - cs.y / 2}, 11.0f, pm(kCaption), "Counts per class");
  ImGui::SetCursorScreenPos(after);
}

// Requires legend.stats. The upper half runs first because it settles the axis, linear or
// logarithmic, on which "Add break" splits a class.
void body(ui::ScaleEditorMemory& memory, const render::style::Legend& legend,
          const std::vector<render::style::Rgba>& palette,
          const std::optional<Classes>& classes, std::optional<std::optional<Classes>>& change) {
  const se::Axis axis = upper_half(legend, palette, classes, change);
  if (classes && !legend.classes.empty()) class_rows(memory, legend, classes->method == render::style::ClassMethod::Custom, change);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float w = ImGui::GetContentRegionAvail().x;
  ImGui::GetWindowDrawList()->AddLine({at.x - 14.0f, at.y - 4.0f}, {at.x + w + 14.0f, at.y - 4.0f}, grey(15), 1.0f);
  classes_row(legend, classes, axis, change);
}

}  // namespace

// Draws the chip and, when open, its popup. Returns true only when a command was added to out, and
// adds at most one per frame however many controls took part.
bool scale_editor_body(const workbench::window::ViewArea& s, ui::ScaleEditorMemory& memory, workbench::window::UiRequests& out) {
  if (!s.view) return false;
  const workbench::window::ViewStyle& v = workbench::window::view_style(*s.view);
  const auto& color = v.style.color;
  const kit::Id popup = ImGui::GetID("color-scale-popup");
  if (!memory.environment_read) {
    // Set before the variable is looked at, so the environment can open the popup only once and
    // the user can close it for good.
    memory.environment_read = true;
    if (const char* env = std::getenv("ZORVA_OPEN"); env && std::strcmp(env, "color-scale") == 0)
      kit::current().memory.SetBool(popup, true);
  }
  const render::style::Legend* shown = v.style_result ? &v.style_result->legend : nullptr;
  // The state before this frame's click, so the chip's chevron turns on the frame after it.
  const bool was_open = kit::current().memory.GetBool(popup, false);
  const bool clicked = chip(color.classes, shown, was_open);
  // Right of the chip, 14 points away; below it when that does not fit; else left of it.
  const ImVec2 chip_min = ImGui::GetItemRectMin(), chip_max = ImGui::GetItemRectMax();
  const bool open = kit::popup_opener(popup, kit::rect_of(chip_min, chip_max), clicked);
  std::optional<std::optional<Classes>> change;
  bool drawn = false;
  if (open) {
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    const float view_right = vp->Pos.x + vp->Size.x;
    ImVec2 place{chip_max.x + 14.0f, chip_min.y};
    // With the view ending at 1200, a chip from 300 to 500 puts the popup at 514. A chip from 860
    // to 1180 leaves no room beside it but fits below, as 860 + 312 = 1172. One from 900 to 1180
    // fits neither way, so the popup goes to 900 - 326 = 574.
    if (place.x + 312.0f > view_right) place = chip_min.x + 312.0f <= view_right ? ImVec2{chip_min.x, chip_max.y} : ImVec2{chip_min.x - 14.0f - 312.0f, chip_min.y};
    ImGui::SetNextWindowPos(place);
    ImGui::SetNextWindowSize({312.0f, 0.0f});
    if (kit::begin_opener_popup(popup, ImGuiWindowFlags_AlwaysAutoResize)) {
      drawn = true;
      const render::style::Legend* legend = shown;
      method_rows(color.classes, legend, change);
      ImGui::Separator();
      // body dereferences the statistics, so a legend without them shows the hint, as does a view
      // whose style has no result yet.
      if (legend && legend->stats) body(memory, *legend, v.style_result->palette, color.classes, change);
      else caption("The values appear once the colour is applied.", true);
      ImGui::EndPopup();
    }
  }
  // Runs on closed frames too, and is told separately whether the popup was wanted and whether it
  // was really drawn.
  kit::popup_opener_end(popup, open, drawn);
  if (!change) return false;
  out.commands.push_back(classes_command(*change));
  return true;
}

}  // namespace zorva::app::views
