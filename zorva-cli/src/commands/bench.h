#pragma once
// `bench` and `bench-view`: the options shaped into the benchmark drivers' calls.
#include "bench/options.h"
#include "command.h"
#include "error.h"
#include "zorva/store/output.h"

namespace zorva::cli {

// The qualification benchmark's options: sizes from the profile (which wins over --nodes
// and --edges) or the size options, the fixed generator settings and the frame size.
bench::BenchOptions bench_options(const cmd::Bench& c);

// Each writes through its checked outputs.
CommandResult<> run_bench(const cmd::Bench& c, const store::output::Output& work, const store::output::Output& out);
CommandResult<> run_bench_view(const cmd::BenchView& c, const store::output::Output& out);

}  // namespace zorva::cli
