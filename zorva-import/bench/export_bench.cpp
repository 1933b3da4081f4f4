// GEXF and GraphML export of a generated bundle, without peers: 200,000 nodes with an
// integer-valued and a text attribute, 1,000,000 edges with a float attribute. Two
// shapes: the edge attribute as the weight role (what a GraphML import of a weighted
// graph gives) and as a plain property. Each document goes to a file (fsync at the end)
// and to a sink that only counts bytes, at 1 and 8 threads; medians over the rounds.
//
//   bench-export_bench [rounds=5] [nodes=200000] [edges=1000000] [only=NAME]
//
// With `only`, just the lines whose name (e.g. "gexf/weighted/1") starts with NAME.
#include <tbb/task_arena.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <numeric>
#include <string>
#include <vector>

#include "counting_sink.h"
#include "zorva/import/export.h"
#include "zorva/store/builder.h"
#include "zorva/store/dataset.h"
#include "zorva/testkit/bench.h"

namespace fs = std::filesystem;
namespace ex = zorva::import::export_;
namespace xw = zorva::import::xml_writer;
namespace b = zorva::store::builder;
using zorva::store::props::PropValue;
using zorva::store::schema::FieldDef;
using zorva::store::schema::PropType;

namespace {

using zorva::import::bench::CountingSink;

// Writes one synthetic bundle to `dest` and returns false at the first step that fails.
// `weight_role` changes only the name of the edge field and whether it is declared as the weight;
// the random stream starts from the same seed either way, so both shapes get the same nodes,
// endpoints and values.
bool build(const fs::path& dest, long nodes, long edges, bool weight_role) {
  b::EntityDecl nd;
  nd.fields = {FieldDef{"age", PropType::of(PropType::Kind::F64), true},
               FieldDef{"label", PropType::of(PropType::Kind::Utf8), true}};
  nd.label_field = "label";
  b::EntityDecl ed;
  ed.fields = {FieldDef{weight_role ? "weight" : "score", PropType::of(PropType::Kind::F64), true}};
  auto builder = b::create(dest, "bench", false, nd, ed, true);
  if (!builder) return false;
  // The role refers to the edge field by name, so the name here has to match the one given in
  // `ed.fields`.
  if (weight_role) {
    zorva::store::roles::EdgeRoles roles;
    roles.weight = zorva::store::roles::WeightDecl{"weight", zorva::store::semantics::WeightKind::Strength};
    if (!b::declare_edge_roles(*builder, roles)) return false;
  }
  std::uint64_t x = 7;
  // A 64-bit linear congruential generator that relies on unsigned wrap-around. The shift drops
  // the 11 low bits, the least random ones in such a generator, and leaves a value below 2^53,
  // which a double holds exactly. All columns draw from this one stream, so adding or reordering a
  // draw changes all the data after it.
  auto next = [&] {
    x = x * 6364136223846793005ull + 1442695040888963407ull;
    return x >> 11;
  };
  static const char* const kWords[] = {"alpha", "beta", "gamma", "delta"};
  for (long i = 0; i < nodes; ++i) {
    // Built by appending: GCC 12 warns falsely (-Wrestrict) on "literal" + string.
    std::string id = "n";
    id += std::to_string(i);
    std::string label = "node_";
    label += std::to_string(i);
    label += '_';
    label += kWords[next() % 4];
    // The cells follow the order of `nd.fields`: age first, then label. Ages are whole numbers
    // from 0 to 99 stored as F64.
    const PropValue cells[] = {PropValue::f64(static_cast<double>(next() % 100)), PropValue::str(label)};
    if (!b::push_node(*builder, zorva::store::ids::IdRef::str(id), cells)) return false;
  }
  // Endpoints are collected here as node row numbers below `nodes` and handed over in `finish`;
  // `push_edge` gets only the property cells. Entry e of both arrays therefore has to stay in step
  // with the e-th pushed edge.
  std::vector<std::uint32_t> src(static_cast<std::size_t>(edges)), dst(static_cast<std::size_t>(edges));
  for (long e = 0; e < edges; ++e) {
    src[e] = static_cast<std::uint32_t>(next() % static_cast<std::uint64_t>(nodes));
    dst[e] = static_cast<std::uint32_t>(next() % static_cast<std::uint64_t>(nodes));
    // The divisor is 2^53, so the 53-bit draw becomes a value from 0 up to but not including 1.
    const PropValue cells[] = {PropValue::f64(static_cast<double>(next()) / 9007199254740992.0)};
    if (!b::push_edge(*builder, std::nullopt, cells)) return false;
  }
  return static_cast<bool>(b::finish(std::move(*builder), src, dst, {}));
}

using zorva::testkit::median;

// The steady clock does not jump when the system time is adjusted, so an interval cannot come out
// negative.
double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// MB/s of one export into the sink made by `make`, median over the rounds.
template <class Make>
double run(const zorva::store::dataset::Dataset& ds, ex::GraphExportFormat format, int threads, int rounds,
           Make&& make, double& mb) {
  std::vector<double> rates;
  // The arena caps how many threads may work on TBB tasks started inside `execute`, which is how
  // the 1-thread and 8-thread cases differ.
  tbb::task_arena arena(threads);
  for (int r = 0; r < rounds; ++r) {
    // The request takes these vectors by move, so each round needs new ones. They list every node
    // and edge row, and they are filled before the clock starts.
    std::vector<std::uint32_t> ns(ds.node_count()), es(ds.edge_count());
    std::iota(ns.begin(), ns.end(), 0u);
    std::iota(es.begin(), es.end(), 0u);
    ex::GraphExportRequest request{ds, {}, "bench", std::move(ns), std::move(es), std::nullopt, {}, {}};
    std::uint64_t bytes = 0;
    double s = 0;
    arena.execute([&] {
      const auto t = std::chrono::steady_clock::now();
      // The clock covers creating the sink, writing and closing it, so the file figure includes
      // the cost of getting the data to disk.
      auto sink = make();
      if (auto ok = ex::write_xml(request, format, *sink); !ok) {
        std::fprintf(stderr, "export failed: %s\n", ok.error().text().c_str());
        std::exit(1);
      }
      sink.reset();  // a file sink closes here, after its fsync
      s = seconds_since(t);
      // Read after `reset`, when the file has its final length; the counting target keeps its
      // total through `reset` for this reason.
      bytes = sink.size();
    });
    // The caller gets the size from the last round, while the rates of all rounds go into the
    // median. As an example, 250 MB in 0.5 s adds a rate of 500.
    mb = static_cast<double>(bytes) / 1e6;
    rates.push_back(mb / s);
  }
  return median(rates);
}

// Adapts a file sink to the three operations `run` needs: dereference to write, `reset` to finish,
// `size` for the bytes. The path is kept beside the sink because `size` is asked after `reset` has
// destroyed the sink. Dereferencing is valid only before `reset`.
struct FileTarget {
  std::unique_ptr<xw::FileSink> file;
  fs::path path;
  xw::ByteSink& operator*() { return *file; }
  std::uint64_t size() const { return fs::file_size(path); }
  void reset() {
    // A failed commit ends the process, since a rate for a file that was not fully written would
    // be meaningless.
    if (file && !file->commit()) std::exit(1);
    file.reset();
  }
};

// The in-memory counterpart of `FileTarget`. There is nothing to commit, and the sink must outlive
// `reset` because the byte count lives in it.
struct CountTarget {
  std::unique_ptr<CountingSink> sink = std::make_unique<CountingSink>();
  xw::ByteSink& operator*() { return *sink; }
  std::uint64_t size() const { return sink->bytes; }
  void reset() {}
};

}  // namespace

int main(int argc, char** argv) {
  // Arguments are positional, so a name filter can be given only after the rounds, nodes and
  // edges.
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
  const long nodes = argc > 2 ? std::atol(argv[2]) : 200'000;
  const long edges = argc > 3 ? std::atol(argv[3]) : 1'000'000;
  const std::string only = argc > 4 ? argv[4] : "";
  // The process ID in the name keeps two runs at the same time from sharing files.
  const fs::path dir = fs::temp_directory_path() / ("zorva-export-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  int status = 0;
  for (bool weight_role : {true, false}) {
    const fs::path bundle = dir / (weight_role ? "weighted.zorva" : "plain.zorva");
    const auto t = std::chrono::steady_clock::now();
    if (!build(bundle, nodes, edges, weight_role)) {
      std::fprintf(stderr, "could not build the bundle\n");
      status = 1;
      // Leaves the loop instead of returning, so the scratch folder is still removed below.
      break;
    }
    std::printf("bundle built in %.1fs\n", seconds_since(t));
    auto ds = zorva::store::dataset::open(bundle);
    if (!ds) {
      std::fprintf(stderr, "open failed: %s\n", ds.error().text().c_str());
      status = 1;
      break;
    }
    const fs::path out = dir / "out.xml";
    for (auto format : {ex::GraphExportFormat::Gexf, ex::GraphExportFormat::GraphMl}) {
      for (int threads : {1, 8}) {
        const std::string name = std::string(format == ex::GraphExportFormat::Gexf ? "gexf/" : "graphml/") +
                                 (weight_role ? "weighted/" : "plain/") + std::to_string(threads);
        // rfind with position 0 can match only at the start, which makes this a prefix test:
        // graphml/plain selects graphml/plain/1 and graphml/plain/8, and an empty filter selects
        // every line. Bundles are built before this test, whatever the filter.
        if (name.rfind(only, 0) != 0) continue;
        double mb = 0;
        const double to_file = run(*ds, format, threads, rounds, [&] {
          auto f = xw::FileSink::create(out);
          if (!f) std::exit(1);
          return FileTarget{std::move(*f), out};
        }, mb);
        // This run overwrites `mb`, so the printed size is the one the counting sink saw.
        const double to_count = run(*ds, format, threads, rounds, [] { return CountTarget{}; }, mb);
        std::printf("%-8s %-7s edge attr %-6s threads %d: %6.1f MB  file %6.1f MB/s  counting sink %6.1f MB/s\n",
                    format == ex::GraphExportFormat::Gexf ? "gexf" : "graphml", weight_role ? "weighted" : "plain",
                    weight_role ? "weight" : "score", threads, mb, to_file, to_count);
        std::fflush(stdout);
      }
    }
  }
  // With an error code the removal reports failure without throwing, so leftover files do not
  // change the exit status.
  std::error_code ec;
  fs::remove_all(dir, ec);
  return status;
}
