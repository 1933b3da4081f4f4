#pragma once
// What the colour-scale editor computes without drawing: the number text of values, the
// rounding of break values, the histogram axis (linear or log) and positions on it, the
// colour each value gets, the limits of a dragged break handle, which break labels fit,
// and the classes a method choice, a moved handle or edited bounds give.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "zorva/render/style/legend.h"
#include "zorva/render/style/style.h"

namespace zorva::workbench::scale_editor {

using render::style::Classes;
using render::style::ClassEntry;
using render::style::ValueStats;

// 0, 4.00e-4, 2.50e6, 42, 123.5, 5.68, 0.125, 0.500; non-finite values in exponent form.
std::string format_value(double x);
// The upper bounds of every legend class but the last.
std::vector<double> legend_breaks(std::span<const ClassEntry> classes);

// The Linear / Log switch before the user touches it.
bool initial_log_switch(const ValueStats& stats);

struct Axis {
  double lo = 0.0, hi = 1.0;
  bool log = false;
};
// Log mode needs the switch on and a positive value.
Axis editor_axis(const ValueStats& stats, bool log_switch);
// A break value rounded to a hundredth of the order of magnitude of the statistics' range
// (on a log axis, of the value itself); whole when min and max are whole and at least 10 apart.
double round_break(double v, const ValueStats& stats, const Axis& axis);
// Fraction 0..1 of a value (values <= 0 at 0 in log mode), and the value at a fraction.
double position(const Axis& axis, double v);
double value_at(const Axis& axis, double fraction);

// The opaque colour of value x: its class colour when classes are shown, else the
// palette entry its scale position picks; (92, 94, 105) without a position.
struct ColorInputs {
  bool classes_shown = false;
  std::span<const double> breaks;
  std::span<const ClassEntry> classes;
  std::string_view scale;  // the legend's scale name ("Log", "Sqrt", "Quantile", ...)
  std::array<double, 2> domain{0.0, 1.0};
  std::span<const double> quantiles;
  std::span<const render::style::Rgba> palette;  // 256 entries
};
// Packed colours (red in the lowest byte), opaque.
std::uint32_t value_colour(double x, const ColorInputs& in);
std::uint32_t opaque_packed(const render::style::Rgba& c);

// The fractions a dragged handle j stays within: 0.004 of the axis short of its
// neighbours (upper raised to lower when they cross).
std::pair<double, double> drag_bounds(const Axis& axis, std::span<const double> breaks, std::size_t j);
// The custom classes after handle j was released at a value.
Classes moved_break(std::span<const double> breaks, std::size_t j, double value);

// Which break labels are drawn: min and max labels always, then each break label whose
// span keeps 6 points from every span taken so far. `labels` are (left x, width).
std::vector<bool> break_labels_shown(double x0, double width, double min_label_width, double max_label_width,
                                     std::span<const std::pair<double, double>> labels);

// The method rows.
enum class Method : std::uint8_t { Continuous, EqualInterval, Quantile, Jenks, Custom };
Method method_of(const std::optional<Classes>& classes);
// The classes after choosing another method row; none: continuous. The caller marks the
// style changed (and restyles) whenever the method differs, whatever the old scale was.
std::optional<Classes> choose_method(const std::optional<Classes>& current, Method chosen,
                                     std::span<const ClassEntry> legend_classes, const std::optional<ValueStats>& stats);
// Custom classes from edited or merged breaks: sorted, equal runs cut to one.
Classes custom_classes(std::vector<double> breaks);
// "Add break": the midpoint of the widest legend class (the last of equals), rounded.
Classes add_break(std::span<const ClassEntry> legend_classes, const ValueStats& stats, const Axis& axis);
// "{}% of the nodes with a value" for a class row; a zero total counts as 1.
std::string class_share_text(std::uint64_t count, std::uint64_t total);

}  // namespace zorva::workbench::scale_editor
