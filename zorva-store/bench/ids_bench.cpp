// Sorting the node index of 1,000,000 text IDs and looking for duplicates.
#include <benchmark/benchmark.h>
#include <fmt/core.h>
#include <tbb/global_control.h>

#include <cstdio>
#include <random>

#include "bench_support.h"
#include "zorva/store/ids.h"

namespace zorva::store::bench {
namespace {

// Times sorting an index over a text ID column, looking up single IDs through that index, and
// opening the column from disk. All three work on one column that is written to a staged bundle,
// committed and opened again on first use. It stays for the whole run, and main deletes its folder
// once the benchmarks are over.
constexpr std::size_t kIds = 1'000'000;

// The folder is kept beside the column because the open benchmark reads the bundle again and main
// has to remove it.
struct Column {
  std::filesystem::path dir;
  ids::IdColumn col;
};

// Text IDs of 8 to 30 bytes with shared prefixes, as account or URL keys look.
const Column& column() {
  // The seed is fixed and the row number ends each ID, so the IDs are unique even where prefix and
  // random part repeat.
  static const Column c = [] {
    Column out;
    out.dir = scratch_dir("ids");
    auto staged = bundle::StagedDir::begin(out.dir / "b.zorva");
    auto w = ids::IdWriter::create(*staged, "ids/node", ids::IdType::Utf8);
    std::mt19937_64 rng(7);
    const char* prefixes[] = {"user-", "https://example.org/item/", "n", "acct:"};
    for (std::size_t i = 0; i < kIds; ++i) {
      std::string id = fmt::format("{}{:x}-{}", prefixes[rng() % 4], rng() % 0xffffffffff, i);
      (void)w->push(ids::IdRef::str(id));
    }
    (void)w->finish(*staged);
    (void)staged->commit();
    // Opened only after the commit, from the bundle's final path.
    auto col = ids::open_column(out.dir / "b.zorva", "ids/node", ids::IdType::Utf8, kIds);
    if (!col) {
      std::fprintf(stderr, "%s\n", col.error().text().c_str());
      std::exit(1);
    }
    out.col = std::move(*col);
    return out;
  }();
  return c;
}

void BM_SortIndex(benchmark::State& state) {
  tbb::global_control threads(tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(state.range(0)));
  const auto& c = column();
  for (auto _ : state) {
    auto r = ids::sort_index(c.col);
    // The result is a variant, and the vector of rows is the sorted index. With unique IDs any
    // other outcome is a failure, so the run stops.
    if (!r || !std::holds_alternative<std::vector<std::uint32_t>>(*r)) std::exit(1);
    benchmark::DoNotOptimize(r);
  }
  state.counters["ids/s"] =
      benchmark::Counter(static_cast<double>(kIds), benchmark::Counter::kIsIterationInvariantRate);
}
// CPU time is taken for the whole process, since the main thread's share alone would miss the work
// of the TBB threads.
BENCHMARK(BM_SortIndex)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_FindNode(benchmark::State& state) {
  const auto& c = column();
  // Static because the library may call this function several times while it settles the iteration
  // count; the index is sorted once.
  static const auto sorted = std::get<std::vector<std::uint32_t>>(*ids::sort_index(c.col));
  std::uint32_t row = 0;
  for (auto _ : state) {
    // Jumps about the column instead of walking it: from row 0 to 1, then to 435762. The ID is
    // read from the column itself, so each lookup is for one that exists.
    row = (row * 2654435761u + 1) % kIds;
    auto id = ids::id_at(c.col, row);
    benchmark::DoNotOptimize(ids::find_node(c.col, sorted, id.as_str()));
  }
}
BENCHMARK(BM_FindNode);

void BM_OpenColumn(benchmark::State& state) {
  tbb::global_control threads(tbb::global_control::max_allowed_parallelism, 8);
  const auto& c = column();
  for (auto _ : state) {
    auto col = ids::open_column(c.dir / "b.zorva", "ids/node", ids::IdType::Utf8, kIds);
    benchmark::DoNotOptimize(col);
  }
}
BENCHMARK(BM_OpenColumn)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zorva::store::bench

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // If a filter left out every benchmark, this call builds the column first and then removes it.
  std::filesystem::remove_all(zorva::store::bench::column().dir);
  return 0;
}
