// GraphML import against networkx and igraph on one file, then GEXF export of the
// imported bundle. igraph writes the input: 200,000 nodes, 1,000,000 edges, a numeric
// and a string node attribute and a float edge attribute. Each round times Zorva's
// import in process and each peer's read inside Python (interpreter start-up and module
// import excluded); medians over the rounds are printed.
//
//   bench-graphml_peers [rounds=3] [nodes=200000] [edges=1000000] [nopeers]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <numeric>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "graphfile/graphfile_import.h"
#include "counting_sink.h"
#include "zorva/import/export.h"
#include "zorva/import/import.h"
#include "zorva/store/dataset.h"
#include "zorva/testkit/bench.h"

namespace fs = std::filesystem;
namespace pl = zorva::import::pipeline;
namespace ex = zorva::import::export_;

namespace {

// Endpoints are drawn independently, so self-loops and repeated edges can occur. The generator is
// seeded, so the same counts give the same random choices. The caller ignores the printed word and
// looks only at the exit status.
constexpr const char* kWriteScript = R"PY(
import sys, random, igraph as ig
n, m, path = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
rng = random.Random(7)
g = ig.Graph(n=n, edges=[(rng.randrange(n), rng.randrange(n)) for _ in range(m)], directed=False)
g.vs["age"] = [rng.randrange(100) for _ in range(n)]
g.vs["label"] = ["node_%d_%s" % (i, rng.choice(("alpha", "beta", "gamma", "delta"))) for i in range(n)]
g.es["weight"] = [rng.random() for _ in range(m)]
g.write_graphml(path)
print("ok")
)PY";

// The clock starts after the imports and stops before the counts are taken. The four printed
// fields must keep the order in which `run_peer` reads them. Linux gives ru_maxrss in KiB, so the
// division yields MiB; unlike the time, this peak covers the whole process, interpreter and
// modules included.
constexpr const char* kNetworkxScript = R"PY(
import sys, time, resource, networkx as nx
t = time.perf_counter()
g = nx.read_graphml(sys.argv[1])
dt = time.perf_counter() - t
print(dt, g.number_of_nodes(), g.number_of_edges(), resource.getrusage(resource.RUSAGE_SELF).ru_maxrss // 1024)
)PY";

// Prints the same four fields as the networkx program, so one parser serves both.
constexpr const char* kIgraphScript = R"PY(
import sys, time, resource, igraph as ig
t = time.perf_counter()
g = ig.Graph.Read_GraphML(sys.argv[1])
dt = time.perf_counter() - t
print(dt, g.vcount(), g.ecount(), resource.getrusage(resource.RUSAGE_SELF).ru_maxrss // 1024)
)PY";

// Runs the Python program text with `args` (no shell) and returns its standard output,
// or none if it could not start or did not exit 0.
std::optional<std::string> run_capture(const char* code, const std::vector<std::string>& args) {
  const auto run = zorva::testkit::run_python_code(code, args);
  // The child's error text is passed on even when it succeeds, so Python warnings and tracebacks
  // reach the terminal.
  std::fputs(run.err.c_str(), stderr);
  if (run.status != 0) return std::nullopt;
  return run.out;
}

// One peer read as its own process reported it: the time measured inside Python, the graph's
// counts to compare with Zorva's, and the peak memory in MiB.
struct PeerRun {
  double seconds = 0;
  std::uint64_t nodes = 0, edges = 0, peak_mib = 0;
};

// Runs one peer program on the file and turns its line into numbers. An output of 12.5 200000
// 1000000 850 becomes 12.5 seconds, 200000 nodes, 1000000 edges and 850 MiB.
std::optional<PeerRun> run_peer(const char* script, const fs::path& file) {
  auto out = run_capture(script, {file.string()});
  if (!out) return std::nullopt;
  PeerRun r;
  std::istringstream in(*out);
  // A missing or malformed field makes the whole run count as failed, so no half-filled result
  // enters the medians.
  if (!(in >> r.seconds >> r.nodes >> r.edges >> r.peak_mib)) return std::nullopt;
  return r;
}

using zorva::import::bench::CountingSink;

using zorva::testkit::median;

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// Joins the values with two decimals and single spaces: 1.234 and 5.6 give 1.23 5.60. An empty
// list gives an empty string.
std::string fmt_list(const std::vector<double>& v) {
  std::string s;
  char buf[32];
  for (double x : v) {
    std::snprintf(buf, sizeof buf, "%s%.2f", s.empty() ? "" : " ", x);
    s += buf;
  }
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
  const long nodes = argc > 2 ? std::atol(argv[2]) : 200'000;
  const long edges = argc > 3 ? std::atol(argv[3]) : 1'000'000;
  // The word counts only in fourth place, after the rounds, nodes and edges.
  const bool peers = !(argc > 4 && std::string_view(argv[4]) == "nopeers");

  const fs::path dir = fs::temp_directory_path() / ("zorva-graphml-peers-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path graphml = dir / "input.graphml";
  const fs::path bundle = dir / "out.zorva";
  const fs::path gexf = dir / "out.gexf";
  int status = 0;

  // The work sits in a lambda called at once, so that any failure can set `status` and return
  // early while the cleanup after it still runs.
  [&] {
    std::printf("writing %ld nodes, %ld edges with igraph...\n", nodes, edges);
    std::fflush(stdout);
    if (!run_capture(kWriteScript, {std::to_string(nodes), std::to_string(edges), graphml.string()})) {
      std::fprintf(stderr, "igraph could not write the input\n");
      status = 1;
      return;
    }
    const double in_mb = static_cast<double>(fs::file_size(graphml)) / 1e6;
    std::printf("input: %s (%.1f MB)\n", graphml.c_str(), in_mb);

    std::vector<double> zorva_s, nx_s, ig_s;
    std::uint64_t nx_peak = 0, ig_peak = 0;
    for (int r = 0; r < rounds; ++r) {
      std::error_code ec;
      // The bundle of the round before is deleted before the clock starts, so its removal is not
      // timed. On the first round there is nothing to delete, and the error code keeps any failure
      // from throwing.
      fs::remove_all(bundle, ec);
      pl::ImportOptions options = pl::ImportOptions::defaults();
      options.overwrite = true;
      pl::FileSource source(graphml);
      source.kind = zorva::import::sources::InputKind::GraphMl;
      pl::Readers readers;
      // The pipeline gets its graph-file reader through this field, so the function that builds
      // the topology is chosen here by the caller.
      readers.graph_file = zorva::import::graphfile::build_topology;
      const auto t = std::chrono::steady_clock::now();
      // Only this call is timed; setting up the source, options and readers is left out, as
      // interpreter start-up is for the peers.
      auto result = pl::run(source, bundle, options, readers);
      const double s = seconds_since(t);
      if (!result) {
        std::fprintf(stderr, "zorva import failed: %s\n", result.error().text().c_str());
        status = 1;
        return;
      }
      zorva_s.push_back(s);
      std::printf("round %d  zorva   %7.2fs  (%llu nodes, %llu edges)\n", r + 1, s,
                  static_cast<unsigned long long>(result->nodes), static_cast<unsigned long long>(result->edges));
      std::fflush(stdout);

      // Without peers the round ends here and both peer lists stay empty.
      if (!peers) continue;
      // A failing peer is reported and its sample left out, but the exit status does not change:
      // the benchmark still has Zorva's own figures to show.
      if (auto p = run_peer(kNetworkxScript, graphml)) {
        nx_s.push_back(p->seconds);
        nx_peak = std::max(nx_peak, p->peak_mib);
        std::printf("round %d  networkx %7.2fs  (%llu nodes, %llu edges, peak %llu MiB)\n", r + 1, p->seconds,
                    static_cast<unsigned long long>(p->nodes), static_cast<unsigned long long>(p->edges),
                    static_cast<unsigned long long>(p->peak_mib));
      } else {
        std::printf("round %d  networkx failed\n", r + 1);
      }
      std::fflush(stdout);
      if (auto p = run_peer(kIgraphScript, graphml)) {
        ig_s.push_back(p->seconds);
        ig_peak = std::max(ig_peak, p->peak_mib);
        std::printf("round %d  igraph   %7.2fs  (%llu nodes, %llu edges, peak %llu MiB)\n", r + 1, p->seconds,
                    static_cast<unsigned long long>(p->nodes), static_cast<unsigned long long>(p->edges),
                    static_cast<unsigned long long>(p->peak_mib));
      } else {
        std::printf("round %d  igraph failed\n", r + 1);
      }
      std::fflush(stdout);
    }

    // Medians keep one slow round, such as a first read from a cold file cache, from deciding the
    // result.
    const double z = median(zorva_s), n = median(nx_s), g = median(ig_s);
    std::printf("\nimport medians over %d rounds (s): zorva %.2f [%s]  networkx %.2f [%s]  igraph %.2f [%s]\n", rounds,
                z, fmt_list(zorva_s).c_str(), n, fmt_list(nx_s).c_str(), g, fmt_list(ig_s).c_str());
    // Speed-up is the peer's median time divided by Zorva's: 10 s against 2 s gives 5.0x and just
    // meets the first goal. The test uses the unrounded ratio, so 4.96 prints as 5.0x and still
    // counts as not met. Goals are only printed and do not affect the exit status.
    std::printf("speed-up: %.1fx over networkx (goal 5x: %s), %.1fx over igraph (goal 2x: %s)\n", n / z,
                n / z >= 5 ? "met" : "NOT met", g / z, g / z >= 2 ? "met" : "NOT met");
    std::printf("zorva input throughput: %.1f MB/s\n\n", in_mb / z);

    // Export: the whole bundle, as the export command writes it (file sink, fsync at the end).
    auto ds = zorva::store::dataset::open(bundle);
    // The bundle opened here is the one left by the last import round.
    if (!ds) {
      std::fprintf(stderr, "open failed: %s\n", ds.error().text().c_str());
      status = 1;
      return;
    }
    std::vector<double> mbps, secs;
    for (int r = 0; r < rounds; ++r) {
      std::error_code ec;
      // The old output is removed before timing, so each round creates its file anew.
      fs::remove(gexf, ec);
      // Row numbers from 0 upwards select every node and edge. They are moved into the request, so
      // each round fills new vectors outside the timed part.
      std::vector<std::uint32_t> ns(ds->node_count()), es(ds->edge_count());
      std::iota(ns.begin(), ns.end(), 0u);
      std::iota(es.begin(), es.end(), 0u);
      ex::GraphExportRequest request{*ds, {}, "bench", std::move(ns), std::move(es), std::nullopt, {}, {}};
      const auto t = std::chrono::steady_clock::now();
      auto sink = zorva::import::xml_writer::FileSink::create(gexf);
      if (!sink) {
        std::fprintf(stderr, "sink: %s\n", sink.error().c_str());
        status = 1;
        return;
      }
      if (auto ok = ex::write_xml(request, ex::GraphExportFormat::Gexf, **sink); !ok) {
        std::fprintf(stderr, "export failed: %s\n", ok.error().text().c_str());
        status = 1;
        return;
      }
      // Committing comes after the last write and before the sink is destroyed, and its result is
      // checked so that a document that did not reach the file is not reported as a rate.
      if (!(*sink)->commit()) {
        std::fprintf(stderr, "export failed: cannot write %s\n", gexf.c_str());
        status = 1;
        return;
      }
      // Destroying the sink falls inside the timed part. The file size is read only afterwards,
      // when the file is finished.
      sink->reset();
      const double s = seconds_since(t);
      const double mb = static_cast<double>(fs::file_size(gexf)) / 1e6;
      secs.push_back(s);
      mbps.push_back(mb / s);
      std::printf("round %d  gexf export %.2fs, %.1f MB, %.1f MB/s\n", r + 1, s, mb, mb / s);
      std::fflush(stdout);
    }
    // The goal is tested on the median of the per-round rates, which is taken separately from the
    // median of the times.
    const double m = median(mbps);
    std::printf("\nexport median: %.2fs, %.1f MB/s [%s] (goal 200 MB/s: %s)\n", median(secs), m,
                fmt_list(mbps).c_str(), m >= 200 ? "met" : "NOT met");

    // The same document into a sink that only counts bytes: the writer's own speed, with
    // no disk and no fsync.
    std::vector<double> null_mbps;
    // No arena limits the threads here or in the file export above, so both run with the default
    // parallelism and the difference between them comes from the sink.
    for (int r = 0; r < rounds; ++r) {
      std::vector<std::uint32_t> ns(ds->node_count()), es(ds->edge_count());
      std::iota(ns.begin(), ns.end(), 0u);
      std::iota(es.begin(), es.end(), 0u);
      ex::GraphExportRequest request{*ds, {}, "bench", std::move(ns), std::move(es), std::nullopt, {}, {}};
      CountingSink sink;
      const auto t = std::chrono::steady_clock::now();
      if (auto ok = ex::write_xml(request, ex::GraphExportFormat::Gexf, sink); !ok) {
        std::fprintf(stderr, "export failed: %s\n", ok.error().text().c_str());
        status = 1;
        return;
      }
      const double s = seconds_since(t);
      // A new sink in each round starts its count at zero, so the total belongs to this export
      // alone; 300,000,000 bytes in 0.5 s give 600 MB/s.
      null_mbps.push_back(static_cast<double>(sink.bytes) / 1e6 / s);
    }
    std::printf("export to a counting sink (no disk): median %.1f MB/s [%s]\n", median(null_mbps),
                fmt_list(null_mbps).c_str());
  }();

  // Reached on success and after every early return of the lambda, so the input, bundle and export
  // are removed either way.
  std::error_code ec;
  fs::remove_all(dir, ec);
  return status;
}
