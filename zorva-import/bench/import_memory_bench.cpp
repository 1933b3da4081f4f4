// The import's memory admission against the memory it takes, per shape of input: an edge
// list of numbers only, one with text columns, one with text IDs, the first gzip-compressed,
// a table set (nodes and edges tables), a GraphML file and a node-link document. Each import
// runs in a child process of its own, which samples its anonymous resident memory every
// millisecond; the projection is the most the import's budget held reserved. The admission
// holds when the projection is at least the peak above what the child held before it
// began (what a cgroup's headroom already counts).
//
//   ZORVA_BENCH_EDGES  edges per input (default 4,000,000); the inputs have an eighth as
//                      many nodes
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "zorva/base/threads.h"
#include "zorva/core/budget.h"
#include "zorva/import/import.h"
#include "zorva/testkit/bench.h"

namespace stdfs = std::filesystem;
using namespace zorva;

namespace {

// Writes an input for each shape, imports each in a forked child and compares what the import's
// budget reserved with the memory it took. The generators fill an Out buffer, with endpoints from
// a Pairs sequence that restarts for every file, so the inputs don't depend on one another. main
// writes all the files first, then calls measure for each shape in turn; the child sends its
// figures back through a pipe as one Measured. The process exits with 1 if an import fails or the
// reservation falls below the measured growth, and with 0 otherwise.
struct Shape {
  std::string name;
  stdfs::path input;  // what is imported
};

// A writer of one input file, plain or gzip.
class Out {
 public:
  Out(const stdfs::path& path, bool gzip) : gzip_(gzip) {
    if (gzip_) gz_ = gzopen(path.c_str(), "wb1");
    else plain_.open(path, std::ios::binary);
  }
  ~Out() {
    // The last partial buffer must go out before gzclose, which ends the gzip stream. A plain
    // stream closes itself when the member is destroyed.
    flush();
    if (gzip_) gzclose(gz_);
  }
  // A copy would close the same gzFile a second time.
  Out(const Out&) = delete;
  Out& operator=(const Out&) = delete;
  std::string& text() { return buf_; }
  // Callers ask after each record, so the buffer passes 8 MiB by one record at most and its size
  // fits gzwrite's unsigned length.
  void maybe_flush() {
    if (buf_.size() > (std::size_t{8} << 20)) flush();
  }

 private:
  void flush() {
    if (gzip_) gzwrite(gz_, buf_.data(), static_cast<unsigned>(buf_.size()));
    else plain_.write(buf_.data(), static_cast<std::streamsize>(buf_.size()));
    buf_.clear();
  }
  bool gzip_;
  gzFile gz_ = nullptr;
  std::ofstream plain_;
  std::string buf_;
};

// A fixed sequence of endpoints and weights.
struct Pairs {
  std::uint64_t x = 42, nodes;
  explicit Pairs(std::uint64_t n) : nodes(n) {}
  std::uint64_t next() {
    x = x * 6364136223846793005ull + 1442695040888963407ull;
    // Drops the weak low bits of the generator. nodes must not be zero, which main sees to.
    return (x >> 24) % nodes;
  }
  // Takes a step of the same sequence as the endpoints. A next() of 123,456 leaves 3,456 and gives
  // 34.56, which to_string writes as 34.560000.
  double weight() { return static_cast<double>(next() % 10'000) / 100.0; }
};

void edge_list(const stdfs::path& path, std::uint64_t edges, std::uint64_t nodes, bool gzip) {
  Out out(path, gzip);
  out.text() = "source,target,w\n";
  Pairs p(nodes);
  for (std::uint64_t e = 0; e < edges; ++e) {
    out.text() += std::to_string(p.next()) + ',' + std::to_string(p.next()) + ',' + std::to_string(p.weight()) + '\n';
    out.maybe_flush();
  }
}

void text_columns(const stdfs::path& path, std::uint64_t edges, std::uint64_t nodes) {
  static const char* kinds[] = {"friend", "colleague", "family", "neighbour"};
  Out out(path, false);
  out.text() = "source,target,kind,note\n";
  Pairs p(nodes);
  for (std::uint64_t e = 0; e < edges; ++e) {
    // kind has four values and note is different in every row, since it ends in e: row 201 is
    // colleague, met in 1901 at place 201.
    out.text() += std::to_string(p.next()) + ',' + std::to_string(p.next()) + ',' + kinds[e % 4] + ",met in " +
                  std::to_string(1900 + e % 200) + " at place " + std::to_string(e) + '\n';
    out.maybe_flush();
  }
}

void text_ids(const stdfs::path& path, std::uint64_t edges, std::uint64_t nodes) {
  Out out(path, false);
  out.text() = "source,target\n";
  Pairs p(nodes);
  for (std::uint64_t e = 0; e < edges; ++e) {
    out.text() += "user-" + std::to_string(p.next()) + ",user-" + std::to_string(p.next()) + '\n';
    out.maybe_flush();
  }
}

void table_set(const stdfs::path& dir, std::uint64_t edges, std::uint64_t nodes) {
  {
    // The end of the block destroys out and so writes its tail. The IDs run from 0 to nodes - 1,
    // which covers every endpoint Pairs can give.
    Out out(dir / "nodes.csv", false);
    out.text() = "id,name,score\n";
    for (std::uint64_t n = 0; n < nodes; ++n) {
      out.text() += std::to_string(n) + ",node " + std::to_string(n) + ',' + std::to_string(n % 977) + ".5\n";
      out.maybe_flush();
    }
  }
  {
    Out out(dir / "edges.csv", false);
    out.text() = "source,target,w\n";
    Pairs p(nodes);
    for (std::uint64_t e = 0; e < edges; ++e) {
      out.text() += std::to_string(p.next()) + ',' + std::to_string(p.next()) + ',' + std::to_string(p.weight()) + '\n';
      out.maybe_flush();
    }
  }
  std::ofstream(dir / "graph.json")
      << R"({"format":"property-graph-table-set","format_version":1,"directed":true,)"
         R"("nodes":{"path":"nodes.csv","format":"csv","id":{"field":"id","type":"int64"},)"
         R"("properties":{"name":{"type":"utf8"},"score":{"type":"float64"}}},)"
         R"("edges":{"path":"edges.csv","format":"csv","source":"source","target":"target",)"
         R"("properties":{"w":{"type":"float64"}}}})";
}

void graphml(const stdfs::path& path, std::uint64_t edges, std::uint64_t nodes) {
  Out out(path, false);
  out.text() =
      "<?xml version=\"1.0\"?>\n<graphml xmlns=\"http://graphml.graphdrawing.org/xmlns\">\n"
      "<key id=\"s\" for=\"node\" attr.name=\"score\" attr.type=\"double\"/>\n"
      "<key id=\"w\" for=\"edge\" attr.name=\"w\" attr.type=\"double\"/>\n<graph edgedefault=\"directed\">\n";
  for (std::uint64_t n = 0; n < nodes; ++n) {
    out.text() += "<node id=\"n" + std::to_string(n) + "\"><data key=\"s\">" + std::to_string(n % 977) + ".5</data></node>\n";
    out.maybe_flush();
  }
  Pairs p(nodes);
  for (std::uint64_t e = 0; e < edges; ++e) {
    out.text() += "<edge source=\"n" + std::to_string(p.next()) + "\" target=\"n" + std::to_string(p.next()) +
                  "\"><data key=\"w\">" + std::to_string(p.weight()) + "</data></edge>\n";
    out.maybe_flush();
  }
  out.text() += "</graph>\n</graphml>\n";
}

void node_link(const stdfs::path& path, std::uint64_t edges, std::uint64_t nodes) {
  Out out(path, false);
  out.text() = "{\"directed\": true, \"nodes\": [";
  for (std::uint64_t n = 0; n < nodes; ++n) {
    // The separator goes before each element except the first, so the JSON array has no trailing
    // comma.
    out.text() += (n ? ", " : "") + std::string("{\"id\": ") + std::to_string(n) + ", \"score\": " +
                  std::to_string(n % 977) + ".5}";
    out.maybe_flush();
  }
  out.text() += "], \"links\": [";
  Pairs p(nodes);
  for (std::uint64_t e = 0; e < edges; ++e) {
    out.text() += (e ? ", " : "") + std::string("{\"source\": ") + std::to_string(p.next()) +
                  ", \"target\": " + std::to_string(p.next()) + ", \"w\": " + std::to_string(p.weight()) + "}";
    out.maybe_flush();
  }
  out.text() += "]}\n";
}

// The RssAnon line of /proc/self/status, in bytes.
std::uint64_t anonymous_bytes() { return testkit::proc_status_bytes("RssAnon:"); }

// Crosses the pipe as raw bytes, so it must stay trivially copyable: a string member would arrive
// as a pointer into the child's memory.
struct Measured {
  bool ok = false;
  std::uint64_t nodes = 0, edges = 0, before = 0, peak = 0, projection = 0;
  double seconds = 0;
};

// The import of `input` in a child: as the command-line program does, its pool started first.
Measured measure(const stdfs::path& input, const stdfs::path& out) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  // Pending output is written before the fork, or the child would inherit a copy of it.
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    Measured m;
    // Started after the fork, because just the forking thread exists in the child. The baseline is
    // read next, so what the pool already holds isn't charged to the import.
    if (!threads::start_pool()) ::_exit(2);
    m.before = anonymous_bytes();
    std::atomic<bool> done{false};
    std::atomic<std::uint64_t> peak{m.before};
    std::thread sampler([&] {
      while (!done.load()) {
        const std::uint64_t now = anonymous_bytes();
        // No other thread stores to peak while this one runs, so a load and a store do without a
        // compare-and-swap.
        if (now > peak.load()) peak.store(now);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    import::pipeline::ImportOptions options;
    options.budget = budget::MemoryBudget::make_default();
    // The shapes share one destination, so the output of the one before may still be there.
    options.overwrite = true;
    const auto t0 = std::chrono::steady_clock::now();
    auto report = import::pipeline::run(import::pipeline::FileSource(input), out, options);
    m.seconds = testkit::since(t0);
    // The sampler must have ended before the final peak is read. The time is taken first, so
    // waiting for the sampler doesn't count.
    done = true;
    sampler.join();
    m.ok = report.has_value();
    if (!report) std::fprintf(stderr, "%s: %s\n", input.c_str(), report.error().text().c_str());
    if (report) {
      m.nodes = report->nodes;
      m.edges = report->edges;
    }
    m.peak = peak.load();
    m.projection = options.budget->peak();
    if (::write(fds[1], &m, sizeof m) != static_cast<ssize_t>(sizeof m)) ::_exit(3);
    ::_exit(0);
  }
  ::close(fds[1]);
  Measured m;
  // Since the parent has closed its own write end, a child that ends without writing gives end of
  // file here and got is false; with that end open, the read would block for ever.
  const bool got = ::read(fds[0], &m, sizeof m) == static_cast<ssize_t>(sizeof m);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!got) m.ok = false;
  return m;
}

double gib(std::uint64_t b) { return static_cast<double>(b) / 1073741824.0; }

}  // namespace

int main() {
  const char* env = std::getenv("ZORVA_BENCH_EDGES");
  const std::uint64_t edges = env ? std::strtoull(env, nullptr, 10) : 4'000'000;
  // Pairs takes a remainder by this, so it can't be zero: 4 edges would give 0 nodes and get 1.
  const std::uint64_t nodes = std::max<std::uint64_t>(1, edges / 8);
  const stdfs::path dir = testkit::scratch_dir("import-memory");
  stdfs::create_directories(dir / "tables");
  // The generators below address these by position, so a new shape or another order needs those
  // calls changed too. The table set's entry is its graph.json, while table_set gets the folder.
  std::vector<Shape> shapes = {
      {"numbers only", dir / "numbers.csv"}, {"text columns", dir / "texts.csv"}, {"text IDs", dir / "ids.csv"},
      {"gzip", dir / "numbers.csv.gz"},      {"table set", dir / "tables" / "graph.json"},
      {"GraphML", dir / "g.graphml"},        {"node-link", dir / "g.json"},
  };
  std::fprintf(stderr, "writing inputs of %llu edges and %llu nodes in %s\n", static_cast<unsigned long long>(edges),
               static_cast<unsigned long long>(nodes), dir.c_str());
  edge_list(shapes[0].input, edges, nodes, false);
  text_columns(shapes[1].input, edges, nodes);
  text_ids(shapes[2].input, edges, nodes);
  edge_list(shapes[3].input, edges, nodes, true);
  table_set(dir / "tables", edges, nodes);
  graphml(shapes[5].input, edges, nodes);
  node_link(shapes[6].input, edges, nodes);

  const auto load = testkit::load_averages();
  std::printf("load %.1f %.1f %.1f\n", load[0], load[1], load[2]);
  std::printf("%-14s %10s %10s %9s %14s %15s %7s %8s\n", "shape", "nodes", "edges", "before", "projection GiB",
              "measured GiB", "ratio", "seconds");
  bool short_of = false;
  for (const Shape& s : shapes) {
    const Measured m = measure(s.input, dir / "out.zorva");
    if (!m.ok) {
      std::printf("%-14s failed\n", s.name.c_str());
      short_of = true;
      continue;
    }
    // The counts are unsigned, so a plain difference could wrap. With 0.1 GiB before, a peak of
    // 2.1 and a projection of 2.5, took is 2.0 and the ratio 1.25.
    const std::uint64_t took = m.peak > m.before ? m.peak - m.before : 0;
    const double ratio = took ? static_cast<double>(m.projection) / static_cast<double>(took) : 0.0;
    std::printf("%-14s %10llu %10llu %8.3fG %14.3f %15.3f %7.2f %8.2f\n", s.name.c_str(),
                static_cast<unsigned long long>(m.nodes), static_cast<unsigned long long>(m.edges), gib(m.before),
                gib(m.projection), gib(took), ratio, m.seconds);
    short_of |= m.projection < took;
  }
  std::error_code ec;
  stdfs::remove_all(dir, ec);
  if (short_of) std::printf("the admission is short of the measured peak for at least one shape\n");
  return short_of ? 1 : 0;
}
