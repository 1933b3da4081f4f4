// `degree` on a bundle through the whole framework, with the time of each step: opening the
// bundle, preparing the run (parameters, view), the analysis itself and storing the result.
// Usage: bench-analyze_degree <bundle> [threads] [repeats]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "zorva/testkit/bench_common.h"

#include "zorva/base/determinism.h"
#include "zorva/analysis/run.h"
#include "zorva/store/dataset.h"

int main(int argc, char** argv) {
  using namespace zorva;
  using Clock = std::chrono::steady_clock;
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <bundle> [threads] [repeats]\n", argv[0]);
    return 2;
  }
  const int threads = argc > 2 ? std::atoi(argv[2]) : 8;
  const int repeats = argc > 3 ? std::atoi(argv[3]) : 5;
  zorva::determinism::ThreadPool pool(threads);
  auto secs = [](Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); };
  for (int r = 0; r < repeats; ++r) {
    const auto t0 = Clock::now();
    auto ds = testkit::open_bundle(argv[1]);
    if (!ds) return 1;
    const auto t1 = Clock::now();
    auto job = analysis::progress::JobHandle::make("degree");
    auto result = pool.run([&] {
      return analysis::registry::prepare_run(ds, analysis::registry::RunRequest::make("degree"), job,
                                             analysis::registry::default_budget());
    });
    const auto t2 = Clock::now();
    if (!result) {
      std::fprintf(stderr, "%s\n", result.error().text().c_str());
      return 1;
    }
    const double run = result->meta.wall_seconds;
    const double total = secs(t0, t2);
    // The store alone: the same result written again over itself.
    const auto t3 = Clock::now();
    if (auto ok = analysis::result::write(*ds, *result); !ok) return 1;
    const double store = secs(t3, Clock::now());
    std::printf("threads %d  total %.3f s  open %.3f s  analysis %.3f s  store %.3f s  outside the analysis %.0f%%\n",
                threads, total, secs(t0, t1), run, store, 100.0 * (total - run) / total);
  }
  return 0;
}
