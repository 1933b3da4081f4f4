// Infomap on planted partitions against igraph's community_infomap in the same run: time,
// NMI to the planted blocks and modularity (both partitions scored by igraph's
// Graph.modularity). Goal: NMI at least igraph's, time at most igraph's. Our time is the
// whole analysis run (flow graph and search); igraph's the community_infomap call alone
// (trials=1), graph loading excluded on both sides.
//
// Graphs (igraph SBM, blocks of equal size, expected degree 16, mixing mu):
//   /usr/bin/python3 infomap_sbm.py 100000 100 0.1 /tmp/sbm1     (writes .txt and .blocks)
//   zorva-graph import --undirected /tmp/sbm1.txt --out /tmp/sbm1.zorva
//   bench-infomap_bench /tmp/sbm1.zorva /tmp/sbm1.txt /tmp/sbm1.blocks [threads]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "zorva/testkit/bench_common.h"

#include "community/infomap.h"
#include "community/nmi.h"
#include "zorva/base/determinism.h"
#include "zorva/analysis/params.h"
#include "zorva/analysis/run.h"
#include "zorva/store/dataset.h"
#include "zorva/testkit/bench.h"

namespace {

using namespace zorva::analysis;
using Clock = std::chrono::steady_clock;

constexpr const char* kPeer = R"(
import sys, time, igraph
g = igraph.Graph.Read_Edgelist(sys.argv[1], directed=False)
blocks = [int(x) for x in open(sys.argv[2])]
ours = [int(x) for x in open(sys.argv[3])]
g.add_vertices(max(0, len(blocks) - g.vcount()))
t = time.perf_counter()
c = g.community_infomap(trials=1)
secs = time.perf_counter() - t
print("igraph", secs, igraph.compare_communities(c.membership, blocks, method="nmi"), g.modularity(c.membership),
      c.codelength, len(set(c.membership)))
print("ours", igraph.compare_communities(ours, blocks, method="nmi"), g.modularity(ours))
)";

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s <undirected bundle> <edge list> <blocks> [threads]\n", argv[0]);
    return 2;
  }
  const int threads = argc > 4 ? std::atoi(argv[4]) : 8;
  auto ds = zorva::testkit::open_bundle(argv[1]);
  if (!ds) return 1;
  std::vector<std::uint32_t> blocks;
  {
    std::ifstream f(argv[3]);
    for (std::uint32_t b; f >> b;) blocks.push_back(b);
  }

  registry::ParamMap params{{"teleport", zorva::json::Value(0.15)},
                            {"max-nodes", zorva::json::Value(std::uint64_t{3000000})},
                            {"budget", zorva::json::Value(std::uint64_t{600})}};
  const auto job = progress::JobHandle::make("bench");
  zorva::determinism::ThreadPool pool(threads);
  const auto t = Clock::now();
  auto r = pool.run([&] {
    return infomap::run(registry::RunContext{view::whole(ds), params, job, registry::default_budget()});
  });
  const double secs = std::chrono::duration<double>(Clock::now() - t).count();
  if (!r) {
    std::fprintf(stderr, "%s\n", r.error().text().c_str());
    return 1;
  }
  // Our modules by the peer's node numbering (the IDs of the edge list).
  const auto& module = std::get<std::vector<std::uint32_t>>(r->data.at(0));
  std::vector<std::uint32_t> by_id(blocks.size(), 0);
  for (std::uint32_t v = 0; v < ds->node_count(); ++v)
    by_id.at(std::stoul(zorva::store::ids::node_id_text(*ds, v))) = module[v];
  const std::string ours = "/tmp/zorva-bench-infomap-ours";
  {
    std::ofstream f(ours);
    for (std::uint32_t m : by_id) f << m << "\n";
  }
  std::printf("nodes %llu  edges %llu  threads %d\n", static_cast<unsigned long long>(ds->node_count()),
              static_cast<unsigned long long>(ds->edge_count()), threads);
  std::printf("infomap %.3f s  modules %.0f  codelength %.6f  levels %.0f  budget_hit %.0f\n", secs,
              r->meta.stats.at("modules").value, r->meta.stats.at("codelength_bits").value,
              r->meta.stats.at("levels").value, r->meta.stats.at("budget_hit").value);
  std::printf("(peer: igraph seconds nmi modularity codelength modules; ours: nmi modularity)\n");
  return zorva::testkit::pass_on(zorva::testkit::run_python_code(kPeer, {argv[2], argv[3], ours})) ? 0 : 1;
}
