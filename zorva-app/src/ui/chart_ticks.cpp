/*
 * Computes tick values for linear axes, tick positions for logarithmic ones, and round reference
 * counts for square-root scales.
 */
#include "ui/chart_ticks.h"

#include <algorithm>
#include <cmath>

namespace zorva::app::charts {

std::vector<double> linear_tick_values(double start, double step, double upper) {
  std::vector<double> out;
  for (int i = 0; i < 64; ++i) {
    // start counts steps, not axis units: start -2, step 0.5 and upper 1 give -1 to 1. Multiplying
    // avoids accumulated rounding.
    double v = (static_cast<double>(i) + start) * step;
    if (!(upper + step * 1e-9 >= v)) break;
    if (std::fabs(v) < step * 1e-9) v = 0.0;
    out.push_back(v);
  }
  return out;
}

std::vector<AxisTick> log_ticks_within_decade(std::span<const double> values, double lo, double hi,
                                              std::string (*label_of)(double)) {
  std::vector<AxisTick> out;
  const double span = std::max(hi - lo, 1e-300);
  for (double v : values) {
    if (!(v > 0.0)) continue;
    // lo and hi are already log10 values: v = 100 between 1 and 3 lands at 0.5.
    out.push_back({label_of(v), static_cast<float>((std::log10(v) - lo) / span), true});
  }
  return out;
}

std::vector<double> sqrt_reference_counts(double largest) {
  std::vector<double> out;
  for (double f : {0.3, 0.6, 1.0}) {
    // Squaring undoes the square root: 500 gives 45, 180 and 500, rounded down to 20, 100 and 500.
    const double c = largest * f * f;
    const double p = std::pow(10.0, std::floor(std::log10(c)));
    const double r = c / p;
    const double value = (r >= 5.0 ? 5.0 : r >= 2.0 ? 2.0 : 1.0) * p;
    if (value >= 1.0) out.push_back(value);
  }
  return out;
}

}  // namespace zorva::app::charts
