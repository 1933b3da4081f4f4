// `cores` through the framework on a bundle, against igraph's coreness on the edge list the
// bundle was imported from, in the same run: the best of several runs of each, and the
// core numbers compared node for node.
// Usage: bench-cores_bench <bundle> <edge list> <cores_peer.py> [threads] [repeats]
//   /usr/bin/python3 -c "import igraph; g=igraph.Graph.Barabasi(1000000,8); g.write_edgelist('/tmp/ba.txt')"
//   zorva-graph import --undirected --out /tmp/ba.zorva /tmp/ba.txt
//   bench-cores_bench /tmp/ba.zorva /tmp/ba.txt zorva-analysis/bench/cores_peer.py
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
#include "zorva/analysis/run.h"
#include "zorva/store/dataset.h"
#include "zorva/testkit/bench.h"

int main(int argc, char** argv) {
  using namespace zorva;
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s <bundle> <edge list> <cores_peer.py> [threads] [repeats]\n", argv[0]);
    return 2;
  }
  const int threads = argc > 4 ? std::atoi(argv[4]) : 8;
  const int repeats = argc > 5 ? std::atoi(argv[5]) : 5;
  zorva::determinism::ThreadPool pool(threads);
  auto ds = testkit::open_bundle(argv[1]);
  if (!ds) return 1;
  double best = 1e300;
  std::vector<std::int64_t> core;
  for (int r = 0; r < repeats; ++r) {
    auto job = analysis::progress::JobHandle::make("cores");
    const auto t0 = std::chrono::steady_clock::now();
    auto result = pool.run([&] {
      return analysis::registry::prepare_run(ds, analysis::registry::RunRequest::make("cores"), job,
                                             analysis::registry::default_budget());
    });
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!result) {
      std::fprintf(stderr, "%s\n", result.error().text().c_str());
      return 1;
    }
    best = std::min(best, secs);
    core = std::get<std::vector<std::int64_t>>(result->data[0]);
  }
  std::printf("zorva   cores (threads %d) best of %d: %.3f s  degeneracy %lld\n", threads, repeats, best,
              static_cast<long long>(*std::max_element(core.begin(), core.end())));
  const std::string ours = std::string(argv[1]) + ".cores.txt";
  {
    std::ofstream f(ours);
    for (std::uint64_t v = 0; v < core.size(); ++v)
      f << store::ids::id_text(store::ids::id_at(ds->node_id_column, v)) << ' ' << core[v] << '\n';
  }
  return testkit::pass_on(testkit::run_python(argv[3], {argv[2], ours})) ? 0 : 1;
}
