// Whole-dataset layouts against graphviz `sfdp -Goverlap=true` and graph-tool's
// `sfdp_layout` in the same run. Every drawing, ours and the peers', is scored by
// `zorva-graph layout-quality --metrics np,global` on one copy of the bundle: ours are
// saved as slots, the peers' stored with `zorva-graph import-positions`. On the random
// geometric graph the plane it was drawn from is scored too ("plane"), as the right answer.
// Goal on 100,000 nodes / ~300,000 edges: multilevel at most 5 s on 8 threads, at least 25x
// the faster peer, neighbourhood preservation and stress no worse than the peer's.
//
// The bench makes its graph (igraph, seeded; isolated nodes dropped, nodes shuffled) and
// bundle in the work folder on first use and reuses them after:
//   bench-layout_peers ba  100000 8 multilevel,graph-ne sfdp,graph-tool
//   bench-layout_peers grg 100000 8 multilevel,graph-ne sfdp,graph-tool
//   bench-layout_peers grg 20000        # small run: a few minutes
// Arguments: ba|grg, nodes, [threads 8], [algorithms: comma list of multilevel, graph-ne,
// snap-tfdp; default multilevel,graph-ne], [peers: sfdp, graph-tool, both comma-separated,
// or none; default sfdp,graph-tool], [work folder; default /tmp/layout-peers-<kind>-<nodes>].
// Needs build/bin/zorva-graph, `sfdp` (Debian graphviz), and /usr/bin/python3 with igraph
// and graph-tool (packaging/bench-deps/peers.txt). Peers get the same thread count
// (OMP_NUM_THREADS; sfdp is single-threaded). Peer CPU and wall times are of the layout
// call alone; their peak memory is the whole peer process.
//
// Figures (8 threads on a shared 8-core machine at load average 40-80, so every wall time
// is inflated and the ratios are rough; sfdp is single-threaded; NP1/stress by
// layout-quality; the GRG's own plane scores NP1 1.000, stress 0.0119 at 20k):
//   GRG  20k/59k:  multilevel 4.6 s (4.6 s CPU) NP1 0.708 stress 0.0163; graph-NE 18.6 s
//                  NP1 0.672 stress 0.0144; sfdp 72.7 s (37.8 s CPU) NP1 0.665 stress 0.0119;
//                  graph-tool 300 s (312 s CPU) NP1 0.836 stress 0.0084: multilevel 15.7x sfdp
//   GRG 100k/298k: multilevel 44-60 s (24.7 s CPU) NP1 0.701 stress 0.0136 (mean of five
//                  seeds); sfdp 1336 s (355 s CPU) NP1 0.639 stress 0.0067: multilevel 31x
//   BA   20k/60k:  multilevel 4.9 s NP1 0.0009 stress 0.183; graph-NE 19.0 s NP1 0.0220
//                  stress 0.196; sfdp 36.9 s NP1 0.0002 stress 0.186; graph-tool 320 s
//                  (464 s CPU) NP1 0.0002 stress 0.179: multilevel 7.5x sfdp
// On the GRG multilevel beats sfdp on NP and loses on stress; graph-tool beats both on
// both. On the BA graph (no geometry to find) multilevel is no worse than sfdp on either.
// After the parallel tree build, fused passes and the cheaper group walk (same positions,
// bit for bit; `bench-layout_peers grg 100000 <threads> multilevel ""`, peers not re-run):
//   GRG 100k: 8 threads 17.4 s wall (20.4 s CPU, load 31-34; was 24.6 s CPU), 1 thread
//             18.4 s CPU (was 23.8 s); NP1 0.7027 stress 0.0134. Seeds 2, 3, 4 (seed field of
//             the request): stress 0.0137, 0.0135, 0.119 (seed 4 folds, spearman 0.659).
//   BA  100k: 8 threads 19.6 s wall (23.3 s CPU, load 49); NP1 0.0002 stress 0.180.
// The wall times above are the loaded machine's; CPU / 8 is the better guide to an idle run.
#include <oneapi/tbb/global_control.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench_child.h"
#include "zorva/base/json.h"
#include "zorva/layout/driver/driver.h"
#include "zorva/layout/slots/slot.h"
#include "zorva/store/dataset.h"

namespace {

using namespace zorva;
namespace fs = std::filesystem;
using layout::bench::ChildRun;

using testkit::kPython;

// argv: kind, nodes, edge list out, plane positions out (written for grg only).
constexpr const char* kGenerate = R"(
import sys, math, random, igraph
kind, n, edges, plane = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
random.seed(1)  # igraph draws from Python's generator
g = igraph.Graph.Barabasi(n, 3) if kind == "ba" else igraph.Graph.GRG(n, math.sqrt(6 / (math.pi * n)))
g.simplify()
g.delete_vertices([v.index for v in g.vs if v.degree() == 0])
# GRG numbers nodes along x: shuffle, so that no layout profits from the node order.
perm = list(range(g.vcount()))
random.shuffle(perm)
g = g.permute_vertices(perm)
g.write_edgelist(edges)
if kind == "grg":
    with open(plane, "w") as f:
        f.write("id,x,y\n")
        for v in g.vs: f.write(f"{v.index},{v['x']},{v['y']}\n")
)";

// argv: peer, edge list, positions out. Prints "wall cpu" of the layout call.
constexpr const char* kPeer = R"(
import sys, time, resource, subprocess
peer, edges, out = sys.argv[1], sys.argv[2], sys.argv[3]
pairs = [tuple(map(int, line.split())) for line in open(edges)]
n = 1 + max(max(p) for p in pairs)
def cpu(who):
    u = resource.getrusage(who)
    return u.ru_utime + u.ru_stime
pos = []
if peer == "sfdp":
    gv = out + ".gv"
    with open(gv, "w") as f:
        f.write("graph G {\n")
        for v in range(n): f.write(f"{v};\n")
        for a, b in pairs: f.write(f"{a}--{b};\n")
        f.write("}\n")
    t, c = time.perf_counter(), cpu(resource.RUSAGE_CHILDREN)
    text = subprocess.run(["sfdp", "-Goverlap=true", "-Tplain", gv], capture_output=True, text=True, check=True).stdout
    wall, cpus = time.perf_counter() - t, cpu(resource.RUSAGE_CHILDREN) - c
    for line in text.splitlines():
        p = line.split()
        if p and p[0] == "node": pos.append((p[1], p[2], p[3]))
elif peer == "graph-tool":
    import graph_tool.all as gt
    G = gt.Graph(directed=False)
    G.add_vertex(n)
    G.add_edge_list(pairs)
    t, c = time.perf_counter(), cpu(resource.RUSAGE_SELF)
    p = gt.sfdp_layout(G)
    wall, cpus = time.perf_counter() - t, cpu(resource.RUSAGE_SELF) - c
    xy = p.get_2d_array([0, 1])
    pos = [(v, xy[0][v], xy[1][v]) for v in range(n)]
else:
    sys.exit(f"unknown peer {peer}")
with open(out, "w") as f:
    f.write("id,x,y\n")
    for v, x, y in pos: f.write(f"{v},{x},{y}\n")
print(wall, cpus)
)";

bool has(const std::string& list, const std::string& word) {
  std::stringstream in(list);
  for (std::string w; std::getline(in, w, ',');)
    if (w == word) return true;
  return false;
}

struct Row {
  std::string name;
  double wall = 0.0, cpu = 0.0, peak_mib = 0.0;  // wall 0: a reference, not timed
  double np1 = 0.0, np2 = 0.0, stress = 0.0, spearman = 0.0;
};

// NP at radius 1 and 2, stress and Spearman of one slot, by the command itself.
bool score(const std::string& bundle, const fs::path& dir, Row& row) {
  const fs::path out = dir / ("quality-" + row.name + ".json");
  const ChildRun q = layout::bench::run_program({layout::bench::zorva_graph(), "layout-quality", bundle, "--layout",
                                                 row.name, "--metrics", "np,global", "--out", out.string()});
  if (!q.ok) return false;
  std::ifstream in(out);
  std::stringstream text;
  text << in.rdbuf();
  auto v = json::parse(text.str());
  if (!v) return false;
  const json::Value* np = v->find("quality") ? v->find("quality")->find("np") : nullptr;
  const json::Value* global = v->find("global");
  if (!np || !global || np->as_array().size() < 2) return false;
  row.np1 = np->as_array()[0].find("mean")->number_as_f64();
  row.np2 = np->as_array()[1].find("mean")->number_as_f64();
  row.stress = global->find("normalized_stress")->number_as_f64();
  row.spearman = global->find("spearman")->number_as_f64();
  return true;
}

void print(const Row& r) {
  if (r.wall > 0)
    std::printf("%-22s %9.2f s %9.1f s CPU %7.0f MiB", r.name.c_str(), r.wall, r.cpu, r.peak_mib);
  else
    std::printf("%-22s %43s", r.name.c_str(), "(reference)");
  std::printf("   NP1 %.4f  NP2 %.4f  stress %.4f  spearman %.4f\n", r.np1, r.np2, r.stress, r.spearman);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  if (argc < 3 || (std::string(argv[1]) != "ba" && std::string(argv[1]) != "grg")) {
    std::fprintf(stderr, "usage: %s ba|grg <nodes> [threads] [algorithms] [peers] [work folder]\n", argv[0]);
    return 2;
  }
  const std::string kind = argv[1];
  const std::string nodes = argv[2];
  const int threads = argc > 3 ? std::atoi(argv[3]) : 8;
  const std::string algorithms = argc > 4 ? argv[4] : "multilevel,graph-ne";
  const std::string peers = argc > 5 ? argv[5] : "sfdp,graph-tool";
  const fs::path dir = argc > 6 ? fs::path(argv[6]) : fs::path("/tmp/layout-peers-" + kind + "-" + nodes);
  const std::string zg = layout::bench::zorva_graph();
  fs::create_directories(dir);
  const fs::path edges = dir / "edges.txt", plane = dir / "plane.csv", bundle = dir / "graph.zorva";

  if (!fs::exists(bundle)) {
    std::printf("making the graph in %s\n", dir.c_str());
    std::fflush(stdout);
    const ChildRun gen = layout::bench::run_program({kPython, "-c", kGenerate, kind, nodes, edges, plane});
    const ChildRun imp =
        gen.ok ? layout::bench::run_program({zg, "import", edges, "--out", bundle, "--undirected", "--force"}) : gen;
    if (!imp.ok) {
      std::fprintf(stderr, "making the graph failed\n");
      return 1;
    }
  }
  // Scores go into a fresh copy, so the bundle itself keeps no slots of ours.
  const fs::path copy = dir / "scored.zorva";
  fs::remove_all(copy);
  fs::copy(bundle, copy, fs::copy_options::recursive);
  std::printf("%s: ", kind.c_str());
  if (!layout::bench::print_counts(copy.string())) return 1;
  std::printf("%d threads, load %.1f\n", threads, layout::bench::load_average());

  std::vector<Row> rows;
  for (const char* name : {"multilevel", "graph-ne", "snap-tfdp"}) {
    if (!has(algorithms, name)) continue;
    auto id = layout::meta::AlgorithmId::Multilevel;
    if (std::string(name) == "graph-ne") id = layout::meta::AlgorithmId::GraphNe;
    if (std::string(name) == "snap-tfdp") id = layout::meta::AlgorithmId::SnapTfdp;
    Row row{std::string("zorva-") + name};
    const ChildRun run = layout::bench::run_child([&]() -> int {
      tbb::global_control limit(tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(threads));
      auto ds = store::dataset::open(copy);
      if (!ds) return 1;
      layout::LayoutParams p = layout::LayoutParams::for_algorithm(id);
      p.slot_name = row.name;
      const double c0 = layout::bench::cpu_seconds();
      const auto t0 = std::chrono::steady_clock::now();
      auto r = layout::run(*ds, p, layout::LayoutRunContext{});
      const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      const double cpu = layout::bench::cpu_seconds() - c0;
      if (!r || !layout::slot::save(*ds, *r)) {
        std::fprintf(stderr, "%s: %s\n", name, r ? "cannot save the slot" : r.error().text().c_str());
        return 1;
      }
      std::printf("%f %f\n", wall, cpu);
      return 0;
    });
    std::istringstream(run.out) >> row.wall >> row.cpu;
    row.peak_mib = run.peak_mib;
    if (!run.ok || !score(copy, dir, row)) {
      std::fprintf(stderr, "%s failed\n", row.name.c_str());
      return 1;
    }
    print(row);
    rows.push_back(row);
  }

  std::vector<std::pair<std::string, fs::path>> imported;
  if (kind == "grg") imported.emplace_back("plane", plane);
  const std::string omp = "OMP_NUM_THREADS=" + std::to_string(threads);
  ::putenv(const_cast<char*>(omp.c_str()));
  for (const char* peer : {"sfdp", "graph-tool"}) {
    if (!has(peers, peer)) continue;
    const fs::path csv = dir / (std::string(peer) + ".csv");
    const ChildRun run = layout::bench::run_program({kPython, "-c", kPeer, peer, edges, csv});
    Row row{peer};
    std::istringstream(run.out) >> row.wall >> row.cpu;
    row.peak_mib = run.peak_mib;
    if (!run.ok) {
      std::fprintf(stderr, "peer %s failed\n", peer);
      return 1;
    }
    rows.push_back(row);
    imported.emplace_back(peer, csv);
  }
  for (const auto& [name, csv] : imported) {
    const ChildRun imp = layout::bench::run_program({zg, "import-positions", copy, csv, "--slot", name});
    Row* row = nullptr;
    for (Row& r : rows)
      if (r.name == name) row = &r;
    Row reference{name};
    if (!row) row = &reference;
    if (!imp.ok || !score(copy, dir, *row)) {
      std::fprintf(stderr, "scoring %s failed\n", name.c_str());
      return 1;
    }
    print(*row);
  }

  double best = 0.0;
  for (const Row& r : rows)
    if ((r.name == "sfdp" || r.name == "graph-tool") && (best == 0.0 || r.wall < best)) best = r.wall;
  if (best > 0.0) {
    for (const Row& r : rows)
      if (r.name.starts_with("zorva-")) std::printf("%s: %.1fx the faster peer\n", r.name.c_str(), best / r.wall);
  }
  std::printf("load at the end %.1f\n", layout::bench::load_average());
  return 0;
}
