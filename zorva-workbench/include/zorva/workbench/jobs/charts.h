#pragma once
// Chart binning: one node column as a histogram (64 bins, one per whole number for a
// narrow integer column) or two as a 128 x 128 scatterplot grid, over the nodes the
// display filter keeps, with a node set's share of each bin.
#include <span>
#include <string>

#include "zorva/analysis/view.h"
#include "zorva/control-api/error.h"
#include "zorva/workbench/jobs/inputs.h"
#include "zorva/workbench/jobs/results.h"

namespace zorva::workbench::charts {

inline constexpr std::size_t kHistogramBins = 64;
inline constexpr std::uint32_t kScatterGrid = 128;

// Fails when a column cannot be resolved (its resolver's error), or with the validation
// error "a chart takes one or two columns".
DatasetResult<jobs::ChartResult> compute_chart(const store::dataset::Dataset& dataset,
                                               std::span<const jobs::ChartColumn> columns,
                                               const render::filter::WindowSelection* filter,
                                               const analysis::view::BitSet* node_set, std::string key);

}  // namespace zorva::workbench::charts
