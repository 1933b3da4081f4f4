#pragma once
// The read-only subcommands that look at a bundle, an input file or the machine: `info`
// (the manifest summary as aligned text), `verify` (the full audit, one "ok" line per
// passed check), `preview` (how an input file would be read, as JSON) and `gpu-report`
// (the adapter report as JSON). None takes a writer lock or writes a file.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "command.h"
#include "elapsed.h"
#include "error.h"
#include "zorva/core/error.h"
#include "zorva/store/dataset.h"
#include "zorva/store/manifest.h"

namespace zorva::cli {

// The largest out-degree + in-degree over the nodes (a loop counts twice); 0 without nodes.
std::uint64_t max_incident_degree(std::span<const std::uint64_t> out_offsets,
                                  std::span<const std::uint64_t> in_offsets, std::uint64_t node_count);

// Microseconds since the epoch as "%Y-%m-%dT%H:%M:%SZ" in UTC, fractions dropped (negative
// values floor to the earlier second); the plain integer outside the calendar's range.
std::string format_timestamp(std::int64_t micros);

// The lines `info` prints. `max_incident` is only read for undirected bundles.
std::string info_text(const store::manifest::Manifest& m, std::uint64_t max_incident);

// What `info` needs of a bundle without mapping the topology: the manifest with the open's
// structural checks (format, version, index width, listed paths and file sizes) and, for
// undirected bundles, the largest incident degree from the two offset arrays.
struct InfoSource {
  store::manifest::Manifest manifest;
  std::uint64_t max_incident = 0;
};
DatasetResult<InfoSource> read_info_source(const std::filesystem::path& bundle);

CommandResult<> run_info(const cmd::Info& c);
CommandResult<> run_verify(const cmd::Verify& c, RunClock::time_point run_start);
CommandResult<> run_gpu_report(const cmd::GpuReport& c);

CommandResult<> run_preview(const cmd::Preview& c);

}  // namespace zorva::cli
