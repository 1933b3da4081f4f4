#include "zorva/workbench/views/scale_editor.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "zorva/base/format.h"
#include "zorva/render/style/color.h"
#include "zorva/render/style/palette.h"
#include "zorva/render/style/scale.h"

namespace zorva::workbench::scale_editor {

std::string format_value(double x) {
  if (x == 0.0) return "0";
  const double a = std::abs(x);
  if (!std::isfinite(x) || a < 0.001 || a >= 1e6) return format::exponent(x, 2);
  if (std::trunc(x) == x) return format::fixed(x, 0);
  return format::fixed(x, a >= 100.0 ? 1 : a >= 1.0 ? 2 : 3);
}

double round_break(double v, const ValueStats& stats, const Axis& axis) {
  const double range = stats.max - stats.min;
  // On a log axis a step taken from the whole range would swallow every break near the low
  // end (97 among values up to a million became 0): there it is a hundredth of the break's
  // own order of magnitude, so the break stays where it was dropped.
  const double magnitude = axis.log && v > 0.0 ? v : range;
  const double step = std::pow(10.0, std::floor(std::log10(std::max(std::abs(magnitude), 1e-12))) - 2.0);
  const double w = std::round(v / step) * step;
  const bool whole = std::trunc(stats.min) == stats.min && std::trunc(stats.max) == stats.max;
  return whole && range >= 10.0 ? std::round(w) : w;
}

std::vector<double> legend_breaks(std::span<const ClassEntry> classes) {
  std::vector<double> out;
  for (std::size_t i = 0; i + 1 < classes.size(); ++i) out.push_back(classes[i].hi);
  return out;
}

bool initial_log_switch(const ValueStats& s) {
  if (!std::isfinite(s.pos_min)) return false;
  if (s.max / s.pos_min > 100.0) return true;
  return (s.max - s.min) * 0.15 > s.mean - s.min;
}

Axis editor_axis(const ValueStats& s, bool log_switch) {
  if (log_switch && std::isfinite(s.pos_min) && s.pos_min > 0.0) {
    const double lo = std::log(s.pos_min);
    return {lo, std::max(std::log(s.max), lo + 1e-9), true};
  }
  return {s.min, std::max(s.max, s.min + 1e-12), false};
}

double position(const Axis& axis, double v) {
  if (axis.log) v = v > 0.0 ? std::log(v) : axis.lo;
  const double f = (v - axis.lo) / (axis.hi - axis.lo);
  return std::isnan(f) ? 0.0 : std::clamp(f, 0.0, 1.0);
}

double value_at(const Axis& axis, double fraction) {
  const double v = axis.lo + fraction * (axis.hi - axis.lo);
  return axis.log ? std::exp(v) : v;
}

std::uint32_t opaque_packed(const render::style::Rgba& c) {
  return render::style::pack_rgba({c[0], c[1], c[2], 1.0f});
}

std::uint32_t value_colour(double x, const ColorInputs& in) {
  if (in.classes_shown && !in.classes.empty()) {
    auto k = static_cast<std::size_t>(std::upper_bound(in.breaks.begin(), in.breaks.end(), x) - in.breaks.begin());
    k = std::min(k, in.classes.size() - 1);
    return opaque_packed(in.classes[k].color);
  }
  using render::style::ScaleKind;
  const ScaleKind kind = in.scale == "Log"        ? ScaleKind::Log
                         : in.scale == "Sqrt"     ? ScaleKind::Sqrt
                         : in.scale == "Quantile" ? ScaleKind::Quantile
                                                  : ScaleKind::Linear;
  const auto t = render::scene::scale_value(x, kind, in.domain, in.quantiles);
  if (!t || in.palette.empty()) return 0xFF695E5Cu;
  const std::size_t i = render::style::table_index(*t);
  return opaque_packed(in.palette[std::min(i, in.palette.size() - 1)]);
}

std::pair<double, double> drag_bounds(const Axis& axis, std::span<const double> breaks, std::size_t j) {
  const double lower = j == 0 ? 0.0 : position(axis, breaks[j - 1]) + 0.004;
  double upper = j + 1 >= breaks.size() ? 1.0 : position(axis, breaks[j + 1]) - 0.004;
  if (upper < lower) upper = lower;
  return {lower, upper};
}

Classes moved_break(std::span<const double> breaks, std::size_t j, double value) {
  std::vector<double> out(breaks.begin(), breaks.end());
  if (j < out.size()) out[j] = value;
  const auto n = static_cast<std::uint32_t>(out.size() + 1);
  return Classes{render::style::ClassMethod::Custom, n, std::move(out)};
}

std::vector<bool> break_labels_shown(double x0, double width, double min_label_width, double max_label_width,
                                     std::span<const std::pair<double, double>> labels) {
  std::vector<std::pair<double, double>> taken = {{x0, x0 + min_label_width},
                                                  {x0 + width - max_label_width, x0 + width}};
  std::vector<bool> shown;
  for (const auto& label : labels) {
    const double x = label.first, w = label.second;
    const bool clear = std::all_of(taken.begin(), taken.end(), [&](const auto& s) {
      return x + w + 6.0 <= s.first || x - 6.0 >= s.second;
    });
    if (clear) taken.emplace_back(x, x + w);
    shown.push_back(clear);
  }
  return shown;
}

Method method_of(const std::optional<Classes>& classes) {
  if (!classes) return Method::Continuous;
  using render::style::ClassMethod;
  switch (classes->method) {
    case ClassMethod::EqualInterval: return Method::EqualInterval;
    case ClassMethod::Quantile: return Method::Quantile;
    case ClassMethod::Jenks: return Method::Jenks;
    case ClassMethod::Custom: return Method::Custom;
  }
  return Method::Continuous;
}

std::optional<Classes> choose_method(const std::optional<Classes>& current, Method chosen,
                                     std::span<const ClassEntry> legend_classes,
                                     const std::optional<ValueStats>& stats) {
  using render::style::ClassMethod;
  if (chosen == Method::Continuous) return std::nullopt;
  const std::uint32_t count = current ? current->count : 6;
  if (chosen == Method::Custom) {
    std::vector<double> breaks;
    if (legend_classes.size() >= 2) breaks = legend_breaks(legend_classes);
    else if (stats && count >= 2)
      for (std::uint32_t i = 0; i + 1 < count; ++i)
        breaks.push_back(stats->min + (i + 1) * (stats->max - stats->min) / count);
    return Classes{ClassMethod::Custom, count, std::move(breaks)};
  }
  const ClassMethod m = chosen == Method::EqualInterval ? ClassMethod::EqualInterval
                        : chosen == Method::Quantile    ? ClassMethod::Quantile
                                                        : ClassMethod::Jenks;
  return Classes{m, count, {}};
}

Classes custom_classes(std::vector<double> breaks) {
  std::sort(breaks.begin(), breaks.end());
  breaks.erase(std::unique(breaks.begin(), breaks.end()), breaks.end());
  const auto n = static_cast<std::uint32_t>(breaks.size() + 1);
  return Classes{render::style::ClassMethod::Custom, n, std::move(breaks)};
}

Classes add_break(std::span<const ClassEntry> legend_classes, const ValueStats& stats, const Axis& axis) {
  std::vector<double> breaks = legend_breaks(legend_classes);
  if (!legend_classes.empty()) {
    std::size_t widest = 0;
    for (std::size_t i = 0; i < legend_classes.size(); ++i)
      if (legend_classes[i].hi - legend_classes[i].lo >= legend_classes[widest].hi - legend_classes[widest].lo)
        widest = i;
    breaks.push_back(round_break((legend_classes[widest].lo + legend_classes[widest].hi) / 2.0, stats, axis));
  }
  return custom_classes(std::move(breaks));
}

std::string class_share_text(std::uint64_t count, std::uint64_t total) {
  const double t = static_cast<double>(std::max<std::uint64_t>(total, 1));
  return fmt::format("{}% of the nodes with a value", format::fixed(static_cast<double>(count) * 100.0 / t, 1));
}

}  // namespace zorva::workbench::scale_editor
