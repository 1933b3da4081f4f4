// `zorva-graph analyze --only X` as a user runs it, on a Barabási–Albert graph of 1,000,000
// nodes and about 8,000,000 edges: the wall time of the whole command (start, open, the
// analysis, the durable store of its result, exit), the analysis's own time (the stored
// result's `wall_seconds`) and the rest, beside python-igraph's kernel on the graph already
// in memory (coreness, weakly connected components, degree).
//
//   bench-analyze_fixed_cost [--reps N] [--no-peers]
//
// Scratch folder: $ZORVA_BENCH_DIR or /tmp, `zorva-analyze-fixed/`; the edge list and the
// bundle are kept there and reused (delete the folder to regenerate). The program is
// $ZORVA_GRAPH or the one built beside the benchmarks.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "zorva/testkit/bench.h"
#include "zorva/testkit/python.h"

namespace fs = std::filesystem;

namespace {

const char* const kGenerate = R"PY(
import sys, igraph
g = igraph.Graph.Barabasi(1000000, 8)
with open(sys.argv[1], "w") as f:
    f.write("source,target\n" + "\n".join("%d,%d" % e for e in g.get_edgelist()) + "\n")
)PY";

// Reads the same edge list, then times each kernel alone: "name seconds" lines.
const char* const kPeer = R"PY(
import sys, time, igraph
g = igraph.Graph.Read_Ncol(sys.argv[1], names=False, weights=False, directed=True)
for name, run in [("degree", lambda: g.degree(mode="all")),
                  ("cores", lambda: g.coreness(mode="all")),
                  ("wcc", lambda: g.connected_components(mode="weak"))]:
    t = time.perf_counter(); run(); print(name, time.perf_counter() - t)
)PY";

using zorva::testkit::median;

// The analysis's own seconds, as the result store recorded them.
double kernel_seconds(const fs::path& bundle, const std::string& id) {
  std::ifstream in(bundle / "derived" / "analysis" / id / "meta.json");
  std::stringstream text;
  text << in.rdbuf();
  const std::string s = text.str();
  const std::string key = "\"wall_seconds\":";
  const std::size_t at = s.find(key);
  return at == std::string::npos ? -1 : std::strtod(s.c_str() + at + key.size(), nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  int reps = 5;
  bool peers = true;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--reps" && i + 1 < argc) {
      reps = std::atoi(argv[++i]);
    } else if (a == "--no-peers") {
      peers = false;
    } else {
      std::fprintf(stderr, "usage: %s [--reps N] [--no-peers]\n", argv[0]);
      return 2;
    }
  }
  const std::string program = zorva::testkit::zorva_graph_program();
  const char* env = std::getenv("ZORVA_BENCH_DIR");
  const fs::path dir = fs::path(env && *env ? env : "/tmp") / "zorva-analyze-fixed";
  fs::create_directories(dir);
  const fs::path edges = dir / "edges.csv", bundle = dir / "ba.zorva";
  if (!fs::exists(edges)) {
    std::printf("generating Barabasi(1000000, 8) into %s ...\n", edges.c_str());
    std::fflush(stdout);
    if (!zorva::testkit::pass_on(zorva::testkit::run_python_code(kGenerate, {edges.string()}))) return 1;
  }
  if (!fs::exists(bundle / "manifest.json")) {
    const auto imported = zorva::testkit::run_program({program, "import", edges.string(), "--out", bundle.string(),
                                                       "--force"});
    if (!imported.ok) {
      std::fprintf(stderr, "import failed\n");
      return 1;
    }
  }
  std::printf("load average %.1f\n", zorva::testkit::load_average());
  std::vector<std::pair<std::string, double>> peer;
  if (peers) {
    // Read_Ncol takes white-space separated pairs: the header line and commas go.
    const fs::path ncol = dir / "edges.ncol";
    if (!fs::exists(ncol)) {
      std::ifstream in(edges);
      std::ofstream out(ncol);
      std::string line;
      std::getline(in, line);
      while (std::getline(in, line)) {
        std::replace(line.begin(), line.end(), ',', ' ');
        out << line << '\n';
      }
    }
    const auto run = zorva::testkit::run_python_code(kPeer, {ncol.string()});
    std::istringstream in(run.out);
    std::string name;
    double s = 0;
    while (in >> name >> s) peer.emplace_back(name, s);
  }
  std::printf("%-8s %12s %12s %12s %14s\n", "analysis", "end to end", "in kernel", "outside", "igraph kernel");
  for (const std::string id : {"degree", "cores", "wcc"}) {
    std::vector<double> total, kernel, outside;
    for (int r = 0; r < reps; ++r) {
      const auto run = zorva::testkit::run_program({program, "analyze", bundle.string(), "--only", id});
      if (!run.ok) {
        std::fprintf(stderr, "analyze --only %s failed\n", id.c_str());
        return 1;
      }
      total.push_back(run.wall);
      kernel.push_back(kernel_seconds(bundle, id));
      outside.push_back(total.back() - kernel.back());
    }
    // The time outside is taken run by run: the median run's total less another run's
    // kernel carries the kernel's spread, which for a kernel of a second under load is
    // tens of milliseconds.
    std::printf("%-8s %10.3f s %10.3f s %10.3f s", id.c_str(), median(total), median(kernel), median(outside));
    for (const auto& [name, s] : peer) {
      if (name == id) std::printf(" %12.3f s", s);
    }
    std::printf("\n");
  }
  return 0;
}
