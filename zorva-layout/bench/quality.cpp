// The layout quality metrics on a stored layout with the command's default options, each
// timed, on the given number of threads and again on one thread to show that the records
// do not depend on the thread count.
// Goal on 1,000,000 nodes / ~8,000,000 edges: all metrics at most 10 s on 8 threads.
//
//   zorva-graph generate --nodes 1000000 --edges 8000000 --out /tmp/quality-1m.zorva
//   zorva-graph layout /tmp/quality-1m.zorva --algorithm multilevel --skip-finest 1
//   bench-quality /tmp/quality-1m.zorva [threads] [slot] [partition]
//
// Figures (mixed topology, 1M nodes / 8M edges, shared 8-core machine):
//   load average 15: np 0.46 s, global 3.9 s, trust 0.43 s, leaves 0.09 s: all 4.9 s on
//   8 threads; one thread: np 1.4 s, global 13.0 s, trust 1.1 s, leaves 0.09 s.
//   load average 40: all 16.3 s on 8 threads (about as fast as one). Records identical.
// The global metric is 50 whole-component searches over 16M arcs, memory-bound: one search
// took about 0.25 s on one thread.
#include <oneapi/tbb/global_control.h>

#include <atomic>
#include <bit>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "zorva/analysis/community/groups.h"
#include "zorva/analysis/run.h"
#include "zorva/layout/quality/quality.h"
#include "zorva/layout/slots/slot.h"
#include "zorva/store/dataset.h"
#include "zorva/testkit/bench.h"

namespace {

using namespace zorva;
namespace q = layout::quality;
using Clock = std::chrono::steady_clock;

using zorva::testkit::since;

// Every metric once; each figure's seconds and the records' values, in a fixed order.
struct Run {
  std::vector<std::pair<std::string, double>> seconds;
  std::vector<double> values;
};

std::optional<Run> run_all(const store::dataset::Dataset& ds, const std::vector<geometry::Position>& p,
                           const std::vector<std::uint32_t>* codes) {
  const std::atomic<bool> go{false};
  const auto budget = analysis::registry::default_budget();
  const std::uint32_t radii[] = {1, 2};
  Run run;
  auto t0 = Clock::now();
  const auto np = q::neighbourhood_preservation(ds, p, radii, 10000, 1, 10000, go, budget);
  run.seconds.emplace_back("np (radii 1, 2; sample 10000, cap 10000)", since(t0));
  t0 = Clock::now();
  const auto global = q::global_metrics(ds, p, 50, 200, 1, go, budget);
  run.seconds.emplace_back("global (50 pivots x 200 pairs)", since(t0));
  t0 = Clock::now();
  const auto trust = q::trust_metrics(ds, p, 10, 2000, 1000, 1, budget);
  run.seconds.emplace_back("trust (k 10, 2000 nodes, pool 1000)", since(t0));
  t0 = Clock::now();
  const auto leaves = q::leaf_metrics(ds, p, 10000, 1, 0.25f, budget);
  run.seconds.emplace_back("leaves (10000 leaves)", since(t0));
  if (!np || !global || !trust || !leaves) {
    std::fprintf(stderr, "a metric failed\n");
    return std::nullopt;
  }
  for (const auto& row : np->np) run.values.insert(run.values.end(), {row.mean, static_cast<double>(row.evaluated)});
  run.values.insert(run.values.end(), {np->edge_length_cv, global->spearman, global->normalized_stress,
                                       trust->trustworthiness, trust->continuity, leaves->occlusion,
                                       leaves->reach_median, leaves->reach_p90});
  std::printf("  np1 %.4f (%llu)  np2 %.4f (%llu)  edge cv %.4f\n", np->np[0].mean,
              static_cast<unsigned long long>(np->np[0].evaluated), np->np[1].mean,
              static_cast<unsigned long long>(np->np[1].evaluated), np->edge_length_cv);
  std::printf("  spearman %.4f  stress %.4f (%llu pairs)\n", global->spearman, global->normalized_stress,
              static_cast<unsigned long long>(global->pairs));
  std::printf("  trustworthiness %.4f  continuity %.4f (%llu nodes)\n", trust->trustworthiness, trust->continuity,
              static_cast<unsigned long long>(trust->sample));
  std::printf("  leaves %llu  occlusion %.4f  reach median %.4f  p90 %.4f\n",
              static_cast<unsigned long long>(leaves->leaves), leaves->occlusion, leaves->reach_median,
              leaves->reach_p90);
  if (codes != nullptr) {
    t0 = Clock::now();
    const double s = q::silhouette(p, *codes, 3000, 1);
    run.seconds.emplace_back("silhouette (3000 nodes)", since(t0));
    run.values.push_back(s);
    std::printf("  silhouette %.4f\n", s);
  }
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <bundle> [threads] [slot] [partition]\n", argv[0]);
    return 2;
  }
  const int threads = argc > 2 ? std::atoi(argv[2]) : 8;
  auto opened = store::dataset::open(argv[1]);
  if (!opened) {
    std::fprintf(stderr, "%s\n", opened.error().text().c_str());
    return 1;
  }
  const auto& ds = *opened;
  const std::optional<std::string> name = argc > 3 ? std::optional<std::string>(argv[3]) : layout::slot::active_name(ds);
  if (!name) {
    std::fprintf(stderr, "no layout\n");
    return 1;
  }
  auto loaded = layout::slot::load_positions(ds, *name);
  if (!loaded) {
    std::fprintf(stderr, "%s\n", loaded.error().text().c_str());
    return 1;
  }
  std::vector<geometry::Position> p(loaded->positions.size());
  for (std::size_t v = 0; v < p.size(); ++v) p[v] = loaded->positions[v];
  std::optional<std::vector<std::uint32_t>> codes;
  if (argc > 4) {
    auto g = analysis::groups::resolve(ds, argv[4]);
    if (!g) {
      std::fprintf(stderr, "%s\n", g.error().text().c_str());
      return 1;
    }
    codes = std::move(g->codes);
  }
  std::printf("%llu nodes, %llu edges, layout %s\n", static_cast<unsigned long long>(ds.node_count()),
              static_cast<unsigned long long>(ds.edge_count()), name->c_str());

  std::optional<Run> many, one;
  {
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
    std::printf("%d threads:\n", threads);
    const auto t0 = Clock::now();
    many = run_all(ds, p, codes ? &*codes : nullptr);
    if (!many) return 1;
    const double total = since(t0);
    for (const auto& [what, s] : many->seconds) std::printf("  %-45s %7.3f s\n", what.c_str(), s);
    std::printf("  %-45s %7.3f s  (goal <= 10 s)\n", "all metrics", total);
  }
  {
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, 1);
    std::printf("1 thread:\n");
    one = run_all(ds, p, codes ? &*codes : nullptr);
    if (!one) return 1;
    for (const auto& [what, s] : one->seconds) std::printf("  %-45s %7.3f s\n", what.c_str(), s);
  }
  bool same = many->values.size() == one->values.size();
  for (std::size_t i = 0; same && i < many->values.size(); ++i)
    same = std::bit_cast<std::uint64_t>(many->values[i]) == std::bit_cast<std::uint64_t>(one->values[i]);
  std::printf("records on %d threads and on 1 thread: %s\n", threads, same ? "identical" : "DIFFERENT");
  return same ? 0 : 1;
}
