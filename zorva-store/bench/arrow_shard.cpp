// Writing and reading back a property shard of 1,000,000 rows with an Int64, a Float64
// and a LargeUtf8 column: the size of shard the builder cuts for such a table.
#include <benchmark/benchmark.h>
#include <fmt/core.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "zorva/store/arrow/builder.h"
#include "zorva/store/arrow/ipc.h"

using namespace zorva::store::arrow;

namespace {

// Times one record batch on its way to an Arrow IPC file and back: written to disk, encoded in
// memory alone, read in full, and read with a single column picked. Every benchmark builds the
// same batch, and those that need a file share one path in a temporary folder. The readers write
// that file themselves before their timed loop, so they can be run alone or in any order. The
// folder goes away in main, after the last run.
constexpr std::int64_t kRows = 1'000'000;

RecordBatch make_shard() {
  auto schema = std::make_shared<Schema>();
  // The arrays passed to `make` at the end follow this order of fields.
  schema->fields = {
      {"id", DataType::int64(), false}, {"score", DataType::float64(), true}, {"label", DataType::large_utf8(), true}};
  Int64Builder ids(DataType::int64(), kRows);
  Float64Builder scores(DataType::float64(), kRows);
  LargeStringBuilder labels(kRows);
  // Each pass appends one entry, value or null, to every builder, which keeps the three columns at
  // kRows entries.
  for (std::int64_t i = 0; i < kRows; ++i) {
    ids.append(i * 7919);
    // Every 97th score is null, 10,310 in all, and every 101st label, 9,901 in all. Row 0 is null
    // in both, and the next such row is 9,797.
    if (i % 97 == 0)
      scores.append_null();
    else
      scores.append(double(i) * 0.001);
    if (i % 101 == 0)
      labels.append_null();
    else
      labels.append(fmt::format("node-{}", i));
  }
  return *RecordBatch::make(schema, kRows, {ids.finish(), scores.finish(), labels.finish()});
}

std::filesystem::path shard_path() {
  // Static, so the folder is made once and every caller gets the same path.
  static const std::filesystem::path dir = [] {
    std::string tmpl = (std::filesystem::temp_directory_path() / "zorva-bench-XXXXXX").string();
    // mkdtemp writes the final name over the X characters, so it needs the string's own writable
    // buffer.
    return std::filesystem::path(::mkdtemp(tmpl.data()));
  }();
  return dir / "nodes-00000.arrow";
}

void BM_WriteShard(benchmark::State& state) {
  const RecordBatch shard = make_shard();
  for (auto _ : state) {
    auto ok = ipc::write_file(shard_path(), shard);  // includes the fsync
    if (!ok) state.SkipWithError(ok.error().text().c_str());
  }
  state.SetItemsProcessed(state.iterations() * kRows);
  // Read after the loop, when the file exists.
  state.SetBytesProcessed(state.iterations() * std::int64_t(std::filesystem::file_size(shard_path())));
}
BENCHMARK(BM_WriteShard)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EncodeShard(benchmark::State& state) {
  const RecordBatch shard = make_shard();
  std::int64_t bytes = 0;
  for (auto _ : state) {
    auto out = ipc::encode_file(shard);
    // The same batch is encoded each time, so the last size stands for every iteration in the
    // total below.
    bytes = std::int64_t(out->size());
    benchmark::DoNotOptimize(out->data());
  }
  state.SetItemsProcessed(state.iterations() * kRows);
  state.SetBytesProcessed(state.iterations() * bytes);
}
BENCHMARK(BM_EncodeShard)->Unit(benchmark::kMillisecond);

// Open, map, check every buffer and offset, then touch every value.
void BM_ReadShard(benchmark::State& state) {
  ipc::write_file(shard_path(), make_shard());
  for (auto _ : state) {
    auto batches = ipc::read_file(shard_path());
    if (!batches) {
      state.SkipWithError(batches.error().text().c_str());
      // SkipWithError does not leave a range loop by itself, and without the break the failed
      // result would be read.
      break;
    }
    const RecordBatch& b = (*batches)[0];
    std::int64_t sum = 0;
    double total = 0;
    std::size_t text = 0;
    for (std::int64_t i = 0; i < b.num_rows; ++i) {
      sum += b.columns[0].values<std::int64_t>()[i];
      // The slot under a null holds no meaningful number, so it must stay out of the total. The id
      // column is declared without nulls and needs no such test.
      if (!b.columns[1].is_null(i)) total += b.columns[1].values<double>()[i];
      text += b.columns[2].text(i).size();
    }
    // Without these the sums would be unused and the compiler could drop the loop that reads the
    // values.
    benchmark::DoNotOptimize(sum);
    benchmark::DoNotOptimize(total);
    benchmark::DoNotOptimize(text);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
  state.SetBytesProcessed(state.iterations() * std::int64_t(std::filesystem::file_size(shard_path())));
}
BENCHMARK(BM_ReadShard)->Unit(benchmark::kMillisecond);

// One column of the three, as whole-column reads ask for it.
void BM_ReadProjectedColumn(benchmark::State& state) {
  ipc::write_file(shard_path(), make_shard());
  for (auto _ : state) {
    // Index 1 is `score` in the file; in the batch that comes back it is column 0.
    auto batches = ipc::read_file(shard_path(), std::vector<int>{1});
    if (!batches) {
      state.SkipWithError(batches.error().text().c_str());
      break;
    }
    benchmark::DoNotOptimize((*batches)[0].columns[0].values<double>().data());
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_ReadProjectedColumn)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  // The overload with an error code does not throw, so a failed removal cannot end the program
  // here.
  std::filesystem::remove_all(shard_path().parent_path(), ec);
  return 0;
}
