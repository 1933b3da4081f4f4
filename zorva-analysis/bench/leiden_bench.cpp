// `leiden` or `louvain` through the framework on a bundle, then the peers of
// leiden_peer.py on the edge list the bundle was imported from, in the same run. Prints
// each pass of Leiden with the time since the start, the best of the repeats, and the
// modularity igraph computes for our partition beside the peers' own.
// Usage: bench-leiden_bench <bundle> <edge list> <leiden_peer.py> [threads] [analysis]
//        [repeats] [block size] [peers] [name=value ...]
//   /usr/bin/python3 -c "import igraph; g=igraph.Graph.Barabasi(1000000,8); g.write_edgelist('/tmp/ba.txt')"
//   zorva-graph import --undirected --out /tmp/ba.zorva /tmp/ba.txt
//   bench-leiden_bench /tmp/ba.zorva /tmp/ba.txt zorva-analysis/bench/leiden_peer.py 8 leiden 1 0 leiden
// Planted blocks (1,000 blocks of 1,000 nodes; block size 1000 makes the peer report NMI):
//   /usr/bin/python3 zorva-analysis/bench/infomap_sbm.py 1000000 1000 0.1 /tmp/sbm
//   zorva-graph import --undirected /tmp/sbm.txt --out /tmp/sbm.zorva
//   bench-leiden_bench /tmp/sbm.zorva /tmp/sbm.txt zorva-analysis/bench/leiden_peer.py 8 leiden 1 1000 leiden,multilevel
//   bench-leiden_bench /tmp/sbm.zorva /tmp/sbm.txt zorva-analysis/bench/leiden_peer.py 8 louvain 1 1000 none
// Figures on 8 threads, ours at high priority on an otherwise idle machine, best of 3, each
// line one run with its peers (time, modularity, NMI to the blocks):
//   BA 1M / 8M: leiden 6.94 s, 0.2014 (70 communities); igraph community_leiden 120.0 s,
//     0.2190 (an earlier run: 92.4 s, 0.2162; leidenalg 215.6 s, 0.2188)
//   planted 1M, 1,000 blocks, mu 0.1: leiden 2.85 s, 0.8986, 0.9964; igraph 29.69 s, 0.8990, 0.9991
//   planted 1M, mu 0.4: leiden 3.20 s, 0.4613, 0.6801; igraph 45.67 s, 0.5982, 0.9367
//   planted 100k, 100 blocks, mu 0.1: leiden 0.32 s, 0.8882, 0.9968; igraph 1.86 s, 0.8897,
//     1.0000; community_multilevel 5.03 s, 0.8880, 0.9980
//   planted 100k, mu 0.4: leiden 0.41 s, 0.4474, 0.6767; igraph 3.30 s, 0.5656, 0.8859;
//     community_multilevel 8.48 s, 0.4631, 0.6365
//   louvain alone: 1M mu 0.1 23.14 s, 0.8982, 0.9939; 1M mu 0.4 37.08 s, 0.4628, 0.6829
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "zorva/testkit/bench_common.h"

#include "zorva/base/determinism.h"
#include "zorva/analysis/run.h"
#include "zorva/store/dataset.h"
#include "zorva/testkit/bench.h"
#include "zorva/testkit/python.h"

int main(int argc, char** argv) {
  using namespace zorva;
  if (argc < 4) {
    std::fprintf(stderr,
                 "usage: %s <bundle> <edge list> <leiden_peer.py> [threads] [analysis] [repeats] [block] [peers] "
                 "[name=value ...]\n",
                 argv[0]);
    return 2;
  }
  const int threads = argc > 4 ? std::atoi(argv[4]) : 8;
  const std::string analysis = argc > 5 ? argv[5] : "leiden";
  const int repeats = argc > 6 ? std::atoi(argv[6]) : 1;
  const std::string block = argc > 7 ? argv[7] : "0";
  const std::string peers = argc > 8 ? argv[8] : "leiden,leidenalg,multilevel";
  auto request = analysis::registry::RunRequest::make(analysis);
  testkit::add_params(request, argc, argv, 9);
  zorva::determinism::ThreadPool pool(threads);
  auto ds = testkit::open_bundle(argv[1]);
  if (!ds) return 1;
  double best = 1e300;
  std::vector<std::uint32_t> membership;
  double modularity = 0.0, communities = 0.0;
  for (int r = 0; r < repeats; ++r) {
    auto job = analysis::progress::JobHandle::make(analysis);
    const auto t0 = std::chrono::steady_clock::now();
    auto result = pool.run([&] {
      return analysis::registry::prepare_run(ds, request, job, analysis::registry::default_budget());
    });
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!result) {
      std::fprintf(stderr, "%s\n", result.error().text().c_str());
      return 1;
    }
    best = std::min(best, secs);
    membership = std::get<std::vector<std::uint32_t>>(result->data[0]);
    const auto& stats = result->meta.stats;
    const auto q = stats.count("modularity") ? stats.find("modularity") : stats.find("consensus_modularity");
    modularity = q != stats.end() ? q->second.value : 0.0;
    communities = stats.count("communities") ? stats.at("communities").value : 0.0;
    std::printf("zorva   %s run %d: %.2f s\n", analysis.c_str(), r + 1, secs);
  }
  std::printf("zorva   %-32s %8.2f s  modularity %.4f  communities %.0f  (threads %d, best of %d)\n",
              analysis.c_str(), best, modularity, communities, threads, repeats);
  const std::string ours = std::string(argv[1]) + "." + analysis + ".txt";
  {
    std::ofstream f(ours);
    for (std::uint64_t v = 0; v < membership.size(); ++v)
      f << store::ids::id_text(store::ids::id_at(ds->node_id_column, v)) << ' ' << membership[v] << '\n';
  }
  std::fflush(stdout);
  return testkit::pass_on(testkit::run_python(argv[3], {argv[2], ours, block, peers})) ? 0 : 1;
}
