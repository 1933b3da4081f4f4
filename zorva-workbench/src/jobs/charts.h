#pragma once
// Chart binning: one node column as a histogram (64 bins; for a whole-number column at
// most 64, each holding whole numbers) or two as a 128 x 128 scatterplot grid, over the
// nodes the display filter keeps, with a node set's share of each bin.
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zorva/analysis/view.h"
#include "zorva/core/error.h"
#include "zorva/store/arrow/ipc.h"
#include "zorva/workbench/jobs/inputs.h"
#include "zorva/workbench/jobs/results.h"

namespace zorva::workbench::charts {

inline constexpr std::size_t kHistogramBins = 64;
inline constexpr std::uint32_t kScatterGrid = 128;

// One 64-bit float per node (non-finite: no value). A categorical column is the
// validation error "`{column}` is not a numeric node column"; resolution errors pass.
// What reading a property's shards copies is admitted in `memory`.
DatasetResult<std::vector<double>> resolve_numeric_column(const store::dataset::Dataset& dataset,
                                                          std::string_view column,
                                                          const store::arrow::ipc::CopyBudget& memory = {});

// The range of one axis from the qualifying values (finite, and above 0 on a log axis):
// none qualifying keeps 0..1, not integer.
struct ValueRange {
  double min = 0.0, max = 0.0;
  bool any = false;
  bool all_whole = true;
};
jobs::ChartAxis axis_from_range(std::string label, bool log_axis, const ValueRange& range);
// The histogram edges of an axis, in axis units.
std::vector<double> histogram_edges(const jobs::ChartAxis& axis);

// Fails when a column cannot be resolved (the first error), or with the validation error
// "a chart takes one or two columns".
DatasetResult<jobs::ChartResult> compute_bins(const store::dataset::Dataset& dataset,
                                              std::span<const jobs::ChartColumn> columns,
                                              const render::filter::WindowSelection* filter,
                                              const analysis::view::BitSet* node_set, std::string key,
                                              const store::arrow::ipc::CopyBudget& memory = {});
// The most compute_bins holds at once: each column's doubles, the largest column's
// resolution beside them, and the filter's mask.
std::uint64_t bins_bytes(const store::dataset::Dataset& dataset, std::span<const jobs::ChartColumn> columns);

}  // namespace zorva::workbench::charts
