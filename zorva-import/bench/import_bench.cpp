// Whole edge-list imports: a generated 1,000,000-node, 8,000,000-edge `source,target`
// CSV, plain and gzip, at 1, 2, 4 and 8 threads. Prints wall time and the peak
// resident memory of each run (VmHWM, reset before the run). Then `source,target,value`
// lists of 1M and 10M rows with one column of each kind (number, bool, text of a few
// values, text all distinct, ISO time with and without a time role), whose times are to
// stay within a small factor of the number column's and grow linearly with the rows.
#include <benchmark/benchmark.h>
#include <tbb/task_arena.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "values/convert.h"
#include "sink/node_index.h"
#include "zorva/import/import.h"
#include "zorva/store/roles.h"
#include "zorva/testkit/bench.h"
#include "zorva/testkit/temp_dir.h"

using namespace zorva::import;

namespace {

// Builds its inputs from fixed random sequences, then times whole imports of the files and the
// node index by itself. The file inputs sit in function-local statics, made the first time a
// benchmark asks for them, so a filtered run writes just the files it needs. The import benchmarks
// fetch their input before the timing loop, and each iteration clears the destination and the peak
// counter with the clock paused. The two index benchmarks use no files: they turn the same kind of
// sequence into keys in memory and build a new index in each iteration.
constexpr std::uint64_t kNodes = 1'000'000;
constexpr std::uint64_t kEdges = 8'000'000;

// The next random `source,target` pair of the generator `x`.
void append_pair(std::string& text, std::uint64_t& x) {
  // One step of a 64-bit linear congruential generator, wrapping modulo 2^64. Its low bits repeat
  // after short periods, so both IDs are cut from higher ones. The shift by 40 leaves 24 bits,
  // 16,777,216 values, still enough to reach all 1,000,000 nodes.
  x = x * 6364136223846793005ull + 1442695040888963407ull;
  text += std::to_string((x >> 20) % kNodes);
  text += ',';
  text += std::to_string((x >> 40) % kNodes);
}

struct Inputs {
  std::filesystem::path dir;
  std::filesystem::path plain;
  std::filesystem::path gz;

  Inputs() {
    dir = std::filesystem::temp_directory_path() / ("zorva-import-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    plain = dir / "edges.csv";
    gz = dir / "edges.csv.gz";
    std::string text = "source,target\n";
    // A row takes at most 6 + 1 + 6 + 1 = 14 bytes, so 16 per edge holds the whole text without a
    // reallocation.
    text.reserve(kEdges * 16);
    std::uint64_t x = 42;
    for (std::uint64_t e = 0; e < kEdges; ++e) {
      append_pair(text, x);
      text += '\n';
    }
    std::ofstream(plain, std::ios::binary).write(text.data(), static_cast<std::streamsize>(text.size()));
    gzFile f = gzopen(gz.c_str(), "wb1");
    gzwrite(f, text.data(), static_cast<unsigned>(text.size()));
    gzclose(f);
  }
  ~Inputs() {
    // The error code overload keeps a failed removal from throwing out of a destructor.
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

Inputs& inputs() {
  static Inputs in;
  return in;
}

// Each timed run imports into an empty destination and measures its own peak.
void fresh_run(const std::filesystem::path& dest) {
  std::error_code ec;
  std::filesystem::remove_all(dest, ec);
  zorva::testkit::reset_peak_rss();
}

void BM_ImportEdgeList(benchmark::State& state) {
  const bool gz = state.range(0) != 0;
  const int threads = static_cast<int>(state.range(1));
  auto& in = inputs();
  auto dest = in.dir / "out.zorva";
  double peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fresh_run(dest);
    state.ResumeTiming();
    // The limit counts the calling thread too: 8 means that thread and up to seven workers.
    tbb::task_arena arena(threads);
    pipeline::ReportResult r;
    arena.execute([&] { r = pipeline::run(pipeline::FileSource{gz ? in.gz : in.plain}, dest, {}); });
    if (!r) {
      state.SkipWithError(r.error().text().c_str());
      return;
    }
    peak = std::max(peak, static_cast<double>(zorva::testkit::peak_rss_bytes()) / 1048576.0);
    state.counters["nodes"] = static_cast<double>(r->nodes);
    state.counters["edges"] = static_cast<double>(r->edges);
  }
  state.counters["peak_MiB"] = peak;
  // kIsRate divides the total by the elapsed time: 8,000,000 edges in 2 s show as 4,000,000 per
  // second.
  state.counters["edges_per_s"] =
      benchmark::Counter(static_cast<double>(kEdges) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
// Two formats times four thread counts give eight runs. They are timed by the wall clock, since
// the main thread's CPU time would leave out the work of the TBB workers.
BENCHMARK(BM_ImportEdgeList)
    ->ArgNames({"gzip", "threads"})
    ->ArgsProduct({{0, 1}, {1, 2, 4, 8}})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

// One extra column of each kind people bring.
enum ColumnKind : std::int64_t { kNumber, kBool, kFewTexts, kDistinctTexts, kTimeDeclared, kTimeUndeclared };
// Indexed by ColumnKind, so the order must follow the enum's.
const char* const kKindNames[] = {"number", "bool", "text_few", "text_distinct", "time_declared", "time_undeclared"};

struct ColumnInputs {
  zorva::testkit::TempDir dir{"zorva-import-columns"};
  std::map<std::pair<int, std::uint64_t>, std::filesystem::path> files;

  // Both time kinds read the same file.
  const std::filesystem::path& get(ColumnKind kind, std::uint64_t rows) {
    // Folding the kinds means both time benchmarks import identical bytes, so a gap between them
    // comes from the declared role.
    const int file_kind = static_cast<int>(kind == kTimeUndeclared ? kTimeDeclared : kind);
    // The first request puts an empty path in the map and fills it below; later requests return
    // here. Map entries don't move, so the returned reference stays valid as files are added.
    auto [it, fresh] = files.try_emplace({file_kind, rows});
    if (!fresh) return it->second;
    it->second = dir.path() / (std::string(kKindNames[file_kind]) + "-" + std::to_string(rows) + ".csv");
    std::ofstream out(it->second, std::ios::binary);
    std::string text = "source,target,value\n";
    std::uint64_t x = 7;
    for (std::uint64_t i = 0; i < rows; ++i) {
      append_pair(text, x);
      text += ',';
      switch (file_kind) {
        case kNumber: text += std::to_string((x >> 8) % 100'000) + "." + std::to_string((x >> 4) % 10); break;
        case kBool: text += (x >> 33) & 1 ? "true" : "false"; break;
        case kFewTexts: text += "kind" + std::to_string((x >> 33) % 8); break;
        case kDistinctTexts: text += "https://example.org/item/" + std::to_string(i); break;
        default: {
          // One second apart from 2024-01-01T00:00:00Z.
          const std::uint64_t t = i % 2'678'400;
          char b[32];
          std::snprintf(b, sizeof b, "2024-01-%02uT%02u:%02u:%02uZ", static_cast<unsigned>(1 + t / 86400),
                        static_cast<unsigned>(t / 3600 % 24), static_cast<unsigned>(t / 60 % 60),
                        static_cast<unsigned>(t % 60));
          text += b;
        }
      }
      text += '\n';
      // Written out past 16 MiB, so a 10,000,000-row file is never held whole in memory.
      if (text.size() > (std::size_t{1} << 24)) {
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        text.clear();
      }
    }
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    return it->second;
  }
};

ColumnInputs& column_inputs() {
  static ColumnInputs in;
  return in;
}

void BM_ImportColumnKind(benchmark::State& state) {
  const auto kind = static_cast<ColumnKind>(state.range(0));
  const auto rows = static_cast<std::uint64_t>(state.range(1));
  state.SetLabel(kKindNames[kind]);
  auto& in = column_inputs();
  const auto input = in.get(kind, rows);
  const auto dest = in.dir.path() / "out.zorva";
  pipeline::ImportOptions options;
  if (kind == kTimeDeclared) {
    zorva::store::roles::EdgeRoles roles;
    roles.time = zorva::store::roles::TimeDecl{"value", std::nullopt, zorva::store::roles::TimeSemantics::Event};
    options.roles = roles;
  }
  double peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fresh_run(dest);
    state.ResumeTiming();
    auto r = pipeline::run(pipeline::FileSource{input}, dest, options);
    if (!r) {
      state.SkipWithError(r.error().text().c_str());
      return;
    }
    peak = std::max(peak, static_cast<double>(zorva::testkit::peak_rss_bytes()) / 1048576.0);
  }
  state.counters["peak_MiB"] = peak;
  state.counters["rows_per_s"] =
      benchmark::Counter(static_cast<double>(rows) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
// Ten times the rows should leave rows_per_s about level if the time grows linearly.
BENCHMARK(BM_ImportColumnKind)
    ->ArgNames({"kind", "rows"})
    ->ArgsProduct({{kNumber, kBool, kFewTexts, kDistinctTexts, kTimeDeclared, kTimeUndeclared}, {1'000'000, 10'000'000}})
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The node index alone: 16M lookups-or-inserts of 8-byte keys over 1M distinct IDs.
void BM_NodeIndexInsert(benchmark::State& state) {
  std::vector<std::string> keys;
  keys.reserve(2 * kEdges);
  std::uint64_t x = 42;
  for (std::uint64_t e = 0; e < 2 * kEdges; ++e) {
    x = x * 6364136223846793005ull + 1442695040888963407ull;
    std::string k;
    zorva::import::convert::append_i64_key(k, static_cast<std::int64_t>((x >> 20) % kNodes));
    keys.push_back(std::move(k));
  }
  for (auto _ : state) {
    // A new index each time; a reused one would hold all the keys already and measure lookups
    // alone.
    auto idx = resolve::NodeIndex::with_capacity(kNodes);
    for (const auto& k : keys) benchmark::DoNotOptimize(idx.insert(k));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(keys.size()) * state.iterations());
}
BENCHMARK(BM_NodeIndexInsert)->Iterations(3)->Unit(benchmark::kMillisecond);

// The same keys through the sharded index, in blocks of 32 runs of 40,960 keys (the
// shape of the edge-list reader's 8 MiB blocks), at 1, 2, 4 and 8 threads.
void BM_ShardedIndexResolve(benchmark::State& state) {
  constexpr std::size_t kRunKeys = 40'960, kRunsPerBlock = 32;
  // Keys lie end to end in bytes; key i stops at ends[i] and starts where key i - 1 stopped, so
  // 8-byte keys give ends 8, 16, 24. hashes and nodes have one entry per key.
  struct Run {
    std::string bytes;
    std::vector<std::uint32_t> ends;
    std::vector<std::uint64_t> hashes;
    std::vector<std::uint32_t> nodes;
  };
  // Rounded up: 16,000,000 keys make 391 runs, the last with 25,600 keys. They form 13 blocks, the
  // last with 7 runs.
  std::vector<Run> runs((2 * kEdges + kRunKeys - 1) / kRunKeys);
  std::uint64_t x = 42;
  for (std::uint64_t e = 0; e < 2 * kEdges; ++e) {
    x = x * 6364136223846793005ull + 1442695040888963407ull;
    Run& r = runs[e / kRunKeys];
    std::string k;
    zorva::import::convert::append_i64_key(k, static_cast<std::int64_t>((x >> 20) % kNodes));
    r.bytes += k;
    r.ends.push_back(static_cast<std::uint32_t>(r.bytes.size()));
    // Hashed ahead of the timed loop and handed to resolve with the keys.
    r.hashes.push_back(resolve::NodeIndex::hash(k));
    // resolve gets these as spans, which can't grow, so the slots must exist beforehand.
    r.nodes.resize(r.ends.size());
  }
  tbb::task_arena arena(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    arena.execute([&] {
      auto idx = resolve::ShardedIndex::with_capacity(kNodes);
      std::vector<resolve::ShardedIndex::Fresh> fresh;
      for (std::size_t b = 0; b < runs.size(); b += kRunsPerBlock) {
        std::vector<resolve::ShardedIndex::Run> block;
        std::vector<std::span<std::uint32_t>> out;
        for (std::size_t i = b; i < std::min(runs.size(), b + kRunsPerBlock); ++i) {
          block.push_back({runs[i].bytes, runs[i].ends, runs[i].hashes});
          out.push_back(runs[i].nodes);
        }
        idx.resolve(block, out, fresh);
      }
      benchmark::DoNotOptimize(idx.size());
    });
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(2 * kEdges) * state.iterations());
}
BENCHMARK(BM_ShardedIndexResolve)->ArgName("threads")->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
