#pragma once
// What the Charts window computes without drawing: the number format of chart labels, the
// ticks of value and count axes, the request key, the column options, the brush's set
// operation and range, the histogram's hovered bin and drag snapping, the scatterplot's
// cell colours and rectangle selection, and the texts of tooltips and the summary line.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zorva/render/style/edit.h"
#include "zorva/workbench/jobs/arguments.h"
#include "zorva/workbench/jobs/results.h"

namespace zorva::workbench::window {
struct ViewArea;
}

namespace zorva::workbench::charts {

struct AxisTick {
  std::optional<std::string> label;
  float position = 0.0f;  // 0 axis start .. 1 axis end
  bool major = true;
};

// Compact label of a chart value: 0, 1.5k, -1.23k, 2.5B, 1.2e-4, 12, 0.0123.
std::string format_tick(double x);

// Ticks of a value axis of `length` points (linear, or decades on a log axis); whole
// values only for an integer column.
std::vector<AxisTick> axis_ticks(const jobs::ChartAxis& axis, double length);

// Tick values of the square-root count axis up to `largest` (at least 1), and their
// ticks (position sqrt(value / largest)).
std::vector<double> count_ticks(std::uint64_t largest);
std::vector<AxisTick> count_axis_ticks(std::uint64_t largest);

// "{col:true|false,...}|{filter revision}|{node set revision}".
std::string request_key(std::span<const jobs::ChartColumn> columns, std::uint64_t filter_revision,
                        std::uint64_t set_revision);

// "in-degree", "out-degree" ("degree" alone on an undirected dataset), "prop:{}" of every
// numeric or time property, then "analysis:{result}/{column}" of every numeric node column;
// empty without a dataset.
std::vector<std::string> column_options(const window::ViewArea& state);
// A chosen column as the open dataset offers it: a degree becomes "degree" on an undirected
// dataset and "in-degree" again on a directed one; other columns stay.
std::string fitted_column(const window::ViewArea& state, std::string column);

// The set operation of a brush from the modifiers held when it ends: command adds, Alt
// subtracts, Shift intersects (command over Alt over Shift), none replaces.
render::style_edit::SetOp brush_operation(bool command, bool alt, bool shift);
// A column option as a range column: a property's bare name, "indeg" (for "in-degree" and
// "degree"), "outdeg", or the
// analysis reference as it is.
std::string range_column(std::string_view option);

// ---- Distribution histogram ---------------------------------------------------------------

// The bin edges as fractions of the axis, 32-bit.
std::vector<float> normalised_edges(const jobs::ChartResult& result);
// The bin under the fraction u: (edges <= u) - 1, within 0 .. bins - 1.
std::size_t hovered_bin(std::span<const float> q, double u);
// The edges a drag from fraction a to b snaps out to: lower (edges <= min) - 1, at least 0;
// upper (edges < max), at most edges - 1.
std::pair<std::size_t, std::size_t> brush_edges(std::span<const float> q, double a, double b);
// The data range of the snapped edges i..k, none when q_i >= q_k.
std::optional<std::pair<double, double>> brush_range(const jobs::ChartAxis& axis, std::span<const float> q,
                                                     std::size_t i, std::size_t k);
// "{range}: {n} nodes{, s in the set}" of bin h.
std::string bin_tooltip(const jobs::ChartResult& result, std::size_t h);

// ---- Scatterplot ---------------------------------------------------------------------------

// The premultiplied colour (packed, red in the lowest byte) of a cell with n nodes and s set
// members, under the scales of the largest counts (lm = max(ln(1 + M), 1e-6), ls = ln(1 + S)).
std::uint32_t cell_color(std::uint64_t n, std::uint64_t s, double lm, double ls);
// Fractions of the plot spanned by a drag, snapped outward to the 128-cell grid.
struct GridRect {
  double lo_x = 0, lo_y = 0, hi_x = 0, hi_y = 0;
};
GridRect grid_brush(std::array<double, 2> start, std::array<double, 2> now);
// The x then y data ranges of a snapped rectangle; none when it is empty on either axis.
std::optional<std::array<std::pair<double, double>, 2>> grid_selection(const jobs::ChartAxis& x,
                                                                        const jobs::ChartAxis& y, const GridRect& r);
// The value at a fraction of an axis (10^ on a log axis).
double value_at(const jobs::ChartAxis& axis, double fraction);
// "{n} nodes in this cell{, s in the set}" (the suffix whenever the set has members).
std::string cell_tooltip(std::uint64_t count, std::uint64_t set_count, std::uint64_t largest_set_count);

// ---- Summary line ---------------------------------------------------------------------------

struct SummaryLine {
  std::string text;
  std::optional<std::string> hover;
};
SummaryLine summary_line(const jobs::ChartResult& result);

}  // namespace zorva::workbench::charts
