// Whole-dataset layouts against graphviz sfdp in the same run, with layout quality
// measured the same way on both drawings (neighbourhood preservation and stress).
// Goal on 100,000 nodes / ~300,000 edges: multilevel at most 5 s on 8 threads, at least
// 25x faster than the faster peer, quality no worse than the peer's.
//
// Graphs used for the figures:
//   /usr/bin/python3 -c "import igraph, math
//   g = igraph.Graph.Barabasi(100000, 3); g.simplify(); g.write_edgelist('/tmp/ba100k.txt')
//   g = igraph.Graph.GRG(100000, math.sqrt(6 / (math.pi * 100000))); g.write_edgelist('/tmp/grg100k.txt')"
//   zorva-graph import /tmp/ba100k.txt --out /tmp/ba100k.zorva
//   bench-layout_peers /tmp/ba100k.zorva /tmp/ba100k.txt [threads] [algorithms] [peers]
// algorithms: comma list of multilevel, graph-ne, snap-tfdp (default multilevel,graph-ne);
// peers: "sfdp" (default), "none", or "sfdp,graph-tool" (graph-tool's sfdp_layout is slow).
// Needs `sfdp` (Debian graphviz) and /usr/bin/python3 with igraph, numpy and scipy.
//
// Figures of one run (8 threads on a shared machine, load average about 50 on 8 cores, so
// both sides ran slowed down; sfdp is single-threaded):
//   BA  100k/300k: multilevel 27.5 s (NP 0.0001, stress 0.182), graph-NE 112 s (0.0060, 0.198),
//                  sfdp 614 s (0.0000, 0.184): multilevel 22x the peer
//   GRG 100k/300k: multilevel 45.7 s (NP 0.698, stress 0.0136), graph-NE 144 s (0.638, 0.0134),
//                  sfdp 516 s (0.607, 0.0093): multilevel 11x the peer
#include <oneapi/tbb/global_control.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "zorva/layout/lib.h"
#include "zorva/store/dataset.h"
#include "zorva/store/ids.h"

namespace {

using Clock = std::chrono::steady_clock;

// Peers and the quality measures. argv: edge list, output prefix, peers, then
// name=positions-file pairs of our layouts.
constexpr const char* kPeer = R"(
import sys, time, subprocess, numpy as np, igraph
from scipy.spatial import cKDTree
edges, prefix, peers = sys.argv[1], sys.argv[2], sys.argv[3].split(",")
g = igraph.Graph.Read_Edgelist(edges, directed=False)
g.simplify()
n = g.vcount()
rng = np.random.default_rng(1)

def quality(pos):
    # Neighbourhood preservation: mean Jaccard of a node's graph neighbours and its
    # deg nearest nodes in the drawing, over 10000 sampled nodes with neighbours.
    tree = cKDTree(pos)
    nodes = [v for v in rng.choice(n, 12000, replace=False) if g.degree(v) > 0][:10000]
    js = []
    for v in nodes:
        nb = set(g.neighbors(v))
        _, idx = tree.query(pos[v], k=len(nb) + 1)
        near = set(int(i) for i in np.atleast_1d(idx)) - {v}
        js.append(len(nb & near) / len(nb | near))
    # Stress of sampled pairs at the optimal scale: sum (s d - h)^2 / h^2 over 50 BFS
    # sources times 200 reachable targets, normalised by the pair count.
    h, d = [], []
    for s in rng.choice(n, 50, replace=False):
        dist = np.array(g.distances(source=int(s))[0], dtype=float)
        ok = np.where(np.isfinite(dist) & (dist > 0))[0]
        if len(ok) == 0: continue
        t = rng.choice(ok, min(200, len(ok)), replace=False)
        h.extend(dist[t]); d.extend(np.linalg.norm(pos[t] - pos[s], axis=1))
    h, d = np.array(h), np.array(d)
    s = np.sum(d / h) / np.sum(d * d / (h * h))
    stress = np.mean((s * d - h) ** 2 / (h * h))
    return float(np.mean(js)), float(stress)

def show(name, seconds, pos):
    np_, st = quality(pos)
    print(f"{name:<22} {seconds:9.2f} s   neighbourhood {np_:.4f}   stress {st:.4f}", flush=True)
    return seconds

times = {}
for pair in sys.argv[4:]:
    name, path, secs = pair.split("=")
    pos = np.zeros((n, 2))
    with open(path) as f:
        for line in f:
            i, x, y = line.split()
            pos[int(i)] = (float(x), float(y))
    times[name] = show(name, float(secs), pos)

if "sfdp" in peers:
    dot = prefix + ".gv"
    with open(dot, "w") as f:
        f.write("graph G {\n")
        for v in range(n): f.write(f"{v};\n")
        for a, b in g.get_edgelist(): f.write(f"{a}--{b};\n")
        f.write("}\n")
    t = time.perf_counter()
    out = subprocess.run(["sfdp", "-Goverlap=true", "-Tplain", dot], capture_output=True, text=True, check=True).stdout
    secs = time.perf_counter() - t
    pos = np.zeros((n, 2))
    for line in out.splitlines():
        p = line.split()
        if p and p[0] == "node": pos[int(p[1])] = (float(p[2]), float(p[3]))
    times["sfdp"] = show("graphviz sfdp", secs, pos)

if "graph-tool" in peers:
    import graph_tool.all as gt
    G = gt.Graph(directed=False); G.add_vertex(n); G.add_edge_list(g.get_edgelist())
    t = time.perf_counter(); p = gt.sfdp_layout(G); secs = time.perf_counter() - t
    times["graph-tool"] = show("graph-tool sfdp_layout", secs, np.array([p[v] for v in G.vertices()]))

peer = [times[k] for k in ("sfdp", "graph-tool") if k in times]
if peer:
    best = min(peer)
    for k, v in times.items():
        if k not in ("sfdp", "graph-tool"): print(f"{k}: {best / v:.1f}x the faster peer")
)";

long peak_rss_mib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss / 1024;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace zorva;
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <bundle> <edge list> [threads] [algorithms] [peers]\n", argv[0]);
    return 2;
  }
  const int threads = argc > 3 ? std::atoi(argv[3]) : 8;
  const std::string algorithms = argc > 4 ? argv[4] : "multilevel,graph-ne";
  const std::string peers = argc > 5 ? argv[5] : "sfdp";
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
  auto ds = store::dataset::open(argv[1]);
  if (!ds) {
    std::fprintf(stderr, "%s\n", ds.error().text().c_str());
    return 1;
  }
  std::printf("%llu nodes, %llu edges, %d threads\n", static_cast<unsigned long long>(ds->node_count()),
              static_cast<unsigned long long>(ds->edge_count()), threads);
  const std::string prefix = std::string("/tmp/bench-layout-") + std::to_string(::getpid());
  std::string args;
  for (const char* name : {"multilevel", "graph-ne", "snap-tfdp"}) {
    if (algorithms.find(name) == std::string::npos) continue;
    auto id = layout::meta::AlgorithmId::Multilevel;
    if (std::string(name) == "graph-ne") id = layout::meta::AlgorithmId::GraphNe;
    if (std::string(name) == "snap-tfdp") id = layout::meta::AlgorithmId::SnapTfdp;
    const layout::LayoutParams p = layout::LayoutParams::for_algorithm(id);
    const auto t = Clock::now();
    auto r = layout::run(*ds, p, layout::LayoutRunContext{});
    const double secs = std::chrono::duration<double>(Clock::now() - t).count();
    if (!r) {
      std::fprintf(stderr, "%s: %s\n", name, r.error().text().c_str());
      return 1;
    }
    std::printf("zorva %-16s %9.2f s   peak RSS %ld MiB\n", name, secs, peak_rss_mib());
    std::fflush(stdout);
    const std::string file = prefix + "." + name + ".pos";
    std::ofstream out(file);
    for (std::uint32_t v = 0; v < r->positions.size(); ++v) {
      out << store::ids::node_id_text(*ds, v) << ' ' << r->positions[v].first << ' ' << r->positions[v].second << '\n';
    }
    args += std::string(" zorva-") + name + "=" + file + "=" + std::to_string(secs);
  }
  if (peers == "none" && args.empty()) return 0;
  const std::string script = prefix + ".py";
  std::ofstream(script) << kPeer;
  const std::string cmd = "/usr/bin/python3 " + script + " " + argv[2] + " " + prefix + " " + peers + args;
  return std::system(cmd.c_str()) == 0 ? 0 : 1;
}
