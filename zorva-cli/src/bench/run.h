#pragma once
// The two benchmark drivers: the qualification benchmark (generate → import → reopen →
// analyses → layout → spatial index → style → camera path → report) and the camera path
// alone over an existing bundle with a layout. Both run on the calling thread and write
// nothing to the standard output.
#include <filesystem>
#include <optional>
#include <string>

#include "bench/options.h"
#include "error.h"
#include "zorva/store/output.h"

namespace zorva::cli::bench {

// The disk the run needs: the generated tables and the bundle with headroom, plus 2 GiB.
std::uint64_t disk_need(const gen::GeneratorParams& params);

// Refuses a report path inside a folder the run makes anew and removes (source-csv or
// bench.zorva of the work folder), whatever names lead there: the report outlives the run.
CommandResult<> check_report_path(const BenchOptions& options);

// `work` is the checked work folder: made through the folder its check held, and kept.
CommandResult<> run_bench(BenchOptions options, const store::output::Output& work);

CommandResult<> run_bench_view(const std::filesystem::path& dataset, const std::optional<std::string>& layout,
                               const zorva::fs::Place& out, Canvas canvas);

}  // namespace zorva::cli::bench
