// The score analyses (pagerank, eigenvector, katz, hits) on a bundle, against igraph and
// graph-tool on the edge list the bundle was imported from, in the same run: the best of
// several runs of ours (the analysis alone, as the framework calls it), the peers' times,
// and the largest per-node difference.
// Usage: bench-centrality_bench <bundle> <edge list> <centrality_peer.py> <analysis> [threads] [repeats]
//   /usr/bin/python3 -c "import igraph; g=igraph.Graph.Barabasi(1000000,8); g.write_edgelist('/tmp/ba.txt')"
//   zorva-graph import --undirected --out /tmp/ba.zorva /tmp/ba.txt
//   bench-centrality_bench /tmp/ba.zorva /tmp/ba.txt zorva-analysis/bench/centrality_peer.py pagerank
// hits needs a directed bundle (import without --undirected).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "zorva/testkit/bench_common.h"

#include "zorva/base/determinism.h"
#include "zorva/analysis/registry.h"
#include "zorva/analysis/run.h"
#include "zorva/store/dataset.h"
#include "zorva/testkit/bench.h"

int main(int argc, char** argv) {
  using namespace zorva;
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s <bundle> <edge list> <centrality_peer.py> <analysis> [threads] [repeats]\n",
                 argv[0]);
    return 2;
  }
  const std::string analysis_name = argv[4];
  const int threads = argc > 5 ? std::atoi(argv[5]) : 8;
  const int repeats = argc > 6 ? std::atoi(argv[6]) : 5;
  const auto* analysis = analysis::registry::find_analysis(analysis_name);
  if (!analysis || !analysis->available()) {
    std::fprintf(stderr, "unknown analysis %s\n", argv[4]);
    return 2;
  }
  zorva::determinism::ThreadPool pool(threads);
  auto ds = testkit::open_bundle(argv[1]);
  if (!ds) return 1;
  const auto view = analysis::view::whole(ds);
  analysis::registry::ParamMap params;
  for (const auto& spec : analysis->params()) params.insert_or_assign(spec.name, spec.default_value);
  const auto budget = analysis::registry::default_budget();

  double best = 1e300;
  analysis::result::AnalysisResult result;
  for (int r = 0; r < repeats; ++r) {
    auto job = analysis::progress::JobHandle::make(analysis_name);
    const auto t0 = std::chrono::steady_clock::now();
    auto out = pool.run([&] { return analysis->run(analysis::registry::RunContext{view, params, job, budget}); });
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!out) {
      std::fprintf(stderr, "%s\n", out.error().text().c_str());
      return 1;
    }
    best = std::min(best, secs);
    result = std::move(*out);
  }
  std::string status = "completed";
  if (const auto* nc = std::get_if<analysis::result::NotConverged>(&result.meta.status.base()))
    status = "not converged after " + std::to_string(nc->iterations);
  if (const json::Value* residuals = result.meta.summary.find("residuals"))
    status += ", " + std::to_string(residuals->as_array().size()) + " iterations";
  std::printf("zorva   %s (threads %d) best of %d: %.3f s  %s\n", analysis_name.c_str(), threads, repeats, best,
              status.c_str());
  const std::string ours = std::string(argv[1]) + "." + analysis_name + ".txt";
  {
    std::ofstream f(ours);
    f.precision(17);
    const auto& first = std::get<std::vector<double>>(result.data[0]);
    const std::vector<double>* second =
        result.data.size() > 1 ? &std::get<std::vector<double>>(result.data[1]) : nullptr;
    for (std::uint64_t v = 0; v < first.size(); ++v) {
      f << store::ids::id_text(store::ids::id_at(ds->node_id_column, v)) << ' ' << first[v];
      if (second) f << ' ' << (*second)[v];
      f << '\n';
    }
  }
  std::vector<std::string> args{argv[2], ds->directed() ? "1" : "0", analysis_name, ours};
  if (analysis_name == "katz") {
    char alpha[64];
    std::snprintf(alpha, sizeof alpha, "%.17g", result.meta.stats.at("alpha").value);
    args.emplace_back(alpha);
  }
  return testkit::pass_on(testkit::run_python(argv[3], args)) ? 0 : 1;
}
