// Record-shaped imports at scale: a 1M-node / 8M-edge table set (node table with five
// typed columns, edge table with weight, type and time) against the edge-list import of
// the same edges; the same table set through the external sort-merge join; and a
// 100k-node / 1M-link node-link document against networkx on the same file.
//
// Usage: bench-tableset_import [divisor=1] [repetitions=3] [work-dir]
//        bench-tableset_import --node-link [divisor=1] [repetitions=3] [work-dir]
// (the second form runs only the node-link part)
// Each import runs in a forked child so that its peak resident memory is its own
// (wait4 rusage); medians over the repetitions are printed.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "records/record_import.h"
#include "zorva/import/import.h"
#include "zorva/testkit/bench.h"

namespace fs = std::filesystem;
using namespace zorva::import;

namespace {

// 64-bit linear congruential generator whose state wraps modulo 2^64. Every caller starts it from
// a fixed seed, so the same sizes give the same files, and runs of this program can be compared.
struct Rng {
  std::uint64_t x;
  std::uint64_t next() {
    x = x * 6364136223846793005ull + 1442695040888963407ull;
    // Low bits of such a generator repeat with short periods, and callers reduce results with
    // small moduli such as % 8 and % 4. Dropping 11 bits leaves the upper 53.
    return x >> 11;
  }
};

// Buffered writer: the generator keeps its own footprint small, since a forked child
// starts with the parent's resident pages.
struct Out {
  std::FILE* f;
  std::string buf;
  explicit Out(const fs::path& p) : f(std::fopen(p.c_str(), "wb")) { buf.reserve(1 << 20); }
  // Copies `s`, so a caller may reuse its line buffer at once. The flush comes after the append,
  // so a piece is never split and the buffer can pass 1 MiB by less than one piece.
  void put(std::string_view s) {
    buf += s;
    if (buf.size() >= (1 << 20)) flush();
  }
  void flush() {
    std::fwrite(buf.data(), 1, buf.size(), f);
    buf.clear();
  }
  // The tail of a file reaches the disk only here, so an Out must go out of scope before its file
  // is measured or imported.
  ~Out() {
    flush();
    std::fclose(f);
  }
};

const char* kCats[] = {"red", "green", "blue", "amber", "violet", "teal", "grey", "black"};
const char* kTypes[] = {"friend", "work", "family", "school"};

// Node ids are the row numbers 0 to n-1 and endpoints are taken modulo n, so each edge refers to a
// row of nodes.csv. Needs n >= 1 whenever e > 0.
void write_tables(const fs::path& dir, std::uint64_t n, std::uint64_t e) {
  {
    Out o(dir / "nodes.csv");
    o.put("id,name,age,score,group,joined\n");
    Rng r{7};
    // The longest row is far below 160 characters, so snprintf never truncates and its return
    // value is the true length of the view passed to put.
    char line[160];
    for (std::uint64_t i = 0; i < n; ++i) {
      // `a` feeds name, age and joined, `b` feeds score and group. Names keep only 24 bits, so two
      // nodes may share one; the id alone is unique. Scores run from 0 to 99999 / 997 = 100.2999
      // as printed.
      std::uint64_t a = r.next(), b = r.next();
      int len = std::snprintf(line, sizeof line, "%llu,user%llx,%llu,%.4f,%s,%llu\n", (unsigned long long)i,
                              (unsigned long long)(a & 0xffffff), (unsigned long long)(a % 90),
                              double(b % 100000) / 997.0, kCats[b % 8],
                              (unsigned long long)(1500000000ull + (a >> 20) % 300000000ull));
      o.put({line, std::size_t(len)});
    }
  }
  // Both edge files are filled in one loop from the same draws, so row k has the same endpoints in
  // each. The comparison of the two imports rests on this.
  Out t(dir / "edges.csv");
  Out s(dir / "edges_st.csv");
  t.put("source,target,weight,type,time\n");
  s.put("source,target\n");
  Rng r{42};
  char line[160];
  for (std::uint64_t i = 0; i < e; ++i) {
    std::uint64_t a = r.next(), b = r.next(), c = r.next();
    int len = std::snprintf(line, sizeof line, "%llu,%llu", (unsigned long long)(a % n), (unsigned long long)(b % n));
    std::string_view st(line, std::size_t(len));
    s.put(st);
    s.put("\n");
    // `st` points into `line`, so it must be written to both files before the next snprintf
    // overwrites the buffer.
    t.put(st);
    // One draw gives all three values. With c % 10000 = 1234 the weight is 12.340 and the type is
    // kTypes[2], "family", because 4 divides 10000; the type therefore follows from the weight.
    // The time uses higher bits.
    len = std::snprintf(line, sizeof line, ",%.3f,%s,%llu\n", double(c % 10000) / 100.0, kTypes[c % 4],
                        (unsigned long long)(1500000000ull + (c >> 16) % 300000000ull));
    t.put({line, std::size_t(len)});
  }
  // Field names and paths here must match the header lines and file names written above. The
  // temporary stream closes at the end of the statement, so the manifest is complete on return.
  std::ofstream(dir / "graph.json") << R"({
  "format": "property-graph-table-set", "format_version": 1, "directed": true, "name": "bench",
  "nodes": {"path": "nodes.csv", "format": "csv", "id": {"field": "id", "type": "int64"}, "label": "name",
            "properties": {"name": {"type": "utf8"}, "age": {"type": "int64"}, "score": {"type": "float64"},
                           "group": {"type": "categorical"}, "joined": {"type": "timestamp", "unit": "s"}}},
  "edges": {"path": "edges.csv", "format": "csv", "source": "source", "target": "target",
            "endpoint_id_type": "int64",
            "properties": {"weight": {"type": "float64"}, "type": {"type": "categorical"},
                           "time": {"type": "timestamp", "unit": "s"}},
            "roles": {"type": "type", "weight": {"field": "weight", "kind": "strength"},
                      "time": {"start": "time", "semantics": "event"}}}
})";
}

// Link endpoints are drawn independently, so self-loops and repeated pairs occur. As "multigraph"
// is false, networkx merges repeats, and its edge count can be lower than e.
void write_nodelink(const fs::path& p, std::uint64_t n, std::uint64_t e) {
  Out o(p);
  o.put(R"({"directed": false, "multigraph": false, "graph": {}, "nodes": [)");
  char line[96];
  for (std::uint64_t i = 0; i < n; ++i) {
    // The separator goes before every element but the first, which keeps the JSON arrays free of a
    // trailing comma.
    int len = std::snprintf(line, sizeof line, "%s{\"id\": %llu}", i ? ", " : "", (unsigned long long)i);
    o.put({line, std::size_t(len)});
  }
  o.put(R"(], "links": [)");
  Rng r{99};
  for (std::uint64_t i = 0; i < e; ++i) {
    std::uint64_t a = r.next() % n, b = r.next() % n;
    int len = std::snprintf(line, sizeof line, "%s{\"source\": %llu, \"target\": %llu}", i ? ", " : "",
                            (unsigned long long)a, (unsigned long long)b);
    o.put({line, std::size_t(len)});
  }
  o.put("]}\n");
}

struct Run {
  bool ok = false;
  double seconds = 0;
  double peak_mib = 0;
  std::string note;  // join used, counts, or the error
};

// Runs `body` in a measured child; the child reports its own wall time and a note on
// its standard output, the parent gets the child's peak RSS.
Run in_child(const std::function<Run()>& body) {
  const zorva::testkit::ChildRun run = zorva::testkit::run_child([&]() -> int {
    const Run r = body();
    // This line is the whole protocol between child and parent: flag, seconds, then the note to
    // the end of the line. Anything else the body printed first would break the parsing below.
    std::printf("%s %f %s", r.ok ? "1" : "0", r.seconds, r.note.c_str());
    return r.ok ? 0 : 1;
  });
  Run r;
  std::istringstream in(run.out);
  // Stays 0 if the child died before printing, so such a run counts as failed.
  int ok = 0;
  in >> ok >> r.seconds;
  // Takes the rest of the first line only, with its leading space; an error text of several lines
  // is cut there.
  std::getline(in, r.note);
  r.ok = ok == 1 && run.ok;
  r.peak_mib = run.peak_mib;
  return r;
}

// The old bundle is removed in the parent, before the fork and outside the timed span. The clock
// starts inside the child, so process start-up is not counted either.
Run import_once(const pipeline::ImportSource& src, const fs::path& dest, const pipeline::ImportOptions& opts) {
  std::error_code ec;
  fs::remove_all(dest, ec);
  return in_child([&] {
    pipeline::Readers readers;
    readers.records = pipeline::import_record_source;
    auto t0 = std::chrono::steady_clock::now();
    auto r = pipeline::run(src, dest, opts, readers);
    // Taken before the result is checked, so a failed import also reports its time.
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!r) return Run{false, s, 0, r.error().text()};
    // Any mode other than External is printed as "hash", the edge-list import included.
    std::string join = r->join == pipeline::JoinMode::External ? "external" : "hash";
    return Run{true, s, 0,
               "join=" + join + " nodes=" + std::to_string(r->nodes) + " edges=" + std::to_string(r->edges)};
  });
}

using zorva::testkit::median;

// `secs` and `peaks` grow together, one entry per successful run.
struct Series {
  std::vector<double> secs, peaks;
  std::string note;
  bool ok = true;
};

Series repeat(const char* label, int reps, const std::function<Run()>& once) {
  Series s;
  for (int i = 0; i < reps; ++i) {
    Run r = once();
    std::printf("  %-22s run %d: %s %.2f s, peak %.0f MiB  %s\n", label, i + 1, r.ok ? "ok" : "FAILED", r.seconds,
                r.peak_mib, r.note.c_str());
    // Text left in the stdio buffer would be inherited by the next forked child and could land
    // ahead of the line that in_child parses.
    std::fflush(stdout);
    // A failure ends the series but keeps earlier measurements: if run 2 of 3 fails, the median is
    // that of run 1 alone, and `ok` tells the summary not to count it as a goal met.
    if (!r.ok) {
      s.ok = false;
      break;
    }
    s.secs.push_back(r.seconds);
    s.peaks.push_back(r.peak_mib);
    s.note = r.note;
  }
  std::printf("%-24s median %.2f s, median peak %.0f MiB (max %.0f)\n", label, median(s.secs), median(s.peaks),
              s.peaks.empty() ? 0.0 : *std::max_element(s.peaks.begin(), s.peaks.end()));
  std::fflush(stdout);
  return s;
}

// A plain text search, not a JSON parser: it takes the first quoted string after the key's colon,
// so `"dataset_id": "ab12"` gives ab12. The value must be a string without escaped quotes. An
// unreadable manifest or a missing key gives "".
std::string dataset_id(const fs::path& bundle) {
  std::ifstream in(bundle / "manifest.json");
  std::stringstream ss;
  ss << in.rdbuf();
  std::string t = ss.str();
  auto k = t.find("\"dataset_id\"");
  if (k == std::string::npos) return "";
  auto a = t.find('"', t.find(':', k) + 1);
  auto b = t.find('"', a + 1);
  return t.substr(a + 1, b - a - 1);
}

// The span covers reading, JSON parsing and graph building, but not interpreter start or the
// networkx import. The seconds must be printed first, since node_link_part reads the leading
// number.
constexpr const char* kPeerScript = R"(import json, sys, time
import networkx as nx
t0 = time.perf_counter()
with open(sys.argv[1]) as f:
    g = nx.node_link_graph(json.load(f))
t1 = time.perf_counter()
print(t1 - t0, g.number_of_nodes(), g.number_of_edges())
)";

struct NodeLinkRun {
  Series zorva;
  std::vector<double> peer;
};

// The node-link document imported `reps` times, then read as many times by networkx.
NodeLinkRun node_link_part(const fs::path& doc, const fs::path& out, int reps,
                           const pipeline::ImportOptions& opts) {
  NodeLinkRun r;
  r.zorva = repeat("node-link import", reps, [&] { return import_once(pipeline::NodeLinkSource{doc}, out, opts); });
  for (int i = 0; i < reps; ++i) {
    const auto run = zorva::testkit::run_python_code(kPeerScript, {doc.string()});
    std::fputs(run.err.c_str(), stderr);
    // Stops at the first failure; times already collected stay in `peer`, and an empty `peer` is
    // what marks the goal as not met.
    if (run.status != 0) {
      std::printf("  networkx run %d FAILED\n", i + 1);
      break;
    }
    std::printf("  networkx               run %d: %s", i + 1, run.out.c_str());
    // strtod stops at the first space, so "3.21 100000 998000" gives 3.21.
    r.peer.push_back(std::strtod(run.out.c_str(), nullptr));
  }
  std::printf("%-24s median %.2f s\n", "networkx node_link_graph", median(r.peer));
  return r;
}

void node_link_summary(const NodeLinkRun& r) {
  // Peer time over import time: 12 s against 2 s is 6.0x, which meets the goal.
  const double speedup = median(r.peer) / median(r.zorva.secs);
  std::printf("node-link: zorva %.2f s vs networkx %.2f s = %.1fx (goal >= 5x): %s\n", median(r.zorva.secs),
              median(r.peer), speedup, r.zorva.ok && !r.peer.empty() && speedup >= 5 ? "MET" : "NOT MET");
  const auto load = zorva::testkit::load_averages();
  std::printf("load average: %.2f %.2f %.2f\n", load[0], load[1], load[2]);
}

int node_link_main(int argc, char** argv) {
  // Zero or text that is not a number parses as 0 and is raised to 1, which keeps the divisions
  // below valid.
  const std::uint64_t div = argc > 1 ? std::max(1ull, std::strtoull(argv[1], nullptr, 10)) : 1;
  const int reps = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  // The process id keeps simultaneous runs in separate folders.
  fs::path dir = argc > 3 ? fs::path(argv[3])
                          : fs::temp_directory_path() / ("zorva-nodelink-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::uint64_t n = 100'000 / div, e = 1'000'000 / div;
  std::printf("node-link: %llu nodes, %llu links; %d repetitions\n", (unsigned long long)n, (unsigned long long)e,
              reps);
  write_nodelink(dir / "nodelink.json", n, e);
  std::printf("nodelink.json %.0f MiB\n", double(fs::file_size(dir / "nodelink.json")) / 1048576.0);
  std::fflush(stdout);
  NodeLinkRun r = node_link_part(dir / "nodelink.json", dir / "nl.zorva", reps, pipeline::ImportOptions::defaults());
  std::printf("\n== summary (medians over %d runs) ==\n", reps);
  node_link_summary(r);
  std::error_code ec;
  // Only the folder made by default is deleted; one named by the caller is kept with its inputs
  // and bundles. `argc` no longer counts the --node-link flag here.
  if (argc <= 3) fs::remove_all(dir, ec);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Shifting by one puts the flag in the place of argv[0], so the remaining arguments have the
  // same positions as in the full run.
  if (argc > 1 && std::string_view(argv[1]) == "--node-link") return node_link_main(argc - 1, argv + 1);
  const std::uint64_t div = argc > 1 ? std::max(1ull, std::strtoull(argv[1], nullptr, 10)) : 1;
  const int reps = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  fs::path dir = argc > 3 ? fs::path(argv[3])
                          : fs::temp_directory_path() / ("zorva-tableset-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::uint64_t n = 1'000'000 / div, e = 8'000'000 / div;
  const std::uint64_t nl_n = 100'000 / div, nl_e = 1'000'000 / div;

  std::printf("table set: %llu nodes, %llu edges; node-link: %llu nodes, %llu links; %d repetitions\n",
              (unsigned long long)n, (unsigned long long)e, (unsigned long long)nl_n, (unsigned long long)nl_e, reps);
  auto g0 = std::chrono::steady_clock::now();
  write_tables(dir, n, e);
  write_nodelink(dir / "nodelink.json", nl_n, nl_e);
  std::printf("generated in %.1f s: edges.csv %.0f MiB, nodes.csv %.0f MiB, nodelink.json %.0f MiB\n",
              std::chrono::duration<double>(std::chrono::steady_clock::now() - g0).count(),
              double(fs::file_size(dir / "edges.csv")) / 1048576.0, double(fs::file_size(dir / "nodes.csv")) / 1048576.0,
              double(fs::file_size(dir / "nodelink.json")) / 1048576.0);
  std::fflush(stdout);

  // Each series has its own destination, because import_once deletes whatever is at its path.
  const fs::path out_mem = dir / "ts-hash.zorva", out_ext = dir / "ts-ext.zorva";
  const fs::path out_el = dir / "el.zorva", out_nl = dir / "nl.zorva";
  auto opts = pipeline::ImportOptions::defaults();

  // 1. Table set vs edge list of the same edges.
  Series el = repeat("edge-list import", reps, [&] {
    pipeline::FileSource src{dir / "edges_st.csv"};
    // edges_st.csv starts with "source,target", so the header is stated rather than left to
    // detection.
    src.header = dialect::HeaderChoice::Yes;
    return import_once(src, out_el, opts);
  });
  Series ts = repeat("table-set import", reps,
                     [&] { return import_once(pipeline::TableSetManifestSource{dir / "graph.json"}, out_mem, opts); });
  // The bundle of the last repetition is still there, since import_once clears the path only
  // before an import.
  const std::string id_mem = dataset_id(out_mem);

  // 2. Forced onto the external sort-merge join by a tiny index budget.
  auto small = pipeline::ImportOptions::defaults();
  small.index_budget = 4096;
  Series ext = repeat("table-set external", reps,
                      [&] { return import_once(pipeline::TableSetManifestSource{dir / "graph.json"}, out_ext, small); });
  const std::string id_ext = dataset_id(out_ext);

  // 3. Node-link document vs networkx.
  NodeLinkRun nl = node_link_part(dir / "nodelink.json", out_nl, reps, opts);

  std::printf("\n== summary (medians over %d runs) ==\n", reps);
  const double ratio = median(ts.secs) / median(el.secs);
  const double ts_peak_gb = *std::max_element(ts.peaks.begin(), ts.peaks.end()) / 1024.0;
  std::printf("table set / edge list time: %.2f (goal <= 3): %s\n", ratio,
              ts.ok && el.ok && ratio <= 3 ? "MET" : "NOT MET");
  // Uses the highest run, not the median. The goal is in decimal gigabytes, so the check is made
  // in bytes: 2.5e9 bytes are 2.33 GiB.
  std::printf("table set peak memory: %.2f GiB (goal <= 2.5 GB = %.2f GiB): %s\n", ts_peak_gb, 2.5e9 / 1073741824.0,
              ts.ok && ts_peak_gb * 1073741824.0 <= 2.5e9 ? "MET" : "NOT MET");
  // Both joins should yield the same dataset_id. The test for an empty id keeps two unread
  // manifests from passing as EQUAL, and the printed note shows which join really ran.
  std::printf("external join: %.2f s (%s), peak %.0f MiB; dataset_id %s vs %s: %s\n", median(ext.secs),
              ext.note.c_str(), median(ext.peaks), id_ext.c_str(), id_mem.c_str(),
              ext.ok && !id_mem.empty() && id_mem == id_ext ? "EQUAL" : "DIFFERENT");
  node_link_summary(nl);

  std::error_code ec;
  if (argc <= 3) fs::remove_all(dir, ec);
  // Goals met or missed appear only in the printed text; the exit status is 0 either way.
  return 0;
}
