// The generator's speed: a mixed graph of 1,000,000 nodes and 8,000,000 edges with
// properties straight into a bundle (goal: at most 3 s on 8 threads), 100,000,000 edges
// on 10,000,000 and on 1,000,000 nodes (goal: within 24 GiB), and python-igraph
// and networkx generating graphs of the 1M / 8M size (Barabási–Albert, SBM) for a ratio.
// Every case runs in its own child process, so its peak resident memory is its own.
//
//   bench-generate_bench [--threads 1,8] [--edge-scale] [--peers] [--reps N]
//
// Scratch folder: $ZORVA_BENCH_DIR or /tmp (bundles are removed after each run).
#include <tbb/global_control.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "zorva/gen/bundle.h"
#include "zorva/testkit/bench.h"
#include "edges.h"

namespace fs = std::filesystem;
using zorva::gen::GeneratorParams;
using zorva::gen::Topology;

namespace {

struct Outcome {
  double seconds = -1;
  double peak_gib = 0;
};

// Runs `body` (which gives its seconds, or -1 on failure) in a measured child; the child's
// peak RSS.
template <class Body>
Outcome in_child(Body&& body) {
  const zorva::testkit::ChildRun run = zorva::testkit::run_child([&]() -> int {
    const double s = body();
    std::fputs(fmt::format("{}", s).c_str(), stdout);
    return s < 0 ? 1 : 0;
  });
  Outcome o;
  if (!run.out.empty()) o.seconds = std::atof(run.out.c_str());
  o.peak_gib = run.peak_mib / 1024.0;
  return o;
}

Outcome run_bundle(const GeneratorParams& p, int threads, const fs::path& dir) {
  return in_child([&]() -> double {
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
    const fs::path out = dir / "bundle";
    const auto t0 = std::chrono::steady_clock::now();
    auto r = zorva::gen::build_bundle(p, out);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!r) {
      std::fprintf(stderr, "build failed: %s\n", r.error().text().c_str());
      return -1;
    }
    std::error_code ec;
    fs::remove_all(out, ec);
    return s;
  });
}

// The endpoint arrays alone (the part comparable with an in-memory generator).
Outcome run_arrays(const GeneratorParams& p, int threads) {
  return in_child([&]() -> double {
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
    const auto t0 = std::chrono::steady_clock::now();
    auto r = zorva::gen::edge_arrays(p);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return r ? s : -1;
  });
}

// A Python body that prints its own seconds and peak resident set (KiB).
Outcome run_python(const char* body) {
  const std::string script = std::string("import time, resource\n") + body +
                             "print(s, resource.getrusage(resource.RUSAGE_SELF).ru_maxrss)\n";
  const zorva::testkit::ProcessRun run = zorva::testkit::run_python_code(script);
  std::fputs(run.err.c_str(), stderr);
  Outcome o;
  if (run.status != 0) return o;
  double kib = 0;
  if (std::sscanf(run.out.c_str(), "%lf %lf", &o.seconds, &kib) != 2) return Outcome{};
  o.peak_gib = kib / (1024.0 * 1024.0);
  return o;
}

const char* const kIgraphBa =
    "import igraph\n"
    "t = time.perf_counter()\n"
    "g = igraph.Graph.Barabasi(1000000, 8, directed=True)\n"
    "s = time.perf_counter() - t\n";
// 100 blocks of 10,000 nodes: about 7.6 million edges inside the blocks, 0.4 million between.
const char* const kIgraphSbm =
    "import igraph\n"
    "k = 100; n = 1000000; b = n // k\n"
    "pin = 7600000 / (k * b * (b - 1) / 2); pout = 400000 / (n * (n - 1) / 2 - k * b * (b - 1) / 2)\n"
    "pref = [[pin if i == j else pout for j in range(k)] for i in range(k)]\n"
    "t = time.perf_counter()\n"
    "g = igraph.Graph.SBM(n, pref, [b] * k)\n"
    "s = time.perf_counter() - t\n";
const char* const kNetworkxBa =
    "import networkx\n"
    "t = time.perf_counter()\n"
    "g = networkx.barabasi_albert_graph(1000000, 8, seed=1)\n"
    "s = time.perf_counter() - t\n";

std::vector<int> parse_list(const char* text) {
  std::vector<int> out;
  for (const char* p = text; *p;) {
    out.push_back(std::atoi(p));
    while (*p && *p != ',') ++p;
    if (*p) ++p;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> threads{1, 8};
  bool edge_scale = false, peers = false;
  int reps = 3;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--threads") && i + 1 < argc) threads = parse_list(argv[++i]);
    else if (!std::strcmp(argv[i], "--edge-scale")) edge_scale = true;
    else if (!std::strcmp(argv[i], "--peers")) peers = true;
    else if (!std::strcmp(argv[i], "--reps") && i + 1 < argc) reps = std::atoi(argv[++i]);
  }
  const fs::path dir = zorva::testkit::scratch_dir("gen");

  GeneratorParams mixed;
  mixed.topology = Topology::Mixed;
  mixed.nodes = 1000000;
  mixed.edges = 8000000;
  mixed.community_size = 1000;
  double best8 = -1;
  for (int t : threads) {
    for (int r = 0; r < reps; ++r) {
      const Outcome o = run_bundle(mixed, t, dir);
      std::printf("mixed 1M/8M bundle, properties, %d threads: %.3f s, peak %.2f GiB\n", t, o.seconds, o.peak_gib);
      if (t == 8 && o.seconds >= 0 && (best8 < 0 || o.seconds < best8)) best8 = o.seconds;
    }
  }
  if (edge_scale) {
    // 100 million edges on 10 million nodes, and on the 1 million nodes of the command
    // line's edge-scale profile (no edge IDs, community size 5000).
    for (std::uint64_t nodes : {10000000ull, 1000000ull}) {
      GeneratorParams big = mixed;
      big.nodes = nodes;
      big.edges = 100000000;
      big.community_size = 5000;
      const Outcome o = run_bundle(big, threads.back(), dir);
      std::printf("%lluM nodes / 100M edges bundle, properties, %d threads: %.3f s, peak %.2f GiB\n",
                  static_cast<unsigned long long>(nodes / 1000000), threads.back(), o.seconds, o.peak_gib);
    }
  }
  if (peers) {
    double arrays8 = -1;
    for (Topology t : {Topology::Mixed, Topology::Sbm, Topology::Hubs}) {
      GeneratorParams p = mixed;
      p.topology = t;
      p.community_size = 10000;
      const Outcome o = run_arrays(p, threads.back());
      std::printf("endpoints only, %s 1M/8M, %d threads: %.3f s, peak %.2f GiB\n",
                  std::string(zorva::gen::topology_name(t)).c_str(), threads.back(), o.seconds, o.peak_gib);
      if (t == Topology::Sbm) arrays8 = o.seconds;
    }
    const struct {
      const char* name;
      const char* script;
    } cases[] = {{"igraph Barabasi(1M, 8)", kIgraphBa},
                 {"igraph SBM(1M, 100 blocks, ~8M edges)", kIgraphSbm},
                 {"networkx barabasi_albert_graph(1M, 8)", kNetworkxBa}};
    for (const auto& c : cases) {
      const Outcome o = run_python(c.script);
      std::printf("%s: %.3f s, peak %.2f GiB", c.name, o.seconds, o.peak_gib);
      if (best8 > 0 && o.seconds > 0) std::printf("; peer / zorva: bundle with properties %.2f", o.seconds / best8);
      if (arrays8 > 0 && o.seconds > 0) std::printf(", endpoints alone %.0f", o.seconds / arrays8);
      std::printf("\n");
    }
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
