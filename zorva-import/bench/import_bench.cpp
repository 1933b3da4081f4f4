// Whole edge-list imports: a generated 1,000,000-node, 8,000,000-edge `source,target`
// CSV, plain and gzip, at 1, 2, 4 and 8 threads. Prints wall time and the peak
// resident memory of each run (VmHWM, reset before the run).
#include <benchmark/benchmark.h>
#include <tbb/task_arena.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "values/convert.h"
#include "sink/node_index.h"
#include "zorva/import/import.h"
#include "zorva/testkit/bench.h"

using namespace zorva::import;

namespace {

constexpr std::uint64_t kNodes = 1'000'000;
constexpr std::uint64_t kEdges = 8'000'000;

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
    text.reserve(kEdges * 16);
    std::uint64_t x = 42;
    for (std::uint64_t e = 0; e < kEdges; ++e) {
      x = x * 6364136223846793005ull + 1442695040888963407ull;
      text += std::to_string((x >> 20) % kNodes);
      text += ',';
      text += std::to_string((x >> 40) % kNodes);
      text += '\n';
    }
    std::ofstream(plain, std::ios::binary).write(text.data(), static_cast<std::streamsize>(text.size()));
    gzFile f = gzopen(gz.c_str(), "wb1");
    gzwrite(f, text.data(), static_cast<unsigned>(text.size()));
    gzclose(f);
  }
  ~Inputs() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

Inputs& inputs() {
  static Inputs in;
  return in;
}

void BM_ImportEdgeList(benchmark::State& state) {
  const bool gz = state.range(0) != 0;
  const int threads = static_cast<int>(state.range(1));
  auto& in = inputs();
  auto dest = in.dir / "out.zorva";
  double peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::error_code ec;
    std::filesystem::remove_all(dest, ec);
    zorva::testkit::reset_peak_rss();
    state.ResumeTiming();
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
  state.counters["edges_per_s"] =
      benchmark::Counter(static_cast<double>(kEdges) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ImportEdgeList)
    ->ArgNames({"gzip", "threads"})
    ->ArgsProduct({{0, 1}, {1, 2, 4, 8}})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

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
  struct Run {
    std::string bytes;
    std::vector<std::uint32_t> ends;
    std::vector<std::uint64_t> hashes;
    std::vector<std::uint32_t> nodes;
  };
  std::vector<Run> runs((2 * kEdges + kRunKeys - 1) / kRunKeys);
  std::uint64_t x = 42;
  for (std::uint64_t e = 0; e < 2 * kEdges; ++e) {
    x = x * 6364136223846793005ull + 1442695040888963407ull;
    Run& r = runs[e / kRunKeys];
    std::string k;
    zorva::import::convert::append_i64_key(k, static_cast<std::int64_t>((x >> 20) % kNodes));
    r.bytes += k;
    r.ends.push_back(static_cast<std::uint32_t>(r.bytes.size()));
    r.hashes.push_back(resolve::NodeIndex::hash(k));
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
