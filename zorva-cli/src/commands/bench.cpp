#include "commands/bench.h"

#include "bench/run.h"
#include "options.h"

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

CommandResult<> run_bench(const cmd::Bench& c) { return bench::run_bench(bench_options(c)); }

CommandResult<> run_bench_view(const cmd::BenchView& c) {
  return bench::run_bench_view(c.dataset, c.layout, c.out, bench::Canvas{2560, 1440});
}

}  // namespace zorva::cli
