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

namespace zorva::cli::bench {

// The disk the run needs: the generated tables and the bundle with headroom, plus 2 GiB.
std::uint64_t disk_need(const gen::GeneratorParams& params);

CommandResult<> run_bench(BenchOptions options);

CommandResult<> run_bench_view(const std::filesystem::path& dataset, const std::optional<std::string>& layout,
                               const std::filesystem::path& out, Canvas canvas);

}  // namespace zorva::cli::bench
