// The community-first layout of a whole bundle, stage by stage, and the partition
// silhouette of its drawing against the multilevel drawing.
//
// speed: goal on 1,000,000 nodes / ~8,000,000 edges with a stored Leiden partition: at
// most 60 s on 8 threads.
//   zorva-graph generate --topology sbm --nodes 1000000 --edges 8000000 --out /tmp/cfirst-1m.zorva
//   zorva-graph analyze /tmp/cfirst-1m.zorva --only leiden
//   bench-community_first speed /tmp/cfirst-1m.zorva leiden [threads]
// quality: on planted-partition graphs, the silhouette of the planted blocks in the
// community-first drawing (grouped by the given partition, e.g. Leiden's) should lie above
// the multilevel drawing's.
//   zorva-graph generate --topology sbm --nodes 20000 --edges 120000 --community-size 500
//       --out /tmp/cfirst-sbm.zorva
//   zorva-graph analyze /tmp/cfirst-sbm.zorva --only leiden
//   bench-community_first quality /tmp/cfirst-sbm.zorva leiden [threads] planted_block
//
// Figures of one run (8 threads on a shared machine, load average 33 to 44 on 8 cores:
// the process got about one core, so CPU seconds say more than wall time):
//   sbm 1M / 8M, Leiden 967 communities (16 of at least 2000 members), one piece:
//     community graph 3.2 s, stress layout of the piece 4.9 s, 16 large communities 13.7 s,
//     small communities 110.2 s; total 132 s wall, 100.3 s CPU, peak RSS 521 MiB
//     (an earlier run at load 44: 104 s wall, 97.5 s CPU)
//   silhouette of the planted blocks, community-first grouped by Leiden vs multilevel:
//     sbm 20k / 120k, blocks of 500 (Leiden: 40 communities): 0.5032 vs 0.5867
//     sbm 50k / 200k, blocks of 100 (Leiden: 332 communities): 0.8085 vs -0.0069
#include <oneapi/tbb/global_control.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_reduce.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "zorva/analysis/community/groups.h"
#include "zorva/base/rng.h"
#include "zorva/layout/driver/driver.h"
#include "zorva/store/dataset.h"
#include "zorva/testkit/bench.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace zorva;

// Prints every stage the run sets, with the time it took, from a sampling thread.
class StageClock {
 public:
  explicit StageClock(progress::ProgressState& record) : record_(record), thread_([this] { loop(); }) {}
  ~StageClock() {
    stop_ = true;
    thread_.join();
    close(Clock::now());
  }

 private:
  void loop() {
    while (!stop_) {
      const std::string stage = record_.snapshot().stage;
      if (stage != current_) {
        close(Clock::now());
        current_ = stage;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  void close(Clock::time_point now) {
    if (!current_.empty()) {
      std::printf("  %-48s %8.2f s\n", current_.c_str(), std::chrono::duration<double>(now - since_).count());
      std::fflush(stdout);
    }
    since_ = now;
  }
  progress::ProgressState& record_;
  std::atomic<bool> stop_{false};
  std::string current_;
  Clock::time_point since_ = Clock::now();
  std::thread thread_;
};

layout::LayoutParams community_first(const std::string& partition) {
  auto p = layout::LayoutParams::for_algorithm(layout::meta::AlgorithmId::CommunityFirst);
  std::get<3>(p.algorithm).partition = partition;
  return p;
}

// Mean silhouette of the grouping over `samples` nodes drawn with a fixed stream: for node
// i, a = mean distance to the other members of its group, b = the smallest mean distance
// to another group, s = (b - a) / max(a, b); nodes without a group or alone in theirs skipped.
double silhouette(const std::vector<geometry::Position>& pos, const std::vector<std::uint32_t>& group,
                  std::size_t groups, std::size_t samples) {
  const std::size_t n = pos.size();
  std::vector<std::uint64_t> size(groups, 0);
  for (const std::uint32_t g : group) {
    if (g < groups) ++size[g];
  }
  rng::Xoshiro256 stream(12345);
  std::vector<std::uint32_t> picked;
  for (std::size_t t = 0; t < 20 * samples && picked.size() < samples; ++t) {
    const auto i = static_cast<std::uint32_t>(stream.below(n));
    if (group[i] < groups && size[group[i]] > 1) picked.push_back(i);
  }
  const double total = tbb::parallel_reduce(
      tbb::blocked_range<std::size_t>(0, picked.size(), 8), 0.0,
      [&](const tbb::blocked_range<std::size_t>& r, double acc) {
        std::vector<double> sum(groups);
        for (std::size_t s = r.begin(); s != r.end(); ++s) {
          const std::uint32_t i = picked[s];
          std::fill(sum.begin(), sum.end(), 0.0);
          for (std::size_t j = 0; j < n; ++j) {
            if (group[j] >= groups || j == i) continue;
            sum[group[j]] += std::hypot(pos[i][0] - pos[j][0], pos[i][1] - pos[j][1]);
          }
          const double a = sum[group[i]] / static_cast<double>(size[group[i]] - 1);
          double b = INFINITY;
          for (std::size_t g = 0; g < groups; ++g) {
            if (g != group[i] && size[g] > 0) b = std::min(b, sum[g] / static_cast<double>(size[g]));
          }
          if (std::isfinite(b) && std::max(a, b) > 0) acc += (b - a) / std::max(a, b);
        }
        return acc;
      },
      [](double x, double y) { return x + y; });
  return picked.empty() ? 0.0 : total / static_cast<double>(picked.size());
}

int speed(const store::dataset::Dataset& ds, const std::string& partition) {
  auto record = progress::ProgressState::make("community-first");
  layout::LayoutRunContext ctx;
  ctx.progress = record.get();
  DatasetResult<layout::LayoutResult> r = fail(DatasetError::other("not run"));
  const auto t = Clock::now();
  const double cpu0 = testkit::process_cpu_seconds();
  {
    StageClock stages(*record);
    r = layout::run(ds, community_first(partition), ctx);
  }
  const double secs = std::chrono::duration<double>(Clock::now() - t).count();
  if (!r) {
    std::fprintf(stderr, "%s\n", r.error().text().c_str());
    return 1;
  }
  std::printf("community-first total %9.2f s   CPU %.2f s   peak RSS %ld MiB\n", secs,
              testkit::process_cpu_seconds() - cpu0, static_cast<long>(testkit::peak_rss_mib()));
  std::printf("report: %s\n", json::to_text(r->meta.giant, json::WriteOptions{}).c_str());
  return 0;
}

int quality(const store::dataset::Dataset& ds, const std::string& partition, const std::string& truth) {
  auto groups = analysis::groups::resolve(ds, truth);
  if (!groups) {
    std::fprintf(stderr, "%s\n", groups.error().text().c_str());
    return 1;
  }
  for (const auto id : {layout::meta::AlgorithmId::CommunityFirst, layout::meta::AlgorithmId::Multilevel}) {
    const auto p = id == layout::meta::AlgorithmId::CommunityFirst ? community_first(partition)
                                                                    : layout::LayoutParams::for_algorithm(id);
    const auto t = Clock::now();
    auto r = layout::run(ds, p, layout::LayoutRunContext{});
    const double secs = std::chrono::duration<double>(Clock::now() - t).count();
    if (!r) {
      std::fprintf(stderr, "%s\n", r.error().text().c_str());
      return 1;
    }
    std::printf("%-16s %8.2f s   silhouette of `%s` %.4f\n", std::string(layout::meta::algorithm_id(id)).c_str(), secs,
                truth.c_str(), silhouette(r->positions, groups->codes, groups->count(), 2000));
    std::fflush(stdout);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s speed|quality <bundle> <partition> [threads] [truth partition]\n", argv[0]);
    return 2;
  }
  const std::string mode = argv[1];
  const int threads = argc > 4 ? std::atoi(argv[4]) : 8;
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
  auto ds = store::dataset::open(argv[2]);
  if (!ds) {
    std::fprintf(stderr, "%s\n", ds.error().text().c_str());
    return 1;
  }
  std::printf("%llu nodes, %llu edges, %d threads\n", static_cast<unsigned long long>(ds->node_count()),
              static_cast<unsigned long long>(ds->edge_count()), threads);
  return mode == "speed" ? speed(*ds, argv[3]) : quality(*ds, argv[3], argc > 5 ? argv[5] : argv[3]);
}
