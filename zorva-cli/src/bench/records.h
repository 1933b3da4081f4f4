/*
 * Plain structs hold the benchmark's figures, and beside each stands a describe overload that ties
 * its members to JSON keys and short explanations. The overloads take a json::Tag of their struct,
 * which lets argument-dependent lookup find them from the JSON code. Parts that were already
 * turned into JSON elsewhere travel as json::Value, while the rest stay typed until the whole
 * report is converted. A new member needs a line in its describe as well, or it has no key in the
 * output.
 */
#pragma once
// The JSON records of the benchmarks' reports, each described once. The reports are
// assembled as values (objects list their keys in byte order); a measurement that is not
// finite is written as null.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "zorva/base/json/codec.h"
#include "zorva/base/json/describe.h"
#include "zorva/base/json/value.h"

namespace zorva::cli::bench {

// One completed stage of the timed-stage protocol.
struct StageRecord {
  // More than a caption: stage_seconds in report.cpp selects records by how this text begins, so a
  // changed label can drop out of a timing target.
  std::string stage;
  // Added up by stage_seconds; a value written as null is passed over there.
  double seconds = 0.0;
  std::uint64_t rss_after = 0;
  std::uint64_t peak_rss = 0;
};
// The key strings are a contract of their own: stage_seconds looks up "stage" and "seconds" by
// text in the finished JSON, so renaming either here would leave the targets at 0 without an
// error.
constexpr auto describe(json::Tag<StageRecord>) {
  using R = StageRecord;
  return json::record<R>("StageRecord", json::field("stage", &R::stage, "the stage label"),
                         json::field("seconds", &R::seconds, "wall-clock duration; null when not finite"),
                         json::field("rss_after", &R::rss_after, "resident set after the stage, bytes"),
                         json::field("peak_rss", &R::peak_rss, "peak resident set after the stage, bytes"));
}

// The layout-quality stage: timed by the measure itself.
struct QualityStageRecord {
  std::string stage;
  double seconds = 0.0;
  // Already JSON when it arrives, so its inner layout is not described here.
  json::Value quality;
  std::uint64_t peak_rss = 0;
};
// Uses the same "stage" and "seconds" keys as StageRecord, so code that reads a mixed stage list
// needs no case for this kind.
constexpr auto describe(json::Tag<QualityStageRecord>) {
  using R = QualityStageRecord;
  return json::record<R>("QualityStageRecord", json::field("stage", &R::stage, "the stage label"),
                         json::field("seconds", &R::seconds, "the measure's own time; null when not finite"),
                         json::field("quality", &R::quality, "the neighbourhood-preservation report"),
                         json::field("peak_rss", &R::peak_rss, "peak resident set after the stage, bytes"));
}

// The camera-path stage: its seconds are the camera path's own.
struct CameraStageRecord {
  std::string stage;
  // A JSON value and not a double, so the figure can be taken over from the finished camera report
  // as it stands, null included.
  json::Value seconds;
  std::uint64_t peak_rss = 0;
};
constexpr auto describe(json::Tag<CameraStageRecord>) {
  using R = CameraStageRecord;
  return json::record<R>("CameraStageRecord", json::field("stage", &R::stage, "the stage label"),
                         json::field("seconds", &R::seconds, "the camera path's `seconds`"),
                         json::field("peak_rss", &R::peak_rss, "peak resident set after the stage, bytes"));
}

// One analysis the benchmark ran.
struct AnalysisRecord {
  std::string name;
  double seconds = 0.0;
  // Status, statistics and summary are kept as JSON, so analyses with differently shaped results
  // fit into one record type.
  json::Value status;
  json::Value stats;
  json::Value summary;
};
constexpr auto describe(json::Tag<AnalysisRecord>) {
  using R = AnalysisRecord;
  return json::record<R>("AnalysisRecord", json::field("name", &R::name, "the analysis name"),
                         json::field("seconds", &R::seconds, "the result's wall seconds; null when not finite"),
                         json::field("status", &R::status, "converged, not converged or partial"),
                         json::field("stats", &R::stats, "the result's statistics"),
                         json::field("summary", &R::summary, "the result's summary"));
}

// p50, p95 and p99 of a list of milliseconds.
struct Percentiles {
  // All three come from the same list and are actual measurements from it, not interpolated
  // values. They are 0 for an empty list, so 0 can mean that nothing was measured.
  double p50 = 0.0;
  double p95 = 0.0;
  double p99 = 0.0;
};
constexpr auto describe(json::Tag<Percentiles>) {
  using R = Percentiles;
  return json::record<R>("Percentiles", json::field("p50", &R::p50, "median"),
                         json::field("p95", &R::p95, "95th percentile"), json::field("p99", &R::p99, "99th percentile"));
}

// One view of the camera path.
struct StepRecord {
  double zoom = 0.0;
  // Says how nodes were drawn and is "Overview" as soon as the packet has groups. The edge level
  // below is separate, although both can read "Detail".
  std::string mode;
  std::string edges;
  std::uint64_t nodes_drawn = 0;
  std::uint64_t groups = 0;
  std::uint64_t edges_drawn = 0;
  // Counts the entries of the packet's aggregate list, whereas the next field counts aggregate
  // edges that were left out; the two need not add up to a number of edges.
  std::uint64_t agg_connections = 0;
  std::uint64_t agg_omitted = 0;
  // Leaves out the aggregation a view may have set off. The full preparation time is this plus
  // aggregate_build_s × 1000: 10 ms and 0.02 s make 30 ms.
  double packet_ms = 0.0;
  double frame_incl_readback_ms = 0.0;
  double draw_ms = 0.0;
  // In seconds, unlike the millisecond fields above. It stays 0 for a view whose aggregated edges
  // were not pending, so the cost shows at the view that first needs a depth.
  double aggregate_build_s = 0.0;
};
constexpr auto describe(json::Tag<StepRecord>) {
  using R = StepRecord;
  return json::record<R>(
      "StepRecord", json::field("zoom", &R::zoom, "pixels per world unit"),
      json::field("mode", &R::mode, "Detail (single nodes) or Overview (groups)"),
      json::field("edges", &R::edges, "Hidden, Detail or Aggregate { depth: N }"),
      json::field("nodes_drawn", &R::nodes_drawn, "nodes drawn singly"),
      json::field("groups", &R::groups, "groups drawn"), json::field("edges_drawn", &R::edges_drawn, "edges drawn"),
      json::field("agg_connections", &R::agg_connections, "aggregate connections in the packet"),
      json::field("agg_omitted", &R::agg_omitted, "aggregate edges left out"),
      json::field("packet_ms", &R::packet_ms, "packet build, without the aggregate build"),
      json::field("frame_incl_readback_ms", &R::frame_incl_readback_ms, "offscreen frame with full read-back"),
      json::field("draw_ms", &R::draw_ms, "median of five draws to GPU completion"),
      json::field("aggregate_build_s", &R::aggregate_build_s, "aggregate connections built for the view, seconds"));
}

// Stored in the report itself, so whoever reads the JSON alone still learns the limits of the
// figures.
inline constexpr const char* kCameraNote =
    "offscreen frames include a full-frame readback, so they overstate on-screen frame time; packet builds run off "
    "the UI thread in the app";

// The defaults matter: for a layout without nodes, camera_path returns this record with only the
// canvas set, so the times are 0 and the steps are empty.
struct CameraPathReport {
  // Starts after the renderer has been set up and the node data uploaded, so it covers the views
  // alone.
  double seconds = 0.0;
  std::array<std::uint32_t, 2> canvas{0, 0};
  Percentiles packet_build_ms;
  // Each view first reduces its five draws to their median, and the percentiles are then taken
  // over those medians. A single slow draw inside a view therefore does not show here.
  Percentiles draw_ms_gpu_complete;
  Percentiles frame_ms_offscreen_incl_readback;
  std::string note = kCameraNote;
  // In the order the views ran, which matters when reading them: a view can profit from edges that
  // an earlier one aggregated.
  std::vector<StepRecord> steps;
};
constexpr auto describe(json::Tag<CameraPathReport>) {
  using R = CameraPathReport;
  return json::record<R>(
      "CameraPathReport", json::field("seconds", &R::seconds, "wall time of the view loop"),
      json::field("canvas", &R::canvas, "[width, height] in pixels"),
      json::field("packet_build_ms", &R::packet_build_ms, "percentiles of the packet times"),
      json::field("draw_ms_gpu_complete", &R::draw_ms_gpu_complete, "percentiles of the per-view median draws"),
      json::field("frame_ms_offscreen_incl_readback", &R::frame_ms_offscreen_incl_readback,
                  "percentiles of the offscreen frames"),
      json::field("note", &R::note, "how to read the figures"),
      json::field("steps", &R::steps, "one record per view, in path order"));
}

// The file `bench-view` writes.
struct BenchViewReport {
  std::string dataset;
  double spatial_index_s = 0.0;
  // Taken as the JSON value that camera_path returns, so its steps and percentiles are nested here
  // unchanged.
  json::Value camera_path;
  json::Value gpu;
};
constexpr auto describe(json::Tag<BenchViewReport>) {
  using R = BenchViewReport;
  return json::record<R>("BenchViewReport", json::field("dataset", &R::dataset, "the bundle path as given"),
                         json::field("spatial_index_s", &R::spatial_index_s, "spatial index build, seconds"),
                         json::field("camera_path", &R::camera_path, "the camera-path report"),
                         json::field("gpu", &R::gpu, "the GPU report of the device used"));
}

// The machine the qualification benchmark ran on.
struct Hardware {
  // Empty when /proc/cpuinfo can't be read or has no model name line, and then written as null.
  std::optional<std::string> cpu;
  // From std::thread::hardware_concurrency, which may return 0 when the count can't be determined.
  std::uint64_t logical_cpus = 0;
  std::uint64_t memory_bytes = 0;
  // The system name and the release as uname reports them, joined by a space.
  std::optional<std::string> os;
  json::Value gpu;
};
constexpr auto describe(json::Tag<Hardware>) {
  using R = Hardware;
  return json::record<R>("Hardware", json::field("cpu", &R::cpu, "the processor's name; null when unknown"),
                         json::field("logical_cpus", &R::logical_cpus, "logical processors"),
                         json::field("memory_bytes", &R::memory_bytes, "physical memory; 0 when unknown"),
                         json::field("os", &R::os, "the operating system and its version; null when unknown"),
                         json::field("gpu", &R::gpu, "the GPU report of the device used"));
}

// The four timing targets, each with the measured seconds it is judged against.
struct ImportTarget {
  // A fixed limit in seconds that is written beside the measurement; the code that fills the
  // record leaves it alone and draws no verdict.
  std::uint64_t target = 600;
  // A sum over several stages. It stays 0 if none of them ran, so 0 stands for no measurement and
  // not for a fast run.
  double measured_import_plus_layout_s = 0.0;
};
// The same layout time also counts towards ImportTarget. With 150 s of import, 400 s of layout and
// 20 s of indexing, that one shows 570 against 600 and this one 400 against 900.
struct PlacementTarget {
  std::uint64_t target = 900;
  double measured = 0.0;
};
struct ScansTarget {
  std::uint64_t target = 120;
  // One total for the three analyses, so a slow one can be made up for by the other two.
  double measured_degree_wcc_scc = 0.0;
};
struct ReopenTarget {
  std::uint64_t target = 5;
  double measured_open_only = 0.0;
};
// Each target has a struct of its own because the key of the measured value differs and says what
// was counted.
struct Targets {
  ImportTarget import_validated_overview_s;
  PlacementTarget all_node_placement_s;
  ScansTarget basic_scans_s;
  ReopenTarget cached_reopen_warm_s;
};
constexpr auto describe(json::Tag<ImportTarget>) {
  using R = ImportTarget;
  return json::record<R>("ImportTarget", json::field("target", &R::target, "seconds"),
                         json::field("measured_import_plus_layout_s", &R::measured_import_plus_layout_s,
                                     "import, all-node layout and spatial index, seconds"));
}
constexpr auto describe(json::Tag<PlacementTarget>) {
  using R = PlacementTarget;
  return json::record<R>("PlacementTarget", json::field("target", &R::target, "seconds"),
                         json::field("measured", &R::measured, "all-node layout, seconds"));
}
constexpr auto describe(json::Tag<ScansTarget>) {
  using R = ScansTarget;
  return json::record<R>("ScansTarget", json::field("target", &R::target, "seconds"),
                         json::field("measured_degree_wcc_scc", &R::measured_degree_wcc_scc,
                                     "the degree, wcc and scc analyses, seconds"));
}
constexpr auto describe(json::Tag<ReopenTarget>) {
  using R = ReopenTarget;
  return json::record<R>("ReopenTarget", json::field("target", &R::target, "seconds"),
                         json::field("measured_open_only", &R::measured_open_only, "the warm reopen, seconds"));
}
// Nests the four records, so a limit is found one level down, for example at basic_scans_s and
// then target.
constexpr auto describe(json::Tag<Targets>) {
  using R = Targets;
  return json::record<R>(
      "Targets", json::field("import_validated_overview_s", &R::import_validated_overview_s, "import to overview"),
      json::field("all_node_placement_s", &R::all_node_placement_s, "all-node layout"),
      json::field("basic_scans_s", &R::basic_scans_s, "basic scans"),
      json::field("cached_reopen_warm_s", &R::cached_reopen_warm_s, "warm reopen"));
}

// The qualification benchmark's report.
struct BenchReport {
  json::Value profile;
  Hardware hardware;
  std::uint64_t source_bytes = 0;
  // Measured while the bundle still exists; build_report may remove the folder after writing the
  // report.
  std::uint64_t bundle_bytes = 0;
  json::Value import;
  // A JSON array of mixed stage records. The targets below are worked out from the same list
  // before it is moved in here.
  json::Value stages;
  json::Value analysis;
  json::Value layout;
  std::uint64_t spatial_cells = 0;
  json::Value camera_path;
  Targets targets_3_3;
  // Read as the last figure before the report is turned into text, so the cost of writing it out
  // is not included.
  std::uint64_t peak_rss_bytes = 0;
};
// Hardware and targets go through their own describe overloads, while the json::Value members are
// placed as they are.
constexpr auto describe(json::Tag<BenchReport>) {
  using R = BenchReport;
  return json::record<R>(
      "BenchReport", json::field("profile", &R::profile, "the generated graph's parameters"),
      json::field("hardware", &R::hardware, "the machine"),
      json::field("source_bytes", &R::source_bytes, "size of the generated CSV source"),
      json::field("bundle_bytes", &R::bundle_bytes, "size of the bench bundle when the report was built"),
      json::field("import", &R::import, "the import summary"),
      json::field("stages", &R::stages, "the stage records in the order they ran"),
      json::field("analysis", &R::analysis, "the analysis records"),
      json::field("layout", &R::layout, "the computed layout's record"),
      json::field("spatial_cells", &R::spatial_cells, "cells of the spatial index"),
      json::field("camera_path", &R::camera_path, "the camera-path report"),
      json::field("targets_3_3", &R::targets_3_3, "the timing targets beside the measured times"),
      json::field("peak_rss_bytes", &R::peak_rss_bytes, "peak resident set when the report was built"));
}

}  // namespace zorva::cli::bench
