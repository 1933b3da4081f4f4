#pragma once
// The tick lists the chart axes place: equal steps, labelled ticks on a logarithmic axis
// spanning less than a decade, and the reference counts of a square-root count axis.
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zorva::app::charts {

struct AxisTick {
  std::optional<std::string> label;
  float position = 0.0f;  // fraction of the axis length from its minimum
  bool major = false;
};

// (i + start) * step for i = 0..63 while the value stays within upper + step * 1e-9;
// values closer to zero than step * 1e-9 are exactly 0. NaN ends the list.
std::vector<double> linear_tick_values(double start, double step, double upper);
// One major tick per positive value, at (log10(v) - lo) / max(hi - lo, 1e-300), labelled
// by `label_of` (the axis' tick text).
std::vector<AxisTick> log_ticks_within_decade(std::span<const double> values, double lo, double hi,
                                              std::string (*label_of)(double));
// largest * f * f for f in 0.3, 0.6, 1.0, each taken down to 1, 2 or 5 times a power of
// ten, kept when at least 1.
std::vector<double> sqrt_reference_counts(double largest);

}  // namespace zorva::app::charts
