#pragma once
// The `temporal` analysis: the timed edges of a view cut into equal slices, one weighted
// graph per slice, per-slice metrics, and the run that joins community tracking
// (tracking.h), rising nodes and change points (change.h) and the MIDAS-R scores and the
// time-order check (midas.h) into one result.
//
// Times are signed 64-bit microseconds. Differences of two times can pass the signed range,
// so every span, slice index and bucket is computed on the unsigned difference, which is
// exact for two times in order.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zorva/analysis/result.h"
#include "zorva/analysis/view.h"
#include "zorva/base/json.h"
#include "zorva/core/error.h"

namespace zorva::analysis::registry {
struct AnalysisInterface;
struct RunContext;
struct ParamSpec;
}

namespace zorva::analysis::temporal {

using store::dataset::Dataset;

// The start or end of an edge without that time.
inline constexpr std::int64_t kNoTime = INT64_MIN;

// [start, end] of a timed edge; start is kNoTime for an edge without a time.
struct EdgeInterval {
  std::int64_t start = kNoTime;
  std::int64_t end = kNoTime;
  bool timed() const { return start != kNoTime; }
  friend bool operator==(const EdgeInterval&, const EdgeInterval&) = default;
};

// Every edge's interval in edge order: the end raised to the start (a missing or earlier
// end gives the start), the start alone without an end column. Untimed throughout when the
// dataset has no start times.
std::vector<EdgeInterval> edge_times(const Dataset& dataset);

// b - a for a <= b, exact over the whole signed range.
constexpr std::uint64_t span_between(std::int64_t a, std::int64_t b) {
  return static_cast<std::uint64_t>(b) - static_cast<std::uint64_t>(a);
}
// a + d for a d that keeps the sum in range (a later time of the same span).
constexpr std::int64_t time_after(std::int64_t a, std::uint64_t d) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + d);
}

// "<number><unit>" with unit s, m, h, d or w ("7d", "1.5h", " 30m "), in microseconds;
// none for anything else, and for a width that does not fit 64 bits.
std::optional<std::int64_t> parse_duration(std::string_view text);

// "1970-01-01T00:00:00Z": the UTC second holding the instant.
std::string utc_text(std::int64_t micros);

inline constexpr std::uint64_t kMaxSlices = 64;
// The most bootstrap replicas a run takes; their memberships are admitted against the
// memory budget as well.
inline constexpr std::uint64_t kMaxBootstrap = 1000;

struct Slicing {
  std::int64_t width = 1;
  std::int64_t origin = 0;  // the earliest start of every timed dataset edge
  std::int64_t last = 0;    // the latest end
  // Per slice, the view's edges reaching into it, ascending.
  std::vector<std::vector<std::uint32_t>> edges;
  bool approximate = false;  // the manifest's times are not event times

  std::uint64_t count() const { return edges.size(); }
  std::int64_t slice_start(std::uint64_t k) const {
    return time_after(origin, k * static_cast<std::uint64_t>(width));
  }
};

// Cuts [origin, last] into slices of `width` (> 0) and lists the view's timed edges in
// each slice they reach. Fails with "no edge has a time" and "{} slices; use a wider
// `slice` (at most 64)".
DatasetResult<Slicing> assign_slices(const view::GraphView& view, std::span<const EdgeInterval> times,
                                     std::int64_t width);

// (source, target) of every listed edge, in list order.
std::vector<std::pair<std::uint32_t, std::uint32_t>> edge_endpoints(const Dataset& dataset,
                                                                    std::span<const std::uint32_t> edges);

// The Gini coefficient of the values; 0 for none or a sum that is not above 0.
double gini(std::vector<double> values);

// The number of pairs ending at each of n nodes (loops and parallel edges counted); when
// not `directed`, the number of pair ends at each (a loop twice).
std::vector<std::uint32_t> in_counts(std::uint32_t n, std::span<const std::pair<std::uint32_t, std::uint32_t>> pairs,
                                     bool directed);

std::vector<registry::ParamSpec> params();
DatasetResult<result::AnalysisResult> run(const registry::RunContext& ctx);
// The registry's entry: identifier, title, description, parameters and run.
extern const registry::AnalysisInterface kInterface;

}  // namespace zorva::analysis::temporal
