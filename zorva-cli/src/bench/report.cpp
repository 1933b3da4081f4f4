/*
 * Gathers the inputs of a finished run into one report, writes it as JSON and then clears away the
 * bundle unless it is to be kept. The timing targets are derived from the stage records by label,
 * and the machine's details come from the operating system, with gaps where it gives none.
 */
#include "bench/report.h"

#include <sys/utsname.h>

#include <thread>

#include <fmt/core.h>

#include "reports/gpu.h"
#include "reports/import.h"
#include "reports/layout.h"
#include "reports/report.h"
#include "zorva/base/fs.h"
#include "zorva/base/utf8.h"
#include "zorva/core/budget.h"
#include "zorva/gen/params.h"
#include "zorva/gpu/context.h"
#include "zorva/import/import.h"
#include "zorva/layout/slots/meta.h"

namespace zorva::cli::bench {

// Sums the seconds of records whose label starts with a prefix, so "import" also matches longer
// labels. A record is counted once for each prefix it matches, so prefixes in one call must not
// overlap. No match gives 0.
double stage_seconds(const StageList& stages, std::initializer_list<std::string_view> prefixes) {
  double sum = 0.0;
  for (std::string_view prefix : prefixes) {
    for (const json::Value& record : stages) {
      if (!record.is_object()) continue;
      const json::Value* stage = record.find("stage");
      if (!stage || !stage->is_string() || !stage->as_string().starts_with(prefix)) continue;
      const json::Value* seconds = record.find("seconds");
      // Seconds may be null when a measurement was not finite; such a record adds nothing.
      if (seconds && seconds->is_number()) sum += seconds->number_as_f64();
    }
  }
  return sum;
}

Targets targets(const StageList& stages) {
  Targets t;
  t.import_validated_overview_s.measured_import_plus_layout_s =
      stage_seconds(stages, {"import", "all-node layout", "spatial index"});
  t.all_node_placement_s.measured = stage_seconds(stages, {"all-node layout"});
  t.basic_scans_s.measured_degree_wcc_scc = stage_seconds(stages, {"analysis degree", "analysis wcc", "analysis scc"});
  t.cached_reopen_warm_s.measured_open_only = stage_seconds(stages, {"reopen"});
  return t;
}

std::optional<std::string> parse_cpu_model(std::string_view cpuinfo) {
  constexpr std::string_view kKey = "model name";
  while (!cpuinfo.empty()) {
    // A last line without a newline ends at the end of the text: find returns npos and the minimum
    // brings it down to the size.
    const std::size_t end = std::min(cpuinfo.find('\n'), cpuinfo.size());
    const std::string_view line = cpuinfo.substr(0, end);
    // The same limit applies here, as remove_prefix must not go past the end.
    cpuinfo.remove_prefix(std::min(end + 1, cpuinfo.size()));
    if (!line.starts_with(kKey)) continue;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    // The first usable line wins; later processors are not looked at.
    return std::string(utf8::trim_white_space(line.substr(colon + 1)));
  }
  return std::nullopt;
}

std::optional<std::string> cpu_name() {
  auto text = fs::read_whole("/proc/cpuinfo");
  if (!text) return std::nullopt;
  return parse_cpu_model(*text);
}

std::optional<std::string> os_name() {
  struct utsname u {};
  if (::uname(&u) != 0) return std::nullopt;
  return fmt::format("{} {}", u.sysname, u.release);
}

CommandResult<> build_report(ReportInputs in) {
  BenchReport report;
  report.profile = gen::params_json(in.options.generator);
  report.hardware.cpu = cpu_name();
  report.hardware.logical_cpus = std::thread::hardware_concurrency();
  report.hardware.memory_bytes = budget::total_memory();
  report.hardware.os = os_name();
  report.hardware.gpu = report::gpu_report_json(*in.gpu.report);
  report.source_bytes = in.source_bytes;
  // Has to happen before the bundle is removed further down.
  report.bundle_bytes = dir_size(in.bundle);
  auto import = report::import_summary_json(in.import);
  if (!import) return fail(error::from_json_error(std::move(import.error())));
  report.import = std::move(*import);
  // Must come before the next statement, which moves the stage list away.
  report.targets_3_3 = targets(in.stages);
  report.stages = json::Value(std::move(in.stages));
  report.analysis = json::Value(std::move(in.analysis));
  report.layout = report::layout_meta_json(in.layout);
  report.spatial_cells = in.spatial_cells;
  report.camera_path = std::move(in.camera_path);
  report.peak_rss_bytes = budget::process_memory().peak;

  const std::string text = report::to_pretty_json(json::to_value(report));
  auto written = report::write_file(in.options.report, text);
  // The bundle was made for the report alone: it goes whether the report could be written
  // or not, unless kept.
  if (!in.options.keep) (void)fs::remove_tree(in.bundle);
  // Returned only now, so that a failed write does not skip the removal above.
  if (!written) return written;
  say(fmt::format("[bench] wrote {}\n", in.options.out.string()));
  return {};
}

}  // namespace zorva::cli::bench
