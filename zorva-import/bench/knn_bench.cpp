// `knn` at scale: 1,000,000 rows × 64 float32 dimensions in 1,000 Gaussian clusters,
// k = 10, cosine. Times each stage (read, index, search, write, import, graph-NE layout
// by `zorva-graph layout`), then the recall@10 of the graph's edges against an exact
// search on 1,000 sampled rows.
//
// Usage: bench-knn_bench [rows=1000000] [work-dir=/tmp] [zorva-graph=build/bin/zorva-graph] [table.parquet]
// Without a file the table is built in memory and read through the same vector-table
// interface as a file. With one, its `vec` column is read from the file (open and read are
// timed too); the goal's table, the same kind of clusters with ZSTD pages, is written by
//   node zorva-store/tests/parquet-peer/write_vectors.mjs /tmp/knn-1m.parquet 1000000 64 zstd list 131072 1000
//   build/bin/bench-knn_bench 0 /tmp build/bin/zorva-graph /tmp/knn-1m.parquet
// Each stage prints its wall time and the process's CPU time over it (the layout stage: the
// child's). Giving /bin/true as the program skips the layout; time it on its own with
//   /usr/bin/time -v build/bin/zorva-graph layout /tmp/knn-bench.zorva --algorithm graph-ne
// Figures, the goal's table on 8 threads, benchmark at high priority beside a low-priority
// build (load 17-21): read 1.1 s, index 50.5 s (279 s CPU), search 21.1 s (123 s CPU), write
// 3.4 s, import 4.1 s, layout 38.7 s (260 s CPU); total 118.9 s, 8,381,922 edges, recall@10
// 0.9985.
#include <tbb/parallel_for.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "zorva/analysis/embedding/hnsw.h"
#include "zorva/import/import.h"
#include "zorva/import/knn.h"
#include "zorva/store/parquet/reader.h"
#include "zorva/testkit/bench.h"


namespace fs = std::filesystem;
namespace arrow = zorva::store::arrow;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kDim = 64, kClusters = 1000, kK = 10, kSamples = 1000;

class MemoryTable final : public zorva::import::knn::VectorTable {
 public:
  MemoryTable(std::shared_ptr<std::vector<float>> values, std::int64_t rows) : values_(std::move(values)), rows_(rows) {
    schema_.fields.push_back({"v", arrow::DataType::fixed_size_list(arrow::DataType::float32(), kDim), true});
  }
  const arrow::Schema& schema() const override { return schema_; }
  bool column_supported(int) const override { return true; }
  std::size_t num_batches() const override { return 1; }
  zorva::DatasetResult<arrow::RecordBatch> read_batch(std::size_t, const std::vector<int>&,
                                                      const zorva::budget::SharedBudget&) const override {
    auto elems = std::make_shared<const arrow::Array>(arrow::Array::from_parts(
        arrow::DataType::float32(), rows_ * std::int64_t(kDim), 0, values_, nullptr,
        reinterpret_cast<const std::uint8_t*>(values_->data()), nullptr, nullptr));
    arrow::Array col = arrow::Array::from_parts(schema_.fields[0].type, rows_, 0, values_, nullptr, nullptr, nullptr,
                                                nullptr, elems);
    return arrow::RecordBatch{std::make_shared<arrow::Schema>(schema_), rows_, {col}};
  }

 private:
  std::shared_ptr<std::vector<float>> values_;
  std::int64_t rows_;
  arrow::Schema schema_;
};

using zorva::testkit::since;


// The `vec` column of a Parquet file, row after row.
std::vector<float> file_vectors(const fs::path& path, std::size_t& rows) {
  auto reader = zorva::store::parquet::FileReader::open(path);
  if (!reader) return {};
  const auto col = reader->find_column("vec");
  if (!col) return {};
  auto batches = zorva::store::parquet::read_file(path, std::vector<int>{*col});
  if (!batches) return {};
  std::vector<float> out;
  rows = 0;
  for (const auto& b : *batches) {
    const arrow::Array& list = b.columns[0];
    for (std::int64_t i = 0; i < b.num_rows; ++i, ++rows) {
      const auto [first, end] = list.list_range(i);
      const float* v = list.child()->values<float>().data();
      out.insert(out.end(), v + first, v + end);
    }
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t rows = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1'000'000;
  const fs::path work = argc > 2 ? fs::path(argv[2]) : fs::path("/tmp");
  const std::string program = argc > 3 ? argv[3] : "build/bin/zorva-graph";
  const std::optional<fs::path> file = argc > 4 ? std::optional<fs::path>(argv[4]) : std::nullopt;
  const fs::path tables = work / "knn-bench.knn-tables", bundle = work / "knn-bench.zorva";
  fs::remove_all(tables);
  fs::remove_all(bundle);

  auto values = std::make_shared<std::vector<float>>(file ? 0 : rows * kDim);
  if (!file) {
    std::mt19937 rng(7);
    std::normal_distribution<float> g;
    std::vector<float> centres(kClusters * kDim);
    for (float& c : centres) c = g(rng);
    tbb::parallel_for(std::size_t(0), rows, [&](std::size_t r) {
      std::mt19937 local(static_cast<unsigned>(r * 2654435761u + 1));
      std::normal_distribution<float> n(0.0f, 0.35f);
      const float* c = centres.data() + (r % kClusters) * kDim;
      for (std::size_t d = 0; d < kDim; ++d) (*values)[r * kDim + d] = c[d] + n(local);
    });
  }
  MemoryTable table(values, std::int64_t(rows));

  double total = 0, cpu_mark = zorva::testkit::process_cpu_seconds();
  auto report = [&](std::string_view stage, double s) {
    const double cpu = zorva::testkit::process_cpu_seconds();
    std::printf("%-8s %8.2f s wall %8.2f s cpu\n", std::string(stage).c_str(), s, cpu - cpu_mark);
    std::fflush(stdout);
    cpu_mark = cpu;
    total += s;
  };
  auto built = file ? zorva::import::knn::build_knn_bundle(*file, "vec", std::nullopt, kK, zorva::import::knn::KnnMetric::Cosine,
                                                   tables, report)
                    : zorva::import::knn::build_knn_tables(table, work / "vectors.arrow", "v", std::nullopt, kK,
                                                   zorva::import::knn::KnnMetric::Cosine, tables, report);
  if (!built) {
    std::fprintf(stderr, "knn: %s\n", built.error().text().c_str());
    return 1;
  }
  rows = std::size_t(built->rows);
  auto t = Clock::now();
  auto options = zorva::import::pipeline::ImportOptions::defaults();
  auto imported = zorva::import::pipeline::run(zorva::import::pipeline::TableSetManifestSource{built->manifest_path},
                                               bundle, options);
  if (!imported) {
    std::fprintf(stderr, "import: %s\n", imported.error().text().c_str());
    return 1;
  }
  report("import", since(t));
  t = Clock::now();
  {
    const zorva::testkit::ChildRun run =
        zorva::testkit::run_program({program, "layout", bundle.string(), "--algorithm", "graph-ne"});
    if (!run.ok) std::fprintf(stderr, "layout: failed\n");
    std::printf("%-8s %8.2f s wall %8.2f s cpu\n", "layout", run.wall, run.cpu);
    total += run.wall;
  }
  std::printf("total    %8.2f s  (%zu rows, %zu dims, %llu edges)\n", total, rows, kDim,
              static_cast<unsigned long long>(built->edges));

  if (file) {
    *values = file_vectors(*file, rows);
    if (values->size() != rows * kDim || rows == 0) {
      std::fprintf(stderr, "%s: no %zu-dimensional `vec` column to check recall against\n", file->c_str(), kDim);
      return 1;
    }
  }

  // Recall@10: the exact 10 nearest of each sampled row against its neighbours in edges.csv.
  std::mt19937 rng(11);
  std::unordered_map<std::uint32_t, std::unordered_set<std::uint32_t>> adjacent;
  std::vector<std::uint32_t> sample;
  for (std::size_t i = 0; i < kSamples; ++i) sample.push_back(static_cast<std::uint32_t>(rng() % rows));
  for (auto s : sample) adjacent[s];
  {
    std::ifstream in(tables / "edges.csv");
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
      const auto a = static_cast<std::uint32_t>(std::strtoul(line.c_str(), nullptr, 10));
      const auto b = static_cast<std::uint32_t>(std::strtoul(line.c_str() + line.find(',') + 1, nullptr, 10));
      if (auto it = adjacent.find(a); it != adjacent.end()) it->second.insert(b);
      if (auto it = adjacent.find(b); it != adjacent.end()) it->second.insert(a);
    }
  }
  std::vector<std::size_t> hits(kSamples, 0);
  tbb::parallel_for(std::size_t(0), kSamples, [&](std::size_t i) {
    const std::uint32_t q = sample[i];
    const std::span<const float> qv(values->data() + std::size_t(q) * kDim, kDim);
    std::vector<std::pair<float, std::uint32_t>> all;
    all.reserve(rows);
    for (std::size_t r = 0; r < rows; ++r) {
      if (r == q) continue;
      all.push_back({zorva::analysis::hnsw::cosine_distance(qv, {values->data() + r * kDim, kDim}), std::uint32_t(r)});
    }
    std::partial_sort(all.begin(), all.begin() + kK, all.end());
    for (std::size_t j = 0; j < kK; ++j) hits[i] += adjacent.at(q).count(all[j].second);
  });
  std::size_t found = 0;
  for (auto h : hits) found += h;
  std::printf("recall@10 %.4f over %zu sampled rows\n", double(found) / double(kSamples * kK), kSamples);
  return 0;
}
