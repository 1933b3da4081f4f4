#pragma once
// The qualification benchmark's report: the machine, every stage's record and the four
// timing targets beside the measured times, written as one JSON document.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "bench/options.h"
#include "bench/records.h"
#include "bench/stages.h"
#include "error.h"

namespace zorva::gpu {
struct GpuContext;
}
namespace zorva::import::pipeline {
struct ImportReport;
}
namespace zorva::layout::meta {
struct LayoutMeta;
}

namespace zorva::cli::bench {

// The sum of the `seconds` of the stage records whose `stage` begins with one of the
// prefixes (a record that is not an object is skipped; seconds missing or not a number
// count 0).
double stage_seconds(const StageList& stages, std::initializer_list<std::string_view> prefixes);
Targets targets(const StageList& stages);

// The processor's name ("model name" of /proc/cpuinfo) and the system's name and release
// (uname); none where the system does not say.
std::optional<std::string> cpu_name();
std::optional<std::string> os_name();
// The "model name" of a /proc/cpuinfo text, trimmed.
std::optional<std::string> parse_cpu_model(std::string_view cpuinfo);

struct ReportInputs {
  const BenchOptions& options;
  const gpu::GpuContext& gpu;
  StageList stages;
  std::uint64_t source_bytes = 0;
  std::filesystem::path bundle;
  const import::pipeline::ImportReport& import;
  json::Value::Array analysis;
  const layout::meta::LayoutMeta& layout;
  std::uint64_t spatial_cells = 0;
  json::Value camera_path;
};

// Assembles and writes the report, announces it, and deletes the bundle unless kept. A
// failed write fails the run and leaves the bundle.
CommandResult<> build_report(ReportInputs inputs);

}  // namespace zorva::cli::bench
