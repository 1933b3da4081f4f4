/*
 * Turns chart axes, histogram results and brush gestures into tick positions, bin indexes, value
 * ranges, strings and colours; it keeps no state between calls. A log axis holds its bounds and
 * bin edges as base-10 exponents, so positions are linear in the held number and value_at raises
 * ten to it to return to data units. For a histogram, normalised_edges gives edge fractions,
 * hovered_bin and brush_edges pick indexes from them, and brush_range turns two indexes back into
 * values. For a grid, grid_brush snaps the drag and grid_selection converts it.
 */
#include "zorva/workbench/views/charts.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "zorva/analysis/result.h"
#include "zorva/base/format.h"
#include "zorva/render/style/color.h"
#include "zorva/store/dataset.h"
#include "zorva/workbench/jobs/render_jobs.h"
#include "zorva/workbench/window/view/dataset.h"
#include "zorva/workbench/window/view_area.h"

namespace zorva::workbench::charts {

namespace {

// 1, 2, 5 or 10 times a power of ten near span / n; 0 when there is none.
double nice_step(double span, double n) {
  // The multiplier is rounded up, so the step is never finer than asked: span 100 with n = 8 gives
  // raw 12.5, p = 10, m = 1.25 and a step of 20.
  const double raw = span / n;
  // Written as a negated comparison so that NaN is refused together with empty and reversed spans.
  if (!(raw > 0.0) || !std::isfinite(raw)) return 0.0;
  const double p = std::pow(10.0, std::floor(std::log10(raw)));
  const double m = raw / p;
  const double mult = m <= 1.0 ? 1.0 : m <= 2.0 ? 2.0 : m <= 5.0 ? 5.0 : 10.0;
  const double step = p * mult;
  if (step == 0.0 || !std::isfinite(step) || !std::isnormal(step)) return 0.0;
  return step;
}

// Multiples of step from a to b, which need step > 0. Multiplying a whole index avoids the drift
// of repeated addition: a = 3, b = 21, step = 5 starts at index 1 and gives 5, 10, 15, 20.
std::vector<double> stepped(double a, double b, double step) {
  std::vector<double> out;
  const double first = std::ceil(a / step);
  // The cap ends the loop even where first is so large that adding k no longer changes it and v
  // would stay below b.
  for (int k = 0; k < 64; ++k) {
    double v = (first + k) * step;
    // The slack keeps a last tick that rounding has put a hair above b; a NaN also stops here.
    if (!(v <= b + step * 1e-9)) break;
    if (std::abs(v) < step * 1e-9) v = 0.0;
    out.push_back(v);
  }
  return out;
}

// The floor on the divisor keeps lo == hi from dividing by zero. Nothing is clamped, so a value
// outside the bounds gives a fraction below 0 or above 1.
float fraction(double v, double lo, double hi) { return static_cast<float>((v - lo) / std::max(hi - lo, 1e-300)); }

// The tolerance is relative above 1, because axis_ticks tests values that have been through a
// float position and back.
bool is_whole(double v) { return std::abs(v - std::round(v)) < 1e-6 * std::max(std::abs(v), 1.0); }

std::string count_text(std::uint64_t n) { return jobs::count_text(n); }

}  // namespace

std::string format_tick(double x) {
  // Zero has to leave here, or the test for tiny values below would print it as an exponent.
  if (x == 0.0) return "0";
  if (!std::isfinite(x)) return format::plain(x);
  const double a = std::abs(x);
  const std::pair<double, const char*> units[] = {{1e9, "B"}, {1e6, "M"}, {1e3, "k"}};
  // Largest unit first: 2,500,000 stops at M with 2.5 and does not reach k with 2500.
  for (const auto& [unit, suffix] : units)
    if (a >= unit) return format::fixed_trimmed(x / unit, 2) + suffix;
  if (a < 0.001) return format::exponent(x, 1);
  if (std::trunc(x) == x) return format::fixed(x, 0);
  // Enough decimals for three significant digits: 12.5 gets 1, 0.05 gets 4.
  const int d = std::clamp(2 - static_cast<int>(std::floor(std::log10(a))), 0, 6);
  return format::fixed_trimmed(x, d);
}

// Three cases: a linear axis steps in round values, a log axis of a decade or more marks powers of
// ten, and a shorter log axis steps in round data values placed by their logarithm.
std::vector<AxisTick> axis_ticks(const jobs::ChartAxis& axis, double length) {
  // One tick for 64 units of length, held between 2 and 8: a length of 320 aims at 5.
  const double n = std::clamp(length / 64.0, 2.0, 8.0);
  const double lo = axis.lo, hi = axis.hi;
  std::vector<AxisTick> ticks;
  if (!axis.log) {
    if (const double step = nice_step(hi - lo, n); step > 0.0)
      for (const double v : stepped(lo, hi, step)) ticks.push_back({format_tick(v), fraction(v, lo, hi), true});
  } else if (const double d = hi - lo; d >= 1.0) {
    // Labels thin out while the ticks stay: 12 decades with n = 5 give a stride of 3, so exponents
    // 0, 3, 6 are labelled and those between are bare.
    const double stride = std::max(1.0, std::ceil(d / n));
    for (double k = std::floor(lo); k <= std::ceil(hi); k += 1.0) {
      // The loop starts at the decade below lo for the sake of its minor ticks, so the power
      // itself may lie off the axis. With lo = 0.5, the tick for 1 is skipped but the one for 5,
      // at 0.699, is drawn.
      if (lo - 1e-9 <= k && k <= hi + 1e-9) {
        const double rem = std::fmod(k, stride);
        const bool labelled = rem == 0.0;  // -0.0 == 0.0: negative multiples count too
        ticks.push_back({labelled ? std::optional(format_tick(std::pow(10.0, k))) : std::nullopt,
                         fraction(k, lo, lo + d), true});
      }
      if (d <= 4.0)
        for (int m = 2; m <= 9; ++m) {
          const double v = k + std::log10(static_cast<double>(m));
          if (!(lo < v && v < hi)) continue;
          const bool labelled = d <= 2.5 && (m == 2 || m == 5);
          ticks.push_back({labelled ? std::optional(format_tick(m * std::pow(10.0, k))) : std::nullopt,
                           fraction(v, lo, lo + d), false});
        }
    }
  } else {
    // With lo = 0, hi = 0.7 and n = 5 the data run from 1 to about 5.01, the step is 1, and the
    // tick for 2 sits at 0.301 / 0.7 = 0.43.
    const double a = std::pow(10.0, lo), b = std::pow(10.0, hi);
    if (const double step = nice_step(b - a, n); step > 0.0)
      for (const double v : stepped(a, b, step))
        if (v > 0.0) ticks.push_back({format_tick(v), fraction(std::log10(v), lo, hi), true});
  }
  // Steps may be fractional even where the data are whole: 0 to 2 with n = 5 steps by 0.5, and 0.5
  // and 1.5 are removed here. The clamp matters for end ticks that the slack let slightly past the
  // axis.
  if (axis.integer)
    std::erase_if(ticks, [&](const AxisTick& t) { return !is_whole(value_at(axis, std::clamp<double>(t.position, 0, 1))); });
  return ticks;
}

std::vector<double> count_ticks(std::uint64_t largest) {
  const double m = static_cast<double>(std::max<std::uint64_t>(largest, 1));
  std::vector<double> out;
  for (const double f : {0.3, 0.6, 1.0}) {
    // f is a height on a square-root scale, so its count is f² of the largest. A largest count of
    // 800 gives 72, 288 and 800, rounded down to 50, 200 and 500.
    const double v = m * (f * f);
    const double p = std::pow(10.0, std::floor(std::log10(v)));
    const double r = v / p;
    const double tick = r >= 5.0 ? 5.0 * p : r >= 2.0 ? 2.0 * p : p;
    // Counts are whole, so ticks below 1 are dropped: a largest count of 1 leaves the single tick
    // 1.
    if (tick < 1.0 || (!out.empty() && out.back() == tick)) continue;
    out.push_back(tick);
  }
  return out;
}

// The square root undoes the f² in count_ticks: with a largest count of 800, the tick 500 sits at
// 0.79 of the height.
std::vector<AxisTick> count_axis_ticks(std::uint64_t largest) {
  const double m = static_cast<double>(std::max<std::uint64_t>(largest, 1));
  std::vector<AxisTick> out;
  for (const double v : count_ticks(largest))
    out.push_back({format_tick(v), static_cast<float>(std::sqrt(v / m)), true});
  return out;
}

// Column order, log flags and both revisions all enter the key, so a change in one of them gives a
// different string.
std::string request_key(std::span<const jobs::ChartColumn> columns, std::uint64_t filter_revision,
                        std::uint64_t set_revision) {
  std::string specs;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (i > 0) specs.push_back(',');
    specs += fmt::format("{}:{}", columns[i].column, columns[i].log_axis);
  }
  return fmt::format("{}|{}|{}", specs, filter_revision, set_revision);
}

// fitted_column and range_column match these names by spelling, so a renamed degree option or
// "prop:" prefix has to change there as well. Node properties and analysis columns that are not
// numeric are left out.
std::vector<std::string> column_options(const window::ViewArea& state) {
  if (!state.view) return {};
  using K = store::schema::PropType::Kind;
  const window::ViewDataset& data = window::view_dataset(*state.view);
  std::vector<std::string> out = data.dataset->directed() ? std::vector<std::string>{"in-degree", "out-degree"}
                                                          : std::vector<std::string>{"degree"};
  for (const auto& f : data.dataset->node_props.fields) {
    const K k = f.type.kind();
    if (k == K::I64 || k == K::U64 || k == K::F32 || k == K::F64 || k == K::Timestamp) out.push_back("prop:" + f.name);
  }
  for (const auto& meta : data.result_list)
    for (const auto& c : meta.columns)
      if (c.entity == analysis::result::EntityKind::Node && std::holds_alternative<analysis::result::Numeric>(c.kind.base()))
        out.push_back(fmt::format("analysis:{}/{}", meta.name, c.name));
  return out;
}

// With several modifiers held the first test wins: command beats alt, and alt beats shift.
render::style_edit::SetOp brush_operation(bool command, bool alt, bool shift) {
  using render::style_edit::SetOp;
  if (command) return SetOp::Add;
  if (alt) return SetOp::Sub;
  if (shift) return SetOp::Intersect;
  return SetOp::Replace;
}

// Carries a chosen column over to a dataset of the other directedness. The trip loses detail:
// "out-degree" becomes "degree", which comes back as "in-degree".
std::string fitted_column(const window::ViewArea& state, std::string column) {
  if (!state.view) return column;
  const bool directed = window::view_dataset(*state.view).dataset->directed();
  if (!directed && (column == "in-degree" || column == "out-degree")) return "degree";
  if (directed && column == "degree") return "in-degree";
  return column;
}

// Plain and incoming degree share one column name, "prop:age" becomes "age", and an "analysis:"
// name passes through unchanged.
std::string range_column(std::string_view option) {
  if (option == "in-degree" || option == "degree") return "indeg";
  if (option == "out-degree") return "outdeg";
  if (option.starts_with("prop:")) return std::string(option.substr(5));
  return std::string(option);
}

std::vector<float> normalised_edges(const jobs::ChartResult& result) {
  std::vector<float> q;
  if (result.axes.empty()) return q;
  const auto& a = result.axes[0];
  for (const double e : result.edges) q.push_back(fraction(e, a.lo, a.hi));
  return q;
}

// Needs ascending edges. With 0, 0.25, 0.5, 1 and u = 0.3, two edges are at or below u, so the bin
// is 1. The clamp gives u = 1 to the last bin and anything left of the first edge to bin 0.
std::size_t hovered_bin(std::span<const float> q, double u) {
  const std::size_t bins = q.size() > 1 ? q.size() - 1 : 1;
  const auto le = static_cast<std::ptrdiff_t>(std::count_if(q.begin(), q.end(), [&](float e) { return e <= u; }));
  return static_cast<std::size_t>(std::clamp<std::ptrdiff_t>(le - 1, 0, static_cast<std::ptrdiff_t>(bins) - 1));
}

// Widens a drag to whole bins: over edges 0, 0.25, 0.5, 1, a drag from 0.3 to 0.6 returns edges 1
// and 3. The strict test for b keeps a drag that ends exactly on an edge from taking in the next
// bin.
std::pair<std::size_t, std::size_t> brush_edges(std::span<const float> q, double a, double b) {
  if (a > b) std::swap(a, b);
  const auto le = static_cast<std::ptrdiff_t>(std::count_if(q.begin(), q.end(), [&](float e) { return e <= a; }));
  const auto lt = static_cast<std::ptrdiff_t>(std::count_if(q.begin(), q.end(), [&](float e) { return e < b; }));
  const std::ptrdiff_t last = std::max<std::ptrdiff_t>(static_cast<std::ptrdiff_t>(q.size()) - 1, 0);
  return {static_cast<std::size_t>(std::max<std::ptrdiff_t>(le - 1, 0)),
          static_cast<std::size_t>(std::min(lt, last))};
}

double value_at(const jobs::ChartAxis& axis, double f) {
  const double v = axis.lo + f * (axis.hi - axis.lo);
  return axis.log ? std::pow(10.0, v) : v;
}

// An empty or out-of-range pair gives nothing, as when a click lands exactly on an edge and
// brush_edges returns the same index twice. Edges beyond the axis are cut to its ends.
std::optional<std::pair<double, double>> brush_range(const jobs::ChartAxis& axis, std::span<const float> q,
                                                     std::size_t i, std::size_t k) {
  if (i >= q.size() || k >= q.size() || !(q[i] < q[k])) return std::nullopt;
  return std::pair{value_at(axis, std::clamp<double>(q[i], 0, 1)), value_at(axis, std::clamp<double>(q[k], 0, 1))};
}

std::string bin_tooltip(const jobs::ChartResult& result, std::size_t h) {
  if (result.axes.empty() || h + 1 >= result.edges.size() || h >= result.counts.size()) return {};
  const auto& a = result.axes[0];
  const auto data = [&](double e) { return a.log ? std::pow(10.0, e) : e; };
  const double u = data(result.edges[h]), t = data(result.edges[h + 1]);
  std::string range;
  // Edges of a whole-number axis can fall between integers, so the text names the integers inside:
  // 2.5 to 3.5 reads 3, and 2.5 to 6.5 reads 3 – 6.
  if (a.integer && t - u < 1.5) range = format_tick(std::ceil(u));
  else if (a.integer) range = fmt::format("{} – {}", format_tick(std::ceil(u)), format_tick(std::floor(t)));
  else range = fmt::format("{} – {}", format_tick(u), format_tick(t));
  // The largest set count decides whether the suffix appears, so once one bin has members, an
  // empty bin says 0 in the set and does not drop the phrase.
  const std::uint64_t s = result.set_counts.empty() ? 0 : *std::max_element(result.set_counts.begin(), result.set_counts.end());
  const std::string suffix = s > 0 ? fmt::format(", {} in the set", count_text(result.set_counts[h])) : "";
  return fmt::format("{}: {} nodes{}", range, count_text(result.counts[h]), suffix);
}

// n and s are counts, lm and ls the log scales they are divided by. A cell with set members takes
// the bright translucent grey; others get an opaque grey.
std::uint32_t cell_color(std::uint64_t n, std::uint64_t s, double lm, double ls) {
  // Greys step down to whole bytes: the ramp's level and opacity are truncated, not rounded.
  const auto grey = [](double level, double alpha) {
    const auto l = static_cast<float>(level), a = static_cast<float>(alpha);
    return render::style::pack_rgba({l, l, l, a});
  };
  const double t = std::log1p(static_cast<double>(n)) / lm;
  if (s > 0 && ls > 0.0) {
    // Opacity starts from a base of 0.35, so a single member still shows, and reaches 1 when
    // log1p(s) equals ls.
    const double a = std::clamp((std::log1p(static_cast<double>(s)) * 0.65 / ls + 0.35) * 255.0, 0.0, 255.0);
    const double alpha = std::floor(a) / 255.0;
    return grey(237.0 / 255.0 * alpha, alpha);
  }
  // For t from 0 to 1 the grey runs from 55 to 205 when no set is in play, and from a dimmer 40 to
  // 100 when one is, so that set cells stand out.
  const double g = ls <= 0.0 ? std::pow(t, 0.8) * 150.0 + 55.0 : t * 60.0 + 40.0;
  return grey(std::floor(std::clamp(g, 0.0, 255.0)) / 255.0, 1.0);
}

// Snaps outwards to a 128-step grid, whichever way the drag ran: 0.1 to 0.2 becomes 12/128 to
// 26/128.
GridRect grid_brush(std::array<double, 2> start, std::array<double, 2> now) {
  const auto snap_lo = [](double v) { return std::floor(v * 128.0) / 128.0; };
  const auto snap_hi = [](double v) { return std::ceil(v * 128.0) / 128.0; };
  return {snap_lo(std::min(start[0], now[0])), snap_lo(std::min(start[1], now[1])),
          snap_hi(std::max(start[0], now[0])), snap_hi(std::max(start[1], now[1]))};
}

// Both sides need some extent: a drag that is flat after snapping selects nothing.
std::optional<std::array<std::pair<double, double>, 2>> grid_selection(const jobs::ChartAxis& x,
                                                                        const jobs::ChartAxis& y, const GridRect& r) {
  if (!(r.lo_x < r.hi_x) || !(r.lo_y < r.hi_y)) return std::nullopt;
  return std::array{std::pair{value_at(x, r.lo_x), value_at(x, r.hi_x)},
                    std::pair{value_at(y, r.lo_y), value_at(y, r.hi_y)}};
}

std::string cell_tooltip(std::uint64_t count, std::uint64_t set_count, std::uint64_t largest_set_count) {
  const std::string suffix = largest_set_count > 0 ? fmt::format(", {} in the set", count_text(set_count)) : "";
  return fmt::format("{} nodes in this cell{}", count_text(count), suffix);
}

SummaryLine summary_line(const jobs::ChartResult& result) {
  SummaryLine line;
  line.text = fmt::format("{} nodes", count_text(result.node_count));
  if (result.without_value != 0) line.text += fmt::format("  ·  {} without a value", count_text(result.without_value));
  if (result.in_set != 0) line.text += fmt::format("  ·  {} in the node set", count_text(result.in_set));
  if (result.without_value != 0) {
    const bool log = std::any_of(result.axes.begin(), result.axes.end(), [](const auto& a) { return a.log; });
    line.hover = log ? "Nodes with no value, or a value ≤ 0 on a log axis, are not drawn."
                     : "Nodes with no value are not drawn.";
  }
  return line;
}

}  // namespace zorva::workbench::charts
