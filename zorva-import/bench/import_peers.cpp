// Edge-list import against python-igraph and graph-tool on one generated
// Barabási–Albert graph (1,000,000 nodes, about 8,000,000 edges), plain and gzip.
// Every import runs in its own child process so its peak resident memory is its own.
// Besides the pipeline in a forked child, `zorva-graph import` runs as a user runs it: the
// whole command, start to exit, with the bundle's durable write (the wall time of the
// process; $ZORVA_GRAPH or the program built beside the benchmarks).
//
//   bench-import_peers [--reps N] [--peer-reps N] [--threads 1,2,4,8] [--no-peers]
//
// Scratch folder: $ZORVA_BENCH_DIR or /tmp; the generated files are kept there and
// reused by later runs (delete the folder to regenerate).
#include <tbb/global_control.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "graphfile/graphfile_import.h"
#include "records/record_import.h"
#include "zorva/import/import.h"
#include "zorva/testkit/bench.h"

namespace fs = std::filesystem;
namespace pl = zorva::import::pipeline;

namespace {

using zorva::testkit::ChildRun;
using zorva::testkit::kPython;

// Writes edges.csv (source,target with header), edges.ncol (space separated, what
// Read_Ncol reads) and edges.csv.gz, all holding the same edges.
const char* const kGenerate = R"PY(
import sys, gzip, igraph, time
d = sys.argv[1]
t = time.perf_counter()
g = igraph.Graph.Barabasi(1000000, 8)
el = g.get_edgelist()
csv = "source,target\n" + "\n".join("%d,%d" % e for e in el) + "\n"
with open(d + "/edges.csv", "w") as f: f.write(csv)
with open(d + "/edges.ncol", "w") as f: f.write("\n".join("%d %d" % e for e in el) + "\n")
with gzip.open(d + "/edges.csv.gz", "wt", compresslevel=6) as f: f.write(csv)
with gzip.open(d + "/edges.ncol.gz", "wt", compresslevel=6) as f: f.write("\n".join("%d %d" % e for e in el) + "\n")
print(g.vcount(), g.ecount(), time.perf_counter() - t)
)PY";

// igraph has no gzip reader for NCOL; like its own graphmlz reader, the gzip case
// decompresses to a temporary file first, inside the timed span.
const char* const kIgraph = R"PY(
import sys, time, resource, igraph, gzip, shutil, tempfile, os
path = sys.argv[1]
t = time.perf_counter()
if path.endswith(".gz"):
    fd, tmp = tempfile.mkstemp(dir=os.path.dirname(path))
    with os.fdopen(fd, "wb") as out, gzip.open(path, "rb") as src: shutil.copyfileobj(src, out, 1 << 20)
    g = igraph.Graph.Read_Ncol(tmp, names=True, weights=False, directed=True)
    os.unlink(tmp)
else:
    g = igraph.Graph.Read_Ncol(path, names=True, weights=False, directed=True)
s = time.perf_counter() - t
print(s, resource.getrusage(resource.RUSAGE_SELF).ru_maxrss, g.vcount(), g.ecount())
)PY";

// graph-tool opens .gz itself.
const char* const kGraphTool = R"PY(
import sys, time, resource, graph_tool.all as gt
path = sys.argv[1]
t = time.perf_counter()
g = gt.load_graph_from_csv(path, directed=True, skip_first=True)
s = time.perf_counter() - t
print(s, resource.getrusage(resource.RUSAGE_SELF).ru_maxrss, g.num_vertices(), g.num_edges())
)PY";

struct Outcome {
  bool ok = false;
  double seconds = 0;
  double peak_mib = 0;  // child's ru_maxrss
  std::string out;
};

// Runs argv (no shell) in a measured child with its standard output captured.
Outcome spawn_capture(const std::vector<std::string>& args) {
  const ChildRun run = zorva::testkit::run_program(args);
  return Outcome{run.ok, 0, run.peak_mib, run.out};
}

// The peer prints "seconds maxrss_kib vertices edges".
Outcome run_peer(const char* script, const fs::path& file) {
  Outcome o = spawn_capture({kPython, "-c", script, file.string()});
  if (!o.ok) return o;
  std::istringstream in(o.out);
  double kib = 0;
  std::uint64_t v = 0, e = 0;
  in >> o.seconds >> kib >> v >> e;
  o.peak_mib = std::max(o.peak_mib, kib / 1024.0);
  o.out = std::to_string(v) + " nodes, " + std::to_string(e) + " edges";
  return o;
}

// Zorva's import in a forked child (the parent never starts TBB), so wait4 reports its
// peak alone. The child sends back wall time and counts through a pipe.
Outcome run_zorva(const fs::path& file, const fs::path& dest, int threads) {
  std::error_code ec;
  fs::remove_all(dest, ec);
  const ChildRun run = zorva::testkit::run_child([&]() -> int {
    tbb::global_control gc(tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(threads));
    pl::ImportOptions opt = pl::ImportOptions::defaults();
    opt.overwrite = true;
    pl::Readers readers;
    readers.graph_file = zorva::import::graphfile::build_topology;
    readers.records = pl::import_record_source;
    auto t0 = std::chrono::steady_clock::now();
    auto r = pl::run(pl::FileSource{file}, dest, opt, readers);
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!r) {
      std::fprintf(stderr, "zorva import failed: %s\n", r.error().text().c_str());
      return 1;
    }
    std::printf("%f %llu %llu", s, static_cast<unsigned long long>(r->nodes),
                static_cast<unsigned long long>(r->edges));
    return 0;
  });
  Outcome o{run.ok, 0, run.peak_mib, run.out};
  std::istringstream in(o.out);
  std::uint64_t v = 0, e = 0;
  in >> o.seconds >> v >> e;
  o.out = std::to_string(v) + " nodes, " + std::to_string(e) + " edges";
  fs::remove_all(dest, ec);
  return o;
}

using zorva::testkit::median;

struct Row {
  std::string name;
  std::vector<double> secs;
  double peak = 0;
  std::string counts;
  bool ok = true;
};

template <class F>
Row measure(const std::string& name, int reps, F run) {
  Row row{name, {}, 0, {}, true};
  for (int i = 0; i < reps; ++i) {
    Outcome o = run();
    if (!o.ok) {
      row.ok = false;
      break;
    }
    row.secs.push_back(o.seconds);
    row.peak = std::max(row.peak, o.peak_mib);
    row.counts = o.out;
    std::printf("  %-28s run %d: %8.3f s  peak %7.0f MiB  (%s)\n", name.c_str(), i + 1, o.seconds, o.peak_mib,
                o.out.c_str());
    std::fflush(stdout);
  }
  return row;
}

std::vector<int> parse_threads(const std::string& s) {
  std::vector<int> v;
  std::istringstream in(s);
  for (std::string t; std::getline(in, t, ',');) v.push_back(std::atoi(t.c_str()));
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  int reps = 3, peer_reps = 1;
  bool peers = true;
  std::vector<int> threads{1, 2, 4, 8};
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--reps" && i + 1 < argc) reps = std::atoi(argv[++i]);
    else if (a == "--peer-reps" && i + 1 < argc) peer_reps = std::atoi(argv[++i]);
    else if (a == "--threads" && i + 1 < argc) threads = parse_threads(argv[++i]);
    else if (a == "--no-peers") peers = false;
    else {
      std::fprintf(stderr, "usage: %s [--reps N] [--peer-reps N] [--threads 1,2,4,8] [--no-peers]\n", argv[0]);
      return 2;
    }
  }
  const char* env = std::getenv("ZORVA_BENCH_DIR");
  fs::path dir = fs::path(env && *env ? env : "/tmp") / "zorva-import-peers";
  fs::create_directories(dir);
  if (!fs::exists(dir / "done")) {
    std::printf("generating Barabasi(1000000, 8) into %s ...\n", dir.c_str());
    std::fflush(stdout);
    Outcome g = spawn_capture({kPython, "-c", kGenerate, dir.string()});
    if (!g.ok) {
      std::fprintf(stderr, "generation failed\n");
      return 1;
    }
    std::printf("generated: %s", g.out.c_str());
    std::FILE* f = std::fopen((dir / "done").c_str(), "w");
    if (f) std::fclose(f);
  }
  std::printf("csv %.1f MB, csv.gz %.1f MB\n", fs::file_size(dir / "edges.csv") / 1e6,
              fs::file_size(dir / "edges.csv.gz") / 1e6);

  struct Case {
    const char* label;
    fs::path csv, ncol;
  };
  const Case cases[] = {{"plain", dir / "edges.csv", dir / "edges.ncol"},
                        {"gzip", dir / "edges.csv.gz", dir / "edges.ncol.gz"}};
  for (const auto& c : cases) {
    std::printf("\n== %s ==\n", c.label);
    std::vector<Row> rows;
    for (int t : threads)
      rows.push_back(measure("zorva " + std::to_string(t) + "t", reps,
                             [&] { return run_zorva(c.csv, dir / "out.zorva", t); }));
    rows.push_back(measure("zorva-graph import (command)", reps, [&] {
      std::error_code ec;
      fs::remove_all(dir / "cmd.zorva", ec);
      const ChildRun run = zorva::testkit::run_program(
          {zorva::testkit::zorva_graph_program(), "import", c.csv.string(), "--out", (dir / "cmd.zorva").string()});
      fs::remove_all(dir / "cmd.zorva", ec);
      return Outcome{run.ok, run.wall, run.peak_mib, "end to end"};
    }));
    std::optional<double> best_peer;
    if (peers) {
      rows.push_back(measure("igraph Read_Ncol", peer_reps, [&] { return run_peer(kIgraph, c.ncol); }));
      rows.push_back(
          measure("graph-tool load_graph_from_csv", peer_reps, [&] { return run_peer(kGraphTool, c.csv); }));
      for (size_t i = rows.size() - 2; i < rows.size(); ++i)
        if (rows[i].ok) best_peer = best_peer ? std::min(*best_peer, median(rows[i].secs)) : median(rows[i].secs);
    }
    std::printf("-- %s summary (median of runs) --\n", c.label);
    for (const auto& r : rows) {
      if (!r.ok) {
        std::printf("%-32s FAILED\n", r.name.c_str());
        continue;
      }
      double m = median(r.secs);
      std::printf("%-32s %8.3f s  peak %7.0f MiB  n=%zu", r.name.c_str(), m, r.peak, r.secs.size());
      if (best_peer && r.name.rfind("zorva", 0) == 0) std::printf("  %.1fx vs faster peer", *best_peer / m);
      std::printf("\n");
    }
  }
  return 0;
}
