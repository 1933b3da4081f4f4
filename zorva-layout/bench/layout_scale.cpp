// Whole-dataset layouts at scale: multilevel and graph-NE on 1, 2, 4 and 8 threads (wall,
// CPU and peak memory of each run, every run in a process of its own), then `layouts`,
// `export-positions` and `import-positions` of the command-line program on the same bundle.
// Goals on 1,000,000 nodes / ~8,000,000 edges: multilevel at most 30 s, graph-NE at most
// 60 s, peak memory at most 4 GB; each of the three commands at most 1 s.
//
//   zorva-graph generate --nodes 1000000 --edges 8000000 --out /tmp/layout-scale-1m.zorva
//   bench-layout_scale /tmp/layout-scale-1m.zorva
// Arguments: bundle, [threads: comma list, default 1,2,4,8], [algorithms: comma list of
// multilevel, graph-ne, snap-tfdp; default multilevel,graph-ne].
// Every run's layout is saved in its algorithm's slot; the last one is exported, imported
// again as the slot `scale-imported`, and made active again at the end.
//
// Figures, 1M / 8M (`zorva-graph generate --nodes 1000000 --edges 8000000`), benchmark at
// high priority beside a low-priority build (load 5-22):
//   multilevel 8 threads 14.3 s (77.6 s CPU, 1114 MiB), 4 threads 21.5 s, 2 threads 35.8 s,
//   1 thread 73.9 s (69.3 s CPU, 961 MiB);
//   graph-NE 8 threads 40.0-44.3 s (284-287 s CPU, 709 MiB), 4 threads 64.6 s, 2 threads
//   115.2 s, 1 thread 242.0 s (241.3 s CPU, 626 MiB);
//   layouts 0.04-0.05 s, export-positions 0.26-0.29 s, import-positions 0.28-0.34 s.
// Before the cheaper epochs, PivotMDS and slot commands (sbm 1M / 8M, load 9-26): multilevel
// 8 threads 26.0 s, graph-NE 8 threads 132.3 s (866 s CPU), import-positions 1.23-1.34 s.
#include <oneapi/tbb/global_control.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "bench_child.h"
#include "zorva/layout/driver/driver.h"
#include "zorva/layout/slots/slot.h"
#include "zorva/store/dataset.h"

namespace {

using namespace zorva;
using layout::bench::ChildRun;

std::vector<std::string> split(const std::string& list) {
  std::vector<std::string> out;
  std::stringstream in(list);
  for (std::string w; std::getline(in, w, ',');)
    if (!w.empty()) out.push_back(w);
  return out;
}

void print(const std::string& what, const ChildRun& r, double wall) {
  std::printf("%-34s %8.2f s %9.1f s CPU %8.0f MiB%s\n", what.c_str(), wall, r.cpu, r.peak_mib,
              r.ok ? "" : "   FAILED");
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <bundle> [threads list] [algorithms]\n", argv[0]);
    return 2;
  }
  const std::string bundle = argv[1];
  const auto threads = split(argc > 2 ? argv[2] : "1,2,4,8");
  const auto algorithms = split(argc > 3 ? argv[3] : "multilevel,graph-ne");
  if (!layout::bench::print_counts(bundle)) return 1;
  std::printf("load %.1f\n", layout::bench::load_average());
  std::printf("%-34s %10s %13s %12s\n", "", "wall", "CPU", "peak RSS");
  bool all_ok = true;
  std::string last;  // the slot saved last, active when the commands run
  for (const std::string& name : algorithms) {
    auto id = layout::meta::AlgorithmId::Multilevel;
    if (name == "graph-ne") id = layout::meta::AlgorithmId::GraphNe;
    else if (name == "snap-tfdp") id = layout::meta::AlgorithmId::SnapTfdp;
    else if (name != "multilevel") {
      std::fprintf(stderr, "unknown algorithm %s\n", name.c_str());
      return 2;
    }
    for (const std::string& t : threads) {
      const std::size_t n_threads = static_cast<std::size_t>(std::atoi(t.c_str()));
      // The wall time is that of the layout call; CPU and peak memory are the process's.
      const ChildRun run = layout::bench::run_child([&]() -> int {
        tbb::global_control limit(tbb::global_control::max_allowed_parallelism, n_threads);
        auto ds = store::dataset::open(bundle);
        if (!ds) return 1;
        const auto t0 = std::chrono::steady_clock::now();
        auto r = layout::run(*ds, layout::LayoutParams::for_algorithm(id), layout::LayoutRunContext{});
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (!r) {
          std::fprintf(stderr, "%s: %s\n", name.c_str(), r.error().text().c_str());
          return 1;
        }
        std::printf("%f\n", wall);
        std::fflush(stdout);
        return layout::slot::save(*ds, *r) ? 0 : 1;
      });
      last = std::string(layout::slot::default_name(id));
      double wall = 0.0;
      std::istringstream(run.out) >> wall;
      print(name + " on " + t + " threads", run, wall);
      all_ok = all_ok && run.ok;
    }
  }

  const std::string zg = layout::bench::zorva_graph();
  const std::string csv = (std::filesystem::temp_directory_path() /
                           ("layout-scale-" + std::to_string(::getpid()) + ".csv"))
                              .string();
  const std::vector<std::pair<std::string, std::vector<std::string>>> commands{
      {"layouts", {zg, "layouts", bundle}},
      {"export-positions", {zg, "export-positions", bundle, "--out", csv}},
      {"import-positions", {zg, "import-positions", bundle, csv, "--slot", "scale-imported"}},
      {"layouts --activate " + last, {zg, "layouts", bundle, "--activate", last}},
  };
  for (const auto& [what, args] : commands) {
    const ChildRun run = layout::bench::run_program(args);
    print(what, run, run.wall);
    all_ok = all_ok && run.ok;
  }
  std::filesystem::remove(csv);
  std::filesystem::remove(std::filesystem::path(csv).replace_extension("meta.json"));
  std::printf("load at the end %.1f\n", layout::bench::load_average());
  return all_ok ? 0 : 1;
}
