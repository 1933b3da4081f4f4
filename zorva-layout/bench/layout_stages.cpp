// Where a whole-dataset layout spends its time: each progress stage of one run with its
// wall and CPU seconds (the PivotMDS start, the epochs of the largest component, the other
// components), the PivotMDS report, and the sizes of the largest components. With the mode
// `pmds` only the PivotMDS start of the largest component runs (after its projection), so
// that stage can be timed on its own; with `pmds-rest` the PivotMDS starts of all other
// components of 1000 nodes or more.
//
//   zorva-graph generate --nodes 1000000 --edges 8000000 --out /tmp/pmds-1m.zorva
//   bench-layout_stages /tmp/pmds-1m.zorva 8 graph-ne
//   bench-layout_stages /tmp/pmds-1m.zorva 8 pmds
// A k-nearest-neighbour graph (many components) from the 1M x 64 table of the knn benchmark:
//   zorva-graph knn /tmp/knn8-1m.parquet --vector vec --no-layout --out /tmp/pmds-knn1m.zorva
// Arguments: bundle, [threads, default 8], [graph-ne | snap-tfdp | multilevel | pmds | pmds-rest].
//
// Figures (shared machine, load 14-48 on 8 cores, so wall times are inflated; CPU seconds
// are the steadier measure). "Before" is the PivotMDS and component scheduling this file
// came with; every drawing was checked to be bit-identical by the position hash.
//   PivotMDS of the largest component, 8 threads:
//     1M / 8M generated (949,999 nodes, 15.2M entries): before 30.7 s wall, 74.9 s CPU at load 12;
//       now 4.1 s, 12.7 s CPU at load 19 (6.4 s / 10.7 s CPU inside the layout at load 34).
//     knn 1M (420,018 nodes, 7.0M entries): before 22.3 s, 26.4 s CPU at load 23 (1 thread 21.2 s CPU);
//       now 2.2 s, 11.8 s CPU at load 18 (1 thread 5.3 s CPU).
//   PivotMDS of the 433 other knn components of 1000 nodes or more: 31.0 s CPU with the
//     transposed eigenvectors not yet in, 21.2 s CPU after (mostly the k x k rotations).
//     1M / 8M on 1 thread: before 44.2 s CPU, now 8.8 s CPU (claims from the unvisited side
//       32 %, the pivot matrix 14 %, the row pass 11 %, the frontier expansion 7 %).
//   Whole graph-NE layouts, 8 threads, with the faster epochs merged in:
//     1M / 8M, load 11-17: 57.3 s wall (PivotMDS 3.8 s / 16.7 s CPU, epochs 53.0 s /
//       345 s CPU); bench-layout_scale at load 11-12: 75.7 s, 340.5 s CPU, 696 MiB.
//     knn 1M, load 22-28: 85.8 s wall (PivotMDS 4.9 s / 11.6 s CPU, epochs of the largest
//       component 50.5 s / 141 s CPU, the other 477 components 29.9 s / 153.7 s CPU); before
//       (old PivotMDS and scheduling, old epochs) 392.5 s at load 30-37, components 115.7 s /
//       207.9 s CPU.
#include <oneapi/tbb/global_control.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>
#include <tbb/task_arena.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench_child.h"
#include "zorva/analysis/structure/components.h"
#include "zorva/base/json/writer.h"
#include "zorva/analysis/view.h"
#include "zorva/core/progress.h"
#include "zorva/layout/driver/driver.h"
#include "solvers/pmds.h"
#include "zorva/store/dataset.h"
#include "zorva/testkit/bench.h"

namespace {

using namespace zorva;
using Clock = std::chrono::steady_clock;
using store::dataset::Dataset;

using zorva::testkit::since;

struct Mark {
  std::string stage;
  double wall = 0.0;
  double cpu = 0.0;
};

// Polls the progress record and stamps each stage change with wall and CPU time.
class StageLog {
 public:
  explicit StageLog(progress::ProgressState& p) : progress_(p), t0_(Clock::now()), cpu0_(layout::bench::cpu_seconds()) {
    poller_ = std::thread([this] {
      while (!stop_.load()) {
        note(progress_.snapshot().stage);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
  }
  void finish() {
    stop_ = true;
    poller_.join();
    note("end");
  }
  void print() const {
    for (std::size_t i = 0; i + 1 < marks_.size(); ++i) {
      std::printf("  %-40s %8.2f s %9.1f s CPU\n", marks_[i].stage.c_str(), marks_[i + 1].wall - marks_[i].wall,
                  marks_[i + 1].cpu - marks_[i].cpu);
    }
  }

 private:
  void note(const std::string& stage) {
    if (!marks_.empty() && marks_.back().stage == stage) return;
    marks_.push_back(Mark{stage, since(t0_), layout::bench::cpu_seconds() - cpu0_});
  }
  progress::ProgressState& progress_;
  Clock::time_point t0_;
  double cpu0_;
  std::vector<Mark> marks_;
  std::atomic<bool> stop_{false};
  std::thread poller_;
};

std::shared_ptr<const Dataset> borrow(const Dataset& ds) {
  return std::shared_ptr<const Dataset>(std::shared_ptr<const Dataset>(), &ds);
}

int run_pmds(const Dataset& ds) {
  auto comps = analysis::components::weak(analysis::view::whole(borrow(ds)), nullptr);
  if (!comps) return 1;
  std::printf("%zu components; the largest:", comps->sizes.size());
  for (std::size_t c = 0; c < std::min<std::size_t>(12, comps->sizes.size()); ++c) {
    std::printf(" %llu", static_cast<unsigned long long>(comps->sizes[c]));
  }
  std::size_t over1000 = 0;
  std::uint64_t rest = 0;
  for (std::size_t c = 1; c < comps->sizes.size(); ++c) {
    over1000 += comps->sizes[c] >= 1000 ? 1 : 0;
    rest += comps->sizes[c];
  }
  std::printf("\n%zu more components of 1000 nodes or more; %llu nodes outside the largest\n", over1000,
              static_cast<unsigned long long>(rest));
  std::vector<std::uint32_t> members;
  std::vector<std::uint32_t> local(ds.node_count(), layout::pmds::kUnvisited);
  for (std::uint32_t v = 0; v < ds.node_count(); ++v) {
    if (comps->component[v] != 0) continue;
    local[v] = static_cast<std::uint32_t>(members.size());
    members.push_back(v);
  }
  const layout::LayoutGraph g = layout::graph::project_unweighted(layout::topology_of(ds), members, local);
  const std::uint64_t pivots = members.size() <= 1000000 ? 128 : 50;
  std::printf("largest component %zu nodes, %llu entries, %llu pivots\n", members.size(),
              static_cast<unsigned long long>(g.entry_count()), static_cast<unsigned long long>(pivots));
  const auto t0 = Clock::now();
  const double cpu0 = layout::bench::cpu_seconds();
  auto r = layout::pmds::distance_rows(g, pivots, 0x5EED, nullptr, budget::SharedBudget());
  const double wall = since(t0);
  const double cpu = layout::bench::cpu_seconds() - cpu0;
  if (!r || !*r) return 1;
  // A hash of the position bits, to see that a faster build gives the same drawing.
  std::uint64_t h = 1469598103934665603ull;
  for (const auto& p : (*r)->positions) {
    for (const double c : p) {
      std::uint64_t b = 0;
      std::memcpy(&b, &c, sizeof b);
      h = (h ^ b) * 1099511628211ull;
    }
  }
  std::printf("PivotMDS %8.2f s %9.1f s CPU   %s  positions %016llx\n", wall, cpu,
              json::to_text(layout::pmds::report_json((*r)->report)).c_str(), static_cast<unsigned long long>(h));
  return 0;
}

// PivotMDS of every other component of 1000 nodes or more, as the layout run starts them:
// one task per component, largest first.
int run_pmds_rest(const Dataset& ds) {
  auto comps = analysis::components::weak(analysis::view::whole(borrow(ds)), nullptr);
  if (!comps) return 1;
  const std::size_t C = comps->sizes.size();
  std::vector<std::uint64_t> offsets(C + 1, 0);
  for (const std::uint32_t c : comps->component) ++offsets[c + 1];
  for (std::size_t c = 0; c < C; ++c) offsets[c + 1] += offsets[c];
  std::vector<std::uint32_t> members(ds.node_count()), local(ds.node_count());
  {
    std::vector<std::uint64_t> fill(offsets.begin(), offsets.end() - 1);
    for (std::uint32_t v = 0; v < ds.node_count(); ++v) {
      const std::uint32_t c = comps->component[v];
      local[v] = static_cast<std::uint32_t>(fill[c] - offsets[c]);
      members[fill[c]++] = v;
    }
  }
  const auto topo = layout::topology_of(ds);
  std::atomic<std::size_t> next{1};
  std::atomic<std::uint64_t> pmds_nodes{0};
  const auto t0 = Clock::now();
  const double cpu0 = layout::bench::cpu_seconds();
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, 64, 1), [&](const tbb::blocked_range<std::size_t>&) {
    for (std::size_t c = next.fetch_add(1); c < C; c = next.fetch_add(1)) {
      if (comps->sizes[c] < 1000) continue;
      tbb::this_task_arena::isolate([&] {
        const auto core = std::span<const std::uint32_t>(members).subspan(offsets[c], comps->sizes[c]);
        const layout::LayoutGraph g = layout::graph::project_unweighted(topo, core, local);
        auto r = layout::pmds::distance_rows(g, 128, c, nullptr, budget::SharedBudget());
        if (r && *r) pmds_nodes += comps->sizes[c];
      });
    }
  }, tbb::simple_partitioner());
  std::printf("PivotMDS of the other components (%llu nodes) %8.2f s %9.1f s CPU\n",
              static_cast<unsigned long long>(pmds_nodes.load()), since(t0), layout::bench::cpu_seconds() - cpu0);
  return 0;
}

int run_layout(const Dataset& ds, layout::meta::AlgorithmId id) {
  auto progress = progress::ProgressState::make("layout");
  layout::LayoutRunContext ctx;
  ctx.progress = progress.get();
  StageLog log(*progress);
  auto r = layout::run(ds, layout::LayoutParams::for_algorithm(id), ctx);
  log.finish();
  if (!r) {
    std::fprintf(stderr, "%s\n", r.error().text().c_str());
    return 1;
  }
  log.print();
  std::printf("components %llu, largest %llu, wall %.2f s\n", static_cast<unsigned long long>(r->meta.components),
              static_cast<unsigned long long>(r->meta.largest_component), r->meta.wall_seconds);
  if (const json::Value* init = r->meta.giant.find("init")) std::printf("init %s\n", json::to_text(*init).c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <bundle> [threads] [graph-ne|snap-tfdp|multilevel|pmds]\n", argv[0]);
    return 2;
  }
  const std::string bundle = argv[1];
  const int threads = argc > 2 ? std::atoi(argv[2]) : 8;
  const std::string mode = argc > 3 ? argv[3] : "graph-ne";
  std::printf("%s, %d threads, %s, load %.1f\n", bundle.c_str(), threads, mode.c_str(),
              layout::bench::load_average());
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(threads));
  auto ds = store::dataset::open(bundle);
  if (!ds) {
    std::fprintf(stderr, "%s\n", ds.error().text().c_str());
    return 1;
  }
  int rc = 0;
  if (mode == "pmds") {
    rc = run_pmds(*ds);
  } else if (mode == "pmds-rest") {
    rc = run_pmds_rest(*ds);
  } else {
    auto id = layout::meta::AlgorithmId::GraphNe;
    if (mode == "snap-tfdp") id = layout::meta::AlgorithmId::SnapTfdp;
    else if (mode == "multilevel") id = layout::meta::AlgorithmId::Multilevel;
    rc = run_layout(*ds, id);
  }
  std::printf("load at the end %.1f\n", layout::bench::load_average());
  return rc;
}
