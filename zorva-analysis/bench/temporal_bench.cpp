// The `temporal` analysis on a timestamped bundle: first the whole analysis through the
// framework with default options (only `slice` given), then its stages one by one in the
// order of the run, each timed, with the peak resident memory of the process.
// Usage: bench-temporal_bench <bundle> [slice] [threads]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "zorva/core/budget.h"
#include "zorva/testkit/bench_common.h"

#include "zorva/base/determinism.h"
#include "zorva/analysis/run.h"
#include "temporal/change.h"
#include "temporal/midas.h"
#include "temporal/tracking.h"
#include "zorva/store/dataset.h"
#include "zorva/testkit/bench.h"

namespace {

// Times one analysis twice in a single process: once through the job and budget framework, then as
// direct stage calls that share one dataset and one thread pool. Slices feed the memberships,
// those feed the events, and the bootstrap replicas must exist before the events are scored. A lap
// clock charges each stage with the time since the previous lap, so the stages have to stay in
// sequence.
double peak_rss_gib() { return zorva::testkit::peak_rss_mib() / 1024.0; }

}  // namespace

int main(int argc, char** argv) {
  using namespace zorva;
  using namespace zorva::analysis;
  using Clock = std::chrono::steady_clock;
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <bundle> [slice] [threads]\n", argv[0]);
    return 2;
  }
  const std::string slice = argc > 2 ? argv[2] : "7d";
  const int threads = argc > 3 ? std::atoi(argv[3]) : 8;
  zorva::determinism::ThreadPool pool(threads);
  auto ds = testkit::open_bundle(argv[1]);
  if (!ds) return 1;
  const store::dataset::Dataset& d = *ds;
  std::printf("bundle %s: %llu nodes, %llu edges, slice %s, %d threads\n", argv[1],
              static_cast<unsigned long long>(d.node_count()), static_cast<unsigned long long>(d.edge_count()),
              slice.c_str(), threads);

  // Both parts run inside the pool, so they use the same thread setting. The lambda's return value
  // is the exit code: 1 when a step fails, 0 at the end.
  return pool.run([&]() -> int {
    auto at = Clock::now();
    // With the last lap at 10.0 s and now at 12.5 s this prints 2.50 and moves `at` to 12.5. The
    // peak is the process's high-water mark and never falls, so a stage that needs less than the
    // whole run before it shows no rise.
    auto lap = [&](const char* stage) {
      const auto now = Clock::now();
      std::printf("  %-28s %8.2f s   peak RSS %.2f GiB\n", stage, std::chrono::duration<double>(now - at).count(),
                  peak_rss_gib());
      std::fflush(stdout);
      at = now;
    };

    auto request = registry::RunRequest::make("temporal");
    request.params = {{"slice", slice}};
    auto job = analysis::progress::JobHandle::make("temporal");
    auto budget = registry::default_budget();
    auto whole = registry::prepare_run(ds, request, job, budget);
    if (!whole) {
      std::fprintf(stderr, "%s\n", whole.error().text().c_str());
      return 1;
    }
    std::printf("whole analysis: %.2f s (stored), %zu events rows, budget peak %.2f GiB, peak RSS %.2f GiB\n",
                whole->meta.wall_seconds, whole->tables[1].rows.size(),
                static_cast<double>(budget->peak()) / (1024.0 * 1024.0 * 1024.0), peak_rss_gib());

    std::printf("stages (defaults: min-size 20, bootstrap 10, keep 0.9, seed 1):\n");
    // Restarts the clock, or the first stage would also be charged with the whole analysis.
    at = Clock::now();
    const view::GraphView v = view::whole(ds);
    const auto times = temporal::edge_times(d);
    auto s = temporal::assign_slices(v, times, *temporal::parse_duration(slice));
    if (!s) return 1;
    lap("edge times and slices");
    std::printf("  (%llu slices)\n", static_cast<unsigned long long>(s->count()));
    auto m = temporal::slice_memberships(d, s->edges, 1, false, nullptr);
    if (!m) return 1;
    lap("Leiden per slice");
    // Each slice graph spans all nodes of the dataset, not just those active in the slice. The
    // quality is discarded because only its time counts.
    for (std::uint64_t k = 0; k < s->count(); ++k) {
      const auto pairs = temporal::edge_endpoints(d, s->edges[k]);
      const auto g = temporal::slice_graph(static_cast<std::uint32_t>(d.node_count()), pairs);
      (void)leiden::quality(g, (*m)[k], 1.0);
    }
    lap("slice metrics");
    auto events = temporal::all_events(*m, 20);
    lap("events");
    std::vector<std::vector<temporal::Membership>> replicas;
    // `r` numbers the replicas 0 to 9, while the seed 1 and the keep share 0.9 stay fixed.
    for (std::uint64_t r = 0; r < 10; ++r) {
      auto rep = temporal::bootstrap_replica(d, r, 1, 0.9, s->edges, false, nullptr);
      if (!rep) return 1;
      replicas.push_back(std::move(*rep));
    }
    lap("bootstrap replicas (10)");
    temporal::score_events(events, *m, replicas, 20);
    lap("event significance");
    (void)temporal::rising_rows(d, *s);
    lap("rising nodes");
    const auto rate = temporal::rate_series(times, s->origin, s->last);
    (void)temporal::pelt(rate.counts, temporal::kPeltPenalty, temporal::kPeltMinSegment);
    lap("change points");
    const auto records = temporal::timed_records(v, times);
    (void)temporal::midas_r(records, temporal::midas_tick(s->width), temporal::kMidasDecay, 1, true);
    lap("MIDAS-R");
    // The true order is checked first, because the second call moves `starts` into the shuffle and
    // leaves nothing to reuse.
    auto starts = temporal::start_times(times);
    (void)temporal::ordered_two_paths(d, starts);
    (void)temporal::ordered_two_paths(d, temporal::shuffled(std::move(starts), 1 ^ temporal::kShuffleSalt));
    lap("two-path check (both)");
    std::printf("%zu events, %llu replicas\n", events.size(), static_cast<unsigned long long>(replicas.size()));
    return 0;
  });
}
