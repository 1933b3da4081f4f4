/*
 * Turns one or two numeric node columns into the counts a chart draws, in two parallel passes over
 * the nodes. bin_columns reserves the bytes that bins_bytes estimates, then compute_bins resolves
 * the columns to doubles and copies the filter's node words into a mask. The first pass finds each
 * column's range under that mask; axes come from the ranges, and histogram edges or grid limits
 * from the axes. The second pass counts nodes into those bins, so it has to wait for the first.
 */
#include "jobs/charts.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_reduce.h>

#include <fmt/format.h>

#include <cmath>
#include <optional>

#include "zorva/analysis/run.h"
#include "zorva/render/filter/filter.h"
#include "zorva/render/scene/columns.h"
#include "zorva/store/dataset.h"
#include "zorva/workbench/jobs/bodies.h"
#include "kernels/range_kernels.h"

namespace zorva::workbench {

namespace charts {

namespace {

using analysis::view::BitSet;
// The grain of both TBB passes. A range is halved only while it is longer than this, so splitting
// never makes a piece shorter than about half of it; bins_bytes counts pieces by kPiece / 2 for
// that reason.
constexpr std::uint64_t kPiece = 16384;

// The qualifying range of one column over the kept nodes.
ValueRange range_of(std::span<const double> values, const BitSet* mask, bool log_axis) {
  const auto n = static_cast<std::uint64_t>(values.size());
  const kernels::ChartDomain d = tbb::parallel_reduce(
      tbb::blocked_range<std::uint64_t>(0, n, kPiece), kernels::ChartDomain{},
      [&](const tbb::blocked_range<std::uint64_t>& r, kernels::ChartDomain acc) {
        return kernels::chart_domain(r.begin(), r.end(), mask, values, log_axis, values, acc);
      },
      [](kernels::ChartDomain a, const kernels::ChartDomain& b) {
        // Min, max and logical and give the same answer wherever TBB splits the range.
        a.min = std::min(a.min, b.min);
        a.max = std::max(a.max, b.max);
        a.all_whole = a.all_whole && b.all_whole;
        return a;
      });
  // A minimum above the maximum marks a domain that no value entered. A single value gives min
  // equal to max and passes on as a real range.
  if (d.min > d.max) return {};
  return {d.min, d.max, true, d.all_whole};
}

// "degree", an undirected dataset's one degree, is what both degree sources read there.
render::style::Source source_of(std::string_view column) {
  return column == "degree" ? render::style::Source::in_degree() : render::style::Source::parse(column);
}

}  // namespace

DatasetResult<std::vector<double>> resolve_numeric_column(const store::dataset::Dataset& ds, std::string_view column,
                                                          const store::arrow::ipc::CopyBudget& memory) {
  const std::string text(column);
  auto resolved = render::columns::resolve(ds, source_of(text), memory);
  if (!resolved) return fail(std::move(resolved.error()));
  // Resolving can succeed and still yield no column, so that case has an error of its own, apart
  // from a column that exists but holds no numbers.
  if (!*resolved) return fail(DatasetError::validation(fmt::format("`{}` is not a node column", text)));
  const auto* numbers = (*resolved)->numbers();
  if (!numbers) return fail(DatasetError::validation(fmt::format("`{}` is not a numeric node column", text)));
  // Copies the doubles out, because the resolved column is held just for this call. During the
  // copy both exist, which is why bins_bytes adds the largest resolution to the vectors.
  return numbers->values;
}

jobs::ChartAxis axis_from_range(std::string label, bool log_axis, const ValueRange& range) {
  jobs::ChartAxis axis{std::move(label), 0.0, 1.0, log_axis, false};
  if (!range.any) return axis;
  axis.integer = range.all_whole;
  const double mn = range.min, mx = range.max;
  if (log_axis) {
    axis.lo = std::log10(mn);
    axis.hi = std::isfinite(mx) && mx > 0.0 ? std::log10(mx) : 1.0;
  } else {
    axis.lo = mn;
    axis.hi = std::isfinite(mx) ? mx : 1.0;
  }
  // Whole numbers get limits halfway between units, so the extremes fall inside a bin: 3 to 5
  // gives 2.5 to 5.5, and 0 to 10 gives 0 to 10.5. On a log axis 1 to 100 gives log10(0.5) to
  // log10(100.5).
  if (axis.integer) {
    // Half a unit below the minimum, but never below 0 for a count that starts at 0 or
    // above; a negative minimum keeps its own half unit so its bin starts below it.
    const double b = mn >= 0.0 ? std::max(mn - 0.5, mn * 0.5) : mn - 0.5;
    if (!log_axis) axis.lo = b;
    else if (b > 0.0) axis.lo = std::log10(b);
    axis.hi = log_axis ? std::log10(mx + 0.5) : mx + 0.5;
  } else if (axis.hi <= axis.lo) {
    // Equal limits leave no width to divide into bins, so a column holding just 2.5 gets the axis
    // 2 to 3. On a log axis the half is half a power of ten.
    axis.lo -= 0.5;
    axis.hi += 0.5;
  }
  return axis;
}

// Cuts the axis into 64 equal steps. On a whole-number axis the 65 cuts snap to halves and repeats
// are dropped, so 2.5 to 5.5 yields 2.5, 3.5, 4.5, 5.5: three bins, one per whole number. Callers
// must take the bin count from the returned size.
std::vector<double> histogram_edges(const jobs::ChartAxis& axis) {
  std::vector<double> edges;
  edges.reserve(kHistogramBins + 1);
  for (std::size_t i = 0; i <= kHistogramBins; ++i) {
    const double x = axis.lo + static_cast<double>(i) * (axis.hi - axis.lo) / static_cast<double>(kHistogramBins);
    if (!axis.integer) {
      edges.push_back(x);
      continue;
    }
    const double value = axis.log ? std::pow(10.0, x) : x;
    const double edge = std::round(value - 0.5) + 0.5;  // halfway between two whole numbers
    if (edges.empty() || edges.back() != edge) edges.push_back(edge);
  }
  // The snapping and the repeat test work on plain values; the logarithm comes last, so the edges
  // end up in the same units as axis.lo and axis.hi.
  if (axis.integer && axis.log)
    for (double& e : edges) e = std::log10(e);
  return edges;
}

DatasetResult<jobs::ChartResult> compute_bins(const store::dataset::Dataset& dataset,
                                              std::span<const jobs::ChartColumn> columns,
                                              const render::filter::WindowSelection* filter,
                                              const BitSet* node_set, std::string key,
                                              const store::arrow::ipc::CopyBudget& memory) {
  if (columns.empty() || columns.size() > 2)
    return fail(DatasetError::validation("a chart takes one or two columns"));
  std::vector<std::vector<double>> values;
  for (const auto& c : columns) {
    auto v = resolve_numeric_column(dataset, c.column, memory);
    if (!v) return fail(std::move(v.error()));
    // Pads a short column with NaN, which stands for "no value", so that both passes can index it
    // by any node of the dataset.
    v->resize(dataset.node_count(), std::nan(""));
    values.push_back(std::move(*v));
  }
  std::optional<BitSet> mask;
  if (filter && filter->nodes) {
    mask.emplace(dataset.node_count());
    const auto& words = *filter->nodes;
    // Copies no more words than both sides have, so a selection of another length cannot run past
    // either buffer.
    std::copy_n(words.begin(), std::min(words.size(), mask->words.size()), mask->words.begin());
  }
  const BitSet* kept = mask ? &*mask : nullptr;

  jobs::ChartResult chart;
  chart.key = std::move(key);
  // The ranges are taken under the mask, so the axes fit the kept nodes and not the whole dataset.
  for (std::size_t i = 0; i < columns.size(); ++i)
    chart.axes.push_back(
        axis_from_range(columns[i].column, columns[i].log_axis, range_of(values[i], kept, columns[i].log_axis)));
  kernels::ChartSettings settings;
  settings.x_log = columns[0].log_axis;
  if (columns.size() == 1) {
    settings.edges = histogram_edges(chart.axes[0]);
    chart.edges = settings.edges;
  } else {
    settings.y_log = columns[1].log_axis;
    settings.grid = chart.grid = kScatterGrid;
    settings.x_min = chart.axes[0].lo;
    settings.x_max = chart.axes[0].hi;
    settings.y_min = chart.axes[1].lo;
    settings.y_max = chart.axes[1].hi;
  }
  const std::span<const double> xs = values[0];
  // With one column ys repeats xs, so the kernel gets a full-length span either way.
  const std::span<const double> ys = values.size() > 1 ? std::span<const double>(values[1]) : xs;
  const kernels::ChartBins bins = tbb::parallel_reduce(
      tbb::blocked_range<std::uint64_t>(0, dataset.node_count(), kPiece), kernels::ChartBins{},
      [&](const tbb::blocked_range<std::uint64_t>& r, kernels::ChartBins acc) {
        return kernels::chart_bins(r.begin(), r.end(), kept, node_set, settings, xs, ys, std::move(acc));
      },
      [](kernels::ChartBins a, const kernels::ChartBins& b) {
        // A fresh accumulator has no cells yet. Without this return the loop below would write
        // into an empty vector whenever b has counts; an empty b is harmless, as the loop then
        // does nothing.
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
  // A dataset without nodes leaves the accumulator empty, yet the result still carries one zero
  // per cell: edges minus one for a histogram, 128 x 128 = 16384 for a scatterplot.
  const std::size_t cells = columns.size() == 1 ? settings.edges.size() - 1 : std::size_t{kScatterGrid} * kScatterGrid;
  chart.counts = bins.counts.empty() ? std::vector<std::uint64_t>(cells, 0) : bins.counts;
  chart.set_counts = bins.highlighted_counts.empty() ? std::vector<std::uint64_t>(cells, 0) : bins.highlighted_counts;
  chart.node_count = bins.visited;
  chart.without_value = bins.skipped;
  chart.in_set = bins.highlighted;
  return chart;
}

std::uint64_t bins_bytes(const store::dataset::Dataset& dataset, std::span<const jobs::ChartColumn> columns) {
  const std::uint64_t n = dataset.node_count();
  std::uint64_t resolving = 0;
  for (const auto& c : columns)
    resolving = std::max(resolving, render::columns::resolved_bytes(dataset, source_of(c.column)));
  // Two counts a cell in each piece's accumulator the fold holds at once, and in the result.
  const std::uint64_t cells = columns.size() == 1 ? kHistogramBins : std::uint64_t{kScatterGrid} * kScatterGrid;
  const std::uint64_t threads = analysis::registry::run_threads();
  // With 1,000,000 nodes and 8 threads there are at most 123 pieces, capped at 17 accumulators,
  // plus one for the result: 18. A scatterplot cell set takes 16384 x 16 bytes = 256 KiB, so the
  // folds add 4.5 MiB.
  const std::uint64_t folds = std::min(n / (kPiece / 2) + 1, 2 * threads + 1) + 1;
  return columns.size() * n * sizeof(double) + resolving + (n + 63) / 64 * sizeof(std::uint64_t) +
         folds * cells * 2 * sizeof(std::uint64_t);
}

}  // namespace charts

namespace jobs {

DatasetResult<JobMessage> bin_columns(const ChartInput& input, const JobHandle& job) {
  analysis::progress::set_stage(job, "bin node columns");
  const store::dataset::Dataset& ds = *input.dataset;
  // Reserved before any column is read. The reservation has to live until compute_bins returns,
  // since its copies() budget is what column reading draws on.
  auto held = admit_job_memory(input.budget, charts::bins_bytes(ds, input.columns),
                               fmt::format("the chart of {} nodes", ds.node_count()));
  if (!held) return fail(std::move(held.error()));
  auto chart =
      charts::compute_bins(ds, input.columns, input.filter.get(), input.node_set.get(), input.key, held->copies());
  if (!chart) return fail(std::move(chart.error()));
  return JobMessage{msg::Chart{std::make_shared<const ChartResult>(std::move(*chart)), input.kind == ChartKind::Scatterplot}};
}

}  // namespace jobs

}  // namespace zorva::workbench
