// Weak and strong components on a large directed bundle against igraph in the same run.
// Goal: `wcc` and `scc` each at least 2x faster than igraph's connected_components
// (mode "weak" and "strong"), with identical component sizes. Times are of the component
// search alone (graph loading excluded on both sides); best of `repeats`. Also reports the
// times of the bow-tie, the condensation layering (both passes) and reciprocity.
//
// The graph used for the figures (Barabási–Albert, 1,000,000 nodes, about 8,000,000 edges):
//   /usr/bin/python3 -c "import igraph; g=igraph.Graph.Barabasi(1000000,8); g.write_edgelist('/tmp/ba.txt')"
//   zorva-graph import --directed /tmp/ba.txt --out /tmp/ba-directed.zorva
//   bench-structure_components /tmp/ba-directed.zorva /tmp/ba.txt [threads] [repeats]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "zorva/testkit/bench_common.h"

#include "zorva/base/determinism.h"
#include "structure/bowtie.h"
#include "zorva/analysis/structure/components.h"
#include "structure/condensation.h"
#include "structure/reciprocity.h"
#include "zorva/store/dataset.h"
#include "zorva/testkit/bench.h"

namespace {

using namespace zorva::analysis;
using Clock = std::chrono::steady_clock;

constexpr const char* kPeer = R"(
import sys, time, igraph
g = igraph.Graph.Read_Edgelist(sys.argv[1], directed=True)
for mode in ("weak", "strong"):
    best = None
    for _ in range(int(sys.argv[3])):
        t = time.perf_counter()
        cc = g.connected_components(mode=mode)
        s = time.perf_counter() - t
        best = s if best is None else min(best, s)
    with open(sys.argv[2] + "." + mode, "w") as f:
        f.write("\n".join(str(x) for x in sorted(cc.sizes(), reverse=True)))
    print(mode, best)
)";

std::vector<std::uint64_t> read_sizes(const std::string& path) {
  std::vector<std::uint64_t> out;
  std::ifstream f(path);
  for (std::uint64_t x; f >> x;) out.push_back(x);
  return out;
}

double best_of(int repeats, const std::function<void()>& f) {
  double best = 1e300;
  for (int r = 0; r < repeats; ++r) {
    const auto t = Clock::now();
    f();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - t).count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <directed bundle> <edge list> [threads] [repeats]\n", argv[0]);
    return 2;
  }
  const int threads = argc > 3 ? std::atoi(argv[3]) : 8;
  const int repeats = argc > 4 ? std::atoi(argv[4]) : 3;
  auto ds = zorva::testkit::open_bundle(argv[1]);
  if (!ds) return 1;
  const view::GraphView v = view::whole(ds);
  zorva::determinism::ThreadPool pool(threads);
  components::Components weak, strong;
  const double t_weak = best_of(repeats, [&] { pool.run([&] { weak = *components::weak(v, nullptr); }); });
  const double t_strong = best_of(repeats, [&] { pool.run([&] { strong = *components::strong(v, nullptr); }); });

  const double t_bowtie = best_of(repeats, [&] { pool.run([&] { (void)bowtie::classify(v, nullptr); }); });
  const auto k = static_cast<std::uint32_t>(strong.sizes.size());
  const double t_layers = best_of(repeats, [&] {
    pool.run([&] {
      (void)condensation::layers(v, strong.component, k, true);
      (void)condensation::layers(v, strong.component, k, false);
    });
  });
  const double t_recip = best_of(repeats, [&] { pool.run([&] { (void)reciprocity::node_links(v); }); });

  const std::string sizes = "/tmp/zorva-bench-components-sizes";
  const auto peer = zorva::testkit::run_python_code(kPeer, {argv[2], sizes, std::to_string(repeats)});
  std::fputs(peer.err.c_str(), stderr);
  if (peer.status != 0) return 1;
  double peer_weak = 0, peer_strong = 0;
  std::istringstream lines(peer.out);
  std::string mode;
  for (double secs = 0; lines >> mode >> secs;) (mode == "weak" ? peer_weak : peer_strong) = secs;

  const bool same_weak = read_sizes(sizes + ".weak") == weak.sizes;
  const bool same_strong = read_sizes(sizes + ".strong") == strong.sizes;
  std::printf("nodes %llu  edges %llu  threads %d\n", static_cast<unsigned long long>(ds->node_count()),
              static_cast<unsigned long long>(ds->edge_count()), threads);
  std::printf("wcc  %.3f s  igraph weak   %.3f s  speed-up %.1fx  components %zu  sizes %s\n", t_weak, peer_weak,
              peer_weak / t_weak, weak.sizes.size(), same_weak ? "identical" : "DIFFER");
  std::printf("scc  %.3f s  igraph strong %.3f s  speed-up %.1fx  components %zu  sizes %s\n", t_strong, peer_strong,
              peer_strong / t_strong, strong.sizes.size(), same_strong ? "identical" : "DIFFER");
  std::printf("bowtie %.3f s  condensation layering (both passes, after scc) %.3f s  reciprocity %.3f s\n", t_bowtie,
              t_layers, t_recip);
  return same_weak && same_strong ? 0 : 1;
}
