// Reading a vector table of 1,000,000 rows x 64 float32 values (a list column and an
// Int64 id, ZSTD pages, row groups of 131,072 rows) from Parquet into Arrow arrays: the
// first stage of the k-nearest-neighbour import.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

#include "zorva/store/parquet/reader.h"

using namespace zorva::store;

namespace {

// The table: $ZORVA_PARQUET_BENCH_FILE, written with
//   node zorva-store/tests/parquet-peer/write_vectors.mjs FILE 1000000 64 zstd list
std::filesystem::path table_path() {
  const char* env = std::getenv("ZORVA_PARQUET_BENCH_FILE");
  return env != nullptr ? std::filesystem::path(env) : std::filesystem::path();
}

void BM_ReadVectorTable(benchmark::State& state) {
  const auto path = table_path();
  if (path.empty()) {
    state.SkipWithError("set ZORVA_PARQUET_BENCH_FILE to a table written by write_vectors.mjs");
    return;
  }
  std::int64_t rows = 0;
  for (auto _ : state) {
    auto batches = parquet::read_file(path);
    if (!batches) {
      state.SkipWithError(batches.error().text().c_str());
      return;
    }
    rows = 0;
    for (const auto& b : *batches) rows += b.num_rows;
    benchmark::DoNotOptimize(batches->data());
  }
  state.SetItemsProcessed(state.iterations() * rows);
  state.SetBytesProcessed(state.iterations() * std::int64_t(std::filesystem::file_size(path)));
}
BENCHMARK(BM_ReadVectorTable)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
