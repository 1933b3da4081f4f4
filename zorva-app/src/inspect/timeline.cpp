/*
 * Draws a histogram of active edges as bars and turns a drag across them into a time window.
 * timeline_body copies the view's edge settings, lets controls_row and then plot change the copy
 * while they draw, and sends what differs as commands at the end. Times are 64-bit microseconds,
 * while the pointer works in fractions of the plot's width from 0 to 1; snap_brush and
 * brush_window lead from one to the other. Between frames the code here keeps only the brush's
 * start, in ImGui's state storage.
 */
#include "inspect/timeline.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "kit/detail.h"
#include "kit/kit.h"
#include "kit/look.h"
#include "ui/format.h"
#include "zorva/render/filter/filter.h"
#include "zorva/render/style/color.h"
#include "zorva/store/dataset.h"
#include "zorva/workbench/state/apply.h"
#include "zorva/workbench/state/areas.h"
#include "zorva/workbench/window/view/dataset.h"
#include "zorva/workbench/window/view/filter.h"
#include "zorva/workbench/window/view_area.h"

namespace zorva::app::inspect {

namespace ws = workbench::state;

std::int64_t saturating_round(double v) {
  // A NaN compares false with everything, so it would pass both range tests below and reach the
  // cast.
  if (std::isnan(v)) return 0;
  const double r = std::round(v);
  // The literal has no exact double and becomes 2^63, one past the largest int64. The test must
  // therefore be >=, as casting 2^63 itself would be undefined.
  if (r >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (r <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(r);
}

std::string bin_width_text(std::int64_t width_us) {
  const double w = static_cast<double>(width_us) / 1'000'000.0;
  static constexpr std::pair<double, const char*> kUnits[] = {{86400.0, "day"}, {3600.0, "hour"}, {60.0, "minute"}};
  // The units run from largest to smallest and the first one reached wins: 7,200,000,000 µs is
  // 7200 s, which is under a day but gives 2 hours.
  for (const auto& [seconds, unit] : kUnits)
    if (w >= seconds) return display::number(w / seconds) + " " + unit + "s";
  return display::number(w) + " s";
}

std::string timeline_caption(std::int64_t width_us, std::optional<std::string_view> semantics) {
  std::string out = "edges active per " + bin_width_text(width_us);
  if (semantics) out += " (" + std::string(*semantics) + " times)";
  return out;
}

// The sum is taken in double because an int64 sum could overflow. Start 1000 with 240 bins of 10
// gives 3400.
std::int64_t axis_end(std::int64_t start, std::int64_t bins, std::int64_t width) {
  return saturating_round(static_cast<double>(start) + static_cast<double>(bins) * static_cast<double>(width));
}

// The drag may run either way. From 0.101 to 0.109 it covers bins 24.24 to 26.16, which widens to
// 24/240 and 27/240.
Snapped snap_brush(float start, float pointer) {
  const float n = static_cast<float>(kBins);
  const float lo = std::min(start, pointer), hi = std::max(start, pointer);
  return {std::floor(lo * n) / n, std::ceil(hi * n) / n};
}

std::optional<TimeSpan> brush_window(float start, float pointer, std::int64_t first_us, std::int64_t width_us) {
  const Snapped s = snap_brush(start, pointer);
  // A drag inside one bin still selects that whole bin; the span is empty only when both ends fall
  // on the same boundary, such as 0.5 and 0.5. The negated test also turns away NaN.
  if (!(s.a < s.b)) return std::nullopt;
  // With first_us 0 and width_us 1000 the span is 240000, so the fractions 0.1 and 0.1125 become
  // 24000 and 27000.
  const double span = static_cast<double>(kBins) * static_cast<double>(width_us);
  const double first = static_cast<double>(first_us);
  return TimeSpan{saturating_round(first + static_cast<double>(s.a) * span),
                  saturating_round(first + static_cast<double>(s.b) * span)};
}

namespace {

constexpr std::uint32_t grey(std::uint8_t v) { return IM_COL32(v, v, v, 255); }
// Both spans are half-open, so touching is not meeting: bin [0, 10) does not meet window [10, 20).
bool meets(std::int64_t b0, std::int64_t b1, const TimeSpan& w) { return b0 < w.second && w.first < b1; }

}  // namespace

std::uint32_t bar_color(std::int64_t bin, std::int64_t first_us, std::int64_t width_us,
                         const std::optional<TimeSpan>& window, const std::optional<TimeSpan>& baseline) {
  const std::int64_t b0 = first_us + bin * width_us, b1 = b0 + width_us;
  // The window is tested before the baseline, so a bin in both takes the window's colour. Without
  // a baseline the window's bars are light grey and the others dim.
  if (window && meets(b0, b1, *window)) return baseline ? render::style::diverging_color(1.0f) : grey(237);
  if (baseline && meets(b0, b1, *baseline)) return render::style::diverging_color(-1.0f);
  return window ? grey(70) : grey(120);
}

std::string bin_tooltip(std::int64_t bin, std::int64_t first_us, std::int64_t width_us, std::uint64_t count) {
  const std::int64_t b0 = first_us + bin * width_us;
  return ui::format_timestamp(b0) + " – " + ui::format_timestamp(b0 + width_us) + ": " + display::count(count) +
         " edges active";
}

namespace {

std::string span_text(const TimeSpan& s) { return ui::format_timestamp(s.first) + " – " + ui::format_timestamp(s.second); }

// A 10 × 10 square in the colour, then its caption.
void legend_swatch(std::uint32_t color, std::string_view text) {
  const kit::Response r = kit::detail::allocate({10.0f, 10.0f}, kit::detail::Sense::Hover);
  kit::painter().AddRectFilled(kit::top_left(r.rect), kit::bottom_right(r.rect), color, 2.0f);
  ImGui::SameLine();
  kit::caption(text);
}

// The next item on this line while `width` still fits, else on a new one: the row wraps.
void next_in_row(float width) {
  // SameLine comes first so that the cursor shows where the item would start; NewLine then takes
  // that back if it would pass the right edge. The width passed in has to match what is drawn
  // next, or the row wraps at the wrong place.
  ImGui::SameLine();
  const float right = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
  if (ImGui::GetCursorScreenPos().x + width > right) ImGui::NewLine();
}
float caption_width(std::string_view text) { return kit::text_size(kit::Family::Proportional, 11, text).x; }
kit::Button quiet(const char* label) { return {label, kit::ButtonSize::Compact, false, kit::ButtonKind::Quiet, {}}; }
float button_width(const char* label) { return kit::button_width(kit::ButtonSize::Compact, caption_width(label), false); }

// Each block reads what the one before it may just have changed: after a click on "All times" the
// window is empty, so "Use as baseline" is not drawn in that same pass.
bool controls_row(std::optional<TimeSpan>& window, std::optional<TimeSpan>& baseline) {
  bool changed = false;
  if (window) {
    kit::label({span_text(*window), kit::Family::Proportional, 12, kit::ink::bright});
    next_in_row(button_width("All times"));
    if (kit::button(quiet("All times")).clicked) {
      window.reset();
      changed = true;
    }
  } else {
    kit::caption("all times: drag across the bars to select a window");
  }
  if (window && !baseline) {
    next_in_row(button_width("Use as baseline"));
    const kit::Response r = kit::button(quiet("Use as baseline"));
    r.hover_text(
        "Keep this window as the baseline, then select another: edges are coloured by whether they are active in "
        "the baseline, the new window, or both.");
    if (r.clicked) {
      // The window stays set as well, so both spans are equal until another drag replaces the
      // window.
      baseline = window;
      changed = true;
    }
  }
  if (baseline) {
    const std::string text = "baseline " + span_text(*baseline);
    next_in_row(8.0f + caption_width(text));
    ImGui::Dummy({8.0f, 1.0f});
    ImGui::SameLine(0.0f, 0.0f);
    kit::caption(text);
    static constexpr std::pair<float, const char*> kKeys[] = {{-1.0f, "only baseline"}, {0.0f, "both"}, {1.0f, "only window"}};
    for (const auto& [x, key] : kKeys) {
      // The width mirrors legend_swatch: its 10 pixel square, the gap SameLine leaves, then the
      // caption. A change there has to be made here too.
      next_in_row(10.0f + ImGui::GetStyle().ItemSpacing.x + caption_width(key));
      legend_swatch(render::style::diverging_color(x), key);
    }
    next_in_row(button_width("Stop comparing"));
    if (kit::button(quiet("Stop comparing")).clicked) {
      baseline.reset();
      changed = true;
    }
  }
  return changed;
}

void axis_row(const render::filter::ActiveEdgeHistogram& h) {
  const float top = ImGui::GetCursorScreenPos().y;
  kit::caption(ui::format_timestamp(h.start_us));
  const float after = ImGui::GetCursorScreenPos().y;
  // The end time at the right edge, the untimed-edges note to its left.
  std::string right = ui::format_timestamp(axis_end(h.start_us, kBins, h.width_us));
  if (h.untimed > 0) right = display::count(h.untimed) + " edges without a time (never in a window)  ·  " + right;
  const float w = kit::text_size(kit::Family::Proportional, 11, right).x;
  const float edge = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
  kit::detail::paint_right_centred(kit::painter(), kit::Family::Proportional, 11, {edge, (top + after) * 0.5f - 2.0f},
                                   kit::ink::caption, right);
  kit::current().note(right, {edge - w, top, edge, after});
}

bool plot(const render::filter::ActiveEdgeHistogram& h, std::optional<TimeSpan>& window,
          const std::optional<TimeSpan>& baseline) {
  // The lower bounds keep the button's size above zero, the pointer fraction from dividing by
  // zero, and the bar height positive after its 6 pixel margin.
  const float width = std::max(kit::detail::available_width(), 1.0f);
  const float height = std::max(ImGui::GetContentRegionAvail().y, 48.0f);
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  ImGui::InvisibleButton("timeline_plot", {width, height});
  // These three queries refer to the last item submitted, so they have to stay right after the
  // button.
  const bool hovered = ImGui::IsItemHovered();
  const bool active = ImGui::IsItemActive();
  const bool released = ImGui::IsItemDeactivated();
  const kit::Rect r{origin.x, origin.y, origin.x + width, origin.y + height};
  kit::current().note("timeline plot", r);
  ImDrawList& dl = kit::painter();
  const double n = static_cast<double>(kBins);
  const double range = n * static_cast<double>(h.width_us);
  const auto x_of = [&](std::int64_t t) {
    // The clamp cuts a span that reaches outside the histogram at the plot's edge, and a zero
    // range puts every time at the left.
    const double f = range > 0 ? std::clamp((static_cast<double>(t) - static_cast<double>(h.start_us)) / range, 0.0, 1.0) : 0.0;
    return r.min_x + static_cast<float>(f) * width;
  };
  const auto band = [&](const TimeSpan& s, std::uint32_t color) {
    dl.AddRectFilled({x_of(s.first), r.min_y}, {x_of(s.second), r.max_y}, color);
  };
  // Later shapes cover earlier ones, so the order is background, bands, bars, then the brush's
  // outline.
  dl.AddRectFilled(kit::top_left(r), kit::bottom_right(r), kit::color(kit::veil(9)), 3.0f);
  if (baseline) band(*baseline, render::style::with_alpha(render::style::diverging_color(-1.0f), 50));
  if (window) band(*window, baseline ? render::style::with_alpha(render::style::diverging_color(1.0f), 50) : kit::color(kit::veil(20)));
  std::uint64_t maxc = 0;
  for (const std::uint64_t c : h.edge_counts) maxc = std::max(maxc, c);
  if (maxc == 0) maxc = 1;
  const float m = width / static_cast<float>(kBins);
  for (std::size_t i = 0; i < h.edge_counts.size() && i < static_cast<std::size_t>(kBins); ++i) {
    const std::uint64_t c = h.edge_counts[i];
    if (c == 0) continue;
    const float x0 = r.min_x + static_cast<float>(i) * m;
    // Heights are relative to the fullest bin: in a plot 106 high, a count of 25 against a maximum
    // of 50 gives a bar of 50 pixels.
    const float y0 = r.max_y - static_cast<float>(static_cast<double>(c) / static_cast<double>(maxc)) * (height - 6.0f);
    dl.AddRectFilled({x0, y0}, {x0 + std::max(m - 0.5f, 0.5f), r.max_y},
                     bar_color(static_cast<std::int64_t>(i), h.start_us, h.width_us, window, baseline));
  }

  const ImGuiIO& io = ImGui::GetIO();
  const auto fraction = [&](float x) { return std::clamp((x - r.min_x) / width, 0.0f, 1.0f); };
  ImGuiStorage* st = ImGui::GetStateStorage();
  // The stored value is the press as a fraction from 0 to 1, so -1 can stand for no brush.
  const ImGuiID brush = ImGui::GetID("timeline_brush");
  const bool pointer = ImGui::IsMousePosValid();
  bool changed = false;
  // The brush starts where the press was, once the toolkit calls the press a drag.
  if (active && ImGui::IsMouseDragging(ImGuiMouseButton_Left) && st->GetFloat(brush, -1.0f) < 0.0f && pointer)
    st->SetFloat(brush, fraction(io.MouseClickedPos[0].x));
  // A plain click stores no start and so selects nothing.
  if (const float s = st->GetFloat(brush, -1.0f); s >= 0.0f && pointer) {
    const Snapped snapped = snap_brush(s, fraction(io.MousePos.x));
    dl.AddRect({r.min_x + width * snapped.a, r.min_y}, {r.min_x + width * snapped.b, r.max_y},
               IM_COL32(237, 237, 237, 255));
    // On the release frame the item is no longer active but the start is still stored, so the
    // window is set then. Testing !active as well finishes a brush whose release came while the
    // mouse position was invalid.
    if (released || !active) {
      // The start is cleared even when the span proves empty; the earlier window then stays.
      st->SetFloat(brush, -1.0f);
      if (auto w = brush_window(s, fraction(io.MousePos.x), h.start_us, h.width_us)) {
        window = w;
        changed = true;
      }
    }
  }
  if (hovered && pointer) {
    // At the right edge the fraction is 1.0, which gives 240, so the minimum brings it back to the
    // last bin, 239.
    const auto i = std::min<std::int64_t>(kBins - 1, static_cast<std::int64_t>(std::floor(fraction(io.MousePos.x) * static_cast<float>(kBins))));
    const std::uint64_t c = static_cast<std::size_t>(i) < h.edge_counts.size() ? h.edge_counts[static_cast<std::size_t>(i)] : 0;
    kit::tooltip(bin_tooltip(i, h.start_us, h.width_us, c));
  }
  return changed;
}

}  // namespace

void timeline_body(ws::WindowState& s) {
  const workbench::window::ViewArea& va = ws::view_area(s);
  if (!va.view || !workbench::window::view_dataset(*va.view).time_histogram) return;
  const render::filter::ActiveEdgeHistogram& h = *workbench::window::view_dataset(*va.view).time_histogram;
  const render::style::EdgeView& shown = workbench::window::view_filter(*va.view).edges;
  // The controls edit a copy: the new window and baseline are applied as commands.
  render::style::EdgeView edges = shown;
  const float row_top = ImGui::GetCursorScreenPos().y;
  bool changed = controls_row(edges.window, edges.baseline);
  // The row without a window is one caption, lower than the window's buttons: it takes their
  // height, so the plot stays put when they appear.
  const float full = kit::button_metrics(kit::ButtonSize::Compact).height + ImGui::GetStyle().ItemSpacing.y;
  if (const float short_by = row_top + full - ImGui::GetCursorScreenPos().y; short_by > 0.0f)
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + short_by);
  axis_row(h);
  // plot stands left of the || because it also draws: the other way round, a click in the controls
  // row would skip the plot for that frame.
  changed = plot(h, edges.window, edges.baseline) || changed;
  if (!changed) return;
  std::vector<script::ScriptCommand> commands;
  // Both comparisons are made before any command is applied, since shown refers to the view's own
  // settings. A drag that selects the same window again sends nothing, and an empty optional
  // carries a cleared window.
  if (edges.window != shown.window) commands.emplace_back(script::cmd::Window{edges.window});
  if (edges.baseline != shown.baseline) commands.emplace_back(script::cmd::Baseline{edges.baseline});
  for (auto& c : commands) ws::apply_or_notify(s, std::move(c));
}

}  // namespace zorva::app::inspect
