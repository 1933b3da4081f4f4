// The triangle, triad and null-model analyses through the framework on a bundle, and their
// peer on the edge list the bundle was imported from, in the same run: the best of several
// runs of ours, then the peer script, which times its own call and compares the values.
// Usage: bench-triangles_bench <bundle> <edge list> <triangles_peer.py> <analysis> [threads] [repeats] [name=value...]
//   analysis: clustering (igraph transitivity_local_undirected), truss (networkx k_truss),
//   triads (networkx triadic_census), null (ours only: time and memory)
//   /usr/bin/python3 -c "import igraph; g=igraph.Graph.Barabasi(1000000,8); g.write_edgelist('/tmp/ba.txt')"
//   zorva-graph import --undirected --out /tmp/ba.zorva /tmp/ba.txt
//   bench-triangles_bench /tmp/ba.zorva /tmp/ba.txt zorva-analysis/bench/triangles_peer.py clustering
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "zorva/core/budget.h"
#include "zorva/testkit/bench_common.h"

#include "zorva/base/determinism.h"
#include "zorva/analysis/run.h"
#include "zorva/store/dataset.h"
#include "zorva/testkit/bench.h"

int main(int argc, char** argv) {
  using namespace zorva;
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s <bundle> <edge list> <peer.py> <analysis> [threads] [repeats] [name=value...]\n",
                 argv[0]);
    return 2;
  }
  const std::string analysis = argv[4];
  const int threads = argc > 5 ? std::atoi(argv[5]) : 8;
  const int repeats = argc > 6 ? std::atoi(argv[6]) : 3;
  auto request = analysis::registry::RunRequest::make(analysis);
  testkit::add_params(request, argc, argv, 7);
  zorva::determinism::ThreadPool pool(threads);
  auto ds = testkit::open_bundle(argv[1]);
  if (!ds) return 1;
  double best = 1e300;
  std::uint64_t budget_peak = 0;
  analysis::result::AnalysisResult last;
  for (int r = 0; r < repeats; ++r) {
    auto job = analysis::progress::JobHandle::make(analysis);
    auto budget = analysis::registry::default_budget();
    auto result = pool.run([&] { return analysis::registry::prepare_run(ds, request, job, budget); });
    if (!result) {
      std::fprintf(stderr, "%s\n", result.error().text().c_str());
      return 1;
    }
    best = std::min(best, result->meta.wall_seconds);
    budget_peak = std::max(budget_peak, budget->peak());
    last = std::move(*result);
  }
  std::printf("zorva   %s (threads %d) best of %d: %.3f s  budget peak %.1f MiB  process peak RSS %.1f MiB\n",
              analysis.c_str(), threads, repeats, best, budget_peak / 1048576.0, testkit::peak_rss_mib());
  for (const auto& [name, s] : last.meta.stats)
    if (!s.null) std::printf("  %s = %.12g\n", name.c_str(), s.value);
    else std::printf("  %s = %.12g  (replica mean %.12g, sd %.6g, z %.4g)\n", name.c_str(), s.value, s.null->mean,
                     s.null->sd, s.null->z);
  if (analysis == "null") return 0;
  // Ours for the peer: one value per node (clustering), per edge (truss) or per class (triads),
  // nodes named by their IDs.
  const std::string ours = std::string(argv[1]) + "." + analysis + ".txt";
  {
    std::ofstream f(ours);
    auto id = [&](std::uint32_t v) { return store::ids::id_text(store::ids::id_at(ds->node_id_column, v)); };
    if (analysis == "clustering") {
      const auto& c = std::get<std::vector<double>>(last.data[0]);
      char buf[64];
      for (std::uint32_t v = 0; v < c.size(); ++v) {
        std::snprintf(buf, sizeof buf, "%.17g", c[v]);
        f << id(v) << ' ' << buf << '\n';
      }
    } else if (analysis == "truss") {
      const auto& t = std::get<std::vector<std::int64_t>>(last.data[0]);
      for (std::uint32_t e = 0; e < t.size(); ++e) f << id(ds->src[e]) << ' ' << id(ds->dst[e]) << ' ' << t[e] << '\n';
    } else {
      char buf[64];
      for (const auto& row : last.tables.at(0).rows) {
        std::snprintf(buf, sizeof buf, "%.17g", row[1].number_as_f64());
        f << row[0].as_string() << ' ' << buf << '\n';
      }
    }
  }
  return testkit::pass_on(testkit::run_python(argv[3], {analysis, argv[2], ours})) ? 0 : 1;
}
