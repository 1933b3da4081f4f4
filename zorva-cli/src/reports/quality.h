#pragma once
// The layout-quality records and the report `layout-quality` prints: the evaluated layout's
// identity plus one section per metric, every section timed by the command ("seconds").
// Value route throughout; a metric that is undefined (no edges, no evaluated nodes) hands
// NaN and prints null.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "error.h"
#include "options.h"
#include "reports/report.h"
#include "zorva/layout/quality/quality.h"

namespace zorva::cli::report {

// The metric records are the engine's own.
using NpRow = layout::quality::NpRow;
// Neighbourhood preservation and edge-length spread.
using QualityReport = layout::quality::NpReport;
using GlobalQuality = layout::quality::GlobalMetrics;
using TrustQuality = layout::quality::TrustMetrics;
using LeafQuality = layout::quality::LeafMetrics;

struct SilhouetteQuality {
  std::string partition;
  double mean = 0.0;
};

json::Value np_row_json(const NpRow& row);
json::Value quality_report_json(const QualityReport& q);
json::Value global_quality_json(const GlobalQuality& g);
json::Value trust_quality_json(const TrustQuality& t);
json::Value leaf_quality_json(const LeafQuality& l);
json::Value silhouette_json(const SilhouetteQuality& s);

// The title of a layout algorithm identifier (layout::meta::algorithm_title, e.g.
// "Multilevel force-directed"); any other text unchanged.
std::string algorithm_title(std::string_view algorithm_id);

// What the report says of the evaluated layout.
struct QualityHead {
  std::string dataset_id;
  std::string layout;        // the slot's name
  std::string algorithm_id;  // from the layout's metadata
  bool stochastic = false;
  double layout_seconds = 0.0;
};

// The metrics, each run only when chosen; silhouette only when a partition is named.
struct QualitySteps {
  std::function<CommandResult<QualityReport>()> np;
  std::function<CommandResult<GlobalQuality>()> global;
  std::function<CommandResult<TrustQuality>()> trust;
  std::function<CommandResult<LeafQuality>()> leaves;
  std::function<CommandResult<SilhouetteQuality>(const std::string& partition)> silhouette;
};

// A monotonic clock; the default reads std::chrono::steady_clock.
using MonotonicClock = std::function<std::chrono::nanoseconds()>;
MonotonicClock steady_clock();

// Runs the chosen metrics in the order np, global, trust, leaves, then the silhouette, timing
// each around its run and conversion; the first failing metric fails the whole report.
CommandResult<json::Value> assemble_quality_report(const QualityHead& head, const cli::MetricChoice& metrics,
                                                   const std::optional<std::string>& partition,
                                                   const QualitySteps& steps, const MonotonicClock& clock = steady_clock());

}  // namespace zorva::cli::report
