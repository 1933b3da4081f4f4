// The external sort of endpoint resolution: pushing 8-byte integer ID keys into a sorter
// with a small run budget, then merging the runs (single pass and multi-pass), against
// the in-memory parallel sort of the same records.
#include <benchmark/benchmark.h>
#include <tbb/parallel_sort.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "records/external_sort.h"

using namespace zorva::import::resolve;

namespace {

struct Scratch {
  std::filesystem::path dir;
  Scratch() {
    dir = std::filesystem::temp_directory_path() / ("zorva-extsort-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
  }
  ~Scratch() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

std::string key_of(std::uint64_t v) {
  std::string k(8, '\0');
  for (int i = 0; i < 8; ++i) k[i] = static_cast<char>((v >> (56 - 8 * i)) & 0xFF);
  return k;
}

std::vector<std::uint64_t> ids(std::size_t n) {
  std::mt19937_64 rng(3);
  std::vector<std::uint64_t> v(n);
  for (auto& x : v) x = rng() % (n / 2 + 1);
  return v;
}

// args: records, run budget in KiB, merge fan-in
void BM_ExternalSortAndMerge(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const auto budget = static_cast<std::uint64_t>(state.range(1)) * 1024;
  const auto fan_in = static_cast<std::size_t>(state.range(2));
  auto input = ids(n);
  Scratch scratch;
  std::size_t runs = 0, passes = 0;
  for (auto _ : state) {
    SorterOptions o;
    o.folder = scratch.dir;
    o.label = "bench";
    o.budget = budget;
    auto sorter = ExternalSorter::create(o);
    for (std::size_t i = 0; i < n; ++i) (void)sorter->push(key_of(input[i]), i, 0);
    auto files = sorter->finish();
    runs = files->size();
    MergeOptions m;
    m.folder = scratch.dir;
    m.max_fan_in = fan_in;
    auto merger = RunMerger::open(*files, m);
    passes = merger->passes();
    RunRecord rec;
    std::uint64_t sum = 0;
    while (*merger->next(rec)) sum += rec.value;
    benchmark::DoNotOptimize(sum);
  }
  state.counters["runs"] = static_cast<double>(runs);
  state.counters["passes"] = static_cast<double>(passes);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * n));
}
BENCHMARK(BM_ExternalSortAndMerge)
    ->Args({2'000'000, 65'536, 64})   // 64 MiB runs: one run
    ->Args({2'000'000, 4'096, 64})    // 4 MiB runs: 16 runs merged at once
    ->Args({2'000'000, 256, 64})      // 256 KiB runs: 245 runs, one intermediate pass
    ->Args({2'000'000, 256, 8})       // the same with fan-in 8: two intermediate passes
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_InMemorySort(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  auto input = ids(n);
  for (auto _ : state) {
    std::vector<RunRecord> recs(n);
    for (std::size_t i = 0; i < n; ++i) recs[i] = RunRecord{key_of(input[i]), i, 0};
    tbb::parallel_sort(recs.begin(), recs.end(),
                       [](const RunRecord& a, const RunRecord& b) { return record_less(a.key, a.value, b.key, b.value); });
    benchmark::DoNotOptimize(recs.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * n));
}
BENCHMARK(BM_InMemorySort)->Arg(2'000'000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
