// The Charts window: the distribution histogram and the scatterplot of numeric node
// columns, asked of the chart job and brushed into the node set.
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "kit/frames.h"
#include "kit/kit.h"
#include "kit/options.h"
#include "views/paint.h"
#include "views/views.h"
#include "views/widgets.h"
#include "zorva/script/command.h"
#include "zorva/workbench/drawing.h"
#include "zorva/workbench/jobs/render_jobs.h"
#include "zorva/workbench/state/apply.h"
#include "zorva/workbench/state/areas.h"
#include "zorva/workbench/state/notices.h"
#include "zorva/workbench/state/starters.h"
#include "zorva/workbench/views/charts.h"
#include "zorva/workbench/window/panels.h"
#include "zorva/workbench/window/view_area.h"

namespace zorva::app::views {

namespace {

namespace ws = workbench::state;
namespace wc = workbench::charts;
using workbench::jobs::ChartAxis;
using workbench::jobs::ChartColumn;
using workbench::jobs::ChartResult;
using RangeTerm = script::cmd::source::RangeTerm;

// A drag's end turns into a set operation on the node set.
void apply_brush(ws::WindowState& s, workbench::window::PanelsArea& p, std::vector<RangeTerm> terms) {
  // The modifier keys are read when the drag ends, so the ones held at release decide the
  // operation, not those held at its start.
  const ImGuiIO& io = ImGui::GetIO();
  script::cmd::Set set{wc::brush_operation(io.KeyCtrl, io.KeyAlt, io.KeyShift), script::cmd::source::Range{std::move(terms)}};
  ws::apply_or_notify(s, std::move(set));
}

// Slot 0 of the column and log arrays belongs to the histogram, slot 1 to the scatterplot's x axis
// and slot 2 to its y axis. The order of the pair sent here is the order in which scatterplot()
// reads the result's axes.
void request(ws::WindowState& s, const workbench::window::ChartPanel& c, workbench::jobs::ChartKind kind) {
  std::vector<ChartColumn> cols;
  if (kind == workbench::jobs::ChartKind::Histogram) cols = {{c.columns[0], c.log[0]}};
  else cols = {{c.columns[1], c.log[1]}, {c.columns[2], c.log[2]}};
  ws::start_chart_job(s, kind, std::move(cols));
}

void column_picker(const char* caption_text, const char* id, std::string& column, const std::vector<std::string>& options,
                   bool& log) {
  // The pickers share the inner name "scale", so each needs its own ID scope; otherwise the X and
  // Y switches would collide.
  ImGui::PushID(id);
  // The histogram's picker passes null and gets no caption. X and Y are painted straight into the
  // draw list, which doesn't move the cursor, so the Dummy reserves their space.
  if (caption_text) {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    text_at(ImGui::GetWindowDrawList(), {at.x, at.y + (24.0f - text_size(11.0f, caption_text).y) / 2.0f}, 11.0f,
            pm(kCaption), caption_text);
    ImGui::Dummy({12.0f, 24.0f});
    ImGui::SameLine();
  }
  const float spacing = ImGui::GetStyle().ItemSpacing.x;
  // The drop-down takes what the 96-pixel scale switch leaves: 300 pixels with a spacing of 8 give
  // 196. It keeps at least 40 in a narrow window.
  ImGui::SetNextItemWidth(std::max(ImGui::GetContentRegionAvail().x - 96.0f - spacing, 40.0f));
  kit::drop_down(id, column, 0.0f, [&] { kit::text_options(options, column); });
  ImGui::SameLine();
  const kit::SegmentOption<bool> segments[] = {{"Linear", false, "Linear axis"},
                                                {"Log", true, "Logarithmic axis: values ≤ 0 are left out"}};
  segmented("scale", segments, log, 96.0f);
  ImGui::PopID();
}

void legend_row() {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  // Square and text are painted by hand in a row 24 pixels high; the two Dummies claim their room
  // so that the next entry starts after them.
  const auto swatch = [&](std::array<std::uint8_t, 4> fill, const char* label) {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    dl->AddRectFilled({at.x, at.y + 8.0f}, {at.x + 8.0f, at.y + 16.0f}, pm(fill), 2.0f);
    ImGui::Dummy({8.0f, 24.0f});
    ImGui::SameLine(0.0f, 6.0f);
    const ImVec2 t = ImGui::GetCursorScreenPos();
    text_at(dl, {t.x, t.y + (24.0f - text_size(11.0f, label).y) / 2.0f}, 11.0f, pm(kCaption), label);
    ImGui::Dummy({text_size(11.0f, label).x, 24.0f});
  };
  swatch({110, 110, 110, 110}, "Nodes");
  ImGui::SameLine(0.0f, 12.0f);
  swatch({237, 237, 237, 255}, "Node set");
  ImGui::SameLine(0.0f, 12.0f);
  if (info_icon(14.0f))
    kit::tooltip(
        "Charts count the nodes that pass the display filter; the node set is drawn on its own scale.\n\nDrag across a "
        "chart to make that range the node set: Ctrl adds to it, Alt subtracts, Shift intersects.");
}

void busy_row() {
  kit::spinner(12.0f);
  ImGui::SameLine(0.0f, 6.0f);
  caption("Binning…");
}

void summary(const ChartResult& r) {
  const auto line = wc::summary_line(r);
  if (caption(line.text) && line.hover) kit::tooltip(*line.hover);
}

// The drag start of a plot, a fraction pair kept in the window's storage under the plot's
// id combined with "brush" (each plot its own: a drag on one draws no brush on the other).
struct DragStart {
  // The ID depends on the window and the ID scope in force, so a plot has to build this object in
  // the same scope every frame to find its drag again.
  explicit DragStart(const char* plot) {
    ImGui::PushID(plot);
    id = ImGui::GetID("brush");
    ImGui::PopID();
  }
  ImGuiID id;
  std::optional<std::array<float, 2>> get() const {
    // The flag decides whether the two floats mean anything: clear() leaves them in storage, and
    // set() overwrites them.
    ImGuiStorage* st = ImGui::GetStateStorage();
    if (!st->GetBool(id, false)) return std::nullopt;
    return std::array{st->GetFloat(id + 1), st->GetFloat(id + 2)};
  }
  void set(std::array<float, 2> f) const {
    ImGuiStorage* st = ImGui::GetStateStorage();
    st->SetBool(id, true);
    st->SetFloat(id + 1, f[0]);
    st->SetFloat(id + 2, f[1]);
  }
  void clear() const { ImGui::GetStateStorage()->SetBool(id, false); }
};

// Draws the plot, handles its drag and returns a value range in the frame the drag ends; in other
// frames it returns nothing. The result must have at least one axis.
std::optional<std::pair<double, double>> histogram(const ChartResult& r) {
  const ChartAxis& axis = r.axes.front();
  // At least 1, because the bar heights divide by it. The set's maximum may stay 0, which marks
  // that there is no set to draw.
  const std::uint64_t m = std::max<std::uint64_t>(r.counts.empty() ? 1 : *std::max_element(r.counts.begin(), r.counts.end()), 1);
  const std::uint64_t s_max = r.set_counts.empty() ? 0 : *std::max_element(r.set_counts.begin(), r.set_counts.end());
  const auto count_ticks = wc::count_axis_ticks(m);
  const float margin = label_margin(count_ticks);
  const float w = ImGui::GetContentRegionAvail().x;
  // The height follows the plot's width within limits: 500 pixels with a margin of 40 give 460 x
  // 0.42 = 193.
  const float h = std::clamp((w - margin) * 0.42f, 110.0f, 220.0f);
  const ImVec2 area = ImGui::GetCursorScreenPos();
  const Rect plot{area.x + margin, area.y + 22.0f, area.x + w - 4.0f, area.y + 22.0f + h};
  ImGui::SetCursorScreenPos(kit::top_left(plot));
  // The button covers the plot alone, so a drag that begins on the axis labels starts no brush.
  // Its width is kept at 1 or more since the toolkit rejects an item of zero size.
  ImGui::InvisibleButton("hist-plot", {std::max(plot.width(), 1.0f), h});
  note_item("histogram plot");
  // Read before the Dummy below, which becomes the last item. `ended` is true for the single frame
  // in which the button is let go.
  const bool hovered = ImGui::IsItemHovered(), active = ImGui::IsItemActive(), ended = ImGui::IsItemDeactivated();
  // The cursor returns to the corner and one Dummy claims the whole chart: 22 pixels above the
  // plot, its height and 40 below for ticks and title.
  ImGui::SetCursorScreenPos(area);
  ImGui::Dummy({w, h + 62.0f});

  ImDrawList* dl = ImGui::GetWindowDrawList();
  const auto q = wc::normalised_edges(r);
  const auto x_of = [&](float f) { return plot.min_x + f * plot.width(); };
  const ImVec2 mouse = ImGui::GetIO().MousePos;
  // Lies outside 0 to 1 while the mouse is beside the plot; the bin found from it is used only
  // under `hovered`.
  const float u = (mouse.x - plot.min_x) / plot.width();
  const std::size_t hovered_bin = wc::hovered_bin(q, u);

  draw_y_axis(dl, plot, count_ticks);
  const bool any_set = s_max > 0;
  // A bin needs its left and right edge, so the loop also stops when the edges run out.
  for (std::size_t j = 0; j < r.counts.size() && j + 1 < q.size(); ++j) {
    const std::uint64_t c = r.counts[j];
    if (c == 0) continue;
    // A bin may reach past the plot (a zero on a log axis lies at minus infinity): its bar
    // is cut at the plot's edge, clear of the count axis's labels.
    const float x0 = std::max(x_of(q[j]) + 0.5f, plot.min_x);
    // The half pixels leave a gap of 1 between neighbours. A very narrow bin still gets a sliver:
    // from 100 to 100.4 the bar runs from 100.5 to 101.
    const float x1 = std::min(std::max(x_of(q[j + 1]) - 0.5f, x_of(q[j]) + 1.0f), plot.max_x);
    // Written as a negation so that a NaN edge is skipped too, along with bars cut away entirely
    // at the plot's border.
    if (!(x0 < x1)) continue;
    // Heights follow the square root, which keeps small bins visible: with a maximum of 100, a
    // count of 25 reaches half the height.
    const float top = plot.max_y - std::sqrt(static_cast<float>(c) / static_cast<float>(m)) * h;
    // The bars turn darker when there is a node set, so that its bright outline stands out; the
    // bin under the mouse is lighter in both cases.
    const ImU32 fill = hovered && j == hovered_bin ? grey(190) : any_set ? grey(60) : grey(110);
    dl->AddRectFilled({x0, top}, {x1, plot.max_y}, fill);
  }
  if (any_set) {
    // The outline is scaled by the set's own maximum, so a small set isn't flattened by the counts
    // of all nodes.
    std::vector<float> qf(q.begin(), q.end());
    const auto line = workbench::charts::set_outline({plot.min_x, plot.min_y, plot.max_x, plot.max_y}, qf, r.set_counts, s_max);
    std::vector<ImVec2> pts;
    for (const auto& p : line) pts.push_back({p[0], p[1]});
    dl->PushClipRect({plot.min_x, plot.min_y - 2.0f}, {plot.max_x, plot.max_y + 1.0f}, true);
    dl->AddPolyline(pts.data(), static_cast<int>(pts.size()), pm(kText), 0, 1.5f);
    dl->PopClipRect();
  }
  draw_x_axis(dl, plot, wc::axis_ticks(axis, plot.width()));
  axis_titles(dl, plot, axis.label + (axis.log ? " (log)" : ""), "nodes (√ scale)");

  std::optional<std::pair<double, double>> selection;
  const DragStart start("hist-plot");
  const auto fraction = [&](float x) { return std::clamp((x - plot.min_x) / plot.width(), 0.0f, 1.0f); };
  // A drag is reported only once the mouse has moved past a threshold, so the start comes from
  // where the button went down. An existing start is kept, or the brush would be reset on every
  // frame.
  if (active && ImGui::IsMouseDragging(ImGuiMouseButton_Left) && !start.get())
    start.set({fraction(ImGui::GetIO().MouseClickedPos[0].x), 0.0f});
  if (const auto s0 = start.get()) {
    // The brush snaps to bin edges, and `i` and `k` are indexes into `q`; they are checked before
    // the rectangle looks them up.
    const auto [i, k] = wc::brush_edges(q, (*s0)[0], fraction(mouse.x));
    if (i < q.size() && k < q.size()) {
      dl->AddRectFilled({x_of(q[i]), plot.min_y}, {x_of(q[k]), plot.max_y}, grey(16));
      dl->AddRect({x_of(q[i]), plot.min_y}, {x_of(q[k]), plot.max_y}, grey(150), 0.0f, 0, 1.0f);
    }
    // On release the item is no longer active, but the stored start is still there and gives the
    // final range. Clearing it lets the next drag begin afresh. A plain click stores no start and
    // so selects nothing.
    if (ended) {
      start.clear();
      selection = wc::brush_range(axis, q, i, k);
    }
  }
  if (hovered && !r.counts.empty()) kit::tooltip(wc::bin_tooltip(r, hovered_bin));
  return selection;
}

void distribution_body(ws::WindowState& s, workbench::window::PanelsArea& p, const std::vector<std::string>& options) {
  auto& c = p.panels.charts;
  column_picker(nullptr, "hist_field", c.columns[0], options, c.log[0]);
  ImGui::Dummy({0.0f, 4.0f});
  // Requested after the picker, so a column or scale changed in this frame is asked for at once.
  request(s, c, workbench::jobs::ChartKind::Histogram);
  if (!c.histogram) {
    busy_row();
    return;
  }
  const auto result = c.histogram;  // kept alive while the brush applies
  if (const auto range = histogram(*result))
    apply_brush(s, p, {RangeTerm{wc::range_column(result->axes[0].label), range->first, range->second}});
  summary(*result);
}

void scatterplot(ws::WindowState& s, workbench::window::PanelsArea& p) {
  auto& c = p.panels.charts;
  request(s, c, workbench::jobs::ChartKind::Scatterplot);
  // A result with fewer than two axes counts as not ready, because both are read below.
  if (!c.scatter || c.scatter->axes.size() < 2) {
    busy_row();
    return;
  }
  const auto result = c.scatter;
  const ChartResult& r = *result;
  const ChartAxis &xa = r.axes[0], &ya = r.axes[1];
  const float w = ImGui::GetContentRegionAvail().x;
  // The label margin depends on the ticks, the ticks on the height and the height on the margin. A
  // guessed height breaks the circle: a width of 600 guesses 450, and a margin of 40 then gives
  // (600 - 40) x 0.78 = 437. The wider of the guessed and the final margin is used.
  const float m1 = label_margin(wc::axis_ticks(ya, std::clamp(w * 0.75f, 180.0f, 520.0f)));
  const float h = std::clamp((w - m1) * 0.78f, 180.0f, 520.0f);
  const auto y_ticks = wc::axis_ticks(ya, h);
  const float margin = std::max(m1, label_margin(y_ticks));
  const ImVec2 area = ImGui::GetCursorScreenPos();
  const Rect plot{area.x + margin, area.y + 22.0f, area.x + w - 4.0f, area.y + 22.0f + h};

  // The swap button at the top-right corner.
  ImGui::SetCursorScreenPos({area.x + w - 22.0f, area.y});
  // The click is only noted here; the columns change places after the chart has been drawn from
  // the current result.
  const bool swap = ImGui::InvisibleButton("sc-swap", {20.0f, 18.0f});
  const bool swap_hovered = ImGui::IsItemHovered();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  paint_icon(dl, {area.x + w - 19.0f, area.y + 2.0f, area.x + w - 5.0f, area.y + 16.0f}, kit::IconKind::UpDown,
             swap_hovered ? pm(kText) : pm(kCaption));
  if (swap_hovered) kit::tooltip("Swap the axes");

  ImGui::SetCursorScreenPos(kit::top_left(plot));
  ImGui::InvisibleButton("sc-plot", {std::max(plot.width(), 1.0f), h});
  note_item("scatterplot plot");
  const bool hovered = ImGui::IsItemHovered(), active = ImGui::IsItemActive(), ended = ImGui::IsItemDeactivated();
  ImGui::SetCursorScreenPos(area);
  ImGui::Dummy({w, 22.0f + h + 40.0f});

  draw_y_axis(dl, plot, y_ticks);
  draw_x_axis(dl, plot, wc::axis_ticks(xa, plot.width()));
  axis_titles(dl, plot, xa.label + (xa.log ? " (log)" : ""), ya.label + (ya.log ? " (log)" : ""));

  // The counts are a grid of 128 x 128 cells stored row by row, so both count arrays need 16,384
  // entries. Row 0 lies at the bottom of the plot.
  const float cw = plot.width() / 128.0f, ch = plot.height() / 128.0f;
  // On an integer axis a cell is painted at least 4.5 pixels wide or high around its centre: in a
  // plot 256 pixels wide a cell measures 2 but is drawn as 4.5, overlapping its neighbours.
  const float dw = xa.integer ? std::max(cw, 4.5f) : cw, dh = ya.integer ? std::max(ch, 4.5f) : ch;
  const std::uint64_t m = std::max<std::uint64_t>(*std::max_element(r.counts.begin(), r.counts.end()), 1);
  const std::uint64_t sm = *std::max_element(r.set_counts.begin(), r.set_counts.end());
  // Nodes and node set get separate logarithmic maxima, so the set's shading doesn't depend on how
  // many nodes share the chart. With no set, `ls` is 0.
  const double lm = std::max(std::log1p(static_cast<double>(m)), 1e-6), ls = std::log1p(static_cast<double>(sm));
  for (std::uint32_t row = 0; row < 128; ++row)
    for (std::uint32_t col = 0; col < 128; ++col) {
      const std::size_t cell = std::size_t{row} * 128 + col;
      if (r.counts[cell] == 0) continue;
      const float cx = plot.min_x + (static_cast<float>(col) + 0.5f) * cw, cy = plot.max_y - (static_cast<float>(row) + 0.5f) * ch;
      dl->AddRectFilled({cx - dw / 2, cy - dh / 2}, {cx + dw / 2, cy + dh / 2},
                        pm(wc::cell_color(r.counts[cell], r.set_counts[cell], lm, ls)));
    }

  const ImVec2 mouse = ImGui::GetIO().MousePos;
  // Screen y grows downwards, so it is flipped: in a plot from 200 to 400, a mouse at 350 gives
  // 0.25. The clamp lets a drag that leaves the plot end at its border.
  const auto fractions = [&](ImVec2 p) {
    return std::array<double, 2>{std::clamp((p.x - plot.min_x) / plot.width(), 0.0f, 1.0f),
                                 std::clamp((plot.max_y - p.y) / plot.height(), 0.0f, 1.0f)};
  };
  std::optional<std::array<std::pair<double, double>, 2>> selection;
  const DragStart start("sc-plot");
  if (active && ImGui::IsMouseDragging(ImGuiMouseButton_Left) && !start.get()) {
    const auto f = fractions(ImGui::GetIO().MouseClickedPos[0]);
    start.set({static_cast<float>(f[0]), static_cast<float>(f[1])});
  }
  if (const auto s0 = start.get()) {
    const auto g = wc::grid_brush({(*s0)[0], (*s0)[1]}, fractions(mouse));
    // `a` is the low corner and `b` the high one. High values lie further up and have the smaller
    // y, so the rectangles below mix the two to go from top left to bottom right.
    const ImVec2 a{plot.min_x + static_cast<float>(g.lo_x) * plot.width(), plot.max_y - static_cast<float>(g.lo_y) * plot.height()};
    const ImVec2 b{plot.min_x + static_cast<float>(g.hi_x) * plot.width(), plot.max_y - static_cast<float>(g.hi_y) * plot.height()};
    dl->AddRectFilled({a.x, b.y}, {b.x, a.y}, grey(16));
    dl->AddRect({a.x, b.y}, {b.x, a.y}, grey(150), 0.0f, 0, 1.0f);
    if (ended) {
      start.clear();
      selection = wc::grid_selection(xa, ya, g);
    }
  }
  if (hovered) {
    dl->AddLine({mouse.x, plot.min_y}, {mouse.x, plot.max_y}, grey(45), 1.0f);
    dl->AddLine({plot.min_x, mouse.y}, {plot.max_x, mouse.y}, grey(45), 1.0f);
    const auto f = fractions(mouse);
    value_chip(dl, mouse.x, plot.max_y + 3.0f, ChipAlign::Centre, false, wc::format_tick(wc::value_at(xa, f[0])));
    value_chip(dl, plot.min_x - 3.0f, mouse.y, ChipAlign::Right, true, wc::format_tick(wc::value_at(ya, f[1])));
    // The clamped fraction can be exactly 1, which would give cell 128; the limit keeps it in the
    // last one. A fraction of 0.5 gives cell 64.
    const auto col = std::min<std::size_t>(127, static_cast<std::size_t>(f[0] * 128.0));
    const auto row = std::min<std::size_t>(127, static_cast<std::size_t>(f[1] * 128.0));
    const std::size_t cell = row * 128 + col;
    if (r.counts[cell] != 0) kit::tooltip(wc::cell_tooltip(r.counts[cell], r.set_counts[cell], sm));
  }
  // Column and scale move together, so a log setting stays with its column. This frame's request
  // has already been made, so the new order is asked for on the next draw.
  if (swap) {
    std::swap(c.columns[1], c.columns[2]);
    std::swap(c.log[1], c.log[2]);
  }
  // The terms take their columns from the result's axes and not from the pickers, so they match
  // the plot that was brushed even if the choice has changed since.
  if (selection)
    apply_brush(s, p,
                {RangeTerm{wc::range_column(xa.label), (*selection)[0].first, (*selection)[0].second},
                 RangeTerm{wc::range_column(ya.label), (*selection)[1].first, (*selection)[1].second}});
  summary(r);
}

void scatter_body(ws::WindowState& s, workbench::window::PanelsArea& p, const std::vector<std::string>& options) {
  auto& c = p.panels.charts;
  column_picker("X", "sc_x", c.columns[1], options, c.log[1]);
  column_picker("Y", "sc_y", c.columns[2], options, c.log[2]);
  ImGui::Dummy({0.0f, 4.0f});
  scatterplot(s, p);
}

}  // namespace

void charts_window(ws::WindowState& s) {
  const workbench::window::ViewArea& v = ws::view_area(s);
  workbench::window::PanelsArea& p = ws::panels_area(s);
  auto& c = p.panels.charts;
  // Done before anything reads the columns, so the subtitles, pickers and requests below all work
  // with the fitted choice. The old name is moved out and replaced by the returned one.
  for (std::string& column : c.columns) column = wc::fitted_column(v, std::move(column));
  std::optional<std::string> subtitle;
  if (c.histogram) subtitle = fmt::format("{} nodes", workbench::jobs::count_text(c.histogram->node_count));
  bool close = false;
  // The view points into `subtitle`, which therefore has to outlive this call. The frame reports
  // its close button through `close`.
  ui::charts_frame("Charts", subtitle ? std::optional<std::string_view>(*subtitle) : std::nullopt, close);
  // The charts pane is drawn only while a dataset is open.
  if (close)
    ws::apply_or_notify(s, script::cmd::ShowLayer{script::Layer::Charts, false});
  const auto options = wc::column_options(v);
  // Without a numeric column this returns before the sections, so no chart job is requested, and
  // before the style push, so none is left unpopped.
  if (options.empty()) {
    ImGui::Dummy({0.0f, 8.0f});
    caption("No numeric columns to chart yet.");
    return;
  }
  ImGui::Dummy({0.0f, 8.0f});
  legend_row();
  ImGui::Dummy({0.0f, 2.0f});
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {ImGui::GetStyle().ItemSpacing.x, 6.0f});
  kit::Section("Distribution").id_key("chart-hist").subtitle(c.columns[0]).show([&] { distribution_body(s, p, options); });
  // The subtitle names the y column first: slot 2, then slot 1.
  kit::Section("Scatterplot")
      .id_key("chart-scatter")
      .subtitle(fmt::format("{} × {}", c.columns[2], c.columns[1]))
      .last()
      .show([&] { scatter_body(s, p, options); });
  ImGui::PopStyleVar();
}

}  // namespace zorva::app::views
