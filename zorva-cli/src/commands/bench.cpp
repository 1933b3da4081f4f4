/*
 * Maps the two parsed benchmark commands onto the bench drivers, both with a canvas of 2560 by
 * 1440, and prints a note first when a profile was given.
 */
#include "commands/bench.h"

#include "bench/run.h"
#include "options.h"
#include "reports/report.h"

namespace zorva::cli {

bench::BenchOptions bench_options(const cmd::Bench& c) {
  bench::BenchOptions o;
  o.work = c.work;
  o.out = c.out;
  o.generator = generator_settings(c);
  o.canvas = bench::Canvas{2560, 1440};
  o.keep = c.keep;
  o.gpu_layout = !c.cpu_layout;
  o.algorithm = c.algorithm;
  return o;
}

CommandResult<> run_bench(const cmd::Bench& c, const store::output::Output& work, const store::output::Output& out) {
  bench::BenchOptions options = bench_options(c);
  if (c.profile) report::say(profile_note(*c.profile, options.generator, "--nodes and --edges"));
  // The report goes to the checked output's place, while the out option keeps the path from the
  // command.
  options.report = out.place();
  return bench::run_bench(std::move(options), work);
}

CommandResult<> run_bench_view(const cmd::BenchView& c, const store::output::Output& out) {
  return bench::run_bench_view(c.dataset, c.layout, out.place(), bench::Canvas{2560, 1440});
}

}  // namespace zorva::cli
