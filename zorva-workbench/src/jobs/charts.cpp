#include "zorva/workbench/jobs/charts.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_reduce.h>

#include <fmt/format.h>

#include <cmath>
#include <optional>

#include "zorva/render/filter/filter.h"
#include "zorva/render/scene/columns.h"
#include "zorva/store/dataset.h"
#include "zorva/workbench/jobs/bodies.h"
#include "zorva/workbench/state/kernels.h"

namespace zorva::workbench {

namespace charts {

namespace {

using analysis::view::BitSet;
constexpr std::uint64_t kPiece = 16384;

// The column's values per node: numbers, or category codes (NaN for none).
DatasetResult<std::vector<double>> column_values(const store::dataset::Dataset& ds, const std::string& reference) {
  auto resolved = render::columns::resolve(ds, render::style::Source::parse(reference));
  if (!resolved) return fail(std::move(resolved.error()));
  if (!*resolved) return fail(DatasetError::validation(fmt::format("`{}` is not a node column", reference)));
  if (const auto* numbers = (*resolved)->numbers()) return numbers->values;
  std::vector<double> out;
  for (const std::uint32_t c : (*resolved)->categories()->codes)
    out.push_back(c == render::columns::kNoCode ? std::nan("") : static_cast<double>(c));
  return out;
}

// The axis of one column; none when no node has a usable value.
std::optional<jobs::ChartAxis> axis_of(std::span<const double> values, const BitSet* mask, bool log_axis) {
  const auto n = static_cast<std::uint64_t>(values.size());
  const state::ChartDomain d = tbb::parallel_reduce(
      tbb::blocked_range<std::uint64_t>(0, n, kPiece), state::ChartDomain{},
      [&](const tbb::blocked_range<std::uint64_t>& r, state::ChartDomain acc) {
        return state::chart_domain(r.begin(), r.end(), mask, values, log_axis, values, acc);
      },
      [](state::ChartDomain a, const state::ChartDomain& b) {
        a.min = std::min(a.min, b.min);
        a.max = std::max(a.max, b.max);
        a.all_whole = a.all_whole && b.all_whole;
        return a;
      });
  if (d.min > d.max) return std::nullopt;
  jobs::ChartAxis axis;
  axis.log = log_axis;
  axis.integer = d.all_whole;
  axis.min = log_axis ? std::log10(d.min) : d.min;
  axis.max = log_axis ? std::log10(d.max) : d.max;
  return axis;
}

// 65 evenly spaced edges. For whole numbers the range first reaches half a unit beyond
// its ends (in value space on a log axis), then every edge moves to the half between two
// whole numbers below it and equal edges merge, so a narrow range gets one bin per whole
// number, its ends included. A single other value gets a bin of width 1 around it.
std::vector<double> histogram_edges(const jobs::ChartAxis& axis) {
  const auto to_value = [&](double x) { return axis.log ? std::pow(10.0, x) : x; };
  const auto from_value = [&](double v) { return axis.log ? std::log10(v) : v; };
  double lo = axis.min, hi = axis.max;
  if (axis.integer) {
    lo = from_value(to_value(lo) - 0.5);
    hi = from_value(to_value(hi) + 0.5);
  } else if (!(hi > lo)) {
    lo -= 0.5;
    hi += 0.5;
  }
  std::vector<double> edges;
  for (std::size_t i = 0; i <= kHistogramBins; ++i) {
    double x = lo + (hi - lo) * static_cast<double>(i) / static_cast<double>(kHistogramBins);
    if (axis.integer) x = from_value(std::round(to_value(x) - 0.5) + 0.5);
    if (edges.empty() || edges.back() != x) edges.push_back(x);
  }
  return edges;
}

}  // namespace

DatasetResult<jobs::ChartResult> compute_chart(const store::dataset::Dataset& dataset,
                                               std::span<const jobs::ChartColumn> columns,
                                               const render::filter::WindowSelection* filter,
                                               const BitSet* node_set, std::string key) {
  if (columns.empty() || columns.size() > 2)
    return fail(DatasetError::validation("a chart takes one or two columns"));
  std::vector<std::vector<double>> values;
  for (const auto& c : columns) {
    auto v = column_values(dataset, c.column);
    if (!v) return fail(std::move(v.error()));
    v->resize(dataset.node_count(), std::nan(""));
    values.push_back(std::move(*v));
  }
  std::optional<BitSet> mask;
  if (filter && filter->nodes) {
    mask.emplace(dataset.node_count());
    const auto& words = *filter->nodes;
    std::copy_n(words.begin(), std::min(words.size(), mask->words.size()), mask->words.begin());
  }
  const BitSet* kept = mask ? &*mask : nullptr;

  jobs::ChartResult chart;
  chart.key = std::move(key);
  state::ChartSettings settings;
  bool usable = true;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const auto axis = axis_of(values[i], kept, columns[i].log_axis);
    usable = usable && axis.has_value();
    chart.axes.push_back(axis.value_or(jobs::ChartAxis{0.0, 0.0, columns[i].log_axis, true}));
  }
  if (!usable) return chart;  // nothing to count: no bins
  settings.x_log = columns[0].log_axis;
  if (columns.size() == 1) {
    settings.edges = histogram_edges(chart.axes[0]);
    chart.edges = settings.edges;
  } else {
    settings.y_log = columns[1].log_axis;
    settings.grid = chart.grid = kScatterGrid;
    settings.x_min = chart.axes[0].min;
    settings.x_max = chart.axes[0].max;
    settings.y_min = chart.axes[1].min;
    settings.y_max = chart.axes[1].max;
  }
  const std::span<const double> xs = values[0];
  const std::span<const double> ys = values.size() > 1 ? std::span<const double>(values[1]) : xs;
  const state::ChartBins bins = tbb::parallel_reduce(
      tbb::blocked_range<std::uint64_t>(0, dataset.node_count(), kPiece), state::ChartBins{},
      [&](const tbb::blocked_range<std::uint64_t>& r, state::ChartBins acc) {
        return state::chart_bins(r.begin(), r.end(), kept, node_set, settings, xs, ys, std::move(acc));
      },
      [](state::ChartBins a, const state::ChartBins& b) {
        if (a.counts.empty()) return b;
        for (std::size_t i = 0; i < b.counts.size(); ++i) {
          a.counts[i] += b.counts[i];
          a.highlighted_counts[i] += b.highlighted_counts[i];
        }
        a.visited += b.visited;
        a.skipped += b.skipped;
        a.highlighted += b.highlighted;
        return a;
      });
  chart.counts = bins.counts;
  chart.highlighted = bins.highlighted_counts;
  chart.skipped = bins.skipped;
  return chart;
}

}  // namespace charts

namespace jobs {

DatasetResult<JobMessage> bin_columns(const ChartInput& input, const JobHandle& job) {
  analysis::progress::set_stage(job, "bin node columns");
  auto chart = charts::compute_chart(*input.dataset, input.columns, input.filter.get(), input.node_set.get(), input.key);
  if (!chart) return fail(std::move(chart.error()));
  return JobMessage{msg::Chart{std::make_shared<const ChartResult>(std::move(*chart)), input.kind == 1}};
}

}  // namespace jobs

}  // namespace zorva::workbench
